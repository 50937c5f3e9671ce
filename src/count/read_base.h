// Which base a read shows at a SNP, and with what quality.
#pragma once
#include <htslib/sam.h>

#include <cstdint>

inline constexpr int64_t kNoBase = -1;

// Offset into the read's stored sequence of the base aligned to the 1-based
// position, or kNoBase (deletion, skip, or the read does not reach it).
int64_t get_base_offset(int64_t pos1, const bam1_t* read);

struct ReadBase {
    char base = '.';
    int quality = 0;
};
// "." and quality 0 when there is no base or the read has no stored sequence.
ReadBase readBaseAt(const bam1_t* read, int64_t pos1);
