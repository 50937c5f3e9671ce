// Which base a read shows at a SNP, and with what quality.
#pragma once
#include <htslib/sam.h>

#include <cstdint>

inline constexpr int64_t kNoBase = -1;

// get_base_offset for a CIGAR of several operations.
int64_t baseOffsetThroughCigar(int64_t pos1, const bam1_t* read);

// Offset into the read's stored sequence of the base aligned to the 1-based
// position, or kNoBase (deletion, skip, or the read does not reach it).
inline int64_t get_base_offset(int64_t pos1, const bam1_t* read) {
    const int64_t p = pos1 - 1;
    const uint32_t* cigar = bam_get_cigar(read);
    // The common read: one operation that consumes query and reference alike
    // (what the CIGAR walk gives for it, without the walk).
    if (read->core.n_cigar == 1 && bam_cigar_type(bam_cigar_op(cigar[0])) == 3)
        return read->core.pos + static_cast<int64_t>(bam_cigar_oplen(cigar[0])) > p ? p - read->core.pos : kNoBase;
    return baseOffsetThroughCigar(pos1, read);
}

struct ReadBase {
    char base = '.';
    int quality = 0;
};
// "." and quality 0 when there is no base or the read has no stored sequence.
// Inline: it runs for every read at every SNP.
inline ReadBase readBaseAt(const bam1_t* read, int64_t pos1) {
    static constexpr char kBaseLetters[] = "=ACMGRSVTWYHKDBN";
    ReadBase out;
    const int64_t offset = get_base_offset(pos1, read);
    if (offset == kNoBase || offset < 0 || offset >= read->core.l_qseq) return out;
    out.base = kBaseLetters[bam_seqi(bam_get_seq(read), offset)];
    out.quality = bam_get_qual(read)[offset];
    return out;
}
