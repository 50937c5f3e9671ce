// Slices of a chromosome by position, for counting them side by side.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "io/bam_input.h"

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
