/*
 * Extends each cell's Viterbi path by one node per SNP. addViNode filters one SNP's cells by
 * depth, writes their matrix entries and passes them with their emissions to addViNodeIthSperm,
 * which scores the new node from the last one on the same path. SNPs must therefore arrive in
 * order along one chromosome, and each chromosome needs fresh paths.
 */
#include "hmm/viterbi_forward.h"

#include <cmath>

int64_t addViNode(const CellCounts& counts, const SnpAt& snp, std::vector<ViPath>& paths, MtxWriter& totalMtx,
                  MtxWriter& altMtx, int64_t& entryCounter, const HmmSettings& hmm, const CellDepthWindow& window) {
    for (const auto& [cell, count] : counts) {
        const int64_t depth = count.cref + count.calt;
        // Both bounds are exclusive: with mindp 1 and maxdp 5, depths 2, 3 and 4 pass. A dropped
        // cell gets neither entries nor a node, so the entry count equals the number of nodes.
        if (!(window.mindp < depth && depth < window.maxdp)) continue;
        writeMtxEntry(totalMtx, snp.snpIndex, cell + 1, depth);
        writeMtxEntry(altMtx, snp.snpIndex, cell + 1, count.calt);
        ++entryCounter;
        const EmissionPair emission = getEmission(count.cref, count.calt, hmm.thetaREF, hmm.thetaALT);
        addViNodeIthSperm(paths, cell, count.calt, count.cref, emission, snp, hmm);
    }
    return 0;
}

namespace {

// The node's score and predecessor in one state, from the candidate scores of
// coming from stateRef and from stateAlt: only a strictly better stateRef
// predecessor wins; ties and NaN go to stateAlt.
inline void enterState(ViNode& node, ViState state, double fromRef, double fromAlt, double emission) {
    if (fromRef > fromAlt) {
        node.pathScore[state] = fromRef + emission;
        node.pathState[state] = stateRef;
    } else {
        node.pathScore[state] = fromAlt + emission;
        node.pathState[state] = stateAlt;
    }
}

}  // namespace

int64_t addViNodeIthSperm(std::vector<ViPath>& paths, int64_t cell, int64_t cAlt, int64_t cRef,
                          const EmissionPair& emission, const SnpAt& snp, const HmmSettings& hmm) {
    const int64_t pos = snp.pos;
    const int64_t snpIndex = snp.snpIndex;
    const InitProb& init = hmm.init;
    const double cmPmb = hmm.cmPmb;
    ViPath& path = paths[static_cast<size_t>(cell)];
    ViNode node;
    node.pos = pos;
    node.cRef = cRef;
    node.cAlt = cAlt;
    // Nothing precedes the first node, so its predecessors are stateN; the traceback stops at this
    // node without reading them.
    if (path.viNodeseq.empty()) {
        node.pathScore[stateRef] = std::log(init[stateRef]) + emission[stateRef];
        node.pathScore[stateAlt] = std::log(init[stateAlt]) + emission[stateAlt];
        node.pathState[stateRef] = stateN;
        node.pathState[stateAlt] = stateN;
        node.state = stateN;
    } else {
        // prev refers into the vector, so it must not be used after push_back, which may move the
        // nodes.
        const ViNode& prev = path.viNodeseq.back();
        const double trans = getTrans(prev.pos, pos, cmPmb);
        const double logSwitch = std::log(trans);
        const double logStay = std::log(1.0 - trans);

        enterState(node, stateRef, prev.pathScore[stateRef] + logStay, prev.pathScore[stateAlt] + logSwitch,
                   emission[stateRef]);
        enterState(node, stateAlt, prev.pathScore[stateRef] + logSwitch, prev.pathScore[stateAlt] + logStay,
                   emission[stateAlt]);
        // Only a placeholder: the traceback sets the decoded state once the whole path is scored.
        node.state = stateRef;
    }
    path.viNodeseq.push_back(node);
    path.snpIndexOfNode.push_back(snpIndex);
    return 0;
}
