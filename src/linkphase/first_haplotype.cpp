#include "linkphase/first_haplotype.h"

namespace {

// The last three sides of a cell: bit set = with the haplotype. `seen` counts
// up to three.
struct RecentSides {
    uint8_t bits = 0;
    uint8_t seen = 0;
};

// +3 (three times with the haplotype) .. -3; 0 for a cell not seen yet.
int sideScore(RecentSides r) {
    const int with = __builtin_popcount(r.bits & ((1u << r.seen) - 1u));
    return 2 * with - r.seen;
}

void addSide(RecentSides& r, bool with) {
    r.bits = static_cast<uint8_t>((r.bits << 1 | (with ? 1u : 0u)) & 7u);
    if (r.seen < 3) ++r.seen;
}

}  // namespace

Haplotype firstHaplotype(const LinkCalls& m) {
    // The calls by SNP: cell << 1 | allele, cells ascending.
    std::vector<uint64_t> snpStart(static_cast<size_t>(m.nSnps) + 1, 0);
    for (uint32_t call : m.calls) ++snpStart[callSnp(call) + 1];
    for (int64_t s = 0; s < m.nSnps; ++s) snpStart[s + 1] += snpStart[s];
    HugeVector<uint32_t> bySnp(m.calls.size());
    {
        std::vector<uint64_t> next(snpStart.begin(), snpStart.end() - 1);
        for (int64_t c = 0; c < m.nCells; ++c)
            for (uint64_t k = m.cellStart[c]; k < m.cellStart[c + 1]; ++k)
                bySnp[next[callSnp(m.calls[k])]++] = static_cast<uint32_t>(c) << 1 | callAllele(m.calls[k]);
    }

    Haplotype haplotype(static_cast<size_t>(m.nSnps), -1);
    std::vector<RecentSides> sides(static_cast<size_t>(m.nCells));
    for (int64_t s = 0; s < m.nSnps; ++s) {
        const uint64_t first = snpStart[s], last = snpStart[s + 1];
        if (first == last) continue;
        // > 0: the cells say the haplotype carries REF here.
        int64_t vote = 0;
        for (uint64_t k = first; k < last; ++k) {
            const int score = sideScore(sides[bySnp[k] >> 1]);
            vote += (bySnp[k] & 1u) ? -score : score;
        }
        // No cell knows its side yet (or they cancel): the first cell's allele.
        const int8_t allele = vote > 0 ? 0 : vote < 0 ? 1 : static_cast<int8_t>(bySnp[first] & 1u);
        haplotype[s] = allele;
        for (uint64_t k = first; k < last; ++k)
            addSide(sides[bySnp[k] >> 1], static_cast<int8_t>(bySnp[k] & 1u) == allele);
    }
    return haplotype;
}
