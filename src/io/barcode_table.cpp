#include "io/barcode_table.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>

#include <map>

#include "core/errors.h"

BarcodeTable readBarcodeTable(const std::string& path) {
    htsFile* file = hts_open(path.c_str(), "r");
    if (!file) stopRun("cannot open the barcode list " + path);
    // A bgzip file cut at a block boundary reads as a shorter list: only its
    // missing end-of-file block tells. A pipe cannot be checked (status 2).
    if (file->format.compression == bgzf && bgzf_check_EOF(file->fp.bgzf) == 0)
        stopRun("the barcode list " + path +
                " is cut short: the bgzip end-of-file block is missing (the file is damaged or incomplete)");
    BarcodeTable table;
    table.cellOf.reserve(1024);
    std::map<std::string, std::vector<int64_t>> repeatedLines;  // barcode -> file lines
    std::vector<int64_t> lineOfIndex;  // the file line of each index, for the repeat warnings
    int64_t ithSperm = 0;
    int64_t lineNumber = 0;
    int64_t emptyLine = 0;  // the line that ended the list, 0 when none did
    kstring_t line = {0, 0, nullptr};
    int status;
    while ((status = hts_getline(file, KS_SEP_LINE, &line)) >= 0) {
        ++lineNumber;
        std::string barcode(line.s, line.l);
        if (!barcode.empty() && barcode.back() == '\r') barcode.pop_back();
        // An editor's UTF-8 byte-order mark is no part of the first line.
        if (lineNumber == 1 && barcode.compare(0, 3, "\xEF\xBB\xBF") == 0) barcode.erase(0, 3);
        if (barcode.empty()) {
            emptyLine = lineNumber;
            break;
        }
        if (barcode[0] == '#') continue;
        auto [it, inserted] = table.cellOf.emplace(std::move(barcode), ithSperm);
        lineOfIndex.push_back(lineNumber);
        if (!inserted) {
            auto& lines = repeatedLines[it->first];
            if (lines.empty()) lines.push_back(lineOfIndex[static_cast<size_t>(it->second)]);
            lines.push_back(lineNumber);
        }
        ++ithSperm;
    }
    // The list ends at its first empty line; a stray one in the middle
    // silently drops every barcode below it, so those are counted.
    int64_t hiddenBarcodes = 0;
    while (emptyLine > 0 && hts_getline(file, KS_SEP_LINE, &line) >= 0) {
        size_t length = line.l;
        if (length > 0 && line.s[length - 1] == '\r') --length;
        if (length > 0 && line.s[0] != '#') ++hiddenBarcodes;
    }
    free(line.s);
    // A damaged or cut compressed list must not pass as a shorter one.
    if (status < -1)
        stopRun("error reading the barcode list " + path + " after line " + std::to_string(lineNumber) +
                ": the file is damaged or cut short");
    hts_close(file);
    if (hiddenBarcodes > 0)
        warn("the barcode list " + path + " ends at its empty line " + std::to_string(emptyLine) + ": the " +
             std::to_string(hiddenBarcodes) + (hiddenBarcodes == 1 ? " barcode line" : " barcode lines") +
             " after it " + (hiddenBarcodes == 1 ? "is" : "are") +
             " not read (remove the empty line to use them)");
    if (table.cellOf.empty())
        stopRun("the barcode list " + path + " holds no barcode" +
                (emptyLine == 1 ? " (its first line is empty)" : std::string()));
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
