#include "phase/template_cell.h"

#include <gtest/gtest.h>

#include <random>

#include "core/work_pool.h"
#include "phase/gt_rows.h"

namespace {

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

std::string selectOutput(const GtMatrix& m, int64_t& chosen) {
    testing::internal::CaptureStdout();
    chosen = selectTemplateCell(m, 3, 0.0099);
    return testing::internal::GetCapturedStdout();
}

const char* kEmptySlot = "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)";

}  // namespace

TEST(FindCellPairs, SharedSnpsAndAgreementThresholds) {
    struct Case {
        int shared, equal;
        bool qualifies;
        double fraction;
    } cases[] = {{999, 999, false, 0}, {1000, 1000, true, 1.0}, {1000, 995, true, 0.995},
                 {1000, 990, false, 0},  {1000, 5, true, 0.005},   {1000, 10, false, 0},
                 {1000, 0, true, 0.0}};
    for (const auto& c : cases) {
        // cell 1 also calls 7 SNPs that cell 0 lacks
        GtMatrix m = matrixOf({repeat('R', c.shared) + repeat('.', 7),
                               repeat('R', c.equal) + repeat('A', c.shared - c.equal) + repeat('R', 7)});
        std::vector<int64_t> counts(2, 0);
        std::vector<CellPair> pairs = findCellPairs(m, 3, counts, 0.0099);
        ASSERT_EQ(pairs.size(), 3u);
        EXPECT_EQ(counts, (std::vector<int64_t>{c.shared, c.shared + 7}));
        if (c.qualifies) {
            EXPECT_EQ(pairs[0].cell1, 0);
            EXPECT_EQ(pairs[0].cell2, 1);
            EXPECT_EQ(pairs[0].coexistSnps, c.shared);
            EXPECT_EQ(pairs[0].dissimilarity, c.fraction) << c.equal;
        } else {
            EXPECT_EQ(pairs[0].coexistSnps, 0) << c.shared << " " << c.equal;
        }
        EXPECT_EQ(cellPairListText({pairs[1], pairs[2]}), std::string("@[") + kEmptySlot + ", " + kEmptySlot + "]");
    }
}

TEST(SelectTemplateCell, FirstThreePairsLargestOverlapEarliestOnTie) {
    // Blocks of SNPs: X (1000) called by cells 0 and 1, Y (1200) by 0 and 2,
    // Z (1200) by 3 and 4, V (5000) by 4 and 5. The pairs qualify in the
    // order (0,1), (0,2), (3,4); (4,5) shares more but comes fourth.
    const std::string x = repeat('R', 1000), y = repeat('A', 1200), z = repeat('R', 1200),
                      v = repeat('A', 5000);
    const std::string nx = repeat('.', 1000), ny = repeat('.', 1200), nz = repeat('.', 1200),
                      nv = repeat('.', 5000);
    GtMatrix m = matrixOf({x + y + nz + nv, x + ny + nz + nv, nx + y + nz + nv, nx + ny + z + nv,
                           nx + ny + z + v, nx + ny + nz + v});
    int64_t chosen = -1;
    const std::string out = selectOutput(m, chosen);
    // (0,2) and (3,4) tie on 1200: the earlier wins; cell 0 has more calls than cell 2
    EXPECT_EQ(out,
              "cellPairs: \n@[(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 1.0), "
              "(cell1: 0, cell2: 2, coexistSnps: 1200, dissimilarity: 1.0), "
              "(cell1: 3, cell2: 4, coexistSnps: 1200, dissimilarity: 1.0)]\n"
              "selected cell: 0 nSnps: 2200\n");
    EXPECT_EQ(chosen, 0);
}

TEST(SelectTemplateCell, SinglePairAndTieInSnpCountGoesToCell2) {
    GtMatrix m = matrixOf({repeat('R', 1000), repeat('.', 999) + "A", repeat('A', 1000)});
    int64_t chosen = -1;
    // (0,2) is complementary (0.0) and the only qualifying pair; equal counts -> cell2
    EXPECT_EQ(selectOutput(m, chosen),
              std::string("cellPairs: \n@[(cell1: 0, cell2: 2, coexistSnps: 1000, dissimilarity: 0.0), ") +
                  kEmptySlot + ", " + kEmptySlot + "]\nselected cell: 2 nSnps: 1000\n");
    EXPECT_EQ(chosen, 2);
}

TEST(SelectTemplateCell, FallbackTakesThe85PercentPointByStableOrder) {
    // 20 cells on disjoint SNPs: no pair shares anything. Ascending by count
    // with ties in index order, position 17 is cell 3 (the four cells with
    // 9 calls are 2, 3, 6, 12).
    const int counts[20] = {5, 3, 9, 9, 1, 7, 9, 2, 8, 0, 4, 6, 9, 3, 5, 8, 7, 1, 2, 6};
    int total = 0;
    for (int c : counts) total += c;
    std::vector<std::string> cells;
    int at = 0;
    for (int c : counts) {
        cells.push_back(repeat('.', at) + repeat('R', c) + repeat('.', total - at - c));
        at += c;
    }
    GtMatrix m = matrixOf(cells);
    int64_t chosen = -1;
    const std::string out = selectOutput(m, chosen);
    EXPECT_EQ(chosen, 3);
    EXPECT_EQ(out.substr(out.find("]\n") + 2),
              "no good cell pairs found, template cell is selected by nSNPs \nselected cell:3\n");

    std::vector<int64_t> asCounts(counts, counts + 20);
    EXPECT_EQ(findCellBynSNPs(asCounts, 0.85), 3);
    EXPECT_EQ(findCellBynSNPs({7}, 0.85), 0);
    EXPECT_EQ(compareNSnps({3, 9}, {3, 1}), 0);
    EXPECT_EQ(compareNSnps({2, 9}, {3, 1}), -1);

    GtMatrix single = matrixOf({"RRA"});
    EXPECT_EQ(selectOutput(single, chosen),
              "cellPairs: \n@[" + std::string(kEmptySlot) + ", " + kEmptySlot + ", " + kEmptySlot +
                  "]\nno good cell pairs found, template cell is selected by nSNPs \nselected cell:0\n");
    EXPECT_EQ(chosen, 0);
}

// The row-at-a-time scan gives the pairs of the plain pair-by-pair comparison,
// also after rows of cells too sparse for any pair, with its lists built and
// its blocks swept side by side on a pool.
TEST(FindCellPairs, MatchesPairwiseComparisonOnSimulatedCells) {
    std::mt19937 rng(7);
    const int nSnps = 20000, nCells = 14;
    std::vector<int> hap(nSnps);
    for (int& h : hap) h = rng() % 2;
    std::vector<std::string> cells;
    for (int c = 0; c < nCells; ++c) {
        const bool other = rng() % 2;
        const int crossover = c % 3 == 0 ? static_cast<int>(rng() % nSnps) : nSnps;
        std::string row(nSnps, '.');
        for (int s = 0; s < nSnps; ++s) {
            // every fourth cell has too few calls for a pair: its row is passed over
            if (rng() % 100 >= (c % 4 == 1 ? 20 : 60)) continue;
            int allele = hap[s] ^ (other ? 1 : 0) ^ (s >= crossover ? 1 : 0);
            if (rng() % 1000 < 3) allele ^= 1;
            row[s] = allele ? 'A' : 'R';
        }
        cells.push_back(row);
    }
    GtMatrix m = matrixOf(cells);
    for (int64_t k : {3, 1000}) {
        std::vector<CellPair> expected(static_cast<size_t>(k));
        std::vector<int64_t> expectedCounts(nCells, 0);
        int64_t found = 0;
        for (int i = 0; i + 1 < nCells && found < k; ++i)
            for (int j = i + 1; j < nCells && found < k; ++j) {
                const CoexistCounts cc = countCoexistMatch(m, i, j);
                // against a direct count over the strings
                int64_t shared = 0, equal = 0;
                for (int s = 0; s < nSnps; ++s)
                    if (cells[i][s] != '.' && cells[j][s] != '.') {
                        ++shared;
                        equal += cells[i][s] == cells[j][s];
                    }
                ASSERT_EQ(cc.shared, shared);
                ASSERT_EQ(cc.equalShared, equal);
                expectedCounts[i] = cc.callsA;
                expectedCounts[j] = cc.callsB;
                if (cc.shared > 999) {
                    const double f = static_cast<double>(cc.equalShared) / static_cast<double>(cc.shared);
                    if (0.0099 > f || f > 1.0 - 0.0099) expected[found++] = {i, j, cc.shared, f};
                }
            }
        // one row at a time, blocks of rows of several sizes, and as chosen
        for (int threads : {0, 3}) {
            RunPool pool(startWorkPool(threads));
            for (int64_t rowsPerBlock : {-1, 0, 1, 3, 5, 1000}) {
                std::vector<int64_t> counts(nCells, 0);
                std::vector<CellPair> pairs = rowsPerBlock < 0
                                                  ? findCellPairs(m, k, counts, 0.0099, pool.get())
                                                  : findCellPairsInBlocks(m, k, counts, 0.0099, rowsPerBlock,
                                                                          pool.get());
                EXPECT_EQ(cellPairListText(pairs), cellPairListText(expected)) << rowsPerBlock << " " << threads;
                EXPECT_EQ(counts, expectedCounts) << rowsPerBlock << " " << threads;
            }
        }
        EXPECT_GT(found, 2);
    }
}

// Calls in any order, repeated ones included, give the same matrix as sorted
// calls: the last call of a cell at a SNP holds.
TEST(GtMatrixBuild, OrderOfCallsDoesNotMatter) {
    std::vector<GtCall> sorted = {{0, 0, gREF}, {2, 0, gALT}, {1, 1, gALT}, {2, 1, gREF}, {0, 3, gALT}};
    std::vector<GtCall> shuffled = {{2, 1, gALT}, {0, 3, gALT}, {2, 0, gALT}, {1, 1, gALT},
                                    {0, 0, gREF}, {2, 1, gREF}};
    for (const auto& calls : {sorted, shuffled}) {
        GtMatrix m = buildGtMatrix(3, 4, calls);
        EXPECT_EQ(haplotypeText(cellGenotypes(m, 0)), "R.A");
        EXPECT_EQ(haplotypeText(cellGenotypes(m, 1)), ".AR");
        EXPECT_EQ(haplotypeText(cellGenotypes(m, 2)), "...");
        EXPECT_EQ(haplotypeText(cellGenotypes(m, 3)), "A..");
        EXPECT_EQ(m.snpStart, (std::vector<uint64_t>{0, 2, 3, 5}));
        EXPECT_EQ(m.snpCell, (std::vector<uint32_t>{0, 3, 1, 0, 1}));
    }
}

// snpCounts as the scan leaves it: untouched without pairs to look for or
// without a second cell, set up to the cell where a stop in the first row
// comes, set for every cell once the first row is done.
TEST(FindCellPairs, CallCountsFollowTheScan) {
    const std::string r1000 = repeat('R', 1000), a1000 = repeat('A', 1000), none = repeat('.', 1000);
    // (0,2) qualifies in the first row, (3,4) in the fourth
    const std::vector<std::string> cells = {r1000 + none, "R" + repeat('.', 1999), r1000 + none,
                                            "RR" + repeat('.', 998) + a1000, none + a1000};
    struct Case {
        std::vector<std::string> cells;
        int64_t nPairs;
        std::vector<int64_t> counts;
        size_t pairsFound;
    } cases[] = {
        {cells, 0, {-7, -7, -7, -7, -7}, 0},
        {cells, -1, {-7, -7, -7, -7, -7}, 0},
        {{"RRA"}, 3, {-7}, 0},
        {cells, 1, {1000, 1, 1000, -7, -7}, 1},
        {cells, 2, {1000, 1, 1000, 1002, 1000}, 2},
        {cells, 5, {1000, 1, 1000, 1002, 1000}, 2},
    };
    for (const auto& c : cases)
        for (int64_t rowsPerBlock : {-1, 0, 1, 2, 100}) {  // -1: as findCellPairs chooses
            GtMatrix m = matrixOf(c.cells);
            std::vector<int64_t> counts(c.cells.size(), -7);
            std::vector<CellPair> pairs =
                rowsPerBlock < 0 ? findCellPairs(m, c.nPairs, counts, 0.0099)
                                 : findCellPairsInBlocks(m, c.nPairs, counts, 0.0099, rowsPerBlock);
            EXPECT_EQ(counts, c.counts) << c.nPairs << " " << rowsPerBlock;
            EXPECT_EQ(pairs.size(), static_cast<size_t>(std::max<int64_t>(c.nPairs, 0)));
            size_t filled = 0;
            for (const CellPair& p : pairs) filled += p.coexistSnps != 0;
            EXPECT_EQ(filled, c.pairsFound) << c.nPairs << " " << rowsPerBlock;
        }
}
