#include "ploidy/ploidy_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

const char* cellQcName(CellQc qc) {
    switch (qc) {
        case qcDoublet: return "doublet";
        case qcLowCoverage: return "low_coverage";
        default: return "pass";
    }
}

const char* copyKindName(CopyKind kind) {
    switch (kind) {
        case kindLoss: return "loss";
        case kindGain: return "gain";
        case kindGainMI: return "gain_MI";
        case kindGainMII: return "gain_MII";
        default: return "normal";
    }
}

namespace {

// A chromosome counts as mixed when at least this many neighbour pairs
// disagree this often: a haploid cell's neighbours agree but for errors and
// crossovers, two genomes' reads disagree about half the time.
constexpr int64_t kMixedPairs = 10;
constexpr double kMixedShare = 0.3;

// The median of a sorted list without its element `skip` (none when out of
// range): the middle element, or the mean of the two middle ones.
double sortedMedianWithout(const std::vector<double>& sorted, size_t skip) {
    const size_t n = sorted.size() - (skip < sorted.size() ? 1 : 0);
    if (n == 0) return 0;
    auto at = [&](size_t j) { return sorted[j < skip ? j : j + 1]; };
    const size_t mid = n / 2;
    return n % 2 ? at(mid) : (at(mid) + at(mid - 1)) / 2;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    double m = v[mid];
    if (v.size() % 2 == 0) m = (m + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
    return m;
}

void normalise(std::vector<double>& shares) {
    double sum = 0;
    for (double s : shares) sum += s;
    if (sum > 0)
        for (double& s : shares) s /= sum;
}

// A cell's reads for one copy of all chromosomes together, from the median
// of its chromosomes' reads over their shares (those with a share), leaving
// out chromosome `skip` (-1: none).
double cellDepth(const std::vector<ChromCounts>& chroms, const std::vector<double>& shares, size_t cell,
                 int64_t skip) {
    std::vector<double> ratios;
    for (size_t k = 0; k < chroms.size(); ++k)
        if (static_cast<int64_t>(k) != skip && shares[k] > 0)
            ratios.push_back(static_cast<double>(chroms[k].reads[cell]) / shares[k]);
    return median(ratios);
}

// Each chromosome's share of a cell's reads: the median over the cells that
// pass of its reads over the cell's depth, normalised to sum 1. Twice, the
// second time against depths from the first shares.
std::vector<double> chromosomeShares(const std::vector<ChromCounts>& chroms, const std::vector<CellQc>& qc,
                                     const std::vector<int64_t>& totals) {
    std::vector<double> shares(chroms.size(), 0);
    for (size_t k = 0; k < chroms.size(); ++k) {
        std::vector<double> fractions;
        for (size_t c = 0; c < qc.size(); ++c)
            if (qc[c] == qcPass && totals[c] > 0)
                fractions.push_back(static_cast<double>(chroms[k].reads[c]) / static_cast<double>(totals[c]));
        shares[k] = median(fractions);
    }
    normalise(shares);
    std::vector<double> depth(qc.size(), 0);
    for (size_t c = 0; c < qc.size(); ++c)
        if (qc[c] == qcPass) depth[c] = cellDepth(chroms, shares, c, -1);
    std::vector<double> refined(chroms.size(), 0);
    for (size_t k = 0; k < chroms.size(); ++k) {
        std::vector<double> fractions;
        for (size_t c = 0; c < qc.size(); ++c)
            if (qc[c] == qcPass && depth[c] > 0) fractions.push_back(static_cast<double>(chroms[k].reads[c]) / depth[c]);
        refined[k] = median(fractions);
    }
    normalise(refined);
    return refined;
}

// From the spread of observed over expected reads among the cells that pass,
// robust to the few aneuploid ones: the robust variance less what Poisson
// counting explains.
double estimateOverdispersion(const std::vector<ChromCounts>& chroms, const std::vector<CellQc>& qc,
                              const std::vector<std::vector<CopyCall>>& calls) {
    std::vector<double> ratios, inverse;
    for (size_t k = 0; k < chroms.size(); ++k)
        for (size_t c = 0; c < qc.size(); ++c)
            if (qc[c] == qcPass && calls[k][c].expected >= 1) {
                ratios.push_back(static_cast<double>(chroms[k].reads[c]) / calls[k][c].expected);
                inverse.push_back(1.0 / calls[k][c].expected);
            }
    if (ratios.size() < 3) return 0;
    const double centre = median(ratios);
    std::vector<double> deviations;
    deviations.reserve(ratios.size());
    for (double r : ratios) deviations.push_back(std::fabs(r - centre));
    const double sd = 1.4826 * median(deviations);
    return std::max(0.0, sd * sd - median(inverse));
}

}  // namespace

double logNegBinomial(int64_t n, double mean, double overdispersion) {
    const double x = static_cast<double>(n);
    if (mean <= 0) return n == 0 ? 0.0 : -INFINITY;
    if (overdispersion < 1e-9) return x * std::log(mean) - mean - std::lgamma(x + 1);
    const double size = 1.0 / overdispersion;
    return std::lgamma(x + size) - std::lgamma(size) - std::lgamma(x + 1) + size * std::log(size / (size + mean)) +
           x * std::log(mean / (size + mean));
}

double neighbourDisagreement(const HaplotypeCall* calls, size_t n, int64_t& pairs) {
    pairs = 0;
    int64_t differ = 0;
    int last = -1;
    for (size_t i = 0; i < n; ++i) {
        if (calls[i].onA == calls[i].onB) continue;
        const int hap = calls[i].onA > calls[i].onB ? 0 : 1;
        if (last >= 0) {
            ++pairs;
            differ += hap != last;
        }
        last = hap;
    }
    return pairs ? static_cast<double>(differ) / static_cast<double>(pairs) : 0.0;
}

namespace {

// The two copies of a gained chromosome along it: states (copy 1, copy 2) on
// haplotype A or B, 0 = AA, 1 = AB, 2 = BA, 3 = BB. Each copy changes
// haplotype with the chance of an odd number of crossovers in between.
using CopyStates = std::array<double, 4>;

// Log-probabilities of the call's reads in each state.
CopyStates logEmissions(const HaplotypeCall& call, double callError) {
    CopyStates e;
    for (int s = 0; s < 4; ++s) {
        const double copiesOnA = (s == 0 ? 2 : s == 3 ? 0 : 1) / 2.0;
        const double showA = copiesOnA * (1 - callError) + (1 - copiesOnA) * callError;
        e[s] = call.onA * std::log(showA) + call.onB * std::log(1 - showA);
    }
    return e;
}

CopyStates step(const CopyStates& v, double distance, double rate) {
    const double change = 0.5 * (1 - std::exp(-2 * rate * distance));
    CopyStates out;
    for (int s = 0; s < 4; ++s) {
        out[s] = 0;
        for (int t = 0; t < 4; ++t) {
            const int flips = ((s ^ t) & 1) + (((s ^ t) >> 1) & 1);
            out[s] += v[t] * (flips == 0 ? (1 - change) * (1 - change) : flips == 1 ? change * (1 - change)
                                                                                    : change * change);
        }
    }
    return out;
}

// P(the calls of one side | state at the centromere), up to a common factor
// whose log is added to logScale. `calls` run from the farthest to the nearest.
CopyStates sideLikelihood(const std::vector<const HaplotypeCall*>& calls, double centromere, double rate,
                          double callError, double& logScale) {
    CopyStates b = {1, 1, 1, 1};
    double at = calls.empty() ? centromere : static_cast<double>(calls.front()->pos);
    for (const HaplotypeCall* call : calls) {
        b = step(b, std::fabs(static_cast<double>(call->pos) - at), rate);
        at = static_cast<double>(call->pos);
        // Scaled by the likeliest state's: a deep call cannot underflow them all.
        const CopyStates e = logEmissions(*call, callError);
        const double top = *std::max_element(e.begin(), e.end());
        double sum = 0;
        for (int s = 0; s < 4; ++s) sum += b[s] *= std::exp(e[s] - top);
        for (double& x : b) x /= sum;
        logScale += std::log(sum) + top;
    }
    return step(b, std::fabs(centromere - at), rate);
}

}  // namespace

double sameHaplotypeScore(const HaplotypeCall* calls, size_t n, double centromere, double span,
                          const PloidySettings& settings, double& minorShare) {
    const double rate = span > 0 ? settings.crossovers / span : 0;
    std::vector<const HaplotypeCall*> left, right;
    uint64_t inA = 0, inB = 0;
    for (size_t i = 0; i < n; ++i) {
        (static_cast<double>(calls[i].pos) < centromere ? left : right).push_back(calls + i);
        if (std::fabs(static_cast<double>(calls[i].pos) - centromere) <= settings.window * span) {
            inA += calls[i].onA;
            inB += calls[i].onB;
        }
    }
    minorShare = inA + inB ? static_cast<double>(std::min(inA, inB)) / static_cast<double>(inA + inB) : -1;
    std::reverse(right.begin(), right.end());  // farthest first
    double logScale = 0;
    const CopyStates l = sideLikelihood(left, centromere, rate, settings.callError, logScale);
    const CopyStates r = sideLikelihood(right, centromere, rate, settings.callError, logScale);
    // Deep reads can leave one side at no likelihood a double holds: the
    // score stays finite, about +-708 at most.
    const double tiny = std::numeric_limits<double>::min();
    const double same = l[0] * r[0] + l[3] * r[3], mixed = l[1] * r[1] + l[2] * r[2];
    return std::log(std::max(same, tiny)) - std::log(std::max(mixed, tiny));
}

PloidyResult callPloidy(const std::vector<ChromCounts>& chroms, const std::vector<double>& centromeres,
                        const PloidySettings& settings) {
    PloidyResult r;
    const size_t nChroms = chroms.size();
    const size_t nCells = nChroms ? chroms[0].reads.size() : 0;
    r.qc.assign(nCells, qcPass);
    r.totalReads.assign(nCells, 0);
    r.calls.assign(nChroms, std::vector<CopyCall>(nCells));
    for (size_t c = 0; c < nCells; ++c) {
        int64_t flagged = 0, measured = 0, mixed = 0;
        for (const ChromCounts& k : chroms) {
            r.totalReads[c] += k.reads[c];
            flagged += k.flagged[c];
            int64_t pairs;
            const double share =
                neighbourDisagreement(k.calls.data() + k.callStart[c], k.callStart[c + 1] - k.callStart[c], pairs);
            if (pairs >= kMixedPairs) {
                ++measured;
                mixed += share > kMixedShare;
            }
        }
        // A gain of meiosis I mixes (and gets flagged on) its own chromosome
        // only; a second genome mixes every chromosome where the two gametes
        // lie on different haplotypes, about half to three quarters of them.
        const int64_t n = static_cast<int64_t>(nChroms);
        if ((flagged >= 2 && 3 * flagged > n) || (mixed >= 2 && 3 * mixed > measured)) r.qc[c] = qcDoublet;
        else if (static_cast<double>(r.totalReads[c]) < settings.minDepth * static_cast<double>(nChroms))
            r.qc[c] = qcLowCoverage;
    }
    r.shares = chromosomeShares(chroms, r.qc, r.totalReads);
    // Each cell's ratios sorted once; each chromosome's depth is their median
    // without its own.
    std::vector<std::pair<double, size_t>> ratios;
    std::vector<double> sorted;
    std::vector<size_t> rank(nChroms);
    for (size_t c = 0; c < nCells && nChroms > 1; ++c) {
        ratios.clear();
        for (size_t k = 0; k < nChroms; ++k)
            if (r.shares[k] > 0) ratios.push_back({static_cast<double>(chroms[k].reads[c]) / r.shares[k], k});
        std::sort(ratios.begin(), ratios.end());
        sorted.clear();
        std::fill(rank.begin(), rank.end(), nChroms);
        for (size_t j = 0; j < ratios.size(); ++j) {
            sorted.push_back(ratios[j].first);
            rank[ratios[j].second] = j;
        }
        for (size_t k = 0; k < nChroms; ++k) r.calls[k][c].expected = sortedMedianWithout(sorted, rank[k]) * r.shares[k];
    }
    r.overdispersion = estimateOverdispersion(chroms, r.qc, r.calls);

    // The other chromosomes' median stands for the cell's depth: with fewer
    // than three there is no majority to trust.
    if (nChroms < 3) return r;
    for (size_t k = 0; k < nChroms; ++k) {
        const ChromCounts& chrom = chroms[k];
        const double span = static_cast<double>(chrom.lastPos - chrom.firstPos);
        for (size_t c = 0; c < nCells; ++c) {
            CopyCall& call = r.calls[k][c];
            if (r.qc[c] != qcPass || call.expected <= 0) continue;
            const int64_t n = chrom.reads[c];
            const double one = logNegBinomial(n, call.expected, r.overdispersion);
            const double loss = logNegBinomial(n, settings.background * call.expected, r.overdispersion) - one;
            const double gain = logNegBinomial(n, 2 * call.expected, r.overdispersion) - one;
            call.score = std::max(loss, gain);
            if (call.score < settings.minScore) continue;
            const HaplotypeCall* calls = chrom.calls.data() + chrom.callStart[c];
            const size_t nCalls = chrom.callStart[c + 1] - chrom.callStart[c];
            const double kindScore = sameHaplotypeScore(calls, nCalls, centromeres[k], span, settings, call.minorShare);
            if (loss >= gain) call.kind = kindLoss;
            else if (kindScore >= settings.kindScore) call.kind = kindGainMII;
            else if (kindScore <= -settings.kindScore) call.kind = kindGainMI;
            else call.kind = kindGain;
        }
    }
    return r;
}
