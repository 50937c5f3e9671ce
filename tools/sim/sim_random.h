// The simulator's own random numbers: xoshiro256** streams seeded through
// splitmix64, so that a seed gives the same data on every platform and
// library version.
#pragma once
#include <cmath>
#include <cstdint>

inline uint64_t splitmixNext(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Rng {
    uint64_t s[4];
};

// One independent stream per (seed, purpose, a, b): a read's draws do not
// depend on how many draws the reads before it made.
inline Rng streamRng(uint64_t seed, uint64_t purpose, uint64_t a, uint64_t b) {
    uint64_t state = seed;
    uint64_t h = splitmixNext(state);
    for (uint64_t word : {purpose, a, b}) {
        state = h ^ word;
        h = splitmixNext(state);
    }
    Rng rng;
    state = h;
    for (auto& w : rng.s) w = splitmixNext(state);
    return rng;
}

inline uint64_t rotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline uint64_t nextU64(Rng& r) {
    const uint64_t result = rotateLeft(r.s[1] * 5, 7) * 9;
    const uint64_t t = r.s[1] << 17;
    r.s[2] ^= r.s[0];
    r.s[3] ^= r.s[1];
    r.s[1] ^= r.s[2];
    r.s[0] ^= r.s[3];
    r.s[2] ^= t;
    r.s[3] = rotateLeft(r.s[3], 45);
    return result;
}

// Uniform in [0, n) (n > 0), by the multiply-shift map.
inline uint64_t below(Rng& r, uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(nextU64(r)) * n) >> 64);
}

inline double unitDouble(Rng& r) { return static_cast<double>(nextU64(r) >> 11) * 0x1.0p-53; }

// Always draws, so that switching a noise on leaves the other draws in place.
inline bool chance(Rng& r, double p) { return unitDouble(r) < p; }

// Poisson by multiplying uniforms, in pieces of mean at most 10 so that the
// bound exp(-mean) never underflows.
inline int64_t poissonDraw(Rng& r, double mean) {
    int64_t total = 0;
    while (mean > 0) {
        double piece = mean > 10 ? 10 : mean;
        mean -= piece;
        const double limit = std::exp(-piece);
        double product = unitDouble(r);
        while (product > limit) {
            ++total;
            product *= unitDouble(r);
        }
    }
    return total;
}

// Standard normal by Box-Muller (one of the pair; 1 - u keeps the log finite).
inline double normalDraw(Rng& r) {
    const double u = 1.0 - unitDouble(r), v = unitDouble(r);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// Gamma with the given shape and scale 1: Marsaglia and Tsang's squeeze for
// shape >= 1, raised from shape + 1 by a uniform power below 1.
inline double gammaDraw(Rng& r, double shape) {
    if (shape < 1) {
        const double g = gammaDraw(r, shape + 1);
        return g * std::pow(1.0 - unitDouble(r), 1.0 / shape);
    }
    const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        const double x = normalDraw(r);
        double v = 1.0 + c * x;
        if (v <= 0) continue;
        v = v * v * v;
        const double u = 1.0 - unitDouble(r);
        if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
        if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
    }
}
