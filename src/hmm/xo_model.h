// The crossover model of one chromosome once its counts are in: every cell's
// Viterbi forward pass and traceback, run for ranges of cells side by side,
// each range formatting its own lines of the four cell-ordered outputs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "count/xo_counts.h"
#include "hmm/emission.h"
#include "hmm/viterbi_forward.h"

// Emissions of the small counts, worked out once: the same doubles
// getEmission gives.
struct EmissionTable {
    int64_t limit = 0;  // counts below it in both alleles are in the table
    double thetaREF = 0, thetaALT = 0;
    std::vector<EmissionPair> pairs;
};
EmissionTable makeEmissionTable(int64_t limit, double thetaREF, double thetaALT);
inline EmissionPair emissionOf(const EmissionTable& table, int64_t cRef, int64_t cAlt) {
    if (cRef < table.limit && cAlt < table.limit)
        return table.pairs[static_cast<size_t>(cRef * table.limit + cAlt)];
    return getEmission(cRef, cAlt, table.thetaREF, table.thetaALT);
}

// A chromosome's counts: its slices in order, and the 1-based matrix row of
// each slice's first row and the position of every row.
struct XoChromosomeCounts {
    std::vector<const XoSliceCounts*> slices;
    std::vector<int64_t> firstRow;
    std::vector<int64_t> rowPos;  // by 0-based row over the chromosome
};

// The lines cells [firstCell, endCell) give: their entries of the total and
// ALT count matrices (in column order), of the state matrix (each cell's
// from its last node back) and their segment lines.
struct XoCellLines {
    std::string total, alt, vi, seg;
};
void decodeXoCells(const XoChromosomeCounts& counts, int64_t firstCell, int64_t endCell,
                   const EmissionTable& emissions, double cmPmb, const InitProb& init, XoCellLines& out);
