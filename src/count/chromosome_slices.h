// Slices of a chromosome by position, for counting them side by side.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/progress.h"
#include "io/bam_input.h"
#include "io/vcf_input.h"
#include "io/vcf_record_check.h"

// 0-based positions [beg, end); the last slice of a chromosome is open-ended.
struct PositionSlice {
    int64_t beg = 0;
    int64_t end = std::numeric_limits<int64_t>::max();
};

// The compressed bytes the BAM index gives for the contig's reads; 0 when none.
int64_t bamContigBytes(BamInput& bam, int tid);

// At most count slices, cut where the index puts about the same share of the
// contig's compressed bytes in each: that is where the decoding work lies.
std::vector<PositionSlice> slicesByBamBytes(BamInput& bam, int tid, int count);

// Slices for counting a chromosome with threads workers: by compressed bytes
// of at least smallestPart each, a few per thread, when the name resolves
// plainly in both the BAM and the VCF index (vcfTid is then its VCF contig);
// otherwise one slice for the whole chromosome (vcfTid -1).
std::vector<PositionSlice> chromosomeSlices(BamInput& bam, VcfInput& vcf, const std::string& chrom, int threads,
                                            int64_t smallestPart, int& vcfTid);

// The BAM and VCF readers of one worker thread, opened on its first part.
struct PartReaders {
    bool open = false;
    BamInput bam;
    VcfInput vcf;
};
void openPartReaders(PartReaders& readers, const std::string& bamPath, const std::string& vcfPath);
void closePartReaders(std::vector<PartReaders>& readers);

// The VCF records of one counting part (the whole chromosome when vcfTid is
// -1), each counted by kind and shown on the progress line as it is read.
struct PartRecordWalk {
    VcfRegionWalk walk;
    bcf1_t* rec = nullptr;
    VcfRecordCheck recordCheck;
    ProgressMeter progress;
};
PartRecordWalk startPartRecordWalk(VcfInput& vcf, const std::string& chrom, int vcfTid, const PositionSlice& slice,
                                   bool showProgress);
// False at the part's end, and as soon as the work is cancelled.
bool nextPartRecord(VcfInput& vcf, PartRecordWalk& part);
void endPartRecordWalk(PartRecordWalk& part);
