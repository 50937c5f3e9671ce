// Per-cell Viterbi forward pass: every cell keeps only the SNPs at which it
// has usable reads, and each new node is scored from the cell's previous one.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/records.h"
#include "count/allele_count.h"
#include "hmm/emission.h"
#include "io/matrix_files.h"

// Start probabilities of stateRef and stateAlt.
using InitProb = std::array<double, 2>;
inline constexpr InitProb initProb = {0.5, 0.5};

// One cell's path on one chromosome. Node k (0-based) of viNodeseq belongs
// to the SNP whose matrix row is snpIndexOfNode[k].
struct ViPath {
    std::vector<ViNode> viNodeseq;
    std::vector<int64_t> snpIndexOfNode;
};

// For every cell with mindp < cRef + cAlt < maxdp: writes its total-count and
// ALT-count entries, counts one matrix entry and appends a node.
int64_t addViNode(const CellCounts& counts, std::vector<ViPath>& paths, MtxWriter& totalMtx,
                  MtxWriter& altMtx, double thetaREF, double thetaALT, double cmPmb,
                  int64_t& entryCounter, int64_t mindp, int64_t maxdp, int64_t snpIndex,
                  int64_t pos, const InitProb& init);

// Appends the node of one cell at one SNP. On equal candidate scores the
// predecessor is stateAlt.
int64_t addViNodeIthSperm(std::vector<ViPath>& paths, int64_t cAlt, int64_t cRef, int64_t cell,
                          const EmissionPair& emission, int64_t snpIndex, double cmPmb,
                          const InitProb& init, int64_t pos);
