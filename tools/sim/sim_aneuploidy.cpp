/*
 * Plants lost and gained chromosomes in simulated gametes, maps read numbers to the copies they
 * come from and writes the truth files. plantAneuploidy fills the copy counts, kinds, extra
 * chromatids and list of gained cells in the model, and the read functions rely on these, so it
 * has to run before any read is numbered. The truth file is opened, filled one chromosome model at
 * a time and then closed.
 */
#include "sim_aneuploidy.h"

#include <algorithm>
#include <filesystem>

#include "core/errors.h"

const char* aneuploidKindName(uint8_t kind) {
    switch (kind) {
        case kindLoss: return "loss";
        case kindGainMI: return "gain_MI";
        case kindGainMII: return "gain_MII";
        default: return "none";
    }
}

// The lower limit of 1 matters for a chromosome of one base, where length / 2 would give 0, no
// valid 1-based position.
int64_t simCentromere(int64_t length) { return std::max<int64_t>(1, length / 2); }

namespace {

// Needs sorted crossovers. With startHap 0 and crossovers 100 and 300, position 99 gives 0, 100
// gives 1 and 300 gives 0 again.
int haplotypeAt(const CellMosaic& cell, int64_t pos) {
    const auto passed = std::upper_bound(cell.crossovers.begin(), cell.crossovers.end(), pos) - cell.crossovers.begin();
    return cell.startHap ^ static_cast<int>(passed & 1);
}

}  // namespace

void plantAneuploidy(const SimSettings& settings, ChromModel& m) {
    // The vectors stay empty here, which readKept takes to mean that no read is dropped.
    if (settings.aneuploidyRate <= 0) return;
    const size_t cells = m.cells.size();
    // The rate is the mean number per cell over all chromosomes: 0.2 over 20 chromosomes gives
    // 0.01 each.
    const double perChromosome = settings.aneuploidyRate / static_cast<double>(settings.chroms.size());
    const int64_t centromere = simCentromere(m.chrom.length);
    m.copies.assign(cells, 1);
    m.aneuploidKind.assign(cells, euploid);
    m.extraChromatids.assign(cells, CellMosaic{});
    for (size_t c = 0; c < cells; ++c) {
        Rng rng = streamRng(settings.seed, purposeAneuploidy, static_cast<uint64_t>(m.chromIndex), c);
        const bool aneuploid = chance(rng, perChromosome);
        const double kind = unitDouble(rng);
        if (!aneuploid || (!m.doublet.empty() && m.doublet[c])) continue;
        if (kind < 0.5) {
            m.copies[c] = 0;
            m.aneuploidKind[c] = kindLoss;
            continue;
        }
        m.copies[c] = 2;
        m.aneuploidKind[c] = kind < 0.75 ? kindGainMI : kindGainMII;
        CellMosaic second = drawMosaic(settings, m.chrom.length,
                                       streamRng(settings.seed, purposeExtraChromatid,
                                                 static_cast<uint64_t>(m.chromIndex), c));
        // Meiosis I keeps both homologues' centromeres, meiosis II two sisters of one.
        const bool sameAtCentromere = haplotypeAt(second, centromere) == haplotypeAt(m.cells[c], centromere);
        // Flipping startHap swaps the haplotype at every position, so the centromere comes out as
        // the kind demands while the crossovers stay.
        if (sameAtCentromere != (m.aneuploidKind[c] == kindGainMII)) second.startHap ^= 1;
        m.extraChromatids[c] = std::move(second);
        // The place in this list fixes the block of read numbers of the second copy.
        m.gainedCells.push_back(static_cast<int64_t>(c));
    }
}

// Lost chromosomes keep their numbers too; readKept drops those reads.
uint64_t readIdCount(const ChromModel& m, const SimSettings& settings) {
    const uint64_t perCell = static_cast<uint64_t>(m.readsPerCell);
    return (static_cast<uint64_t>(settings.cells) + m.gainedCells.size()) * perCell;
}

size_t cellOfRead(const ChromModel& m, uint64_t id) {
    // With 100 cells of 50 reads, read 5060 lies in block 101 and belongs to gainedCells[1].
    const size_t block = static_cast<size_t>(id / static_cast<uint64_t>(m.readsPerCell));
    if (block < m.cells.size()) return block;
    return static_cast<size_t>(m.gainedCells[block - m.cells.size()]);
}

bool readKept(const ChromModel& m, uint64_t id) { return m.copies.empty() || m.copies[cellOfRead(m, id)] > 0; }

const CellMosaic& gameteOfRead(const ChromModel& m, uint64_t id) {
    const size_t block = static_cast<size_t>(id / static_cast<uint64_t>(m.readsPerCell));
    if (block < m.cells.size()) return m.cells[block];
    return m.extraChromatids[static_cast<size_t>(m.gainedCells[block - m.cells.size()])];
}

void openAneuploidyOutputs(SimOutputs& out, const SimSettings& settings) {
    const std::filesystem::path dir(settings.outDir);
    out.aneuploidyPath = (dir / "truth_aneuploidy.tsv").string();
    out.centromerePath = (dir / "centromeres.bed").string();
    out.aneuploidyTruth = createSimText(out.aneuploidyPath);
    std::fputs("barcode\tchrom\tkind\n", out.aneuploidyTruth);
    // An interval of 2% of the chromosome around its centromere, as BED
    // (0-based, end excluded): its midpoint is the centromere's base.
    FILE* bed = createSimText(out.centromerePath);
    for (const SimChrom& c : settings.chroms) {
        // For 1000 bases this gives 489 to 510, bases 490 to 510, with base 500 in the middle.
        const int64_t centromere = simCentromere(c.length), half = c.length / 100;
        std::fprintf(bed, "%s\t%lld\t%lld\n", c.name.c_str(), static_cast<long long>(std::max<int64_t>(0, centromere - 1 - half)),
                     static_cast<long long>(std::min(c.length, centromere + half)));
    }
    closeSimText(bed, out.centromerePath);
}

void writeAneuploidyTruth(SimOutputs& out, const ChromModel& m, const std::vector<std::string>& cellBarcodes) {
    for (size_t c = 0; c < m.aneuploidKind.size(); ++c)
        if (m.aneuploidKind[c] != euploid)
            std::fprintf(out.aneuploidyTruth, "%s\t%s\t%s\n", cellBarcodes[c].c_str(), m.chrom.name.c_str(),
                         aneuploidKindName(m.aneuploidKind[c]));
}

void closeAneuploidyOutputs(SimOutputs& out) {
    closeSimText(out.aneuploidyTruth, out.aneuploidyPath);
}
