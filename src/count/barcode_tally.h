// What the read filters saw of the barcode tag: enough to tell, at the end
// of a run, that no read carried a barcode of the list, and what they carried.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// What the read filters saw of the barcode tag over a run.
struct BarcodeTally {
    int64_t readsSeen = 0;
    int64_t readsWithTag = 0;
    int64_t readsInList = 0;
    std::vector<std::string> sampleValues;  // a few distinct tag values seen
    // Kept over the whole run, for telling listed cells that got no read:
    // per cell index, whether a read of the cell passed the read filters,
    // and the first distinct barcodes of reads that are not in the list.
    std::vector<char> cellsWithReads;
    std::vector<std::string> unlistedValues;
    std::unordered_set<size_t> unlistedHashes;
};
// How many distinct unlisted barcodes a run keeps.
constexpr size_t kUnlistedBarcodesKept = 1024;
void tallyBarcode(BarcodeTally& tally, bool hasTag, const std::string& barcode, bool inList);
// The tally of the whole run, kept by the read filters until a read matches.
BarcodeTally& runBarcodeTally();
// A read that passed the filters before the barcode lookup: its cell, or -1
// when its barcode is not listed.
inline void noteReadCell(BarcodeTally& tally, int64_t cell, const char* barcode, size_t length) {
    if (cell >= 0) {
        if (static_cast<size_t>(cell) >= tally.cellsWithReads.size())
            tally.cellsWithReads.resize(static_cast<size_t>(cell) + 1, 0);
        tally.cellsWithReads[static_cast<size_t>(cell)] = 1;
        return;
    }
    if (tally.unlistedValues.size() >= kUnlistedBarcodesKept) return;
    const std::string_view value(barcode, length);
    if (tally.unlistedHashes.insert(std::hash<std::string_view>()(value)).second)
        tally.unlistedValues.emplace_back(value);
}
// Adds what a later part of the run saw, as if its reads had been tallied
// after those of into: once a read matched, nothing more is taken.
void mergeBarcodeTally(BarcodeTally& into, const BarcodeTally& later);
