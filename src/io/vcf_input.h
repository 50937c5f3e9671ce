// Reading VCF/BCF records of one chromosome through the file's index.
#pragma once
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <string>
#include <vector>

#include "io/hts_pool.h"

struct VcfInput {
    std::string path;
    htsFile* file = nullptr;
    bcf_hdr_t* header = nullptr;
    tbx_t* tbx = nullptr;        // bgzip-compressed VCF
    hts_idx_t* bcfIndex = nullptr;  // BCF
};

// Opens for reading with all samples; stops with "couldn't open: vcf file".
// With a pool, decompresses on it; otherwise with threads threads of its own.
// A compressed file without its end-of-file block stops with status 2.
VcfInput openVcf(const std::string& path, int64_t threads, HtsPool* pool = nullptr);
// Stops, status 2, when a bgzip-compressed file lacks its end-of-file block.
void requireVcfEnd(htsFile* file, const std::string& path);
void closeVcf(VcfInput& vcf);

// Loads the tabix or CSI index once; without one, stops naming the file, status 2.
void requireVcfIndex(VcfInput& vcf);

// Contig names of the header, else those of the index; empty when neither has any.
std::vector<std::string> vcfContigNames(VcfInput& vcf);
bool vcfHasContig(VcfInput& vcf, const std::string& chrom);
// Records of one chromosome as the index counts them; 0 when unknown.
int64_t vcfRecordCount(VcfInput& vcf, const std::string& chrom);

// Walks the records of one region in file order. The region "*" reads the
// file sequentially from its current position, without the index.
struct VcfRegionWalk {
    hts_itr_t* iterator = nullptr;
    bool sequential = false;
    bool empty = false;  // region unknown to the index: no records
    kstring_t line = {0, 0, nullptr};
    int lastStatus = 0;  // htslib code of the last read (< -1 is an error)
    // A slice of a contig: records starting before sliceBeg are passed over,
    // the first starting at sliceEnd or later ends the walk.
    bool sliced = false;
    int64_t sliceBeg = 0, sliceEnd = 0;
};
VcfRegionWalk startRegionWalk(VcfInput& vcf, const std::string& region);
// The index's contig of a chromosome name whose whole-contig walk reads the
// contig from position 0 to its end, so that slices of it by position,
// walked one after the other, give the records of that walk; -1 otherwise.
int sliceableVcfContig(VcfInput& vcf, const std::string& chrom);
// The records starting in [beg, end) (0-based) of that contig, in file order.
VcfRegionWalk startSliceWalk(VcfInput& vcf, int tid, int64_t beg, int64_t end);
// Reads the next record into rec; false at the end of the region or on a
// read error, which the caller finds in walk.lastStatus (below -1).
bool nextRegionRecord(VcfInput& vcf, VcfRegionWalk& walk, bcf1_t* rec);
void endRegionWalk(VcfRegionWalk& walk);
