/*
 * Tests the search for windows of SNPs in which enough cells mix matches and mismatches with the
 * haplotype. The helpers take one column of codes per cell, turn them into one row per SNP and
 * build the matrix from those. The first tests ask hasCrossover about one window; the later ones
 * run findHighRiskSnps over whole tables and compare the list it returns, order included.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "gt_rows_by_snp.h"
#include "switch/high_risk.h"

namespace {

// A window of nSnps SNPs, haplotype all REF; each cell given as its codes.
struct Window {
    std::vector<uint8_t> hap;
    std::vector<std::vector<uint8_t>> rows;
};

Window windowOf(int64_t nSnps, const std::vector<std::vector<uint8_t>>& cellColumns) {
    Window w;
    w.hap.assign(nSnps, 1);
    w.rows.assign(nSnps, std::vector<uint8_t>(cellColumns.size(), 0));
    // Turns columns into rows: cellColumns[c][j] becomes rows[j][c]. A column must hold at least
    // nSnps codes, as the index is not checked.
    for (size_t c = 0; c < cellColumns.size(); ++c)
        for (int64_t j = 0; j < nSnps; ++j) w.rows[j][c] = cellColumns[c][j];
    return w;
}

bool flagged(const Window& w) {
    int64_t ncells = w.rows.empty() ? 0 : static_cast<int64_t>(w.rows[0].size());
    // The last argument is the index of the last SNP, not a count, hence the minus one.
    return hasCrossover(w.hap, matrixFromRows(w.rows, ncells), 0,
                        static_cast<int64_t>(w.hap.size()) - 1);
}

// nCompared calls over nSnps SNPs, the first nMatch REF (matching), the rest ALT.
std::vector<uint8_t> cellCalls(int64_t nSnps, int64_t nCompared, int64_t nMatch) {
    std::vector<uint8_t> col(nSnps, 0);
    // Positions from nCompared on stay 0, a no call: cellCalls(20, 10, 5) gives five 1s, five 2s
    // and ten 0s.
    for (int64_t j = 0; j < nCompared; ++j) col[j] = j < nMatch ? 1 : 2;
    return col;
}

}  // namespace

TEST(HasCrossover, HalfTheCellsRoundedDownMustBeMixed) {
    const int64_t n = 20;
    const auto mixed = cellCalls(n, 10, 5), pure = cellCalls(n, 10, 10), opposite = cellCalls(n, 10, 0),
               none = cellCalls(n, 0, 0);
    // The threshold is the number of cells divided by two, rounded down: 1 for two or three cells,
    // 2 for four. A cell without calls still counts: in the case of four cells with one mixed,
    // leaving it out would lower the threshold to 1 and flag the window.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> cells;
        bool flagged;
    } cases[] = {
        {"1 cell: threshold 0, flagged without a mixed cell", {pure}, true},
        {"2 cells, none mixed", {pure, opposite}, false},
        {"2 cells, one mixed", {mixed, pure}, true},
        {"3 cells, one mixed", {pure, mixed, none}, true},
        {"3 cells, none mixed", {pure, none, opposite}, false},
        {"4 cells, one mixed", {pure, mixed, pure, none}, false},
        {"4 cells, two mixed", {mixed, pure, mixed, none}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(flagged(windowOf(n, c.cells)), c.flagged) << c.name;
}

TEST(HasCrossover, MixedRatioBoundsAt101And102ComparedSnps) {
    const int64_t n = 110;
    // With this pure cell beside it the threshold is 1, so the answer depends on the first cell
    // alone.
    const auto pure = cellCalls(n, 50, 50);
    struct Case {
        int64_t compared, matches;
        bool mixed;
    } cases[] = {
        {101, 100, true},   // 100/101 < 0.9901
        {102, 101, false},  // 101/102 > 0.9901
        {101, 1, true},     // 1/101 > 0.0099
        {102, 1, false},    // 1/102 < 0.0099
    };
    for (const auto& c : cases)
        EXPECT_EQ(flagged(windowOf(n, {cellCalls(n, c.compared, c.matches), pure})), c.mixed)
            << c.compared << " compared, " << c.matches << " matching";

    // a mismatch where the haplotype has no phase is not compared
    Window w = windowOf(n, {cellCalls(n, 20, 19), pure});
    // 19 of 20 is 0.95, which is mixed. Taking the phase away at SNP 19 removes the one mismatch
    // and leaves 19 of 19.
    EXPECT_TRUE(flagged(w));
    w.hap[19] = 0;
    EXPECT_FALSE(flagged(w));
}

TEST(FindHighRiskSnps, FinalWindowComesAfterTheLastFlaggedOne) {
    // windows 0..2000, 1800..3800, 3600..4999; only the last holds a mixed cell
    const int64_t nSnps = 5000;
    std::vector<uint8_t> hap(nSnps, 1);
    std::vector<std::vector<uint8_t>> rows(nSnps, std::vector<uint8_t>(2, 0));
    // Cell 0 has one match and one mismatch, a ratio of 0.5, and one mixed cell of two is enough.
    // Cell 1 has a single call and stays pure.
    rows[4000][0] = 1;
    rows[4500][0] = 2;
    rows[100][1] = 1;
    // The final window covers the last 2000 SNPs, 3000..4999. It comes after 3600..4999 and adds
    // just what is not listed yet, so 3000..3599 stand at the end.
    std::vector<int64_t> expected(1400);
    std::iota(expected.begin(), expected.end(), 3600);
    for (int64_t i = 3000; i < 3600; ++i) expected.push_back(i);
    EXPECT_EQ(findHighRiskSnps(hap, matrixFromRows(rows, 2), 2000, 200), expected);

    rows[4500][0] = 1;  // now no mixed cell anywhere
    EXPECT_TRUE(findHighRiskSnps(hap, matrixFromRows(rows, 2), 2000, 200).empty());
}

TEST(FindHighRiskSnps, OverlapsOnceAndSmallTables) {
    std::vector<int64_t> all(10);
    std::iota(all.begin(), all.end(), 0);
    const std::vector<uint8_t> hap(10, 1);
    const std::vector<std::vector<uint8_t>> oneCell(10, std::vector<uint8_t>(1, 1));
    // one cell flags every window: 0..4, 3..7, 6..9, 9..9, then the final 6..9
    EXPECT_EQ(findHighRiskSnps(hap, matrixFromRows(oneCell, 1), 4, 1), all);
    // no more SNPs than the stride: a single window
    EXPECT_EQ(findHighRiskSnps(hap, matrixFromRows(oneCell, 1), 2000, 200), all);
    // no cells, or no SNPs: nothing to judge
    const std::vector<std::vector<uint8_t>> noCells(10);
    // Zero cells also give a threshold of zero, yet unlike the single cell above they flag
    // nothing.
    EXPECT_TRUE(findHighRiskSnps(hap, matrixFromRows(noCells, 0), 4, 1).empty());
    EXPECT_TRUE(findHighRiskSnps({}, matrixFromRows({}, 3), 4, 1).empty());
}
