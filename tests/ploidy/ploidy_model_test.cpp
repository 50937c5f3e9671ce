// The pieces of the copy and kind calls on hand-made reads.
#include <gtest/gtest.h>

#include <cmath>

#include "ploidy/ploidy_model.h"

namespace {

// Calls every 10 kb over 1 Mb; `shows(i)` gives the reads on A and B of call i.
template <class Shows>
std::vector<HaplotypeCall> calls(Shows shows) {
    std::vector<HaplotypeCall> out;
    for (uint32_t i = 0; i < 100; ++i) {
        const auto [a, b] = shows(i);
        out.push_back(HaplotypeCall{10000 * i + 5000, static_cast<uint16_t>(a), static_cast<uint16_t>(b)});
    }
    return out;
}

}  // namespace

// One haplotype around the centromere is meiosis II, both are meiosis I;
// beyond crossovers far out either may show anything.
TEST(GainKind, ScoreSidesWithTheHaplotypesAtTheCentromere) {
    const PloidySettings settings;
    struct Case {
        const char* name;
        std::vector<HaplotypeCall> reads;
        int sign;  // +1: MII, -1: MI
    };
    const Case cases[] = {
        {"one haplotype throughout", calls([](uint32_t) { return std::pair{1, 0}; }), +1},
        {"one haplotype near, both far out",
         calls([](uint32_t i) { return std::pair{1, (i < 20 || i > 80) && i % 2 ? 1 : 0}; }), +1},
        {"both interleaved throughout", calls([](uint32_t i) { return std::pair{i % 2, 1 - i % 2}; }), -1},
        {"both near, one far out (crossovers)",
         calls([](uint32_t i) {
             const int odd = static_cast<int>(i % 2);
             return i > 30 && i < 70 ? std::pair{odd, 1 - odd} : std::pair{0, 1};
         }),
         -1},
        // A deep call whose state likelihoods all underflow a double when multiplied out.
        {"both at one deep SNP", {HaplotypeCall{500000, 1500, 1500}}, -1},
    };
    for (const Case& c : cases) {
        double minorShare = 0;
        const double score = sameHaplotypeScore(c.reads.data(), c.reads.size(), 500000, 1000000, settings, minorShare);
        ASSERT_TRUE(std::isfinite(score)) << c.name;
        EXPECT_GT(c.sign * score, settings.kindScore) << c.name << ": " << score;
        EXPECT_GE(minorShare, 0) << c.name;
    }
    double minorShare = 0;
    EXPECT_EQ(sameHaplotypeScore(nullptr, 0, 500000, 1000000, settings, minorShare), 0.0);
    EXPECT_EQ(minorShare, -1);
}

TEST(CopyModel, NegativeBinomialAndNeighbourDisagreement) {
    // Poisson without overdispersion; at 0 reads the closed form -(1/phi) log(1 + phi mean).
    EXPECT_NEAR(logNegBinomial(3, 2.0, 0), 3 * std::log(2.0) - 2.0 - std::log(6.0), 1e-12);
    EXPECT_NEAR(logNegBinomial(0, 100.0, 0.05), -20 * std::log(1 + 0.05 * 100), 1e-9);
    // Reads over twice the mean favour two copies, under half one copy, for any overdispersion.
    for (double phi : {0.0, 0.01, 0.1}) {
        EXPECT_GT(logNegBinomial(200, 200, phi), logNegBinomial(200, 100, phi)) << phi;
        EXPECT_GT(logNegBinomial(90, 100, phi), logNegBinomial(90, 200, phi)) << phi;
    }
    int64_t pairs = 0;
    const auto mixed = calls([](uint32_t i) { return std::pair{i % 2, 1 - i % 2}; });
    EXPECT_DOUBLE_EQ(neighbourDisagreement(mixed.data(), mixed.size(), pairs), 1.0);
    EXPECT_EQ(pairs, 99);
    // Ties tell nothing and are passed over; one change in 3 pairs.
    const std::vector<HaplotypeCall> tied = {{1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {4, 0, 1}, {5, 0, 3}};
    EXPECT_DOUBLE_EQ(neighbourDisagreement(tied.data(), tied.size(), pairs), 1.0 / 3);
    EXPECT_EQ(pairs, 3);
}
