// The BAM (or CRAM) input with its header and index.
#pragma once
#include <htslib/sam.h>

#include <cstdint>
#include <string>

#include "io/hts_pool.h"

struct BamInput {
    std::string path;
    samFile* file = nullptr;
    sam_hdr_t* header = nullptr;
    hts_idx_t* index = nullptr;
};
// Stops with "couldn't open input bam" when the file, its header or its index
// fails, after a line naming the file and what failed.
// With a pool, decompresses on it; otherwise with threads threads of its own.
BamInput openBam(const std::string& path, int64_t threads, HtsPool* pool = nullptr);
void closeBam(BamInput& bam);
