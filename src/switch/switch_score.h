// Switch-error scoring: how much better the cells' calls fit a haplotype that
// switches at a SNP than the unswitched one, and the choice of switch sites
// from runs of positive scores.
//
// Genotype codes: 0 no call, 1 REF, 2 ALT.
#pragma once
#include <cstdint>
#include <vector>

#include "io/gt_matrix_reader.h"

// The genotype matrix is the shared sparse one (io/gt_matrix_reader.h); the
// scoring reads only its by-cell half.

// 0 stays 0, 1 becomes 2, anything else 1.
uint8_t binarySwitch(uint8_t code);
// The complement of a haplotype, no-calls kept.
std::vector<uint8_t> switchHap(const std::vector<uint8_t>& hap);
// One cell's codes at every SNP, in SNP order.
std::vector<uint8_t> getIthCellHap(const GtMatrix& gtMtx, int64_t cell);

// x^e for e >= 0: x^0 = 1, x^1 = x, x^2 = x*x, x^3 = (x*x)*x, from 4 on
// square-and-multiply from the lowest bit. The products below depend on
// exactly this sequence of roundings.
double powerOf(double x, int64_t exponent);
// log10(0.5 * ((1-theta)^d * theta^m + theta^d * (1-theta)^m)) for d
// mismatches and m matches among the compared positions.
double probsLog10FromCounts(int64_t mismatches, int64_t matches, double theta);
// log10 probability of a cell's calls obs under hap, or its complement, with
// per-position error rate theta; positions where either has no call are
// not compared.
double calculateProbslog10(const std::vector<uint8_t>& hap, const std::vector<uint8_t>& obs,
                           double theta);

struct SwitchScoring {
    std::vector<double> switchScores;  // one per SNP, 0.0 where not scored
    std::vector<int64_t> scoredSnps;   // in riskySnps order
};

// Scores every risky SNP that has a phase: summed over the cells (in cell
// order), the log10 fit of a haplotype switched at the SNP minus that of the
// unswitched one, over each cell's lookBeyondSnps nearest usable SNPs on
// either side (a usable SNP is one where the cell and fullGeno both have a
// call; SNP 0 is never a left neighbour).
SwitchScoring calSwitchScore(const std::vector<int64_t>& riskySnps, const GtMatrix& gtMtx,
                             const std::vector<uint8_t>& fullGeno, int64_t lookBeyondSnps);

// Runs of consecutive positive scores (unscored SNPs skipped) with more than
// minPositiveSwitchScores SNPs and a best score of at least minSwitchScore
// give a site at their best SNP. Ascending.
std::vector<int64_t> findSwitchSites(const std::vector<double>& switchScores,
                                     const std::vector<int64_t>& scoredSnps,
                                     int64_t minPositiveSwitchScores, double minSwitchScore);
