// Switch-error scoring: how much better the cells' calls fit a haplotype that
// switches at a SNP than the unswitched one, and the choice of switch sites
// from runs of positive scores.
//
// Genotype codes: 0 no call, 1 REF, 2 ALT.
#pragma once
#include <cstdint>
#include <vector>

// The genotype calls of one chromosome, held by SNP and only where a cell has
// a call: the calls of SNP j are cell[rowStart[j]] ... cell[rowStart[j+1]-1],
// ascending by cell, with their codes (1 or 2) in code[].
struct GenoCalls {
    int64_t nSnps = 0;
    int64_t ncells = 0;
    std::vector<int64_t> rowStart;  // nSnps + 1 offsets
    std::vector<int32_t> cell;
    std::vector<uint8_t> code;
};

// One call as read from a matrix file: 0-based SNP and cell.
struct GenoCall {
    int32_t snp = 0;
    int32_t cell = 0;
    uint8_t code = 0;
};

// Builds the by-SNP table from calls in any order; when a SNP and cell are
// given twice, the later call holds (as when filling a table in file order).
GenoCalls genoCallsFromList(int64_t nSnps, int64_t ncells, std::vector<GenoCall> calls);
// From full rows of codes (one row per SNP, one code per cell; 0 = no call).
GenoCalls genoCallsFromRows(const std::vector<std::vector<uint8_t>>& rows, int64_t ncells);

// 0 stays 0, 1 becomes 2, anything else 1.
uint8_t binarySwitch(uint8_t code);
// The complement of a haplotype, no-calls kept.
std::vector<uint8_t> switchHap(const std::vector<uint8_t>& hap);
// One cell's codes at every SNP, in SNP order.
std::vector<uint8_t> getIthCellHap(const GenoCalls& gtMtx, int64_t cell);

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
SwitchScoring calSwitchScore(const std::vector<int64_t>& riskySnps, const GenoCalls& gtMtx,
                             const std::vector<uint8_t>& fullGeno, int64_t lookBeyondSnps);

// Runs of consecutive positive scores (unscored SNPs skipped) with more than
// minPositiveSwitchScores SNPs and a best score of at least minSwitchScore
// give a site at their best SNP. Ascending.
std::vector<int64_t> findSwitchSites(const std::vector<double>& switchScores,
                                     const std::vector<int64_t>& scoredSnps,
                                     int64_t minPositiveSwitchScores, double minSwitchScore);
