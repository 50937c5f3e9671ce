// Per-cell REF/ALT read counts at one SNP for the crossover runs.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "io/barcode_table.h"
#include "core/records.h"
#include "count/snp_reads.h"

// (cell index, counts), ascending by cell with no cell twice, so that
// everything derived from it comes out in the same order on every platform.
using CellCounts = std::vector<std::pair<int64_t, AlleleCount>>;

// Brings a list built in any order into that form; of two entries for one
// cell the first is kept.
void orderCellCounts(CellCounts& counts);

// Counts the reads of the source's chromosome at the 1-based position pos1.
// A cell gets an entry once one of its reads passes every filter, whatever
// base it shows. When the number of such reads lies outside
// [mintotal, maxtotal] the result is empty.
struct ReadDepthWindow {
    int64_t mintotal = 10;
    int64_t maxtotal = 25;
};
CellCounts countAllele(SnpReadSource& source, const ReadDepthWindow& window, const ReadFilter& filter,
                       const BarcodeTable& barcodeTable, int64_t pos1, char altBase, char refBase);
// The same into a list the caller keeps from SNP to SNP.
void countAlleleInto(CellCounts& counts, SnpReadSource& source, const ReadDepthWindow& window,
                     const ReadFilter& filter, const BarcodeTable& barcodeTable, int64_t pos1, char altBase,
                     char refBase);
