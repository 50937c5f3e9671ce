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

// The crossover model: a cell's expected ALT read share in stateRef and in
// stateAlt (the emissions), the recombination rate in cM per Mb (the
// transitions) and the start probabilities.
struct HmmSettings {
    double thetaREF = 0.1;
    double thetaALT = 0.9;
    double cmPmb = 0.1;
    InitProb init = initProb;
};

// The SNP a node is added at: its matrix row and its 1-based position.
struct SnpAt {
    int64_t snpIndex = 0;
    int64_t pos = 0;
};

// Cells whose depth lies strictly between mindp and maxdp get a node.
struct CellDepthWindow {
    int64_t mindp = 1;
    int64_t maxdp = 5;
};

// One cell's path on one chromosome. Node k (0-based) of viNodeseq belongs
// to the SNP whose matrix row is snpIndexOfNode[k].
struct ViPath {
    std::vector<ViNode> viNodeseq;
    std::vector<int64_t> snpIndexOfNode;
};

// For every cell with mindp < cRef + cAlt < maxdp: writes its total-count and
// ALT-count entries, counts one matrix entry and appends a node.
int64_t addViNode(const CellCounts& counts, const SnpAt& snp, std::vector<ViPath>& paths, MtxWriter& totalMtx,
                  MtxWriter& altMtx, int64_t& entryCounter, const HmmSettings& hmm, const CellDepthWindow& depth);

// Appends the node of one cell at one SNP. On equal candidate scores the
// predecessor is stateAlt.
int64_t addViNodeIthSperm(std::vector<ViPath>& paths, int64_t cell, int64_t cAlt, int64_t cRef,
                          const EmissionPair& emission, const SnpAt& snp, const HmmSettings& hmm);
