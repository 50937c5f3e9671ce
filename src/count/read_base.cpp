/*
 * Walks a read's CIGAR to turn a reference position into an offset in the stored sequence.
 */
#include "count/read_base.h"

int64_t baseOffsetThroughCigar(int64_t pos1, const bam1_t* read) {
    const int64_t p = pos1 - 1;
    const uint32_t* cigar = bam_get_cigar(read);
    int64_t q = 0;
    int64_t r = read->core.pos;
    for (uint32_t i = 0; i < read->core.n_cigar; ++i) {
        const int op = bam_cigar_op(cigar[i]);
        const int64_t len = bam_cigar_oplen(cigar[i]);
        const int type = bam_cigar_type(op);  // bit 1: query, bit 2: reference
        if (type & 1) q += len;
        if (type & 2) r += len;
        if (r > p) {
            // q and r already lie past this operation, so step back: 5S10M at pos 100, p 103 gives
            // 15 - (110 - 103) = 8.
            if (type & 1) return q - (r - p);
            if (type & 2) return kNoBase;
        }
    }
    return kNoBase;
}
