#include "hmm/viterbi_forward.h"

#include <cmath>

int64_t addViNode(const CellCounts& counts, std::vector<ViPath>& paths, MtxWriter& totalMtx,
                  MtxWriter& altMtx, double thetaREF, double thetaALT, double cmPmb,
                  int64_t& entryCounter, int64_t mindp, int64_t maxdp, int64_t snpIndex,
                  int64_t pos, const InitProb& init) {
    for (const auto& [cell, count] : counts) {
        const int64_t depth = count.cref + count.calt;
        if (!(mindp < depth && depth < maxdp)) continue;
        writeMtxEntry(totalMtx, snpIndex, cell + 1, depth);
        writeMtxEntry(altMtx, snpIndex, cell + 1, count.calt);
        ++entryCounter;
        const EmissionPair emission = getEmission(count.cref, count.calt, thetaREF, thetaALT);
        addViNodeIthSperm(paths, count.calt, count.cref, cell, emission, snpIndex, cmPmb, init, pos);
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

int64_t addViNodeIthSperm(std::vector<ViPath>& paths, int64_t cAlt, int64_t cRef, int64_t cell,
                          const EmissionPair& emission, int64_t snpIndex, double cmPmb,
                          const InitProb& init, int64_t pos) {
    ViPath& path = paths[static_cast<size_t>(cell)];
    ViNode node;
    node.pos = pos;
    node.cRef = cRef;
    node.cAlt = cAlt;
    if (path.viNodeseq.empty()) {
        node.pathScore[stateRef] = std::log(init[stateRef]) + emission[stateRef];
        node.pathScore[stateAlt] = std::log(init[stateAlt]) + emission[stateAlt];
        node.pathState[stateRef] = stateN;
        node.pathState[stateAlt] = stateN;
        node.state = stateN;
    } else {
        const ViNode& prev = path.viNodeseq.back();
        const double trans = getTrans(prev.pos, pos, cmPmb);
        const double logSwitch = std::log(trans);
        const double logStay = std::log(1.0 - trans);

        enterState(node, stateRef, prev.pathScore[stateRef] + logStay, prev.pathScore[stateAlt] + logSwitch,
                   emission[stateRef]);
        enterState(node, stateAlt, prev.pathScore[stateRef] + logSwitch, prev.pathScore[stateAlt] + logStay,
                   emission[stateAlt]);
        node.state = stateRef;
    }
    path.viNodeseq.push_back(node);
    path.snpIndexOfNode.push_back(snpIndex);
    return 0;
}
