#include "count/allele_count.h"

#include <algorithm>
#include <string>

void orderCellCounts(CellCounts& counts) {
    auto byCell = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (std::is_sorted(counts.begin(), counts.end(), byCell) &&
        std::adjacent_find(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.first == b.first;
        }) == counts.end())
        return;
    std::stable_sort(counts.begin(), counts.end(), byCell);
    counts.erase(std::unique(counts.begin(), counts.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 counts.end());
}

void countAlleleInto(CellCounts& counts, SnpReadSource& source, const ReadDepthWindow& window,
                     const ReadFilter& filter, const BarcodeTable& barcodeTable, int64_t pos1, char altBase,
                     char refBase) {
    counts.clear();
    const BarcodeLookup& cells = barcodeLookupOf(source, barcodeTable);
    // Per-cell counts while the reads are seen, and the cells touched; both
    // are kept in the source so that a SNP allocates nothing.
    std::vector<AlleleCount>& byCell = source.countOfCell;
    std::vector<int64_t>& touched = source.touchedCells;
    std::vector<uint64_t>& touchedBits = source.touchedCellBits;
    if (byCell.size() < static_cast<size_t>(barcodeTable.nColumns)) {
        byCell.resize(static_cast<size_t>(barcodeTable.nColumns), AlleleCount{-1, 0});
        touchedBits.resize((byCell.size() + 63) / 64, 0);
    }
    touched.clear();
    int64_t total = 0;
    readsAtSnp(source, pos1);
    keepFilterOutcomesFor(source, filter, cells);
    for (size_t i = 0; i < source.count; ++i) {
        int64_t cell = 0;
        char base = '.';
        if (!passesReadFiltersAt(source, i, filter, cells, pos1, cell, base)) continue;
        ++total;
        AlleleCount& count = byCell[static_cast<size_t>(cell)];
        if (count.cref < 0) {  // first read of the cell at this SNP
            count.cref = 0;
            touched.push_back(cell);
            touchedBits[static_cast<size_t>(cell) >> 6] |= uint64_t(1) << (cell & 63);
        }
        // REF first: when both alleles start with the same letter, it counts as REF.
        if (base == refBase) ++count.cref;
        else if (base == altBase) ++count.calt;
    }
    const bool kept = total <= window.maxtotal && total >= window.mintotal;
    // The cells in ascending order: walking the bitmap of touched cells costs
    // a word per 64 cells and no comparisons, sorting the list of touched
    // cells costs mispredicted branches; take the cheaper one.
    if (kept && touchedBits.size() <= 8 * touched.size()) {
        counts.reserve(touched.size());
        for (size_t word = 0; word < touchedBits.size(); ++word) {
            for (uint64_t bits = touchedBits[word]; bits; bits &= bits - 1) {
                const int64_t cell = static_cast<int64_t>(word * 64) + __builtin_ctzll(bits);
                AlleleCount& count = byCell[static_cast<size_t>(cell)];
                counts.emplace_back(cell, count);
                count = AlleleCount{-1, 0};
            }
            touchedBits[word] = 0;
        }
        return;
    }
    if (kept) {
        std::sort(touched.begin(), touched.end());
        counts.reserve(touched.size());
    }
    for (const int64_t cell : touched) {
        AlleleCount& count = byCell[static_cast<size_t>(cell)];
        if (kept) counts.emplace_back(cell, count);
        count = AlleleCount{-1, 0};
        touchedBits[static_cast<size_t>(cell) >> 6] = 0;
    }
}

CellCounts countAllele(SnpReadSource& source, const ReadDepthWindow& window, const ReadFilter& filter,
                       const BarcodeTable& barcodeTable, int64_t pos1, char altBase, char refBase) {
    CellCounts counts;
    countAlleleInto(counts, source, window, filter, barcodeTable, pos1, altBase, refBase);
    return counts;
}
