/*
 * Tests the Viterbi decoding of cells in its two passes. The forward pass appends a node per SNP
 * to a cell's path, with the best score and predecessor for each state; the traceback then fixes
 * the states from the last node back and writes the state matrix and the segment lines. addNodes
 * and traceBack wrap these passes, in that order and on the same paths. Expected scores come from
 * emis, a separate spelling of the binomial formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "hmm/emission.h"
#include "hmm/viterbi_forward.h"
#include "hmm/viterbi_traceback.h"
#include "support/run_tool.h"

namespace {

// One SNP seen in one cell: its 1-based matrix row, its position and its reads per allele.
struct Obs { int64_t snpIndex, pos, cRef, cAlt; };

// Appends in the order given, so positions must not decrease within a cell. Note the argument
// orders: addViNodeIthSperm takes the ALT count first, getEmission the REF count.
void addNodes(std::vector<ViPath>& paths, int64_t cell, const std::vector<Obs>& obs,
              double cmPmb = 0.1) {
    for (const auto& o : obs)
        addViNodeIthSperm(paths, cell, o.cAlt, o.cRef, getEmission(o.cRef, o.cAlt, 0.1, 0.9),
                          SnpAt{o.snpIndex, o.pos}, HmmSettings{0.1, 0.9, cmPmb});
}

struct Decoded { std::string vi, seg; };

// Pass the same cmPmb as to addNodes, since the border terms of the segments are computed from it
// again.
Decoded traceBack(std::vector<ViPath>& paths, const std::string& name, double cmPmb = 0.1) {
    const std::string dir = freshTestDir(name);
    MtxWriter vi;
    vi.file = std::fopen((dir + "/vi").c_str(), "w");
    vi.path = dir + "/vi";
    FILE* seg = std::fopen((dir + "/seg").c_str(), "w");
    pathTrackBack(paths, vi, seg, HmmSettings{0.1, 0.9, cmPmb});
    // Both files must be closed before they are read back, or text still in the stream buffers
    // would be missing.
    std::fclose(vi.file);
    std::fclose(seg);
    return {readFile(dir + "/vi"), readFile(dir + "/seg")};
}

std::vector<std::vector<std::string>> fieldsOf(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        lines.emplace_back();
        for (std::string w; words >> w;) lines.back().push_back(w);
    }
    return lines;
}

// State 0 is REF and 1 is ALT here, one less than in the output files. tgamma overflows for large
// arguments, so this works only up to 170 reads in total.
double emis(int64_t r, int64_t a, int state) {
    const double theta = state == 0 ? 0.1 : 0.9;
    return std::log(std::pow(theta, a) * std::pow(1 - theta, r)) +
           std::log(std::tgamma(r + a + 1) / (std::tgamma(r + 1) * std::tgamma(a + 1)));
}

}  // namespace

TEST(ViterbiForward, FirstNodeAndSuccessorScores) {
    std::vector<ViPath> paths(2);
    addNodes(paths, 1, {{1, 100, 3, 0}, {2, 1100, 0, 2}});
    // Only cell 1 was given SNPs; a cell without any keeps an empty path.
    ASSERT_TRUE(paths[0].viNodeseq.empty());
    const ViNode& first = paths[1].viNodeseq[0];
    // Both states start with probability one half.
    EXPECT_NEAR(first.pathScore[stateRef], std::log(0.5) + emis(3, 0, 0), 1e-12);
    EXPECT_NEAR(first.pathScore[stateAlt], std::log(0.5) + emis(3, 0, 1), 1e-12);
    // The first node has no predecessor, which stateN marks.
    EXPECT_EQ(first.pathState[0], stateN);
    EXPECT_EQ(first.pathState[1], stateN);
    EXPECT_EQ(first.state, stateN);

    const ViNode& second = paths[1].viNodeseq[1];
    const double t = 1 - std::exp(-1000 * 1e-8 * 0.1);
    // 1 kb apart a switch costs about ln 1e-6: each state keeps its own predecessor.
    EXPECT_EQ(second.pathState[stateRef], stateRef);
    EXPECT_EQ(second.pathState[stateAlt], stateAlt);
    EXPECT_NEAR(second.pathScore[stateRef], first.pathScore[0] + std::log(1 - t) + emis(0, 2, 0), 1e-9);
    EXPECT_NEAR(second.pathScore[stateAlt], first.pathScore[1] + std::log(1 - t) + emis(0, 2, 1), 1e-9);
    // REF leads with about -5.61 to -7.81: the three REF reads of the first SNP outweigh the two
    // ALT reads here, and a switch costs far more than it gains.
    EXPECT_EQ(second.state, stateRef);
    EXPECT_EQ(paths[1].snpIndexOfNode, (std::vector<int64_t>{1, 2}));
}

// Sets the previous scores by hand to reach ties and NaN. For -2 and -2 the scores are equal but
// the candidates are not: switching is impossible at distance zero, so each state keeps itself.
TEST(ViterbiForward, EqualOrUndefinedCandidatesPickStateAlt) {
    struct Case { double ref, alt; } cases[] = {
        {-INFINITY, -INFINITY}, {NAN, -1.0}, {-1.0, NAN}, {-2.0, -2.0}};
    for (const auto& c : cases) {
        std::vector<ViPath> paths(1);
        ViNode prev;
        prev.pos = 100;
        prev.pathScore[0] = c.ref;
        prev.pathScore[1] = c.alt;
        paths[0].viNodeseq.push_back(prev);
        paths[0].snpIndexOfNode.push_back(1);
        // Same position: T = 0, so only non-finite scores can tie or fail to compare.
        addViNodeIthSperm(paths, 0, 0, 0, {0.0, 0.0}, SnpAt{2, 100}, HmmSettings());
        const ViNode& n = paths[0].viNodeseq[1];
        if (std::isfinite(c.ref) && std::isfinite(c.alt)) {
            EXPECT_EQ(n.pathState[stateRef], stateRef);
            EXPECT_EQ(n.pathState[stateAlt], stateAlt);
        } else {
            EXPECT_EQ(n.pathState[stateAlt], stateAlt) << c.ref << " " << c.alt;
            // Negated so that NaN passes too: this holds for a REF score of minus infinity or NaN,
            // where staying in REF cannot win the comparison.
            if (!(c.ref > -INFINITY)) {
                EXPECT_EQ(n.pathState[stateRef], stateAlt);
            }
        }
    }
}

TEST(ViterbiForward, CellDepthWindowIsStrict) {
    const std::string dir = freshTestDir("viterbi_depth_window");
    MtxWriter total;
    total.file = std::fopen((dir + "/t").c_str(), "w");
    total.path = dir + "/t";
    MtxWriter alt;
    alt.file = std::fopen((dir + "/a").c_str(), "w");
    alt.path = dir + "/a";
    std::vector<ViPath> paths(5);
    // Counts are REF then ALT, so the depths of cells 0 to 4 are 1, 2, 0, 4 and 5. With the window
    // 1 to 5 only 2 and 4 are inside, as both limits are excluded.
    CellCounts counts{{0, {1, 0}}, {1, {1, 1}}, {2, {0, 0}}, {3, {1, 3}}, {4, {2, 3}}};
    int64_t entries = 7;
    addViNode(counts, SnpAt{12, 3400}, paths, total, alt, entries, HmmSettings{0.1, 0.9, 0.1}, CellDepthWindow{1, 5});
    std::fclose(total.file);
    std::fclose(alt.file);
    // The counter is added to, not reset: 7 and two new entries.
    EXPECT_EQ(entries, 9);
    // Columns are the cell index plus one, so cell 1 is written in column 2.
    EXPECT_EQ(readFile(dir + "/t"), "12 2 2\n12 4 4\n");
    EXPECT_EQ(readFile(dir + "/a"), "12 2 1\n12 4 3\n");
    for (int cell : {0, 2, 4}) EXPECT_TRUE(paths[cell].viNodeseq.empty());
    EXPECT_EQ(paths[1].viNodeseq.size(), 1u);
    EXPECT_EQ(paths[3].viNodeseq[0].pos, 3400);
}

TEST(ViterbiTraceback, SingleNodeCellsAndTies) {
    std::vector<ViPath> paths(4);
    addNodes(paths, 0, {{3, 700, 0, 3}});
    addNodes(paths, 2, {{5, 900, 0, 0}});  // no reads: equal final scores
    const Decoded d = traceBack(paths, "traceback_single");
    // Cells 1 and 3 have no nodes and give no line. The tie of cell 2 is settled as ALT, state 2.
    EXPECT_EQ(d.vi, "3 1 2\n5 3 2\n");
    auto seg = fieldsOf(d.seg);
    ASSERT_EQ(seg.size(), 2u);
    EXPECT_EQ(seg[0][0], "ithSperm0");
    EXPECT_EQ(seg[0][1], "700");
    EXPECT_EQ(seg[0][2], "700");
    // Three ALT reads give 3 ln 9, about 6.59, with no border term.
    EXPECT_NEAR(std::strtod(seg[0][3].c_str(), nullptr), emis(0, 3, 1) - emis(0, 3, 0), 1e-12);
    EXPECT_EQ(seg[0][4], "1");
    EXPECT_EQ(seg[0][5], "2");
    EXPECT_EQ(d.seg.substr(d.seg.find('\n') + 1), "ithSperm2 900 900 0.0 1 2\n");
}

TEST(ViterbiTraceback, CrossoversGiveSegmentsLastFirstWithBorderTerms) {
    // Cell 1: REF at rows 1-3, ALT at rows 4-6, REF at rows 7-9; cell 0 all REF.
    std::vector<ViPath> paths(2);
    std::vector<Obs> obs;
    for (int k = 1; k <= 9; ++k) {
        const bool alt = k >= 4 && k <= 6;
        obs.push_back({k, k * 100000, alt ? 0 : 4, alt ? 4 : 0});
    }
    addNodes(paths, 1, obs);
    // Added after cell 1, yet expected first in the output, which goes by cell index.
    addNodes(paths, 0, {{2, 200000, 2, 0}, {5, 500000, 3, 1}});
    const Decoded d = traceBack(paths, "traceback_crossover");

    EXPECT_EQ(d.vi,
              "5 1 1\n2 1 1\n"
              "9 2 1\n8 2 1\n7 2 1\n6 2 2\n5 2 2\n4 2 2\n3 2 1\n2 2 1\n1 2 1\n");

    // At 100000 bases t is about 1e-4, so a border costs about 9.21. A run of 12 agreeing reads
    // gains 12 ln 9, about 26.37, which leaves 17.16 for the outer segments and 7.95 for the
    // middle one with its two borders.
    const double t = 1 - std::exp(-100000 * 1e-8 * 0.1);
    const double lT = std::log(t), lS = std::log(1 - t);
    const double gain = 3 * (emis(4, 0, 0) - emis(4, 0, 1));  // three nodes of 4 reads
    struct Seg { const char* label; int start, end; double ratio; int k; int state; } expected[] = {
        {"ithSperm0", 200000, 500000, (emis(3, 1, 0) + emis(2, 0, 0)) - (emis(3, 1, 1) + emis(2, 0, 1)), 2, 1},
        {"ithSperm1", 700000, 900000, gain + lT - lS, 3, 1},
        {"ithSperm1", 400000, 600000, gain + 2 * (lT - lS), 3, 2},
        {"ithSperm1", 100000, 300000, gain + lT - lS, 3, 1},
    };
    auto seg = fieldsOf(d.seg);
    ASSERT_EQ(seg.size(), 4u) << d.seg;
    for (size_t i = 0; i < seg.size(); ++i) {
        const auto& e = expected[i];
        ASSERT_EQ(seg[i].size(), 6u);
        EXPECT_EQ(seg[i][0], e.label);
        EXPECT_EQ(seg[i][1], std::to_string(e.start));
        EXPECT_EQ(seg[i][2], std::to_string(e.end));
        EXPECT_NEAR(std::strtod(seg[i][3].c_str(), nullptr), e.ratio, 1e-9) << i;
        EXPECT_EQ(seg[i][4], std::to_string(e.k));
        EXPECT_EQ(seg[i][5], std::to_string(e.state));
    }
    // The traceback must have replaced the undecided state in every node of the path, not only at
    // the segment ends.
    for (const auto& node : paths[1].viNodeseq) EXPECT_NE(node.state, stateN);
}
