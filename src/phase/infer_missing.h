// Inference of the template haplotype at the SNPs where the template cell has
// no call: every cell called at a SNP votes, after deciding from its nearby
// SNPs whether it carries the template's haplotype or the other one.
#pragma once
#include <cstdint>
#include <vector>

#include "core/records.h"
#include "io/gt_matrix_reader.h"

struct WorkPool;

inline constexpr double kInferErrorRate = 0.1;

// state 0.0: the cell carries the template's haplotype, 1.0: the other one,
// -1.0: undecided (posterior 0.5).
struct TemplateMatch {
    double state = -1.0;
    double posterior = 0.5;
};
// From the number of neighbour SNPs where the cell's call equals the
// template's (matches) and where it differs (mismatches).
TemplateMatch matchTemplateHap(int64_t matches, int64_t mismatches, double errorRate);

struct InferredGeno {
    Genotype genotype = gUnknown;
    double pRef = 0.5;
};
InferredGeno inferGeno(int64_t refVotes, int64_t altVotes, double errorRate, double minPosterior);

// One pass over the SNPs: the template's calls are kept unless allSnps is set;
// neighbour choices and comparisons read only templateGeno, never the result
// being built.
std::vector<Genotype> inferSnpGeno(const std::vector<Genotype>& templateGeno, const GtMatrix& gtMtx,
                                   bool allSnps, int64_t maxWindow, double minPosterior,
                                   WorkPool* pool = nullptr);

// x to the power n by repeated squaring (n >= 0).
double integerPower(double x, int64_t n);
