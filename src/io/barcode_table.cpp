#include "io/barcode_table.h"

#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>

#include <map>

#include "core/errors.h"

BarcodeTable readBarcodeTable(const std::string& path) {
    htsFile* file = hts_open(path.c_str(), "r");
    if (!file) stopRun("cannot open the barcode list " + path);
    BarcodeTable table;
    table.cellOf.reserve(1024);
    std::map<std::string, std::vector<int64_t>> repeatedLines;  // barcode -> file lines
    std::unordered_map<std::string, int64_t> firstLine;
    int64_t ithSperm = 0;
    int64_t lineNumber = 0;
    kstring_t line = {0, 0, nullptr};
    while (hts_getline(file, KS_SEP_LINE, &line) >= 0) {
        ++lineNumber;
        std::string barcode(line.s, line.l);
        if (!barcode.empty() && barcode.back() == '\r') barcode.pop_back();
        if (barcode.empty()) break;
        if (barcode[0] == '#') continue;
        auto [it, inserted] = table.cellOf.emplace(barcode, ithSperm);
        if (inserted) {
            firstLine[barcode] = lineNumber;
        } else {
            auto& lines = repeatedLines[barcode];
            if (lines.empty()) lines.push_back(firstLine[barcode]);
            lines.push_back(lineNumber);
        }
        ++ithSperm;
    }
    free(line.s);
    hts_close(file);
    for (const auto& [barcode, cell] : table.cellOf)
        table.nColumns = std::max(table.nColumns, cell + 1);
    for (const auto& [barcode, lines] : repeatedLines) {
        std::string where;
        for (size_t i = 0; i < lines.size(); ++i)
            where += (i ? ", " : "") + std::to_string(lines[i]);
        warn("barcode " + barcode + " is repeated in " + path + " (lines " + where +
             "); it keeps the index of its first line");
    }
    return table;
}

BarcodeLookup makeBarcodeLookup(const BarcodeTable& table) {
    BarcodeLookup lookup;
    size_t size = 16;
    lookup.slotShift = 60;
    while (size < 2 * table.cellOf.size()) {
        size *= 2;
        --lookup.slotShift;
    }
    lookup.slots.resize(size);
    for (const auto& [barcode, cell] : table.cellOf) {
        BarcodeLookup::Slot entry;
        entry.hash = barcodeHash(barcode.data(), barcode.size());
        entry.keyStart = static_cast<uint32_t>(lookup.keyBytes.size());
        entry.keyLength = static_cast<uint32_t>(barcode.size());
        entry.cell = cell;
        lookup.keyBytes += barcode;
        size_t i = static_cast<size_t>(entry.hash >> lookup.slotShift);
        while (lookup.slots[i].cell >= 0) i = (i + 1) & (size - 1);
        lookup.slots[i] = entry;
    }
    return lookup;
}

bool isBulkMode(const BarcodeTable& table) {
    return table.cellOf.size() == 1 && table.cellOf.count("bulk") == 1;
}
