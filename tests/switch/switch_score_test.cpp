/*
 * Tests the steps of switch scoring: the log probability of a cell's calls given a haplotype, the
 * score of a switch at each risky SNP, and the choice of sites from the scores. The probabilities
 * and scores are compared as exact doubles with slower computations written out here, so these
 * must keep the same order of floating-point operations as the code under test. The site rules are
 * tried on score lists made by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "gt_rows_by_snp.h"
#include "switch/switch_score.h"

namespace {

// x^0 ... x^5 written out as the power rule multiplies them.
std::vector<double> powersByHand(double x) {
    // The grouping is part of the expected value: ((x * x) * x) * x can round differently in the
    // last bit from (x * x) * (x * x), and the comparisons below are exact.
    return {1.0,
            x,
            x * x,
            (x * x) * x,
            (x * x) * (x * x),                  // 100b: only the third square
            x * ((x * x) * (x * x))};           // 101b: x, then the third square
}

}  // namespace

TEST(CalculateProbslog10, CountsCallsAndFollowsThePowerRule) {
    const double theta = 0.1;
    const auto keep = powersByHand(1.0 - theta);
    const auto err = powersByHand(theta);
    for (int d = 0; d <= 5; ++d)
        for (int m = 0; d + m <= 5; ++m) {
            // m matches, d mismatches, with uncompared positions in between
            std::vector<uint8_t> hap, obs;
            // Each turn adds one match (1 against 1) and two positions with a 0 on one side, so m
            // = 2 gives six positions of which two are compared.
            for (int i = 0; i < m; ++i) hap.insert(hap.end(), {1, 0, 2}), obs.insert(obs.end(), {1, 2, 0});
            for (int i = 0; i < d; ++i) hap.insert(hap.end(), {2, 0}), obs.insert(obs.end(), {1, 1});
            // The mean of two readings, the haplotype as given and its complement. With d = 0 and
            // m = 2 it is 0.5 * (0.01 + 0.81) = 0.41; with one of each it is 0.5 * (0.09 + 0.09) =
            // 0.09, so mixed calls are the less likely ones.
            double expected = std::log10(0.5 * (keep[d] * err[m] + err[d] * keep[m]));
            EXPECT_EQ(calculateProbslog10(hap, obs, theta), expected) << "d=" << d << " m=" << m;
            // Switching the haplotype turns matches into mismatches and the reverse, which just
            // swaps the two products; the value stays the same.
            EXPECT_EQ(calculateProbslog10(switchHap(hap), obs, theta),
                      std::log10(0.5 * (keep[m] * err[d] + err[m] * keep[d])));
        }
    // With nothing compared both exponents are 0: 0.5 * (1 + 1) = 1, whose logarithm is 0.
    EXPECT_EQ(calculateProbslog10({}, {}, theta), 0.0);
    EXPECT_EQ(calculateProbslog10({1, 0, 2}, {0, 1, 0}, theta), 0.0);  // nothing compared
    // the written-out rule, not a library pow, from exponent 4 on
    double byBits = 1.0, square = 0.9;
    // Goes through the exponent's bits from the lowest up: 37 is 100101b, so x, x^4 and x^32 are
    // multiplied in that order.
    for (int e = 37; e; e >>= 1, square = square * square)
        if (e & 1) byBits = byBits * square;
    EXPECT_EQ(powerOf(0.9, 37), byBits);
}

TEST(SwitchHap, ComplementKeepsNoCalls) {
    EXPECT_EQ(switchHap({0, 1, 2, 1}), (std::vector<uint8_t>{0, 2, 1, 2}));
    EXPECT_EQ(binarySwitch(7), 1);
}

namespace {

// The scoring written out the plain way: every cell's whole column, the
// neighbour lists walked one SNP at a time.
SwitchScoring scoreByColumns(const std::vector<int64_t>& risky,
                             const std::vector<std::vector<uint8_t>>& rows, int64_t ncells,
                             const std::vector<uint8_t>& fullGeno, int64_t look) {
    const int64_t nSnps = static_cast<int64_t>(rows.size());
    SwitchScoring r;
    r.switchScores.assign(nSnps, 0.0);
    for (int64_t s : risky) {
        // A risky SNP without a phase is not scored: its score stays 0.0 and it is left out of
        // scoredSnps.
        if (fullGeno[s] == 0) continue;
        double sw = 0.0, kp = 0.0;
        for (int64_t c = 0; c < ncells; ++c) {
            auto usable = [&](int64_t t) { return rows[t][c] != 0 && fullGeno[t] != 0; };
            std::vector<int64_t> left, right;
            for (int64_t j = 1; static_cast<int64_t>(left.size()) != look && s - j > 0; ++j)
                if (usable(s - j)) left.push_back(s - j);
            // The SNP itself belongs to the right side and is added without looking at the limit,
            // so with look 0 it is still scored, alone.
            if (usable(s)) right.push_back(s);
            for (int64_t k = 1; static_cast<int64_t>(right.size()) < look && s + k < nSnps; ++k)
                if (usable(s + k)) right.push_back(s + k);
            std::vector<uint8_t> obs, kept, switched;
            // Left of the SNP the kept and the switched haplotype are the same; they differ on the
            // right side alone, which is what a switch at this SNP means.
            for (int64_t t : left) obs.push_back(rows[t][c]), kept.push_back(fullGeno[t]), switched.push_back(fullGeno[t]);
            for (int64_t t : right)
                obs.push_back(rows[t][c]), kept.push_back(fullGeno[t]), switched.push_back(binarySwitch(fullGeno[t]));
            kp += calculateProbslog10(kept, obs, 0.1);
            sw += calculateProbslog10(switched, obs, 0.1);
        }
        // Taking a constant off and adding it back is not idle in floating point: it can change
        // the last bits, and the comparison with calSwitchScore allows no difference. A positive
        // score says that the switched haplotype fits the cells better.
        r.switchScores[s] = ((sw - 0.3010299956639812) + 0.3010299956639812) - kp;
        r.scoredSnps.push_back(s);
    }
    return r;
}

}  // namespace

TEST(CalSwitchScore, SameBitsAsScoringWholeColumns) {
    std::mt19937_64 rng(20261217);
    for (int round = 0; round < 40; ++round) {
        // The first 30 rounds have 1 to 120 SNPs, the last 10 up to 900; the number of cells is 1
        // to 9.
        const int64_t nSnps = 1 + rng() % (round < 30 ? 120 : 900), ncells = 1 + rng() % 9;
        const int coverage = 1 + rng() % 4;  // 1 in coverage cells call a SNP
        // calls in scrambled order with repeats: the later call holds
        std::vector<std::vector<uint8_t>> rows(nSnps, std::vector<uint8_t>(ncells, 0));
        std::vector<GtCall> calls;
        for (int64_t j = 0; j < nSnps; ++j)
            for (int64_t c = 0; c < ncells; ++c)
                if (rng() % coverage == 0)
                    calls.push_back({static_cast<uint32_t>(j), static_cast<uint32_t>(c),
                                     static_cast<Genotype>(1 + rng() % 2)});
        std::shuffle(calls.begin(), calls.end(), rng);
        for (size_t k = 0; k < calls.size() / 5; ++k) {
            GtCall again = calls[rng() % calls.size()];
            // 3 minus the call swaps 1 and 2, so the repeat contradicts the call it copies. As it
            // is appended after the shuffle, it is the later one and must win.
            again.call = static_cast<Genotype>(3 - again.call);
            calls.push_back(again);
        }
        for (const auto& call : calls) rows[call.snp][call.cell] = call.call;
        GtMatrix gt = buildGtMatrix(nSnps, ncells, calls);
        for (int64_t c = 0; c < ncells; ++c) {
            std::vector<uint8_t> column;
            for (const auto& row : rows) column.push_back(row[c]);
            // The matrix is compared with the plain table first, so a difference in the scores
            // below cannot come from how the calls were stored.
            ASSERT_EQ(getIthCellHap(gt, c), column);
        }

        std::vector<uint8_t> fullGeno(nSnps);
        for (auto& g : fullGeno) g = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : 1 + rng() % 2);
        // ascending stretches with jumps back, as the high-risk list comes
        std::vector<int64_t> risky;
        // With 9 SNPs this lists 4..8 first and then goes back to 0, moving on by one or two up to
        // 3.
        for (int64_t s = nSnps / 2; s < nSnps; ++s) risky.push_back(s);
        for (int64_t s = 0; s < nSnps / 2; s += 1 + rng() % 2) risky.push_back(s);
        // 0 leaves the SNP itself alone, and 1000 is more than the largest table holds, so the
        // walks run into the ends.
        for (int64_t look : {0, 1, 2, 3, 7, 25, 1000}) {
            SwitchScoring got = calSwitchScore(risky, gt, fullGeno, look);
            SwitchScoring want = scoreByColumns(risky, rows, ncells, fullGeno, look);
            ASSERT_EQ(got.scoredSnps, want.scoredSnps);
            for (int64_t s = 0; s < nSnps; ++s)
                ASSERT_EQ(got.switchScores[s], want.switchScores[s])
                    << "round " << round << " look " << look << " snp " << s;
        }
    }
}

TEST(CalSwitchScore, PlantedSwitchScoresHighestAtItsSnp) {
    // phased haplotype switched at SNP 12: every cell follows it on the left
    // and its complement from 12 on
    const int64_t nSnps = 24, ncells = 6;
    std::vector<uint8_t> fullGeno(nSnps);
    std::vector<std::vector<uint8_t>> rows(nSnps, std::vector<uint8_t>(ncells));
    for (int64_t j = 0; j < nSnps; ++j) {
        fullGeno[j] = static_cast<uint8_t>(1 + (j * 7 % 3 == 0));
        for (int64_t c = 0; c < ncells; ++c) rows[j][c] = j < 12 ? fullGeno[j] : binarySwitch(fullGeno[j]);
    }
    // Set after the rows were filled: the cells still have calls at SNP 5, and the missing phase
    // alone keeps it from being scored.
    fullGeno[5] = 0;  // no phase: never scored
    std::vector<int64_t> risky;
    for (int64_t s = 0; s < nSnps; ++s) risky.push_back(s);
    SwitchScoring r = calSwitchScore(risky, matrixFromRows(rows, ncells), fullGeno, 25);
    EXPECT_EQ(r.scoredSnps.size(), static_cast<size_t>(nSnps - 1));
    EXPECT_EQ(r.switchScores[5], 0.0);
    for (int64_t s = 0; s < nSnps; ++s) {
        if (s == 12) continue;
        EXPECT_LT(r.switchScores[s], r.switchScores[12]) << s;
    }
    // Each cell has ten usable neighbours on the left of SNP 12 and twelve SNPs on the right,
    // itself included. Kept, that is ten matches against twelve mismatches, a log10 of about
    // -10.8; switched, it is 22 matches, about -1.3. Six cells with a gain of about 9.5 give about
    // 57.
    EXPECT_GT(r.switchScores[12], 50.0);
}

TEST(FindSwitchSites, RunRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> scores;
        std::vector<int64_t> scored;  // empty: every SNP, ascending
        std::vector<int64_t> sites;
    };
    auto run = [](int n, double v) { return std::vector<double>(n, v); };
    auto cat = [](std::vector<std::vector<double>> parts) {
        std::vector<double> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Indexes 0..8 are positive with the best at 4, and the list is 11 long, so two copies in a
    // row have their sites at 4 and 4 + 11 = 15.
    std::vector<double> peaked = cat({run(4, 10.0), {60.0}, run(4, 10.0), {-1.0, -1.0}});
    std::vector<double> twoPeaks = cat({{10.0, 70.0}, run(5, 10.0), {70.0, 10.0, 0.0, -1.0}});
    // A site needs a run of more than 8 positive scores whose best is at least 50, and is the
    // index of that best. The last entry of the scored list ends a run without joining it. The
    // scan goes by SNP index, not by list order: with 1..11 listed before 0, SNP 0 is still met
    // first, nothing closes the run 1..11 and no site comes out.
    const Case cases[] = {
        {"exactly 8 positives", cat({run(8, 60.0), {0.0, -1.0}}), {}, {}},
        {"9 positives", cat({{-1.0}, run(4, 10.0), {60.0}, run(4, 10.0), {-1.0}}), {}, {5}},
        {"best equal to the minimum", cat({run(9, 50.0), {-1.0}}), {}, {0}},
        {"best just below the minimum", cat({run(9, 49.999999), {-1.0}}), {}, {}},
        {"last scored SNP does not join", cat({run(9, 60.0)}), {}, {}},
        {"last scored SNP ends a run of 9", cat({run(10, 60.0)}), {}, {0}},
        {"last in list order, not in index order", run(12, 60.0),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 9}, {0}},
        {"zero score ends a run", cat({run(5, 60.0), {0.0}, run(5, 60.0), {-1.0}}), {}, {}},
        {"unscored SNP neither extends nor ends", cat({run(5, 60.0), {0.0}, run(5, 60.0), {-1.0}}),
         {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}, {0}},
        {"equal best scores: the earlier", twoPeaks, {}, {1}},
        {"run open at the end yields nothing", cat({{-1.0}, run(11, 60.0)}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}, {}},
        {"two runs, two sites", cat({peaked, peaked}), {}, {4, 15}},
        {"NaN counts as positive", cat({run(4, 60.0), {nan}, run(4, 60.0), {-1.0}}), {}, {0}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> scored = c.scored;
        if (scored.empty())
            for (size_t i = 0; i < c.scores.size(); ++i) scored.push_back(static_cast<int64_t>(i));
        EXPECT_EQ(findSwitchSites(c.scores, scored, 8, 50.0), c.sites) << c.name;
    }
}
