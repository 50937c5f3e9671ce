// Copies of every (cell, chromosome) from its reads against what the cell's
// other chromosomes predict, and the kind of a gain from the haplotypes its
// reads show around the centromere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ploidy/ploidy_inputs.h"

struct PloidySettings {
    double minScore = 10;       // log-likelihood ratio a call needs
    double kindScore = 3;       // log-likelihood ratio between MI and MII a kind needs
    double minDepth = 20;       // reads per chromosome a cell needs on average
    double background = 0.02;   // reads of a lost chromosome, as a share of one copy
    double callError = 0.02;    // chance a read shows the other haplotype's allele
    double crossovers = 1;      // mean crossovers per chromatid and chromosome
    double window = 0.1;        // half-width of the centromere window, share of the SNP span
};

enum CellQc : uint8_t { qcPass = 0, qcDoublet, qcLowCoverage };
const char* cellQcName(CellQc qc);

enum CopyKind : uint8_t { kindNormal = 0, kindLoss, kindGain, kindGainMI, kindGainMII };
const char* copyKindName(CopyKind kind);

struct CopyCall {
    CopyKind kind = kindNormal;
    double score = 0;                        // LLR of the best alternative against one copy
    double expected = 0;                     // reads for one copy
    double minorShare = -1;                  // -1: not measurable
};

struct PloidyResult {
    std::vector<CellQc> qc;          // per cell
    std::vector<int64_t> totalReads; // per cell
    std::vector<double> shares;      // per chromosome
    double overdispersion = 0;       // NB: variance = mean + overdispersion x mean^2
    // calls[k][c]: chromosome k, cell c (every cell, calls only for cells that pass).
    std::vector<std::vector<CopyCall>> calls;
};

// centromeres: the 1-based centromere position of every chromosome, in the
// order of `chroms`.
PloidyResult callPloidy(const std::vector<ChromCounts>& chroms, const std::vector<double>& centromeres,
                        const PloidySettings& settings);

// Negative binomial log-probability of n with the mean and overdispersion
// (Poisson at 0).
double logNegBinomial(int64_t n, double mean, double overdispersion);

// Log-likelihood ratio of "one haplotype at the centromere on both copies"
// (MII) against "both haplotypes there" (MI) for the calls of a gained
// chromosome; the share of the minor haplotype among the reads inside the
// window goes to minorShare (-1 when none).
double sameHaplotypeScore(const HaplotypeCall* calls, size_t n, double centromere, double span,
                          const PloidySettings& settings, double& minorShare);

// Share of neighbouring phased SNP calls of a cell that show different
// haplotypes, and how many neighbour pairs it counts.
double neighbourDisagreement(const HaplotypeCall* calls, size_t n, int64_t& pairs);
