#include "phase/template_cell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "core/errors.h"
#include "core/huge_pages.h"
#include "core/work_pool.h"
#include "core/text.h"

std::string cellPairListText(const std::vector<CellPair>& pairs) {
    std::string out = "@[";
    for (size_t k = 0; k < pairs.size(); ++k) {
        const CellPair& p = pairs[k];
        if (k) out += ", ";
        out += "(cell1: " + std::to_string(p.cell1) + ", cell2: " + std::to_string(p.cell2) +
               ", coexistSnps: " + std::to_string(p.coexistSnps) +
               ", dissimilarity: " + doubleToText(p.dissimilarity) + ")";
    }
    return out + "]";
}

CoexistCounts countCoexistMatch(const GtMatrix& gtMtx, int64_t cellA, int64_t cellB) {
    CoexistCounts counts;
    counts.callsA = cellCallCount(gtMtx, cellA);
    counts.callsB = cellCallCount(gtMtx, cellB);
    uint64_t a = gtMtx.cellStart[cellA], aEnd = gtMtx.cellStart[cellA + 1];
    uint64_t b = gtMtx.cellStart[cellB], bEnd = gtMtx.cellStart[cellB + 1];
    while (a < aEnd && b < bEnd) {
        if (gtMtx.cellSnp[a] < gtMtx.cellSnp[b]) {
            ++a;
        } else if (gtMtx.cellSnp[b] < gtMtx.cellSnp[a]) {
            ++b;
        } else {
            ++counts.shared;
            if (gtMtx.cellCall[a] == gtMtx.cellCall[b]) ++counts.equalShared;
            ++a;
            ++b;
        }
    }
    return counts;
}

namespace {

// A pair of cells counts when they share more than this many calls, so a
// cell of no more calls is in no pair.
constexpr int64_t kPairSharedCalls = 999;

// The pair scan over the calls by SNP, each as cell * 4 + call in Packed.
template <class Packed>
void scanCellPairs(const GtMatrix& gtMtx, std::vector<CellPair>& pairs, std::vector<int64_t>& snpCounts,
                   double maxDissim, int64_t rowsPerBlock, WorkPool* pool) {
    const int64_t n = gtMtx.nCells;
    const int64_t nPairs = static_cast<int64_t>(pairs.size());
    const uint32_t* cellSnp = gtMtx.cellSnp.data();
    // Per SNP, where cell i sits in its list and where the list ends: the
    // lists hold their cells ascending and the rows come ascending, so the
    // place only moves forward, one step per row that calls the SNP; the
    // cells after it are exactly the cells j > i called there.
    struct SnpList {
        uint64_t at, end;
    };
    // Built by ranges of SNPs side by side, each range's lists in a stretch
    // of their own: the calls of each range counted first, then placed.
    const int64_t nSnps = gtMtx.nSnps;
    // A pair shares at most the calls of either cell: only cells of more
    // than kPairSharedCalls calls can be in one. The lists hold those alone
    // and the rows walk those alone, so the scan grows with the cells that
    // have data, not with the barcode list (a whole whitelist of a million
    // barcodes).
    std::vector<int64_t> pairCells;
    uint64_t pairCalls = 0;
    for (int64_t c = 0; c < n; ++c)
        if (cellCallCount(gtMtx, c) > kPairSharedCalls) {
            pairCells.push_back(c);
            pairCalls += static_cast<uint64_t>(cellCallCount(gtMtx, c));
        }
    std::vector<SnpList> lists(static_cast<size_t>(nSnps), SnpList{0, 0});
    SnpList* list = lists.data();
    const size_t ranges = workRanges(pool, nSnps, 4096);
    std::vector<uint64_t> rangeStart(ranges + 1, 0);
    const auto rangeSnps = [&](size_t r) { return static_cast<uint32_t>(nSnps * static_cast<int64_t>(r) / static_cast<int64_t>(ranges)); };
    // The cell's calls at SNPs of [first, end), in order.
    const auto forCellCallsIn = [&](int64_t c, uint32_t first, uint32_t end, auto&& visit) {
        const uint32_t* begin = cellSnp + gtMtx.cellStart[c];
        const uint64_t stop = gtMtx.cellStart[c + 1];
        for (uint64_t k = static_cast<uint64_t>(std::lower_bound(begin, cellSnp + stop, first) - cellSnp);
             k < stop && cellSnp[k] < end; ++k)
            visit(k);
    };
    parallelFor(pool, ranges, [&](size_t r) {
        uint64_t calls = 0;
        for (int64_t c : pairCells)
            forCellCallsIn(c, rangeSnps(r), rangeSnps(r + 1), [&](uint64_t k) {
                ++list[cellSnp[k]].end;
                ++calls;
            });
        rangeStart[r + 1] = calls;
    });
    for (size_t r = 0; r < ranges; ++r) rangeStart[r + 1] += rangeStart[r];
    HugeVector<Packed> bySnp(pairCalls);
    parallelFor(pool, ranges, [&](size_t r) {
        uint64_t start = rangeStart[r];
        for (uint32_t snp = rangeSnps(r); snp < rangeSnps(r + 1); ++snp) {
            SnpList& l = list[snp];
            const uint64_t count = l.end;
            l.at = l.end = start;
            start += count;
        }
        for (int64_t c : pairCells)
            forCellCallsIn(c, rangeSnps(r), rangeSnps(r + 1), [&](uint64_t k) {
                bySnp[list[cellSnp[k]].end++] = static_cast<Packed>(c) << 2 | static_cast<Packed>(gtMtx.cellCall[k]);
            });
    });
    const Packed* packed = bySnp.data();

    // A row's pairs in (i, j) order, from its counters (cleared as read):
    // false once nPairs are found.
    constexpr uint64_t kEqualBit = uint64_t{1} << 32;
    int64_t foundSoFar = 0;
    const auto takePair = [&](int64_t i, int64_t j, uint64_t* rowCounter) {
        const uint64_t both = rowCounter[j];
        rowCounter[j] = 0;
        const int64_t s = static_cast<int64_t>(both & (kEqualBit - 1));
        if (s > kPairSharedCalls) {
            const double f = static_cast<double>(both >> 32) / static_cast<double>(s);
            if (maxDissim > f || f > 1.0 - maxDissim) {
                pairs[foundSoFar] = CellPair{i, j, s, f};
                ++foundSoFar;
            }
        }
        return foundSoFar != nPairs;
    };
    auto takeRow = [&](int64_t i, uint64_t* rowCounter) {
        if (i == 0) {
            // every cell's count is set once row 0 has passed it
            for (int64_t j = 1; j < n; ++j) {
                snpCounts[0] = cellCallCount(gtMtx, 0);
                snpCounts[j] = cellCallCount(gtMtx, j);
                if (!takePair(0, j, rowCounter)) return false;
            }
            return true;
        }
        // Only cells in pairs have counters that are not zero.
        if (cellCallCount(gtMtx, i) <= kPairSharedCalls) return true;
        for (auto j = std::upper_bound(pairCells.begin(), pairCells.end(), i); j != pairCells.end(); ++j)
            if (!takePair(i, *j, rowCounter)) return false;
        return true;
    };
    if (rowsPerBlock > 0) {
        // A block of rows at a time, in one sweep over the SNPs' lists in
        // their order: the lists are read front to back instead of at
        // scattered places, and the block's counters stay in cache. Blocks
        // are swept side by side on the work pool, each list entered where
        // its cells reach the block's first row; their rows are taken in
        // order, and the sweeps stop once enough pairs are found.
        const int64_t nBlocks = (n - 1 + rowsPerBlock - 1) / rowsPerBlock;
        std::deque<std::vector<uint64_t>> blockCounters(static_cast<size_t>(nBlocks));
        const size_t threads = static_cast<size_t>(poolParallelism(pool));
        pipelineInOrder(
            pool, static_cast<size_t>(nBlocks), 2 * threads,
            [&](size_t b) {
                const int64_t i0 = static_cast<int64_t>(b) * rowsPerBlock;
                const int64_t i1 = std::min(i0 + rowsPerBlock, n - 1);
                std::vector<uint64_t>& blockCounter = blockCounters[b];
                blockCounter.assign(static_cast<size_t>((i1 - i0) * n), 0);
                for (const SnpList& l : lists) {
                    const uint64_t end = l.end;
                    uint64_t at = l.at;
                    if (i0 > 0)
                        at = static_cast<uint64_t>(
                            std::partition_point(packed + at, packed + end,
                                                 [&](Packed p) { return static_cast<int64_t>(p >> 2) < i0; }) -
                            packed);
                    for (; at < end; ++at) {
                        const Packed p = packed[at];
                        const int64_t a = static_cast<int64_t>(p >> 2);
                        if (a >= i1) break;
                        // a pair shares at most the calls of either cell
                        if (cellCallCount(gtMtx, a) <= kPairSharedCalls) continue;
                        const Packed call = p & 3;
                        uint64_t* rowCounter = blockCounter.data() + (a - i0) * n;
                        for (uint64_t t = at + 1; t < end; ++t) {
                            const Packed q = packed[t];
                            rowCounter[q >> 2] += 1 + (static_cast<uint64_t>((q & 3) == call) << 32);
                        }
                    }
                }
            },
            [&](size_t b) {
                const int64_t i0 = static_cast<int64_t>(b) * rowsPerBlock;
                const int64_t i1 = std::min(i0 + rowsPerBlock, n - 1);
                std::vector<uint64_t> blockCounter = std::move(blockCounters[b]);
                for (int64_t i = i0; i < i1; ++i)
                    if (!takeRow(i, blockCounter.data() + (i - i0) * n)) return false;
                return true;
            });
        return;
    }

    // Row i of the pair scan at once: every SNP cell i calls adds to the
    // counters of the cells j > i called there, so the work follows the
    // calls shared rather than the number of SNPs. One counter per cell
    // holds the shared SNPs in its low half and the equal calls in its high
    // half (both below 2^32: SNP indices are 32-bit); it is cleared as read.
    std::vector<uint64_t> counter(static_cast<size_t>(n), 0);
    // The SNPs' lists are met in scattered places: their bounds and their
    // cells are fetched a few calls ahead.
    constexpr uint64_t kAheadList = 8, kAheadCells = 4;
    for (int64_t i = 0; i + 1 < n; ++i) {
        const uint64_t kEnd = gtMtx.cellStart[i + 1];
        // A cell of no more than kPairSharedCalls calls is in no pair and in no list:
        // its row is passed over.
        const bool inPairs = cellCallCount(gtMtx, i) > kPairSharedCalls;
        for (uint64_t k = gtMtx.cellStart[i]; inPairs && k < kEnd; ++k) {
            if (k + kAheadList < kEnd) __builtin_prefetch(list + cellSnp[k + kAheadList]);
            if (k + kAheadCells < kEnd) __builtin_prefetch(packed + list[cellSnp[k + kAheadCells]].at + 1);
            const Packed call = static_cast<Packed>(gtMtx.cellCall[k]);
            SnpList& l = list[cellSnp[k]];
            const uint64_t end = l.end;
            for (uint64_t t = l.at++ + 1; t < end; ++t) {
                const Packed p = packed[t];
                counter[p >> 2] += 1 + (static_cast<uint64_t>((p & 3) == call) << 32);
            }
        }
        if (!takeRow(i, counter.data())) return;
    }
}

}  // namespace

// Reads only the by-cell half of the matrix: the scan builds its own lists
// by SNP.
std::vector<CellPair> findCellPairsInBlocks(const GtMatrix& gtMtx, int64_t nPairs,
                                            std::vector<int64_t>& snpCounts, double maxDissim,
                                            int64_t rowsPerBlock, WorkPool* pool) {
    std::vector<CellPair> pairs(static_cast<size_t>(std::max<int64_t>(nPairs, 0)));
    if (pairs.empty()) return pairs;
    const int64_t n = gtMtx.nCells;
    if (n < 2) return pairs;
    // a call takes 2 bits (0, 1, 2), the cell the rest
    if (n <= (int64_t{1} << 30)) scanCellPairs<uint32_t>(gtMtx, pairs, snpCounts, maxDissim, rowsPerBlock, pool);
    else scanCellPairs<uint64_t>(gtMtx, pairs, snpCounts, maxDissim, rowsPerBlock, pool);
    return pairs;
}

std::vector<CellPair> findCellPairs(const GtMatrix& gtMtx, int64_t nPairs,
                                    std::vector<int64_t>& snpCounts, double maxDissim, WorkPool* pool) {
    // Blocks of rows whose counters take about 1 MB; one sweep over all
    // lists per block pays off while the blocks are few.
    const int64_t n = std::max<int64_t>(gtMtx.nCells, 1);
    int64_t rowsPerBlock = std::max<int64_t>((int64_t{1} << 17) / n, 1);
    const bool inBlocks = n / rowsPerBlock <= 64;
    // a few blocks per thread of the work pool, to share out the sweeps
    const int64_t blocksWanted = 2 * int64_t{poolParallelism(pool)};
    rowsPerBlock = std::max<int64_t>(std::min(rowsPerBlock, (n + blocksWanted - 1) / blocksWanted), 1);
    return findCellPairsInBlocks(gtMtx, nPairs, snpCounts, maxDissim, inBlocks ? rowsPerBlock : 0, pool);
}

int compareNSnps(const std::pair<int64_t, int64_t>& a, const std::pair<int64_t, int64_t>& b) {
    if (a.first < b.first) return -1;
    if (a.first > b.first) return 1;
    return 0;
}

int64_t findCellBynSNPs(const std::vector<int64_t>& snpCounts, double quantile) {
    if (snpCounts.empty()) stopRun("no cell to choose a template cell from");
    std::vector<std::pair<int64_t, int64_t>> cells;
    cells.reserve(snpCounts.size());
    for (size_t c = 0; c < snpCounts.size(); ++c) cells.emplace_back(snpCounts[c], static_cast<int64_t>(c));
    std::stable_sort(cells.begin(), cells.end(),
                     [](const auto& a, const auto& b) { return compareNSnps(a, b) < 0; });
    const double at = std::floor(static_cast<double>(cells.size()) * quantile);
    const size_t index = std::min(static_cast<size_t>(std::max(at, 0.0)), cells.size() - 1);
    return cells[index].second;
}

int64_t selectTemplateCell(const GtMatrix& gtMtx, int64_t nPairs, double maxDissim, WorkPool* pool) {
    std::vector<int64_t> snpCounts(static_cast<size_t>(gtMtx.nCells), 0);
    const std::vector<CellPair> pairs = findCellPairs(gtMtx, nPairs, snpCounts, maxDissim, pool);
    printOutput("cellPairs: \n" + cellPairListText(pairs) + "\n");
    if (!pairs.empty() && pairs[0].coexistSnps != 0) {
        size_t best = 0;
        for (size_t k = 1; k < pairs.size(); ++k)
            if (pairs[k].coexistSnps > pairs[best].coexistSnps) best = k;
        const CellPair& p = pairs[best];
        const int64_t chosen = snpCounts[p.cell2] >= snpCounts[p.cell1] ? p.cell2 : p.cell1;
        printOutput("selected cell: " + std::to_string(chosen) + " nSnps: " + std::to_string(snpCounts[chosen]) +
                    "\n");
        return chosen;
    }
    const int64_t chosen = findCellBynSNPs(snpCounts, kFallbackQuantile);
    printOutput("no good cell pairs found, template cell is selected by nSNPs \nselected cell:" +
                std::to_string(chosen) + "\n");
    return chosen;
}
