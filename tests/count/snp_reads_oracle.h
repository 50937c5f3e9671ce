// The reads of one SNP from one index query on its one-base region: the
// reference that the streaming read source must reproduce read for read.
#pragma once
#include <htslib/sam.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_setup.h"

// Fills pool[0..count) (records reused between calls) and returns count.
size_t oracleReadsAtSnp(BamInput& bam, const std::string& chrom, int64_t pos1, std::vector<bam1_t*>& pool);
void freeOraclePool(std::vector<bam1_t*>& pool);
