/*
 * Decodes a chromosome cell by cell from finished counts, with the same scoring and traceback
 * rules as the node-by-node version, but with lines collected as text. decodeXoCells gathers a
 * cell's nodes from all slices, formats its count entries, then runs forwardPass and traceBack on
 * them. forwardPass leaves one back pointer byte per node and returns the two final scores, from
 * which traceBack starts. Emissions come from a table filled beforehand by makeEmissionTable and
 * only read here.
 */
#include "hmm/xo_model.h"

#include <cmath>

#include "hmm/viterbi_traceback.h"
#include "io/matrix_files.h"

EmissionTable makeEmissionTable(int64_t limit, double thetaREF, double thetaALT) {
    EmissionTable table;
    // A limit of 0 or less gives an empty table, and emissionOf then computes each value directly.
    table.limit = limit < 0 ? 0 : limit;
    table.thetaREF = thetaREF;
    table.thetaALT = thetaALT;
    table.pairs.resize(static_cast<size_t>(table.limit * table.limit));
    // Laid out by cRef, then cAlt, as emissionOf looks it up: with limit 64, counts 3 and 5 are at
    // 3 * 64 + 5 = 197. The order of the loops' indices must match there.
    for (int64_t r = 0; r < table.limit; ++r)
        for (int64_t a = 0; a < table.limit; ++a)
            table.pairs[static_cast<size_t>(r * table.limit + a)] = getEmission(r, a, thetaREF, thetaALT);
    return table;
}

namespace {

// One node of a cell's path while it is decoded.
struct CellNode {
    int64_t row = 0;  // 1-based matrix row
    int64_t pos = 0;
    uint32_t cRef = 0, cAlt = 0;
    // the predecessor's state on the best path into stateRef (bit 0) and
    // into stateAlt (bit 1): set for stateAlt
    uint8_t back = 0;
};

ViState otherState(ViState s) { return s == stateRef ? stateAlt : stateRef; }

// The forward pass over the cell's nodes, as addViNodeIthSperm scores them
// one at a time: the back pointers go into the nodes, the last node's two
// scores are returned.
void forwardPass(std::vector<CellNode>& nodes, const EmissionTable& emissions, double cmPmb,
                 const InitProb& init, double& scoreRef, double& scoreAlt) {
    // Needs at least one node; decodeXoCells skips cells without any. The first node's back stays
    // 0 and is not read, as it has no predecessor.
    const EmissionPair first = emissionOf(emissions, nodes[0].cRef, nodes[0].cAlt);
    scoreRef = std::log(init[stateRef]) + first[stateRef];
    scoreAlt = std::log(init[stateAlt]) + first[stateAlt];
    for (size_t k = 1; k < nodes.size(); ++k) {
        CellNode& node = nodes[k];
        const EmissionPair e = emissionOf(emissions, node.cRef, node.cAlt);
        const double trans = getTrans(nodes[k - 1].pos, node.pos, cmPmb);
        const double logSwitch = std::log(trans);
        const double logStay = std::log(1.0 - trans);
        // Only a strictly better stateRef predecessor wins; ties and NaN go to stateAlt.
        const double refFromRef = scoreRef + logStay, refFromAlt = scoreAlt + logSwitch;
        // All four candidates are taken from the previous node's scores before either score is
        // replaced below.
        const double altFromRef = scoreRef + logSwitch, altFromAlt = scoreAlt + logStay;
        uint8_t back = 0;
        double nextRef, nextAlt;
        if (refFromRef > refFromAlt) {
            nextRef = refFromRef + e[stateRef];
        } else {
            nextRef = refFromAlt + e[stateRef];
            back |= 1;
        }
        if (altFromRef > altFromAlt) {
            nextAlt = altFromRef + e[stateAlt];
        } else {
            nextAlt = altFromAlt + e[stateAlt];
            back |= 2;
        }
        // For example, 2 means both states were best reached from themselves, and 3 that both were
        // reached from stateAlt.
        node.back = back;
        scoreRef = nextRef;
        scoreAlt = nextAlt;
    }
}

ViState predecessor(const CellNode& node, ViState state) {
    // The shift relies on stateRef being 0 and stateAlt 1. With back 2, stateRef gives bit 0,
    // which is clear, so stateRef; stateAlt gives bit 1, which is set, so stateAlt.
    return (node.back >> state) & 1 ? stateAlt : stateRef;
}

// The traceback of pathTrackBack and pathTrackBackIthSperm for one cell.
void traceBack(const std::vector<CellNode>& nodes, int64_t cell, double scoreRef, double scoreAlt,
               const EmissionTable& emissions, double cmPmb, XoCellLines& out) {
    const size_t n = nodes.size();
    // The comparison must stay the same as in pathTrackBack, with ties and NaN going to stateAlt,
    // or the two decoders would give different states.
    ViState state = scoreRef > scoreAlt ? stateRef : stateAlt;
    const CellNode& last = nodes[n - 1];
    const EmissionPair e = emissionOf(emissions, last.cRef, last.cAlt);
    appendEntryText(out.vi, last.row, cell + 1, stateCode(state));
    int64_t segEnd = last.pos;
    double pathLL = e[state];
    double flipLL = e[otherState(state)];
    int64_t nSnps = 1;
    for (int64_t j = static_cast<int64_t>(n) - 2; j >= 0; --j) {
        const CellNode& next = nodes[static_cast<size_t>(j) + 1];
        const CellNode& node = nodes[static_cast<size_t>(j)];
        const ViState nextState = state;
        // The back pointer is stored in the later node, so next is asked for the state of node.
        const ViState s = predecessor(next, nextState);
        const ViState o = otherState(s);
        const EmissionPair ej = emissionOf(emissions, node.cRef, node.cAlt);
        appendEntryText(out.vi, node.row, cell + 1, stateCode(s));
        if (s == nextState) {
            pathLL = pathLL + ej[s];
            flipLL = flipLL + ej[o];
            ++nSnps;
        } else {
            // Only a change of state needs the transition: its terms enter the segments on both
            // sides of the border, and steps within a segment add emissions alone.
            const double trans = getTrans(node.pos, next.pos, cmPmb);
            const double logSwitch = std::log(trans);
            const double logStay = std::log(1.0 - trans);
            pathLL = pathLL + logSwitch;
            flipLL = flipLL + logStay;
            appendSegmentLine(out.seg, cell, next.pos, segEnd, pathLL - flipLL, nSnps, nextState);
            pathLL = ej[s] + logSwitch;
            flipLL = ej[o] + logStay;
            segEnd = node.pos;
            nSnps = 1;
        }
        state = s;
    }
    // Closes the segment that reaches the first node; for a cell without crossovers it is the only
    // line and covers all its nodes.
    appendSegmentLine(out.seg, cell, nodes[0].pos, segEnd, pathLL - flipLL, nSnps, state);
}

}  // namespace

// Appends the lines of the cells in ascending order and only reads the counts and the table, so
// ranges can run side by side if each has its own out. Joining their texts in cell order gives the
// same lines as one call over all cells. endCell is exclusive, but cellStart is read at endCell
// too, so it needs one element more than there are cells.
void decodeXoCells(const XoChromosomeCounts& counts, int64_t firstCell, int64_t endCell,
                   const EmissionTable& emissions, double cmPmb, const InitProb& init, XoCellLines& out) {
    // An entry line takes about 16 bytes: the matrices' text is reserved
    // once rather than grown by doubling.
    size_t rangeNodes = 0;
    // cellStart holds running offsets into a slice's nodes, so the difference of two gives the
    // nodes of the whole range. A slice with an empty cellStart adds none.
    for (const XoSliceCounts* slice : counts.slices)
        if (!slice->cellStart.empty())
            rangeNodes += slice->cellStart[static_cast<size_t>(endCell)] - slice->cellStart[static_cast<size_t>(firstCell)];
    for (std::string* text : {&out.total, &out.alt, &out.vi}) text->reserve(text->size() + 16 * rangeNodes);
    std::vector<CellNode> nodes;
    for (int64_t cell = firstCell; cell < endCell; ++cell) {
        nodes.clear();
        // Slices are taken in chromosome order because forwardPass treats consecutive nodes as
        // neighbours along the chromosome.
        for (size_t k = 0; k < counts.slices.size(); ++k) {
            const XoSliceCounts& slice = *counts.slices[k];
            if (slice.cellStart.empty()) continue;
            const uint32_t from = slice.cellStart[static_cast<size_t>(cell)];
            const uint32_t to = slice.cellStart[static_cast<size_t>(cell) + 1];
            for (uint32_t i = from; i < to; ++i) {
                const XoNode& counted = slice.nodes[i];
                CellNode& node = nodes.emplace_back();
                // counted.row is 0-based within its slice: with firstRow 101, row 4 becomes matrix
                // row 105, whose position is rowPos[104].
                node.row = counts.firstRow[k] + counted.row;
                node.pos = counts.rowPos[static_cast<size_t>(node.row - 1)];
                node.cRef = counted.cRef;
                node.cAlt = counted.cAlt;
            }
        }
        // A cell without nodes gives no lines in any of the four texts.
        if (nodes.empty()) continue;
        for (const CellNode& node : nodes) {
            // The sum is taken in 64 bits, as two 32-bit counts could wrap around.
            appendEntryText(out.total, node.row, cell + 1, int64_t{node.cRef} + node.cAlt);
            appendEntryText(out.alt, node.row, cell + 1, node.cAlt);
        }
        double scoreRef = 0, scoreAlt = 0;
        forwardPass(nodes, emissions, cmPmb, init, scoreRef, scoreAlt);
        traceBack(nodes, cell, scoreRef, scoreAlt, emissions, cmPmb, out);
    }
}
