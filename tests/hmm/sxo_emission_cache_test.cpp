#include <gtest/gtest.h>

#include <cstring>

#include "hmm/sxo_chromosome.h"

// The cache must give getEmission's values to the bit, on first use, on
// reuse and beyond its side.
TEST(SxoEmissionCache, SameBitsAsTheDensity) {
    EmissionCache cache;
    for (int pass = 0; pass < 2; ++pass)
        for (int64_t r : {0, 1, 2, 7, 63, 64, 500})
            for (int64_t a : {0, 1, 3, 63, 64, 1000}) {
                const EmissionPair want = getEmission(r, a, 0.1, 0.9);
                const EmissionPair got = cachedEmission(cache, r, a, 0.1, 0.9);
                EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0) << r << " " << a;
            }
}
