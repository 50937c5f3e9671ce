/*
 * Checks the two building blocks of the hidden Markov model: the read-count log probabilities per
 * state, against closed forms and R's dbinom, and the switch probability between two positions.
 */
#include <gtest/gtest.h>

#define MATHLIB_STANDALONE
#include <Rmath.h>

#include <cmath>

#include "hmm/emission.h"

TEST(Emission, BinomialLogProbabilitiesOfBothStates) {
    // Two reads of each allele give 6 * 0.1^2 * 0.9^2 in both states, so such a SNP favours
    // neither.
    struct Case { int64_t r, a; double refState, altState; } cases[] = {
        {0, 0, 0.0, 0.0},
        {3, 0, 3 * std::log(0.9), 3 * std::log(0.1)},
        {0, 2, 2 * std::log(0.1), 2 * std::log(0.9)},
        {2, 2, std::log(6 * 0.01 * 0.81), std::log(6 * 0.81 * 0.01)},
    };
    for (const auto& c : cases) {
        const EmissionPair e = getEmission(c.r, c.a, 0.1, 0.9);
        EXPECT_NEAR(e[0], c.refState, 1e-12) << c.r << "," << c.a;
        EXPECT_NEAR(e[1], c.altState, 1e-12) << c.r << "," << c.a;
        // ALT reads are the successes, the total the trials.
        EXPECT_EQ(e[0], dbinom(double(c.a), double(c.r + c.a), 0.1, 1));
        // Compared exactly, not within a tolerance, so a rearranged formula that rounds
        // differently fails here.
        EXPECT_EQ(e[1], dbinom(double(c.a), double(c.r + c.a), 0.9, 1));
    }
    EXPECT_EQ(getEmission(0, 0, 0.1, 0.9)[0], 0.0);
    // A theta of 0 cannot produce ALT reads.
    EXPECT_EQ(getEmission(1, 1, 0.0, 1.0)[0], -INFINITY);
}

TEST(Transition, SwitchProbabilityFromDistance) {
    EXPECT_EQ(getTrans(500, 500, 0.1), 0.0);
    // A log of minus infinity rules out a switch between SNPs at the same position.
    EXPECT_EQ(std::log(getTrans(500, 500, 0.1)), -INFINITY);
    EXPECT_NEAR(getTrans(0, 1000000, 0.1), 1 - std::exp(-0.001), 1e-15);
    // 1e8 bases * 1e-8 * 0.1 is 0.1, and 1 - exp(-0.1) is 0.0951626.
    EXPECT_NEAR(getTrans(100, 100000100, 0.1), 0.09516258196404048, 1e-15);
    EXPECT_EQ(getTrans(0, 1000000, 0.0), 0.0);
    // The written order: negate, times 1e-8, times cmPmb, exp, 1 minus.
    const double d = 123457.0;
    EXPECT_EQ(getTrans(1, 123458, 0.37), 1.0 - std::exp(((-d) * 1e-08) * 0.37));
}

TEST(TransitionDeathTest, DecreasingPositionsStopTheRun) {
    // The stop ends the process, so gtest runs this call in a child and checks its status and
    // message.
    EXPECT_EXIT(getTrans(1001, 1000, 0.1), ::testing::ExitedWithCode(1), "Wrong order of snps");
}
