#include "count/read_base.h"

int64_t get_base_offset(int64_t pos1, const bam1_t* read) {
    const int64_t p = pos1 - 1;
    const uint32_t* cigar = bam_get_cigar(read);
    // The common read: one operation that consumes query and reference alike
    // (what the loop below gives for it, without the loop).
    if (read->core.n_cigar == 1 && bam_cigar_type(bam_cigar_op(cigar[0])) == 3)
        return read->core.pos + static_cast<int64_t>(bam_cigar_oplen(cigar[0])) > p ? p - read->core.pos : kNoBase;
    int64_t q = 0;
    int64_t r = read->core.pos;
    for (uint32_t i = 0; i < read->core.n_cigar; ++i) {
        const int op = bam_cigar_op(cigar[i]);
        const int64_t len = bam_cigar_oplen(cigar[i]);
        const int type = bam_cigar_type(op);  // bit 1: query, bit 2: reference
        if (type & 1) q += len;
        if (type & 2) r += len;
        if (r > p) {
            if (type & 1) return q - (r - p);
            if (type & 2) return kNoBase;
        }
    }
    return kNoBase;
}

ReadBase readBaseAt(const bam1_t* read, int64_t pos1) {
    static const char kBaseLetters[] = "=ACMGRSVTWYHKDBN";
    ReadBase out;
    const int64_t offset = get_base_offset(pos1, read);
    if (offset == kNoBase || offset < 0 || offset >= read->core.l_qseq) return out;
    out.base = kBaseLetters[bam_seqi(bam_get_seq(read), offset)];
    out.quality = bam_get_qual(read)[offset];
    return out;
}
