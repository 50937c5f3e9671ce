#include "switch/high_risk.h"

#include <algorithm>
#include <cmath>

namespace {

// Per-cell counters of one window; only the cells touched are reset, so a
// window costs the calls inside it, not the number of cells.
struct WindowCounts {
    std::vector<int64_t> compared, matched;
    std::vector<int32_t> touched;
};

bool windowHasCrossover(const std::vector<uint8_t>& fullGeno, const GtMatrix& g, int64_t first,
                        int64_t last, WindowCounts& w) {
    if (g.nCells <= 0) return false;
    for (int64_t j = std::max<int64_t>(first, 0); j <= last && j < g.nSnps; ++j) {
        if (fullGeno[j] == 0) continue;
        for (uint64_t k = g.snpStart[j]; k < g.snpStart[j + 1]; ++k) {
            int32_t c = g.snpCell[k];
            if (w.compared[c] == 0) w.touched.push_back(c);
            ++w.compared[c];
            if (g.snpCall[k] == fullGeno[j]) ++w.matched[c];
        }
    }
    int64_t mixed = 0;
    for (int32_t c : w.touched) {
        double ratio = static_cast<double>(w.matched[c]) / static_cast<double>(w.compared[c]);
        if (ratio > 0.0099 && ratio < 0.9901) ++mixed;
        w.compared[c] = 0;
        w.matched[c] = 0;
    }
    w.touched.clear();
    auto threshold = static_cast<int64_t>(std::floor(static_cast<double>(g.nCells) * 0.5));
    return mixed >= threshold;
}

}  // namespace

bool hasCrossover(const std::vector<uint8_t>& fullGeno, const GtMatrix& gtMtx, int64_t first,
                  int64_t last) {
    WindowCounts w;
    w.compared.assign(static_cast<size_t>(std::max<int64_t>(gtMtx.nCells, 0)), 0);
    w.matched.assign(w.compared.size(), 0);
    return windowHasCrossover(fullGeno, gtMtx, first, last, w);
}

std::vector<int64_t> findHighRiskSnps(const std::vector<uint8_t>& fullGeno, const GtMatrix& gtMtx,
                                      int64_t binSize, int64_t stepSize) {
    const int64_t nSnps = gtMtx.nSnps;
    std::vector<int64_t> risky;
    if (nSnps <= 0 || gtMtx.nCells <= 0 || binSize <= stepSize) return risky;
    // Options are any 64-bit values: a stride too large to hold means one window.
    int64_t stride;
    if (__builtin_sub_overflow(binSize, stepSize, &stride) || stride > nSnps) stride = nSnps;

    WindowCounts w;
    w.compared.assign(static_cast<size_t>(gtMtx.nCells), 0);
    w.matched.assign(w.compared.size(), 0);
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
        lastFlagged = windowHasCrossover(fullGeno, gtMtx, start, end, w);
        if (lastFlagged) append(start, end);
    }
    if (lastFlagged) {
        int64_t from;
        if (__builtin_sub_overflow(nSnps, binSize, &from)) from = nSnps;  // binSize hugely negative
        append(std::max<int64_t>(0, from), nSnps - 1);
    }
    return risky;
}
