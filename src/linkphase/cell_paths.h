// Each cell's side along its calls: with the haplotype (0) or against it (1),
// decoded as a two-state path whose switch probability grows with distance.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "linkphase/first_haplotype.h"
#include "linkphase/link_calls.h"

// A side that no call of the cell decides: the call is at an unphased SNP.
inline constexpr uint8_t kNoSide = 2;

struct PathModel {
    double cmPmb = 1.0;  // map density: a switch over d bp has probability 1 - exp(-d * 1e-8 * cmPmb)
    double logHit = 0, logMiss = 0;  // a call showing its side's allele, or the other one
    // ln(switch probability) by distance class: 16 classes per power of two
    std::array<double, 64 * 16> logSwitchByClass{};
};

// callError: the chance that a call shows the allele of the other side
// (sequencing errors, reads of other cells).
PathModel makePathModel(double cmPmb, double callError);

// ln of the switch probability over a distance; -inf at distance 0.
double logSwitch(const PathModel& model, int64_t distance);

struct CellPathStats {
    int64_t callsUsed = 0;      // calls at phased SNPs
    int64_t disagreements = 0;  // of those, calls that do not show the decoded side's allele
    int64_t crossovers = 0;     // changes of side along the path
};

// Decodes every cell by Viterbi over its calls at phased SNPs. sides gets one
// entry per call (indexed like calls.calls): 0, 1, or kNoSide at unphased SNPs.
void decodeCellPaths(const LinkCalls& calls, const Haplotype& haplotype, const PathModel& model,
                     HugeVector<uint8_t>& sides, std::vector<CellPathStats>& stats);
