// The reads a SNP sees, and the read filters both counters share.
#pragma once
#include <htslib/sam.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_setup.h"

// Reads overlapping one base, in the order the BAM index query gives them.
// Records are reused between calls: use them before asking for the next SNP.
struct SnpReadSource {
    BamInput* bam = nullptr;
    std::string chrom;
    std::vector<bam1_t*> pool;
    size_t count = 0;
};
SnpReadSource startSnpReads(BamInput& bam, const std::string& chrom);
// Fills source.pool[0..count) with the reads overlapping the 1-based position.
void readsAtSnp(SnpReadSource& source, int64_t pos1);
void endSnpReads(SnpReadSource& source);

// The cell barcode of a read: a Z or H tag gives its text, an A tag its one
// character; false when the tag is absent or of another type.
bool readBarcode(const bam1_t* read, const std::string& tag, std::string& barcode);

struct ReadFilter {
    int64_t minMapq = 20;
    int64_t minBaseQuality = 13;
    std::string barcodeTag = "CB";
    bool bulk = false;  // reads without the tag count as the cell "bulk"
};

// Applies the filters in their order (tag, unmapped, MAPQ, duplicate, barcode
// in the table, base quality at the SNP). On success sets the cell index and
// the read's base at the SNP.
bool passesReadFilters(const bam1_t* read, const ReadFilter& filter, const BarcodeTable& table,
                       int64_t pos1, std::string& barcodeScratch, int64_t& cell, char& base);
