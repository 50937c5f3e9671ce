#include "linkphase/refine_phase.h"

#define MATHLIB_STANDALONE
#include <Rmath.h>

#include <algorithm>
#include <cmath>


namespace {

// A cell's side at call k judged from its other calls only: the sides of the
// nearest phased calls before and after; none when they differ (a crossover
// lies next to this call) or when there are none.
void countVotes(const LinkCalls& m, const HugeVector<uint8_t>& sides, const std::vector<uint8_t>& flagged,
                LinkPhasing& out) {
    out.votes0.assign(static_cast<size_t>(m.nSnps), 0);
    out.votes1.assign(static_cast<size_t>(m.nSnps), 0);
    for (int64_t c = 0; c < m.nCells; ++c) {
        if (flagged[c]) continue;
        const uint64_t end = m.cellStart[c + 1];
        uint8_t before = kNoSide;
        uint64_t ahead = m.cellStart[c];
        for (uint64_t k = m.cellStart[c]; k < end; ++k) {
            while (ahead < end && (ahead <= k || sides[ahead] == kNoSide)) ++ahead;
            const uint8_t after = ahead < end ? sides[ahead] : kNoSide;
            const uint8_t side = before == kNoSide ? after : after == kNoSide || after == before ? before : kNoSide;
            if (side != kNoSide) {
                const uint32_t call = m.calls[k];
                if ((callAllele(call) ^ side) == 0) ++out.votes0[callSnp(call)];
                else ++out.votes1[callSnp(call)];
            }
            if (sides[k] != kNoSide) before = sides[k];
        }
    }
}

}  // namespace

int8_t decidePhase(uint32_t votes0, uint32_t votes1, double voteError) {
    const uint32_t larger = std::max(votes0, votes1), smaller = std::min(votes0, votes1);
    if (larger == smaller) return -1;
    // ln P(votes | true SNP of that phase) - ln P(votes | coin)
    const double llr = larger * std::log(2 * (1 - voteError)) + smaller * std::log(2 * voteError);
    if (!(llr > 0)) return -1;
    return votes0 > votes1 ? 0 : 1;
}

std::vector<int64_t> pileUpGaps(const LinkCalls& m, const HugeVector<uint8_t>& sides,
                                const std::vector<uint8_t>& flagged) {
    std::vector<int64_t> gaps;
    if (m.nSnps < 2) return gaps;
    // Per gap: cells whose consecutive phased calls lie on both sides of it,
    // and of those the cells that change side between them.
    std::vector<int32_t> spanning(static_cast<size_t>(m.nSnps) + 1, 0), changing(spanning.size(), 0);
    for (int64_t c = 0; c < m.nCells; ++c) {
        if (flagged[c]) continue;
        int64_t lastSnp = -1;
        uint8_t lastSide = kNoSide;
        for (uint64_t k = m.cellStart[c]; k < m.cellStart[c + 1]; ++k) {
            if (sides[k] == kNoSide) continue;
            const int64_t snp = callSnp(m.calls[k]);
            if (lastSnp >= 0) {
                ++spanning[lastSnp];
                --spanning[snp];
                if (sides[k] != lastSide) {
                    ++changing[lastSnp];
                    --changing[snp];
                }
            }
            lastSnp = snp;
            lastSide = sides[k];
        }
    }
    constexpr int32_t kMinChanging = 3;
    int32_t span = 0, change = 0;
    int64_t best = -1;
    int32_t bestChange = 0;
    for (int64_t g = 0; g + 1 < m.nSnps; ++g) {
        span += spanning[g];
        change += changing[g];
        const bool piled = change >= kMinChanging && 2 * change > span;
        if (piled && change > bestChange) {
            best = g;
            bestChange = change;
        }
        if (!piled && best >= 0) {
            gaps.push_back(best);
            best = -1;
            bestChange = 0;
        }
    }
    if (best >= 0) gaps.push_back(best);
    return gaps;
}

std::vector<uint8_t> flagCells(const std::vector<CellPathStats>& cells, const LinkSettings& settings) {
    std::vector<uint8_t> flagged(cells.size(), 0);
    std::vector<double> shares;
    for (const CellPathStats& c : cells)
        if (c.callsUsed >= settings.flagMinCalls)
            shares.push_back(static_cast<double>(c.disagreements) / static_cast<double>(c.callsUsed));
    if (shares.empty()) return flagged;
    const size_t middle = shares.size() / 2;
    std::nth_element(shares.begin(), shares.begin() + static_cast<int64_t>(middle), shares.end());
    // The typical cell's share, floored: a set without any disagreement
    // would otherwise flag a cell for its first sequencing error.
    const double typical = std::max(shares[middle], 0.001);
    const double limit = std::max(settings.flagShare, settings.flagFactor * typical);
    for (size_t c = 0; c < cells.size(); ++c) {
        const CellPathStats& st = cells[c];
        if (st.callsUsed < settings.flagMinCalls) continue;
        const double n = static_cast<double>(st.callsUsed), k = static_cast<double>(st.disagreements);
        if (!(k / n > limit)) continue;
        // And beyond what chance gives a cell with this many calls at the
        // typical share: ln P(at least k disagreements) below ln 1e-8.
        if (pbinom(k - 1, n, typical, 0, 1) < std::log(1e-8)) flagged[c] = 1;
    }
    return flagged;
}

LinkPhasing linkPhase(const LinkCalls& m, const LinkSettings& settings) {
    LinkPhasing out;
    out.haplotype = firstHaplotype(m);
    out.cellsCalled.assign(static_cast<size_t>(m.nSnps), 0);
    for (uint32_t call : m.calls) ++out.cellsCalled[callSnp(call)];
    const PathModel model = makePathModel(settings.cmPmb, settings.callError);
    HugeVector<uint8_t> sides;
    bool settled = false;
    while (out.rounds < settings.maxRounds) {
        ++out.rounds;
        decodeCellPaths(m, out.haplotype, model, sides, out.cells);
        out.flagged = flagCells(out.cells, settings);
        const std::vector<int64_t> gaps = pileUpGaps(m, sides, out.flagged);
        if (!gaps.empty()) {
            // Every SNP after a switch changes phase; the next round decodes anew.
            size_t next = 0;
            int8_t flip = 0;
            for (int64_t s = 0; s < m.nSnps; ++s) {
                if (out.haplotype[s] >= 0) out.haplotype[s] ^= flip;
                if (next < gaps.size() && gaps[next] == s) {
                    flip ^= 1;
                    ++next;
                }
            }
            out.switchesMended += static_cast<int64_t>(gaps.size());
            continue;
        }
        countVotes(m, sides, out.flagged, out);
        bool changed = false;
        for (int64_t s = 0; s < m.nSnps; ++s) {
            const int8_t phase = decidePhase(out.votes0[s], out.votes1[s], settings.voteError);
            changed = changed || phase != out.haplotype[s];
            out.haplotype[s] = phase;
        }
        if (!changed) {
            settled = true;
            break;
        }
    }
    if (!settled) {
        // Out of rounds: the haplotype written is the one the last votes
        // give, and the cells' figures are against it.
        decodeCellPaths(m, out.haplotype, model, sides, out.cells);
        out.flagged = flagCells(out.cells, settings);
        countVotes(m, sides, out.flagged, out);
        for (int64_t s = 0; s < m.nSnps; ++s)
            out.haplotype[s] = decidePhase(out.votes0[s], out.votes1[s], settings.voteError);
        decodeCellPaths(m, out.haplotype, model, sides, out.cells);
        out.flagged = flagCells(out.cells, settings);
    }
    return out;
}
