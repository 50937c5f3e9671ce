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

CellCounts countAllele(SnpReadSource& source, int64_t maxtotal, int64_t mintotal,
                       const ReadFilter& filter, const BarcodeTable& barcodeTable, int64_t pos1,
                       char altBase, char refBase) {
    // Where each cell's entry stands in the result, -1 for none; reset after use.
    static std::vector<int64_t> slotOfCell;
    if (slotOfCell.size() < static_cast<size_t>(barcodeTable.nColumns))
        slotOfCell.resize(static_cast<size_t>(barcodeTable.nColumns), -1);
    CellCounts counts;
    int64_t total = 0;
    std::string barcode;
    readsAtSnp(source, pos1);
    counts.reserve(source.count);
    for (size_t i = 0; i < source.count; ++i) {
        int64_t cell = 0;
        char base = '.';
        if (!passesReadFilters(source.pool[i], filter, barcodeTable, pos1, barcode, cell, base))
            continue;
        ++total;
        int64_t& slot = slotOfCell[static_cast<size_t>(cell)];
        if (slot < 0) {
            slot = static_cast<int64_t>(counts.size());
            counts.emplace_back(cell, AlleleCount{});
        }
        AlleleCount& count = counts[static_cast<size_t>(slot)].second;
        // REF first: when both alleles start with the same letter, it counts as REF.
        if (base == refBase) ++count.cref;
        else if (base == altBase) ++count.calt;
    }
    for (const auto& entry : counts) slotOfCell[static_cast<size_t>(entry.first)] = -1;
    if (total > maxtotal || total < mintotal) counts.clear();
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return counts;
}
