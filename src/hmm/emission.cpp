#include "hmm/emission.h"

#define MATHLIB_STANDALONE
#include <Rmath.h>

#include <cmath>

#include "core/errors.h"

EmissionPair getEmission(int64_t cRef, int64_t cAlt, double thetaREF, double thetaALT) {
    const double n = static_cast<double>(cRef + cAlt);
    const double a = static_cast<double>(cAlt);
    return {dbinom(a, n, thetaREF, 1), dbinom(a, n, thetaALT, 1)};
}

double getTrans(int64_t earlierPos, int64_t laterPos, double cmPmb) {
    if (laterPos < earlierPos) stopRun("Wrong order of snps");
    const double d = static_cast<double>(laterPos - earlierPos);
    // Kept in this order so the result is the same to the last bit everywhere.
    const double exponent = ((-d) * 1e-08) * cmPmb;
    return 1.0 - std::exp(exponent);
}
