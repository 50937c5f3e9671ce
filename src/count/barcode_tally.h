// What the read filters saw of the barcode tag: enough to tell, at the end
// of a run, that no read carried a barcode of the list, and what they carried.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the read filters saw of the barcode tag over a run.
struct BarcodeTally {
    int64_t readsSeen = 0;
    int64_t readsWithTag = 0;
    int64_t readsInList = 0;
    std::vector<std::string> sampleValues;  // a few distinct tag values seen
};
void tallyBarcode(BarcodeTally& tally, bool hasTag, const std::string& barcode, bool inList);
// The tally of the whole run, kept by the read filters until a read matches.
BarcodeTally& runBarcodeTally();
// Adds what a later part of the run saw, as if its reads had been tallied
// after those of into: once a read matched, nothing more is taken.
void mergeBarcodeTally(BarcodeTally& into, const BarcodeTally& later);
