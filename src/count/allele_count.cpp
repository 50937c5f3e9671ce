#include "count/allele_count.h"

#include <string>

CellCounts countAllele(SnpReadSource& source, int64_t maxtotal, int64_t mintotal,
                       const ReadFilter& filter, const BarcodeTable& barcodeTable, int64_t pos1,
                       char altBase, char refBase) {
    CellCounts counts;
    int64_t total = 0;
    std::string barcode;
    readsAtSnp(source, pos1);
    for (size_t i = 0; i < source.count; ++i) {
        int64_t cell = 0;
        char base = '.';
        if (!passesReadFilters(source.pool[i], filter, barcodeTable, pos1, barcode, cell, base))
            continue;
        ++total;
        AlleleCount& count = counts[cell];
        // REF first: when both alleles start with the same letter, it counts as REF.
        if (base == refBase) ++count.cref;
        else if (base == altBase) ++count.calt;
    }
    if (total > maxtotal || total < mintotal) counts.clear();
    return counts;
}
