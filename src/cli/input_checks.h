// Warnings for the input mismatches that silently produce empty results:
// chromosome names that differ between the list, the BAM and the VCF, and a
// barcode tag or list that matches no read.
#pragma once
#include <htslib/sam.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/vcf_input.h"

// A chromosome the BAM header lacks; names the BAM's "chr"-prefix variant when it has one.
void warnChromosomesMissingFromBam(const std::vector<std::string>& chroms, const sam_hdr_t* header,
                                   const std::string& bamPath);
// A chromosome of --chrom that the VCF does not contain.
void warnChromosomesMissingFromVcf(const std::vector<std::string>& chroms, VcfInput& vcf);
// The name that differs from chrom only by a "chr" prefix, when present in the header.
std::string chrPrefixVariant(const std::string& chrom, const sam_hdr_t* header);

// What the read filters saw of the barcode tag over a run.
struct BarcodeTally {
    int64_t readsSeen = 0;
    int64_t readsWithTag = 0;
    int64_t readsInList = 0;
    std::vector<std::string> sampleValues;  // a few distinct tag values seen
};
void tallyBarcode(BarcodeTally& tally, bool hasTag, const std::string& barcode, bool inList);
// The tally of the whole run, kept by the read filters until a read matches.
BarcodeTally& runBarcodeTally();
// Warns when no read carried a barcode of the list.
void warnWhenNoBarcodeMatched(const BarcodeTally& tally, const std::string& tag);
