// The linkage phasing on calls made in memory: a known haplotype, cells with
// crossovers and errors, doublets and records every cell shows alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "linkphase/cell_paths.h"
#include "linkphase/refine_phase.h"

namespace {

struct Synthetic {
    LinkCalls calls;
    std::vector<int8_t> truth;      // allele of haplotype A per SNP
    std::vector<uint8_t> falseHet;  // every cell shows REF
    std::vector<uint8_t> doublet;
};

// SNPs 1 kb apart; each cell calls `perCell` random SNPs, starts on a random
// haplotype and crosses over once at a random SNP; doublets mix two such cells.
Synthetic makeCalls(int nCells, int nSnps, int perCell, double error, int doublets, int falseHets,
                    unsigned seed) {
    std::mt19937_64 rng(seed);
    Synthetic set;
    LinkCalls& m = set.calls;
    m.nSnps = nSnps;
    m.nCells = nCells;
    for (int s = 0; s < nSnps; ++s) m.positions.push_back(1000 + 1000 * int64_t(s));
    for (int s = 0; s < nSnps; ++s) set.truth.push_back(static_cast<int8_t>(rng() & 1));
    set.falseHet.assign(nSnps, 0);
    for (int k = 0; k < falseHets; ++k) set.falseHet[rng() % nSnps] = 1;
    set.doublet.assign(nCells, 0);
    for (int c = 0; c < doublets; ++c) set.doublet[c * (nCells / doublets)] = 1;
    std::uniform_real_distribution<double> unit(0, 1);
    m.cellStart.push_back(0);
    for (int c = 0; c < nCells; ++c) {
        std::vector<uint32_t> snps;
        while (static_cast<int>(snps.size()) < perCell) {
            const uint32_t s = static_cast<uint32_t>(rng() % nSnps);
            if (std::find(snps.begin(), snps.end(), s) == snps.end()) snps.push_back(s);
        }
        std::sort(snps.begin(), snps.end());
        int side[2] = {int(rng() & 1), int(rng() & 1)};
        const uint32_t crossover[2] = {uint32_t(rng() % nSnps), uint32_t(rng() % nSnps)};
        for (uint32_t s : snps) {
            const int gamete = set.doublet[c] ? int(rng() & 1) : 0;
            int allele = set.truth[s] ^ side[gamete] ^ (s >= crossover[gamete] ? 1 : 0);
            if (set.falseHet[s]) allele = 0;
            if (unit(rng) < error) allele ^= 1;
            m.calls.push_back(packCall(s, static_cast<uint32_t>(allele)));
        }
        m.cellStart.push_back(m.calls.size());
    }
    return set;
}

}  // namespace

TEST(LinkPhase, RecoversTheHaplotypeLeavesFalseRecordsUnphasedAndFlagsDoublets) {
    const Synthetic set = makeCalls(400, 4000, 100, 0.01, 4, 40, 17);
    const LinkPhasing p = linkPhase(set.calls, LinkSettings{});
    int64_t trueSnps = 0, phased = 0, agree = 0, falseUnphased = 0, falseHets = 0;
    for (int64_t s = 0; s < set.calls.nSnps; ++s) {
        if (set.falseHet[s]) {
            ++falseHets;
            falseUnphased += p.haplotype[s] < 0;
            continue;
        }
        ++trueSnps;
        if (p.haplotype[s] < 0) continue;
        ++phased;
        agree += p.haplotype[s] == set.truth[s];
    }
    const int64_t right = std::max(agree, phased - agree);
    EXPECT_GE(phased, trueSnps * 99 / 100) << "phased " << phased << " of " << trueSnps;
    EXPECT_GE(right, phased - 2) << "wrong " << phased - right << " of " << phased;
    EXPECT_GE(falseUnphased, falseHets * 8 / 10) << falseUnphased << " of " << falseHets;
    for (int64_t c = 0; c < set.calls.nCells; ++c)
        EXPECT_EQ(p.flagged[c], set.doublet[c]) << "cell " << c << ": " << p.cells[c].disagreements << " of "
                                                << p.cells[c].callsUsed << ", crossovers " << p.cells[c].crossovers;
    // One crossover per cell on its path, found by the decoding.
    int64_t crossovers = 0, normalCells = 0;
    for (int64_t c = 0; c < set.calls.nCells; ++c)
        if (!set.doublet[c]) {
            crossovers += p.cells[c].crossovers;
            ++normalCells;
        }
    EXPECT_NEAR(double(crossovers) / normalCells, 1.0, 0.1);
}

TEST(LinkPhase, SwitchesOfAHaplotypeShowAsPileUpsAndAreMended) {
    const Synthetic set = makeCalls(300, 3000, 100, 0.0, 1, 0, 5);
    Haplotype switched(set.truth.begin(), set.truth.end());
    for (int64_t s = 1000; s < 3000; ++s) switched[s] ^= 1;  // a switch between SNP 999 and 1000
    for (int64_t s = 2000; s < 3000; ++s) switched[s] ^= 1;  // and back after 1999
    HugeVector<uint8_t> sides;
    std::vector<CellPathStats> stats;
    decodeCellPaths(set.calls, switched, makePathModel(1.0, 0.02), sides, stats);
    const std::vector<uint8_t> none(set.calls.nCells, 0);
    const std::vector<int64_t> gaps = pileUpGaps(set.calls, sides, none);
    ASSERT_EQ(gaps.size(), 2u);
    // Within the calls around each switch: SNPs 999 / 1000 and 1999 / 2000.
    EXPECT_NEAR(double(gaps[0]), 999.5, 15);
    EXPECT_NEAR(double(gaps[1]), 1999.5, 15);
    // The true haplotype has no pile-up: crossovers spread out.
    decodeCellPaths(set.calls, Haplotype(set.truth.begin(), set.truth.end()), makePathModel(1.0, 0.02), sides,
                    stats);
    EXPECT_TRUE(pileUpGaps(set.calls, sides, none).empty());
}

TEST(LinkPhase, DecidePhaseNeedsOneSidedVotes) {
    struct Case {
        uint32_t votes0, votes1;
        int8_t phase;
    };
    const Case cases[] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 1}, {2, 2, -1}, {5, 5, -1}, {9, 1, 0},
                          {1, 9, 1},  {4, 1, -1}, {5, 1, 0}, {8, 2, -1}, {30, 4, 0}, {20, 6, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(decidePhase(c.votes0, c.votes1, 0.02), c.phase) << c.votes0 << ":" << c.votes1;
}

TEST(CellPaths, OneCellsSidesCrossoversAndStrayCalls) {
    // One cell, SNPs 10 kb apart, all phased 0 (haplotype carries REF): REF
    // calls are with the haplotype, ALT calls against it.
    LinkCalls m;
    m.nSnps = 20;
    m.nCells = 1;
    for (int s = 0; s < 20; ++s) m.positions.push_back(10000 * (s + 1));
    // With for SNPs 0-9 except a stray ALT at 4, against from 10 on.
    for (uint32_t s = 0; s < 20; ++s) m.calls.push_back(packCall(s, s >= 10 || s == 4 ? 1 : 0));
    m.cellStart = {0, 20};
    Haplotype haplotype(20, 0);
    haplotype[15] = -1;  // unphased: no side decided there
    HugeVector<uint8_t> sides;
    std::vector<CellPathStats> stats;
    decodeCellPaths(m, haplotype, makePathModel(1.0, 0.02), sides, stats);
    for (int s = 0; s < 20; ++s) EXPECT_EQ(sides[s], s == 15 ? kNoSide : s < 10 ? 0 : 1) << s;
    EXPECT_EQ(stats[0].callsUsed, 19);
    EXPECT_EQ(stats[0].disagreements, 1);
    EXPECT_EQ(stats[0].crossovers, 1);
}

TEST(CellPaths, SwitchProbabilityGrowsWithDistance) {
    const PathModel model = makePathModel(1.0, 0.02);
    EXPECT_EQ(logSwitch(model, 0), -std::numeric_limits<double>::infinity());
    double last = logSwitch(model, 1);
    for (int64_t d : {2, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000}) {
        const double now = logSwitch(model, d);
        EXPECT_GT(now, last) << d;
        // Within a sixteenth of a power of two of the exact value.
        EXPECT_NEAR(now, std::log(-std::expm1(-double(d) * 1e-8)), 0.07) << d;
        last = now;
    }
}
