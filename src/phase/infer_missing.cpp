#include "phase/infer_missing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/huge_pages.h"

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

namespace {

// Per cell, the SNPs called by both the cell and the template, ascending,
// with whether the two calls agree.
struct SharedWithTemplate {
    std::vector<uint64_t> start;
    HugeVector<uint32_t> snp;
    HugeVector<uint8_t> agree;
};

SharedWithTemplate sharedWithTemplate(const std::vector<Genotype>& templateGeno, const GtMatrix& m) {
    SharedWithTemplate shared;
    shared.start.assign(static_cast<size_t>(m.nCells) + 1, 0);
    // at most every call: huge pages are only touched as they fill
    shared.snp.reserve(m.cellSnp.size());
    shared.agree.reserve(m.cellSnp.size());
    for (int64_t c = 0; c < m.nCells; ++c) {
        for (uint64_t k = m.cellStart[c]; k < m.cellStart[c + 1]; ++k) {
            const Genotype t = templateGeno[m.cellSnp[k]];
            if (t == gUnknown) continue;
            shared.snp.push_back(m.cellSnp[k]);
            shared.agree.push_back(m.cellCall[k] == t);
        }
        shared.start[c + 1] = shared.snp.size();
    }
    return shared;
}

}  // namespace

std::vector<Genotype> inferSnpGeno(const std::vector<Genotype>& templateGeno, const GtMatrix& gtMtx,
                                   bool allSnps, int64_t maxWindow, double minPosterior) {
    if (static_cast<int64_t>(templateGeno.size()) != gtMtx.nSnps)
        stopRun("template haplotype and genotype matrix differ in their number of SNPs");
    std::vector<Genotype> result = templateGeno;
    const SharedWithTemplate shared = sharedWithTemplate(templateGeno, gtMtx);
    const int64_t nSnps = gtMtx.nSnps;
    const int64_t far = std::numeric_limits<int64_t>::max();
    // Per cell, the first of its shared SNPs not below the current SNP: the
    // SNPs are visited ascending, so the cursors only move forward.
    std::vector<uint64_t> cursor(shared.start.begin(), shared.start.end() - 1);
    // Up to 11 neighbours are taken: their outcomes computed once.
    constexpr int64_t kMatchTable = 12;
    TemplateMatch matchTable[kMatchTable][kMatchTable];
    for (int64_t taken = 0; taken < kMatchTable; ++taken)
        for (int64_t matches = 0; matches <= taken; ++matches)
            matchTable[taken][matches] = matchTemplateHap(matches, taken - matches, kInferErrorRate);
    const uint32_t* sharedSnp = shared.snp.data();
    for (int64_t i = 0; i < nSnps; ++i) {
        if (!allSnps && templateGeno[i] != gUnknown) continue;
        int64_t refVotes = 0, altVotes = 0;
        for (uint64_t t = gtMtx.snpStart[i]; t < gtMtx.snpStart[i + 1]; ++t) {
            const int64_t cell = gtMtx.snpCell[t];
            const Genotype call = gtMtx.snpCall[t];
            // Neighbours outward by SNP offset: at each offset first i + k,
            // then i - k; the count is checked only before an offset, so up
            // to 11 are taken; offsets stop below maxWindow.
            const uint32_t* first = sharedSnp + shared.start[cell];
            const uint32_t* last = sharedSnp + shared.start[cell + 1];
            uint64_t& at = cursor[cell];
            while (sharedSnp + at < last && sharedSnp[at] < i) ++at;
            const uint32_t* left = sharedSnp + at;
            const uint32_t* right = left < last && *left == i ? left + 1 : left;
            int64_t taken = 0, matches = 0;
            while (taken < 10) {
                const int64_t toRight = right < last ? static_cast<int64_t>(*right) - i : far;
                const int64_t toLeft = left > first ? i - static_cast<int64_t>(*(left - 1)) : far;
                const int64_t offset = std::min(toRight, toLeft);
                if (offset >= maxWindow) break;
                if (toRight == offset) {
                    ++taken;
                    matches += shared.agree[right - sharedSnp];
                    ++right;
                }
                if (toLeft == offset) {
                    --left;
                    ++taken;
                    matches += shared.agree[left - sharedSnp];
                }
            }
            if (taken < 5) continue;
            const TemplateMatch match = taken < kMatchTable ? matchTable[taken][matches]
                                                            : matchTemplateHap(matches, taken - matches, kInferErrorRate);
            if (!(match.posterior > 0.999)) continue;
            const bool votesRef = match.state == 1.0 ? call == gALT : call == gREF;
            if (votesRef) ++refVotes;
            else ++altVotes;
        }
        result[i] = inferGeno(refVotes, altVotes, kInferErrorRate, minPosterior).genotype;
    }
    return result;
}
