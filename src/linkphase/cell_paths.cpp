/*
 * Finds the most likely sequence of sides for each cell and counts its crossovers and discordant
 * calls. makePathModel tabulates the logarithms once; decodeCellPaths then scores both sides
 * forward over a cell's calls at phased SNPs, noting where each best score came from, and walks
 * those notes backward to fill sides and stats. Cells are decoded independently, and positions
 * must not decrease within a cell.
 */
#include "linkphase/cell_paths.h"

#include <cmath>
#include <limits>

namespace {

// Class of a distance >= 1: 16 per power of two (the four bits after the
// leading one), exact below 16.
int distanceClass(int64_t d) {
    // d = 100 has power 6, and 100 >> 2 = 25 leaves fraction 9, so class 105, shared by 100 to
    // 103. d must be at least 1, as the bit count is undefined for 0.
    const int power = 63 - __builtin_clzll(static_cast<unsigned long long>(d));
    const int64_t fraction = power >= 4 ? (d >> (power - 4)) & 15 : (d << (4 - power)) & 15;
    return power * 16 + static_cast<int>(fraction);
}

double switchProbabilityLog(double distance, double cmPmb) {
    // expm1 keeps the digits that 1 - exp(-x) would lose for tiny x: 100 bp at 1 cM/Mb gives x =
    // 1e-6.
    return std::log(-std::expm1(-(distance * 1e-8 * cmPmb)));
}

}  // namespace

PathModel makePathModel(double cmPmb, double callError) {
    PathModel model;
    model.cmPmb = cmPmb;
    model.logHit = std::log1p(-callError);
    model.logMiss = std::log(callError);
    for (int power = 0; power < 64; ++power)
        for (int fraction = 0; fraction < 16; ++fraction) {
            // the class's smallest distance
            const double distance = std::ldexp(16.0 + fraction, power - 4);
            model.logSwitchByClass[power * 16 + fraction] = switchProbabilityLog(distance, cmPmb);
        }
    return model;
}

double logSwitch(const PathModel& model, int64_t distance) {
    // Two calls at one position can therefore never be on different sides.
    if (distance <= 0) return -std::numeric_limits<double>::infinity();
    return model.logSwitchByClass[distanceClass(distance)];
}

void decodeCellPaths(const LinkCalls& m, const Haplotype& haplotype, const PathModel& model,
                     HugeVector<uint8_t>& sides, std::vector<CellPathStats>& stats) {
    sides.assign(m.calls.size(), kNoSide);
    stats.assign(static_cast<size_t>(m.nCells), CellPathStats{});
    // Per phased call of a cell, the best predecessor side of each side: bit 0
    // for side 0, bit 1 for side 1.
    std::vector<uint8_t> back;
    std::vector<uint64_t> used;  // call indices of the phased calls
    const double mapScale = 1e-8 * model.cmPmb;
    for (int64_t c = 0; c < m.nCells; ++c) {
        back.clear();
        used.clear();
        double score[2] = {0, 0};
        int64_t lastPos = 0;
        for (uint64_t k = m.cellStart[c]; k < m.cellStart[c + 1]; ++k) {
            const uint32_t call = m.calls[k];
            const int8_t phase = haplotype[callSnp(call)];
            if (phase < 0) continue;
            // 0: the call shows the haplotype's allele
            const uint32_t shown = callAllele(call) ^ static_cast<uint32_t>(phase);
            const double emit0 = shown == 0 ? model.logHit : model.logMiss;
            const double emit1 = shown == 1 ? model.logHit : model.logMiss;
            const int64_t pos = m.positions[callSnp(call)];
            if (used.empty()) {
                score[0] = emit0;
                score[1] = emit1;
                back.push_back(0);
            } else {
                const int64_t d = pos - lastPos;
                // ln of exp(-d * mapScale), from the exact distance; only the switch term goes
                // through the classes.
                const double stay = -(static_cast<double>(d) * mapScale);
                const double change = logSwitch(model, d);
                const double stay0 = score[0] + stay, from1 = score[1] + change;
                const double stay1 = score[1] + stay, from0 = score[0] + change;
                uint8_t bits = 0;
                double next0 = stay0, next1 = stay1;
                // A tie keeps the side, so equal scores add no crossover. With callError 0.01 and
                // calls 1 Mb apart at 1 cM/Mb, a lone discordant call costs about 4.6, switching
                // there and back about 9.2, so the path stays.
                if (from1 > stay0) {
                    next0 = from1;
                    bits |= 1;
                }
                if (from0 > stay1) {
                    next1 = from0;
                    bits |= 2;
                }
                score[0] = next0 + emit0;
                score[1] = next1 + emit1;
                back.push_back(bits);
            }
            used.push_back(k);
            lastPos = pos;
        }
        if (used.empty()) continue;
        CellPathStats& st = stats[c];
        st.callsUsed = static_cast<int64_t>(used.size());
        uint8_t side = score[1] > score[0] ? 1 : 0;
        for (size_t i = used.size(); i-- > 0;) {
            const uint64_t k = used[i];
            sides[k] = side;
            const uint32_t call = m.calls[k];
            if ((callAllele(call) ^ static_cast<uint32_t>(haplotype[callSnp(call)])) != side) ++st.disagreements;
            // A set bit means the best path into this side came from the other one: bits 2 with
            // side 1 gives previous 0, a crossover.
            const uint8_t previous = (back[i] >> side) & 1u ? static_cast<uint8_t>(1 - side) : side;
            if (i > 0 && previous != side) ++st.crossovers;
            side = previous;
        }
    }
}
