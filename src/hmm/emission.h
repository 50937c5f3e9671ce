// The two-state crossover model: binomial emissions of a cell's read counts
// and the switch probability between two SNPs.
#pragma once
#include <array>
#include <cstdint>

// Natural-log probabilities of (cRef, cAlt) under stateRef and stateAlt.
using EmissionPair = std::array<double, 2>;

EmissionPair getEmission(int64_t cRef, int64_t cAlt, double thetaREF, double thetaALT);

// 1 - exp(-d * 1e-8 * cmPmb) for the distance d in base pairs; a later
// position below the earlier one stops the run ("Wrong order of snps").
double getTrans(int64_t earlierPos, int64_t laterPos, double cmPmb);
