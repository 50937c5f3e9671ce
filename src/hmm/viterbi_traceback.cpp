/*
 * Turns scored paths into decoded states and crossover segments. pathTrackBack picks the better
 * state of a cell's last node and opens a segment there; pathTrackBackIthSperm follows the stored
 * predecessors back to the first node, writing a segment line whenever the state changes and one
 * more at the end. The running segment's end and log-likelihoods pass between the two by
 * reference.
 */
#include "hmm/viterbi_traceback.h"

#include <cmath>

#include "core/text.h"
#include "hmm/emission.h"

int stateCode(ViState s) { return s == stateRef ? 1 : 2; }
static ViState otherState(ViState s) { return s == stateRef ? stateAlt : stateRef; }

void appendSegmentLine(std::string& out, int64_t cell, int64_t start, int64_t end, double ratio, int64_t nSnps,
                       ViState state) {
    // snprintf returns the length the whole line needs, even when it had to cut it, and append
    // copies that many bytes, so a longer format needs a larger buffer.
    char line[160];
    const int length = std::snprintf(line, sizeof line, "ithSperm%lld %lld %lld %s %lld %d\n",
                                     static_cast<long long>(cell), static_cast<long long>(start),
                                     static_cast<long long>(end), doubleToText(ratio).c_str(),
                                     static_cast<long long>(nSnps), stateCode(state));
    out.append(line, static_cast<size_t>(length));
}

static void writeSegment(FILE* segFile, int64_t cell, int64_t start, int64_t end, double ratio,
                         int64_t nSnps, ViState state) {
    std::string line;
    appendSegmentLine(line, cell, start, end, ratio, nSnps, state);
    std::fputs(line.c_str(), segFile);
}

int64_t pathTrackBack(std::vector<ViPath>& paths, MtxWriter& viMtx, FILE* segFile, const HmmSettings& hmm) {
    for (size_t i = 0; i < paths.size(); ++i) {
        ViPath& path = paths[i];
        const size_t n = path.viNodeseq.size();
        if (n == 0) continue;
        ViNode& last = path.viNodeseq[n - 1];
        // A tie or NaN gives stateAlt, the same rule the forward pass uses for predecessors.
        last.state = last.pathScore[stateRef] > last.pathScore[stateAlt] ? stateRef : stateAlt;
        const EmissionPair e = getEmission(last.cRef, last.cAlt, hmm.thetaREF, hmm.thetaALT);
        const int64_t cell = static_cast<int64_t>(i);
        writeMtxEntry(viMtx, path.snpIndexOfNode[n - 1], cell + 1, stateCode(last.state));
        int64_t segEnd = last.pos;
        // pathLL sums the segment's emissions under the decoded state and flipLL those under the
        // other state; their difference becomes the ratio of the segment line.
        double pathLL = e[last.state];
        double flipLL = e[otherState(last.state)];
        pathTrackBackIthSperm(path, cell, viMtx, segFile, segEnd, pathLL, flipLL, hmm);
    }
    return 0;
}

int64_t pathTrackBackIthSperm(ViPath& path, int64_t cell, MtxWriter& viMtx, FILE* segFile, int64_t& segEnd,
                              double& pathLL, double& flipLL, const HmmSettings& hmm) {
    std::vector<ViNode>& nodes = path.viNodeseq;
    int64_t nSnps = 1;
    for (int64_t j = static_cast<int64_t>(nodes.size()) - 2; j >= 0; --j) {
        const ViNode& next = nodes[j + 1];
        ViNode& node = nodes[j];
        node.state = next.pathState[next.state];
        const ViState s = node.state;
        const ViState o = otherState(s);
        const EmissionPair e = getEmission(node.cRef, node.cAlt, hmm.thetaREF, hmm.thetaALT);
        const double trans = getTrans(node.pos, next.pos, hmm.cmPmb);
        writeMtxEntry(viMtx, path.snpIndexOfNode[j], cell + 1, stateCode(s));
        if (s == next.state) {
            pathLL = pathLL + e[s];
            flipLL = flipLL + e[o];
            ++nSnps;
        } else {
            // A crossover between node and next: both segments carry the border term.
            const double logSwitch = std::log(trans);
            // Flipping this segment alone would remove the crossover, so flipLL takes the stay
            // term where pathLL takes the switch term.
            const double logStay = std::log(1.0 - trans);
            pathLL = pathLL + logSwitch;
            flipLL = flipLL + logStay;
            writeSegment(segFile, cell, next.pos, segEnd, pathLL - flipLL, nSnps, next.state);
            pathLL = e[s] + logSwitch;
            flipLL = e[o] + logStay;
            segEnd = node.pos;
            nSnps = 1;
        }
    }
    // The segment still open reaches back to the first node. Nodes at 100, 200 and 300 decoded as
    // 1, 1, 2 give a line for 300 to 300 with 1 SNP, then this one for 100 to 200 with 2.
    writeSegment(segFile, cell, nodes[0].pos, segEnd, pathLL - flipLL, nSnps, nodes[0].state);
    return 0;
}

void finishCrossoverFiles(CrossoverFiles& f, std::vector<ViPath>& paths, int64_t rows, int64_t columns,
                          int64_t entries, const HmmSettings& hmm) {
    // Decoding must come first, as it still writes to the state matrix and the segment file. It
    // gives one state entry per node, so entries holds for that matrix too.
    pathTrackBack(paths, f.vi, f.seg, hmm);
    closeCrossoverFiles(f, rows, columns, entries);
}
