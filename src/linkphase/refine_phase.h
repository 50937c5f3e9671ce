// Refinement of the first haplotype: decode every cell's path against it,
// mend switch errors that all cells see at once, and re-decide every SNP by
// the votes of the cells' decoded sides; repeat until nothing changes.
#pragma once
#include <cstdint>
#include <vector>

#include "linkphase/cell_paths.h"
#include "linkphase/first_haplotype.h"
#include "linkphase/link_calls.h"

struct LinkSettings {
    double cmPmb = 1.0;       // map density of the cells' paths (cM per Mb)
    double callError = 0.02;  // a call showing the other side's allele, in the paths
    double voteError = 0.02;  // a cell's vote at a true SNP going the wrong way
    int64_t maxRounds = 12;
    // A cell is flagged (left out of the votes) when more than this share of
    // its calls disagrees with its own path, more than flagFactor times the
    // median cell's share, and more than chance gives at the median's share.
    double flagShare = 0.02;
    double flagFactor = 4.0;
    int64_t flagMinCalls = 20;  // cells with fewer calls are never flagged
};

struct LinkPhasing {
    Haplotype haplotype;
    // per SNP: cells with a call; votes of the unflagged cells for phase 0 and 1
    std::vector<uint32_t> cellsCalled, votes0, votes1;
    std::vector<CellPathStats> cells;
    std::vector<uint8_t> flagged;
    int64_t rounds = 0;
    int64_t switchesMended = 0;
};

LinkPhasing linkPhase(const LinkCalls& calls, const LinkSettings& settings);

// The phase a SNP's votes give: the larger side when it wins the likelihood
// test against a coin (a record that every cell shows with the same allele,
// whatever its side, votes like a coin), otherwise -1.
int8_t decidePhase(uint32_t votes0, uint32_t votes1, double voteError);

// Gaps between SNP g and g + 1 where most cells with calls on both sides
// change side: a switch in the haplotype, not crossovers. One gap per run of
// such gaps (the one most cells change at), ascending.
std::vector<int64_t> pileUpGaps(const LinkCalls& calls, const HugeVector<uint8_t>& sides,
                                const std::vector<uint8_t>& flagged);

// Cells whose share of disagreeing calls marks them as doublets or
// contaminated (1), others 0.
std::vector<uint8_t> flagCells(const std::vector<CellPathStats>& cells, const LinkSettings& settings);
