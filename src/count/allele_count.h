// Per-cell REF/ALT read counts at one SNP for the crossover runs.
#pragma once
#include <cstdint>
#include <map>

#include "cli/run_setup.h"
#include "core/records.h"
#include "count/snp_reads.h"

// Cell index -> counts; ordered by cell so that everything derived from it
// comes out in the same order on every platform.
using CellCounts = std::map<int64_t, AlleleCount>;

// Counts the reads of the source's chromosome at the 1-based position pos1.
// A cell gets an entry once one of its reads passes every filter, whatever
// base it shows. When the number of such reads lies outside
// [mintotal, maxtotal] the result is empty.
CellCounts countAllele(SnpReadSource& source, int64_t maxtotal, int64_t mintotal,
                       const ReadFilter& filter, const BarcodeTable& barcodeTable, int64_t pos1,
                       char altBase, char refBase);
