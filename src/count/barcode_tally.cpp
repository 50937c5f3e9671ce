/*
 * Counts what reads carry in their barcode tag, in one process-wide tally or in separate ones that
 * are folded together in the order of the run's parts. A tagged read may also leave its value
 * among at most five distinct samples.
 */
#include "count/barcode_tally.h"

#include <algorithm>

BarcodeTally& runBarcodeTally() {
    static BarcodeTally tally;
    return tally;
}

void tallyBarcode(BarcodeTally& tally, bool hasTag, const std::string& barcode, bool inList) {
    ++tally.readsSeen;
    if (!hasTag) return;
    ++tally.readsWithTag;
    if (inList) ++tally.readsInList;
    if (tally.sampleValues.size() < 5 &&
        std::find(tally.sampleValues.begin(), tally.sampleValues.end(), barcode) == tally.sampleValues.end())
        tally.sampleValues.push_back(barcode);
}

void mergeBarcodeTally(BarcodeTally& into, const BarcodeTally& later) {
    if (into.cellsWithReads.size() < later.cellsWithReads.size())
        into.cellsWithReads.resize(later.cellsWithReads.size(), 0);
    for (size_t i = 0; i < later.cellsWithReads.size(); ++i) into.cellsWithReads[i] |= later.cellsWithReads[i];
    for (const std::string& value : later.unlistedValues) {
        if (into.unlistedValues.size() >= kUnlistedBarcodesKept) break;
        if (into.unlistedHashes.insert(std::hash<std::string_view>()(value)).second)
            into.unlistedValues.push_back(value);
    }
    // The cells and unlisted values above cover the whole run, so they merge before this return;
    // counters and samples freeze once into has counted a listed barcode.
    if (into.readsInList > 0) return;
    into.readsSeen += later.readsSeen;
    into.readsWithTag += later.readsWithTag;
    into.readsInList += later.readsInList;
    for (const std::string& value : later.sampleValues)
        if (into.sampleValues.size() < 5 &&
            std::find(into.sampleValues.begin(), into.sampleValues.end(), value) == into.sampleValues.end())
            into.sampleValues.push_back(value);
}
