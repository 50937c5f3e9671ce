#include "switch/high_risk.h"

#include <algorithm>
#include <cmath>

namespace {

// Counts a window cell by cell from the by-cell calls: the counts per cell,
// and so the number of mixed cells, are those of any other walk. cursor[c]
// is cell c's first call not left of the window; windows come with
// ascending starts, so the cursors only move on.
bool windowHasCrossover(const std::vector<uint8_t>& fullGeno, const GtMatrix& g, int64_t first,
                        int64_t last, std::vector<uint64_t>& cursor) {
    if (g.nCells <= 0) return false;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, g.nSnps - 1);
    int64_t mixed = 0;
    const uint32_t* snp = g.cellSnp.data();
    // Cells past the last slot have no calls: they compare nothing.
    for (int64_t c = 0; c < cellSlots(g) && first <= last; ++c) {
        const uint64_t end = g.cellStart[c + 1];
        uint64_t k = cursor[c];
        while (k < end && snp[k] < first) ++k;
        cursor[c] = k;
        int64_t compared = 0, matched = 0;
        for (; k < end && snp[k] <= last; ++k) {
            const uint8_t hap = fullGeno[snp[k]];
            if (hap == 0) continue;
            ++compared;
            if (g.cellCall[k] == hap) ++matched;
        }
        if (compared == 0) continue;
        double ratio = static_cast<double>(matched) / static_cast<double>(compared);
        if (ratio > 0.0099 && ratio < 0.9901) ++mixed;
    }
    auto threshold = static_cast<int64_t>(std::floor(static_cast<double>(g.nCells) * 0.5));
    return mixed >= threshold;
}

// Each cell's first call: where the windows start looking.
std::vector<uint64_t> firstCalls(const GtMatrix& g) {
    if (g.cellStart.empty()) return {};
    return std::vector<uint64_t>(g.cellStart.begin(), g.cellStart.end() - 1);
}

}  // namespace

bool hasCrossover(const std::vector<uint8_t>& fullGeno, const GtMatrix& gtMtx, int64_t first,
                  int64_t last) {
    std::vector<uint64_t> cursor = firstCalls(gtMtx);
    return windowHasCrossover(fullGeno, gtMtx, first, last, cursor);
}

std::vector<int64_t> findHighRiskSnps(const std::vector<uint8_t>& fullGeno, const GtMatrix& gtMtx,
                                      int64_t binSize, int64_t stepSize) {
    const int64_t nSnps = gtMtx.nSnps;
    std::vector<int64_t> risky;
    if (nSnps <= 0 || gtMtx.nCells <= 0 || binSize <= stepSize) return risky;
    // Options are any 64-bit values: a stride too large to hold means one window.
    int64_t stride;
    if (__builtin_sub_overflow(binSize, stepSize, &stride) || stride > nSnps) stride = nSnps;

    std::vector<uint64_t> cursor = firstCalls(gtMtx);
    std::vector<bool> listed(static_cast<size_t>(nSnps), false);
    auto append = [&](int64_t from, int64_t to) {
        for (int64_t i = from; i <= to; ++i)
            if (!listed[i]) {
                listed[i] = true;
                risky.push_back(i);
            }
    };

    const auto nWindows =
        static_cast<int64_t>(std::ceil(static_cast<double>(nSnps) / static_cast<double>(stride)));
    bool lastFlagged = false;
    for (int64_t k = 0; k < nWindows; ++k) {
        int64_t start = stride * k;
        int64_t end;
        if (__builtin_add_overflow(start, binSize, &end) || end > nSnps - 1) end = nSnps - 1;
        lastFlagged = windowHasCrossover(fullGeno, gtMtx, start, end, cursor);
        if (lastFlagged) append(start, end);
    }
    if (lastFlagged) {
        int64_t from;
        if (__builtin_sub_overflow(nSnps, binSize, &from)) from = nSnps;  // binSize hugely negative
        append(std::max<int64_t>(0, from), nSnps - 1);
    }
    return risky;
}
