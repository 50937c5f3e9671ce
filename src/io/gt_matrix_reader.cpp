/*
 * Packs a chromosome's genotype entries into offset arrays over parallel index and call arrays.
 * The reader fills the by-cell arrays directly while entries arrive sorted; at the first one that
 * is not, it turns them back into a list and lets buildGtMatrix sort the whole. That build also
 * derives the by-SNP half, which the reader drops again. A matrix from the reader may have fewer
 * cell slots than nCells, so giveEveryCellASlot has to run before a walk over all cells.
 */
#include "io/gt_matrix_reader.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "core/errors.h"
#include "io/text_files.h"

namespace {

// By SNP: walking the cells in order leaves every SNP's cells ascending.
void addSnpOrientation(GtMatrix& m) {
    const int64_t nSnps = m.nSnps, nCells = m.nCells;
    // Each count is stored one place above its SNP, so the running sum turns counts into starts:
    // 2, 0 and 1 calls give 0, 2, 0, 1 and then 0, 2, 2, 3.
    m.snpStart.assign(static_cast<size_t>(nSnps) + 1, 0);
    for (uint32_t s : m.cellSnp) ++m.snpStart[s + 1];
    for (int64_t s = 0; s < nSnps; ++s) m.snpStart[s + 1] += m.snpStart[s];
    m.snpCell.resize(m.cellSnp.size());
    m.snpCall.resize(m.cellSnp.size());
    // A separate copy of the starts serves as write positions, which move forward as calls are
    // placed; snpStart itself must stay unchanged.
    std::vector<uint64_t> next(m.snpStart.begin(), m.snpStart.end() - 1);
    for (int64_t c = 0; c < nCells; ++c)
        for (uint64_t k = m.cellStart[c]; k < m.cellStart[c + 1]; ++k) {
            const uint64_t at = next[m.cellSnp[k]]++;
            m.snpCell[at] = static_cast<uint32_t>(c);
            m.snpCall[at] = m.cellCall[k];
        }
}

}  // namespace

GtMatrix buildGtMatrix(int64_t nSnps, int64_t nCells, std::vector<GtCall> calls) {
    GtMatrix m;
    m.nSnps = nSnps;
    m.nCells = nCells;

    // By cell: a stable counting sort keeps the input order within a cell.
    m.cellStart.assign(static_cast<size_t>(nCells) + 1, 0);
    // Cell and SNP indices are not checked here: the caller must keep them below nCells and nSnps,
    // or these writes leave the arrays.
    for (const GtCall& c : calls) ++m.cellStart[c.cell + 1];
    for (int64_t c = 0; c < nCells; ++c) m.cellStart[c + 1] += m.cellStart[c];
    // Files rewritten sorted are in cell order already: no second copy then.
    const bool inCellOrder = std::is_sorted(
        calls.begin(), calls.end(), [](const GtCall& a, const GtCall& b) { return a.cell < b.cell; });
    std::vector<GtCall> byCell;
    if (inCellOrder) {
        byCell = std::move(calls);
    } else {
        byCell.resize(calls.size());
        std::vector<uint64_t> next(m.cellStart.begin(), m.cellStart.end() - 1);
        for (const GtCall& c : calls) byCell[next[c.cell]++] = c;
    }
    // The list is released before the result arrays are reserved, to keep the peak memory down.
    calls.clear();
    calls.shrink_to_fit();

    // Within a cell: ascending SNP, the last of equal SNPs kept.
    m.cellSnp.reserve(byCell.size());
    m.cellCall.reserve(byCell.size());
    // Dropping repeats shifts the offsets, but the loop still needs the old cellStart to find each
    // cell in byCell, so the new ones collect here.
    std::vector<uint64_t> kept(static_cast<size_t>(nCells) + 1, 0);
    for (int64_t c = 0; c < nCells; ++c) {
        auto first = byCell.begin() + static_cast<int64_t>(m.cellStart[c]);
        auto last = byCell.begin() + static_cast<int64_t>(m.cellStart[c + 1]);
        auto bySnp = [](const GtCall& a, const GtCall& b) { return a.snp < b.snp; };
        // The sort has to be stable: equal SNPs must stay in list order for the last of them to be
        // the latest call.
        if (!std::is_sorted(first, last, bySnp)) std::stable_sort(first, last, bySnp);
        for (auto it = first; it != last; ++it) {
            // Calls 1 and then 2 for the same SNP leave only the 2, since an entry followed by its
            // equal is skipped.
            if (it + 1 != last && (it + 1)->snp == it->snp) continue;
            m.cellSnp.push_back(it->snp);
            m.cellCall.push_back(it->call);
        }
        kept[c + 1] = m.cellSnp.size();
    }
    m.cellStart = std::move(kept);
    byCell.clear();
    byCell.shrink_to_fit();

    addSnpOrientation(m);
    return m;
}

void requireGtMatrixFits(const MtxSize& size, const std::string& path) {
    // With counts up to 4294967295 the highest 0-based index is 4294967294, so index + 1 in the
    // counting steps still fits uint32_t.
    const int64_t limit = std::numeric_limits<uint32_t>::max();
    if (size.rows > limit || size.cols > limit)
        stopRun("genotype matrix " + path + " is too large (" + std::to_string(size.rows) + " SNPs, " +
                std::to_string(size.cols) + " cells)");
}

GtMatrix readGtCallsByCell(FILE* stream, const std::string& path, const MtxSize& size) {
    requireGtMatrixFits(size, path);
    requireEntriesFitFile(stream, size, path);
    // Matrices written by cell, SNPs ascending, go straight into the by-cell
    // arrays; at the first entry out of that order the calls read so far
    // become a list for buildGtMatrix, which takes any order.
    // Cells get a slot up to the last one with a call: a size line may claim
    // any number of cells, the memory follows the calls.
    GtMatrix m;
    m.nSnps = size.rows;
    m.nCells = size.cols;
    m.cellStart.assign(1, 0);
    // The declared count reserves at most 67108864 entries up front; beyond that the arrays grow
    // as entries are read.
    const size_t expected = static_cast<size_t>(std::min<int64_t>(size.entries, 1 << 26));
    m.cellSnp.reserve(expected);
    m.cellCall.reserve(expected);
    bool ordered = true;
    // SNP -1 lies before every real one, so the first entry always counts as in order, even row 1
    // of column 1.
    int64_t lastCell = 0, lastSnp = -1;
    std::vector<GtCall> calls;
    int64_t slots = 0;  // cells up to the last with a call, once out of order

    MtxEntryReader reader = startMtxEntries(stream, path);
    MtxEntry e;
    int64_t entriesRead = 0;
    while (nextMtxEntry(reader, e)) {
        ++entriesRead;
        if (e.value != 1 && e.value != 2)
            stopRun("mtx file geno is not 1 or 2 in " + path + " line " + std::to_string(reader.lineNumber) + ": " +
                    currentMtxLine(reader));
        if (e.row < 1 || e.row > size.rows || e.col < 1 || e.col > size.cols)
            stopRun("matrix entry outside the size line in " + path + " line " +
                    std::to_string(reader.lineNumber) + ": " + currentMtxLine(reader));
        const int64_t cell = e.col - 1, snp = e.row - 1;
        if (ordered) {
            // This sees only a repeat directly after its twin; once the order is broken, repeats
            // show up in the count after the build.
            if (cell == lastCell && snp == lastSnp)
                stopRun("matrix entry of row " + std::to_string(e.row) + " and column " + std::to_string(e.col) +
                        " given twice in " + path + " line " + std::to_string(reader.lineNumber) + ": " +
                        currentMtxLine(reader));
            if (cell > lastCell || (cell == lastCell && snp > lastSnp)) {
                // While reading, cellStart holds counts, not offsets. A first entry in cell 3
                // grows it to five elements, with zeros for cells 0 to 2.
                if (static_cast<size_t>(cell) + 2 > m.cellStart.size()) m.cellStart.resize(static_cast<size_t>(cell) + 2, 0);
                ++m.cellStart[static_cast<size_t>(cell) + 1];
                m.cellSnp.push_back(static_cast<uint32_t>(snp));
                m.cellCall.push_back(static_cast<Genotype>(e.value));
                lastCell = cell;
                lastSnp = snp;
                continue;
            }
            ordered = false;
            calls.reserve(std::max(expected, m.cellSnp.size() + 1));
            // The counts tell how many calls each cell has, and calls.size() doubles as the
            // position in the old arrays because both run in the same order.
            for (int64_t c = 0; c < cellSlots(m); ++c)
                for (uint64_t k = m.cellStart[c + 1]; k; --k) {
                    const size_t at = calls.size();
                    calls.push_back(GtCall{m.cellSnp[at], static_cast<uint32_t>(c), m.cellCall[at]});
                }
            std::vector<uint32_t>().swap(m.cellSnp);
            std::vector<Genotype>().swap(m.cellCall);
        }
        calls.push_back(GtCall{static_cast<uint32_t>(snp), static_cast<uint32_t>(cell),
                               static_cast<Genotype>(e.value)});
        slots = std::max(slots, cell + 1);
    }
    endMtxEntries(reader);
    requireDeclaredEntries(entriesRead, size, path);
    if (!ordered) {
        // cellStart was kept through the switch because its size still tells the highest cell
        // reached before it.
        m = buildGtMatrix(size.rows, std::max(slots, cellSlots(m)), std::move(calls));
        // The build keeps one call per cell and SNP.
        if (static_cast<int64_t>(m.cellSnp.size()) != entriesRead)
            stopRun(path + " gives " + std::to_string(entriesRead - static_cast<int64_t>(m.cellSnp.size())) +
                    " matrix entries twice (the same row and column): a phase run writes each once");
        // The build was given only the slots in use, so the declared cell count is put back.
        m.nCells = size.cols;
        std::vector<uint64_t>().swap(m.snpStart);
        std::vector<uint32_t>().swap(m.snpCell);
        std::vector<Genotype>().swap(m.snpCall);
        return m;
    }

    // In the sorted case the counts become offsets only now, after the last entry.
    for (int64_t c = 0; c < cellSlots(m); ++c) m.cellStart[c + 1] += m.cellStart[c];
    return m;
}

// Added slots repeat the final offset and so are empty ranges. cellStart must already hold at
// least its leading 0.
void giveEveryCellASlot(GtMatrix& m) {
    if (cellSlots(m) < m.nCells) m.cellStart.resize(static_cast<size_t>(m.nCells) + 1, m.cellStart.back());
}

// The cell needs a slot, so it must be below cellSlots(m); SNPs without a call stay gUnknown.
std::vector<Genotype> cellGenotypes(const GtMatrix& m, int64_t cell) {
    std::vector<Genotype> out(static_cast<size_t>(m.nSnps), gUnknown);
    for (uint64_t k = m.cellStart[cell]; k < m.cellStart[cell + 1]; ++k) out[m.cellSnp[k]] = m.cellCall[k];
    return out;
}
