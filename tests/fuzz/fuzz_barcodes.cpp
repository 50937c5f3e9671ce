// A barcode list, plain or compressed, read as every run but swphase reads
// it; each barcode must then be found in the lookup the read filters use.
#include <string>

#include "fuzz_support.h"
#include "io/barcode_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratchFile(data, size, "barcodes.tsv");
    parseOrStop([&] {
        const BarcodeTable table = readBarcodeTable(path);
        const BarcodeLookup lookup = makeBarcodeLookup(table);
        for (const auto& [barcode, cell] : table.cellOf) {
            if (cell < 0 || cell >= table.nColumns) __builtin_trap();
            if (lookupCell(lookup, barcode.data(), barcode.size()) != cell) __builtin_trap();
        }
    });
    return 0;
}
