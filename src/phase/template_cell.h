// Choice of the template cell: a cell without a crossover on the chromosome,
// found through a pair of cells whose calls agree (or disagree) almost
// everywhere they overlap.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/gt_matrix_reader.h"

struct WorkPool;

struct CellPair {
    int64_t cell1 = 0;  // the smaller index
    int64_t cell2 = 0;
    int64_t coexistSnps = 0;   // SNPs called in both cells
    double dissimilarity = 0.0;  // share of those SNPs with equal calls
};

// @[(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 0.995), ...]
std::string cellPairListText(const std::vector<CellPair>& pairs);

struct CoexistCounts {
    int64_t callsA = 0, callsB = 0, equalShared = 0, shared = 0;
};
// Compares two cells SNP by SNP.
CoexistCounts countCoexistMatch(const GtMatrix& gtMtx, int64_t cellA, int64_t cellB);

// The first nPairs qualifying pairs in (i, j) order: more than 999 shared SNPs
// and an agreement share below maxDissim or above 1 - maxDissim. Unfilled
// slots stay all 0. snpCounts (one per cell) receives the call counts of the
// cells compared.
std::vector<CellPair> findCellPairs(const GtMatrix& gtMtx, int64_t nPairs,
                                    std::vector<int64_t>& snpCounts, double maxDissim,
                                    WorkPool* pool = nullptr);

// The same, counting rowsPerBlock rows of the scan per sweep over the SNPs
// (0: one row at a time from its own calls).
std::vector<CellPair> findCellPairsInBlocks(const GtMatrix& gtMtx, int64_t nPairs,
                                            std::vector<int64_t>& snpCounts, double maxDissim,
                                            int64_t rowsPerBlock, WorkPool* pool = nullptr);

// -1, 0, 1 by SNP count alone; the pairs are (SNP count, cell index).
int compareNSnps(const std::pair<int64_t, int64_t>& a, const std::pair<int64_t, int64_t>& b);
// The cell at position floor(n * quantile) of the cells stably sorted by SNP count.
int64_t findCellBynSNPs(const std::vector<int64_t>& snpCounts, double quantile);

// The phase run's fixed choices (no option sets them): the template comes
// from the best kTemplatePairs pairs of cells that agree at their shared
// SNPs (no crossover in either); when none qualifies, the cell at the
// kFallbackQuantile of SNP counts, well covered but not an outlier.
inline constexpr int64_t kTemplatePairs = 3;
inline constexpr double kFallbackQuantile = 0.85;

// Prints the pair list and the choice; the matrix must hold at least one cell.
int64_t selectTemplateCell(const GtMatrix& gtMtx, int64_t nPairs, double maxDissim, WorkPool* pool = nullptr);
