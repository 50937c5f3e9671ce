// High-risk SNPs: windows of SNPs in which many cells look as if they changed
// haplotype against the phased one. Only their SNPs are scored for switches.
#pragma once
#include <cstdint>
#include <vector>

#include "switch/switch_score.h"

// Whether at least floor(ncells * 0.5) cells are mixed in SNPs first..last
// (both included): their share of calls matching fullGeno, among the SNPs
// where both have a call, is strictly between 0.0099 and 0.9901. A table
// without cells has no evidence of anything and never flags a window.
bool hasCrossover(const std::vector<uint8_t>& fullGeno, const GtMatrix& gtMtx, int64_t first,
                  int64_t last);

// Windows start every binSize - stepSize SNPs and reach binSize SNPs further;
// the SNPs of flagged windows, then (when the last window is flagged) the
// final binSize SNPs, each index once at its first place. binSize must be
// greater than stepSize.
std::vector<int64_t> findHighRiskSnps(const std::vector<uint8_t>& fullGeno, const GtMatrix& gtMtx,
                                      int64_t binSize, int64_t stepSize);
