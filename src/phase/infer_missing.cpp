#include "phase/infer_missing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/work_pool.h"

double integerPower(double x, int64_t n) {
    double result = 1.0;
    while (n > 0) {
        if (n & 1) result *= x;
        n >>= 1;
        if (n) x *= x;
    }
    return result;
}

TemplateMatch matchTemplateHap(int64_t matches, int64_t mismatches, double errorRate) {
    const double same = integerPower(1.0 - errorRate, matches) * integerPower(errorRate, mismatches);
    const double other = integerPower(errorRate, matches) * integerPower(1.0 - errorRate, mismatches);
    if (same > other) return {0.0, same / (same + other)};
    if (other != same) return {1.0, other / (same + other)};
    return {-1.0, 0.5};
}

InferredGeno inferGeno(int64_t refVotes, int64_t altVotes, double errorRate, double minPosterior) {
    const double lRef = integerPower(1.0 - errorRate, refVotes) * integerPower(errorRate, altVotes);
    const double lAlt = integerPower(errorRate, refVotes) * integerPower(1.0 - errorRate, altVotes);
    const double pRef = lRef / (lAlt + lRef);
    const double pAlt = 1.0 - pRef;
    const double best = pRef >= pAlt ? pRef : pAlt;
    InferredGeno result;
    result.pRef = pRef;
    if (best < minPosterior || std::isnan(best)) result.genotype = gUnknown;
    else result.genotype = pRef > pAlt ? gREF : gALT;
    return result;
}

std::vector<Genotype> inferSnpGeno(const std::vector<Genotype>& templateGeno, const GtMatrix& gtMtx,
                                   bool allSnps, int64_t maxWindow, double minPosterior, WorkPool* pool) {
    if (static_cast<int64_t>(templateGeno.size()) != gtMtx.nSnps)
        stopRun("template haplotype and genotype matrix differ in their number of SNPs");
    const int64_t nSnps = gtMtx.nSnps;
    const int64_t far = std::numeric_limits<int64_t>::max();
    // Up to 11 neighbours are taken: their outcomes computed once.
    constexpr int64_t kMatchTable = 12;
    TemplateMatch matchTable[kMatchTable][kMatchTable];
    for (int64_t taken = 0; taken < kMatchTable; ++taken)
        for (int64_t matches = 0; matches <= taken; ++matches)
            matchTable[taken][matches] = matchTemplateHap(matches, taken - matches, kInferErrorRate);
    // The votes are counts: gathered cell by cell, each cell's calls in SNP
    // order, they are what a walk SNP by SNP gathers, while every cell's data
    // is read in one sequential sweep. Ranges of SNPs are voted on side by
    // side: a cell's neighbours of a SNP lie less than maxWindow SNPs away,
    // so each range reads the cells' calls that far around it.
    std::vector<uint32_t> refVotes(static_cast<size_t>(nSnps), 0), altVotes(static_cast<size_t>(nSnps), 0);
    const int64_t ranges = static_cast<int64_t>(workRanges(pool, nSnps, 4096));
    parallelFor(pool, static_cast<size_t>(ranges), [&](size_t range) {
        const int64_t firstSnp = nSnps * static_cast<int64_t>(range) / ranges;
        const int64_t endSnp = nSnps * (static_cast<int64_t>(range) + 1) / ranges;
        const int64_t reach = std::max<int64_t>(maxWindow, 0);
        const int64_t readFrom = firstSnp - std::min(firstSnp, reach);
        const int64_t readTo = endSnp + std::min(nSnps - endSnp, reach);
        // The cell's SNPs that the template calls too, ascending, and whether
        // the two calls agree there.
        std::vector<uint32_t> sharedSnp;
        std::vector<uint8_t> agree;
        for (int64_t cell = 0; cell < gtMtx.nCells; ++cell) {
            const uint32_t* cellFirst = gtMtx.cellSnp.data() + gtMtx.cellStart[cell];
            const uint32_t* cellEnd = gtMtx.cellSnp.data() + gtMtx.cellStart[cell + 1];
            const uint64_t kRead = static_cast<uint64_t>(
                std::lower_bound(cellFirst, cellEnd, static_cast<uint32_t>(readFrom)) - gtMtx.cellSnp.data());
            const uint64_t kFirst = static_cast<uint64_t>(
                std::lower_bound(cellFirst, cellEnd, static_cast<uint32_t>(firstSnp)) - gtMtx.cellSnp.data());
            sharedSnp.clear();
            agree.clear();
            for (uint64_t k = kRead; k < gtMtx.cellStart[cell + 1] && gtMtx.cellSnp[k] < readTo; ++k) {
                const Genotype t = templateGeno[gtMtx.cellSnp[k]];
                if (t == gUnknown) continue;
                sharedSnp.push_back(gtMtx.cellSnp[k]);
                agree.push_back(gtMtx.cellCall[k] == t);
            }
            const uint32_t* first = sharedSnp.data();
            const uint32_t* last = first + sharedSnp.size();
            // the first shared SNP not below the current one: SNPs come ascending
            const uint32_t* at = first;
            for (uint64_t k = kFirst; k < gtMtx.cellStart[cell + 1] && gtMtx.cellSnp[k] < endSnp; ++k) {
                const int64_t i = gtMtx.cellSnp[k];
                if (!allSnps && templateGeno[i] != gUnknown) continue;
                const Genotype call = gtMtx.cellCall[k];
                // Neighbours outward by SNP offset: at each offset first i + k,
                // then i - k; the count is checked only before an offset, so up
                // to 11 are taken; offsets stop below maxWindow.
                while (at < last && *at < i) ++at;
                const uint32_t* left = at;
                const uint32_t* right = left < last && *left == i ? left + 1 : left;
                int64_t taken = 0, matches = 0;
                while (taken < 10) {
                    const int64_t toRight = right < last ? static_cast<int64_t>(*right) - i : far;
                    const int64_t toLeft = left > first ? i - static_cast<int64_t>(*(left - 1)) : far;
                    const int64_t offset = std::min(toRight, toLeft);
                    if (offset >= maxWindow) break;
                    if (toRight == offset) {
                        ++taken;
                        matches += agree[right - first];
                        ++right;
                    }
                    if (toLeft == offset) {
                        --left;
                        ++taken;
                        matches += agree[left - first];
                    }
                }
                if (taken < 5) continue;
                const TemplateMatch match = taken < kMatchTable
                                                ? matchTable[taken][matches]
                                                : matchTemplateHap(matches, taken - matches, kInferErrorRate);
                if (!(match.posterior > 0.999)) continue;
                const bool votesRef = match.state == 1.0 ? call == gALT : call == gREF;
                if (votesRef) ++refVotes[i];
                else ++altVotes[i];
            }
        }
    });
    std::vector<Genotype> result = templateGeno;
    for (int64_t i = 0; i < nSnps; ++i) {
        if (!allSnps && templateGeno[i] != gUnknown) continue;
        result[i] = inferGeno(refVotes[i], altVotes[i], kInferErrorRate, minPosterior).genotype;
    }
    return result;
}
