#include "switch/switch_score.h"

#include <algorithm>
#include <cmath>

uint8_t binarySwitch(uint8_t code) {
    if (code == 0) return 0;
    if (code == 1) return 2;
    return 1;
}

std::vector<uint8_t> switchHap(const std::vector<uint8_t>& hap) {
    std::vector<uint8_t> out(hap.size());
    for (size_t j = 0; j < hap.size(); ++j) out[j] = binarySwitch(hap[j]);
    return out;
}

std::vector<uint8_t> getIthCellHap(const GtMatrix& gtMtx, int64_t cell) {
    std::vector<uint8_t> column(static_cast<size_t>(gtMtx.nSnps), 0);
    for (uint64_t k = gtMtx.cellStart[cell]; k < gtMtx.cellStart[cell + 1]; ++k)
        column[gtMtx.cellSnp[k]] = gtMtx.cellCall[k];
    return column;
}

double powerOf(double x, int64_t exponent) {
    if (exponent == 0) return 1.0;
    if (exponent == 1) return x;
    if (exponent == 2) return x * x;
    if (exponent == 3) return (x * x) * x;
    double result = 1.0, square = x;
    for (int64_t e = exponent; e > 0; e >>= 1) {
        if (e & 1) result = result * square;
        square = square * square;
    }
    return result;
}

double probsLog10FromCounts(int64_t mismatches, int64_t matches, double theta) {
    const double keep = 1.0 - theta;
    double asHap = powerOf(keep, mismatches) * powerOf(theta, matches);
    double asComplement = powerOf(theta, mismatches) * powerOf(keep, matches);
    return std::log10(0.5 * (asHap + asComplement));
}

double calculateProbslog10(const std::vector<uint8_t>& hap, const std::vector<uint8_t>& obs,
                           double theta) {
    int64_t compared = 0, matches = 0;
    size_t n = std::min(hap.size(), obs.size());
    for (size_t j = 0; j < n; ++j) {
        if (hap[j] == 0 || obs[j] == 0) continue;
        ++compared;
        if (hap[j] == obs[j]) ++matches;
    }
    return probsLog10FromCounts(compared - matches, matches, theta);
}

namespace {

constexpr double kTheta = 0.1;
constexpr double kLog10Of2 = 0.3010299956639812;

// Per cell, the SNPs where the cell and the haplotype both have a call, in
// SNP order, with a running count of the matching ones: the matches among
// usable entries [a, b) are matchesBefore[b] - matchesBefore[a].
struct UsableIndex {
    std::vector<int64_t> cellStart;  // ncells + 1 offsets
    std::vector<int32_t> snp;
    std::vector<int64_t> matchesBefore;  // one more than snp
};

UsableIndex buildUsableIndex(const GtMatrix& g, const std::vector<uint8_t>& fullGeno) {
    UsableIndex u;
    // Cells past the last slot have no calls.
    const int64_t slots = cellSlots(g);
    u.cellStart.assign(static_cast<size_t>(slots) + 1, 0);
    for (int64_t c = 0; c < slots; ++c) {
        int64_t n = 0;
        for (uint64_t k = g.cellStart[c]; k < g.cellStart[c + 1]; ++k) n += fullGeno[g.cellSnp[k]] != 0;
        u.cellStart[c + 1] = u.cellStart[c] + n;
    }
    const int64_t total = u.cellStart[slots];
    u.snp.reserve(static_cast<size_t>(total));
    u.matchesBefore.reserve(static_cast<size_t>(total) + 1);
    u.matchesBefore.push_back(0);
    // A cell's calls ascend by SNP, so its usable entries do as well.
    for (int64_t c = 0; c < slots; ++c)
        for (uint64_t k = g.cellStart[c]; k < g.cellStart[c + 1]; ++k) {
            const uint32_t j = g.cellSnp[k];
            if (fullGeno[j] == 0) continue;
            u.snp.push_back(static_cast<int32_t>(j));
            u.matchesBefore.push_back(u.matchesBefore.back() + (g.cellCall[k] == fullGeno[j] ? 1 : 0));
        }
    return u;
}

// probsLog10FromCounts for every (mismatches, matches) a window can give,
// computed once; windows with more compared SNPs than fit are computed anew.
struct ProbTable {
    int64_t maxCompared = -1;
    std::vector<double> value;  // [mismatches * (maxCompared + 1) + matches]
};

ProbTable buildProbTable(int64_t maxCompared) {
    ProbTable t;
    if (maxCompared > 512) return t;
    t.maxCompared = maxCompared;
    int64_t side = maxCompared + 1;
    t.value.assign(static_cast<size_t>(side * side), 0.0);
    for (int64_t d = 0; d <= maxCompared; ++d)
        for (int64_t m = 0; d + m <= maxCompared; ++m)
            t.value[d * side + m] = probsLog10FromCounts(d, m, kTheta);
    return t;
}

inline double probsLog10(const ProbTable& t, int64_t d, int64_t m) {
    if (d + m <= t.maxCompared) return t.value[d * (t.maxCompared + 1) + m];
    return probsLog10FromCounts(d, m, kTheta);
}

}  // namespace

SwitchScoring calSwitchScore(const std::vector<int64_t>& riskySnps, const GtMatrix& gtMtx,
                             const std::vector<uint8_t>& fullGeno, int64_t lookBeyondSnps) {
    SwitchScoring result;
    const int64_t nSnps = gtMtx.nSnps;
    result.switchScores.assign(static_cast<size_t>(nSnps), 0.0);
    // No window can hold more usable SNPs than the chromosome has.
    const int64_t look = std::min(std::max<int64_t>(lookBeyondSnps, 0), nSnps);
    for (int64_t s : riskySnps)
        if (fullGeno[s] != 0) result.scoredSnps.push_back(s);
    if (result.scoredSnps.empty()) return result;  // no index needed
    const UsableIndex usable = buildUsableIndex(gtMtx, fullGeno);
    const ProbTable table = buildProbTable(look + std::max<int64_t>(look, 1));

    // Blocks of scored SNPs, cell by cell: each SNP's sums still take the
    // cells in order, while a cell's index is read in one stretch.
    constexpr size_t kBlock = 256;
    std::vector<double> sumSwitch(kBlock), sumKeep(kBlock);
    for (size_t blockStart = 0; blockStart < result.scoredSnps.size(); blockStart += kBlock) {
        const int64_t* block = result.scoredSnps.data() + blockStart;
        const size_t n = std::min(kBlock, result.scoredSnps.size() - blockStart);
        std::fill(sumSwitch.begin(), sumSwitch.end(), 0.0);
        std::fill(sumKeep.begin(), sumKeep.end(), 0.0);
        // A cell without usable calls would add log10(1) = 0 to both sums.
        for (int64_t c = 0; c + 1 < static_cast<int64_t>(usable.cellStart.size()); ++c) {
            const int64_t a = usable.cellStart[c], b = usable.cellStart[c + 1];
            const int32_t* snp = usable.snp.data();
            const int64_t* matchesBefore = usable.matchesBefore.data();
            const int64_t leftFirst = (a < b && snp[a] == 0) ? a + 1 : a;  // never SNP 0
            int64_t p = a, previous = -1;
            for (size_t k = 0; k < n; ++k) {
                const int64_t s = block[k];
                // p: first usable entry at or right of s; risky SNPs mostly
                // come ascending, so it is usually a few steps on.
                if (s < previous) p = a;
                for (int steps = 0; p < b && snp[p] < s; ++p)
                    if (++steps == 8) {
                        p = std::lower_bound(snp + p, snp + b, static_cast<int32_t>(s)) - snp;
                        break;
                    }
                previous = s;

                int64_t nLeft = std::min(std::max<int64_t>(p - leftFirst, 0), look);
                // Right: s itself when usable, then rightward; s counts even
                // when the window size is 0.
                bool sUsable = p < b && snp[p] == s;
                int64_t rightCap = (sUsable && look < 1) ? 1 : look;
                int64_t nRight = std::min(b - p, rightCap);

                int64_t matchLeft = matchesBefore[p] - matchesBefore[p - nLeft];
                int64_t mismatchLeft = nLeft - matchLeft;
                int64_t matchRight = matchesBefore[p + nRight] - matchesBefore[p];
                int64_t mismatchRight = nRight - matchRight;
                sumKeep[k] += probsLog10(table, mismatchLeft + mismatchRight, matchLeft + matchRight);
                // The switched haplotype turns the right side's matches into mismatches.
                sumSwitch[k] += probsLog10(table, mismatchLeft + matchRight, matchLeft + mismatchRight);
            }
        }
        for (size_t k = 0; k < n; ++k)
            result.switchScores[block[k]] = ((sumSwitch[k] - kLog10Of2) + kLog10Of2) - sumKeep[k];
    }
    return result;
}

std::vector<int64_t> findSwitchSites(const std::vector<double>& switchScores,
                                     const std::vector<int64_t>& scoredSnps,
                                     int64_t minPositiveSwitchScores, double minSwitchScore) {
    std::vector<int64_t> sites;
    const int64_t nSnps = static_cast<int64_t>(switchScores.size());
    std::vector<bool> scored(static_cast<size_t>(nSnps), false);
    for (int64_t s : scoredSnps) scored[s] = true;
    const int64_t lastScored = scoredSnps.empty() ? -1 : scoredSnps.back();

    bool inRun = false;
    int64_t runLength = 0, bestSnp = -1;
    double bestScore = 0.0;
    for (int64_t i = 0; i < nSnps; ++i) {
        if (!scored[i]) continue;
        double score = switchScores[i];
        bool positive = !(score <= 0.0);  // a NaN counts as positive
        if (positive && i != lastScored) {
            if (!inRun) {
                inRun = true;
                runLength = 0;
                bestSnp = i;
                bestScore = score;
            } else if (score > bestScore) {
                bestSnp = i;
                bestScore = score;
            }
            ++runLength;
            continue;
        }
        if (inRun && runLength > minPositiveSwitchScores && bestScore >= minSwitchScore)
            sites.push_back(bestSnp);
        inRun = false;
    }
    return sites;
}
