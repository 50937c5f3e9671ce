// Slices of a chromosome by position, for counting them side by side.
#pragma once
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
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

// Reader pairs lent to the parts counted side by side: a pair is opened only
// when every pair opened is lent, so a run opens as many as it counts parts
// at once, not one per thread.
struct ReaderShelf {
    std::string bamPath, vcfPath;
    std::mutex lock;
    std::deque<PartReaders> pairs;  // never moved once made
    std::vector<PartReaders*> free;
};
// Stops as openBam and openVcf do when a new pair cannot be opened.
PartReaders& borrowReaders(ReaderShelf& shelf);
void returnReaders(ReaderShelf& shelf, PartReaders& readers);
// Lent for a scope.
struct BorrowedReaders {
    explicit BorrowedReaders(ReaderShelf& from) : shelf(from), readers(borrowReaders(from)) {}
    ~BorrowedReaders() { returnReaders(shelf, readers); }
    BorrowedReaders(const BorrowedReaders&) = delete;
    BorrowedReaders& operator=(const BorrowedReaders&) = delete;
    ReaderShelf& shelf;
    PartReaders& readers;
};
void closeReaderShelf(ReaderShelf& shelf);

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
