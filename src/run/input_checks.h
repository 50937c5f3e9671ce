// Warnings for the input mismatches that silently produce empty results:
// chromosome names that differ between the list, the BAM and the VCF, and a
// barcode tag or list that matches no read.
#pragma once
#include <htslib/sam.h>

#include <string>
#include <vector>

#include "count/barcode_tally.h"
#include "io/barcode_table.h"
#include "io/vcf_input.h"

// A chromosome the BAM header lacks; names the BAM's "chr"-prefix variant when it has one.
void warnChromosomesMissingFromBam(const std::vector<std::string>& chroms, const sam_hdr_t* header,
                                   const std::string& bamPath);
// A chromosome of --chrom that the VCF does not contain.
void warnChromosomesMissingFromVcf(const std::vector<std::string>& chroms, VcfInput& vcf);
// The name that differs from chrom only by a "chr" prefix, when present in the header.
std::string chrPrefixVariant(const std::string& chrom, const sam_hdr_t* header);

// Warns when listed barcodes got no read while others did, and reads carried
// barcodes that differ from them only by a suffix such as "-1".
void warnWhenBarcodesDifferBySuffix(const BarcodeTally& tally, const BarcodeTable& table);
// Warns when no read carried a barcode of the list.
void warnWhenNoBarcodeMatched(const BarcodeTally& tally, const std::string& tag);
