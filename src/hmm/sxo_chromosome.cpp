#include "hmm/sxo_chromosome.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/errors.h"
#include "core/text.h"
#include "hmm/emission.h"
#include "hmm/viterbi_traceback.h"
#include "io/text_files.h"
#include "io/text_lines.h"

namespace {

// The entries of one count matrix by row: row r (0-based) holds
// entries[rowStart[r] .. rowStart[r + 1]), ordered by column. Memory follows
// the entries, not rows x cells: 8 bytes an entry. Counts outside
// [kNarrowMin, INT32_MAX] are kept in `wide`, the entry holding
// INT32_MIN + their index there.
constexpr int64_t kNarrowMin = -(int64_t{1} << 30);
constexpr int64_t kWideMax = (int64_t{1} << 30) - 1;

struct CellValue {
    uint32_t col = 0;
    int32_t value = 0;
};
struct CountRows {
    std::vector<CellValue> entries;
    std::vector<uint32_t> rowStart;  // rows + 1 offsets
    std::vector<int64_t> wide;
};

inline int64_t countOf(const CountRows& m, const CellValue& e) {
    if (e.value < kNarrowMin) return m.wide[static_cast<size_t>(int64_t{e.value} - INT32_MIN)];
    return e.value;
}

// One entry as read, before it is put into its row.
struct RowEntry {
    uint32_t row = 0;  // 0-based
    CellValue cell;
};

// Every entry is checked; only those of needed rows are kept. scratch is
// reused from matrix to matrix, so the second one costs no new pages.
CountRows readCountRows(FILE* stream, const std::string& path, const MtxSize& size, int64_t columns,
                        const std::vector<char>& rowNeeded, std::vector<RowEntry>& scratch) {
    const int64_t rows = size.rows;
    CountRows counts;
    std::vector<RowEntry>& lines = scratch;
    lines.clear();
    // The size line's count, checked against the file's bytes, sizes the first allocation.
    requireEntriesFitFile(stream, size, path);
    lines.reserve(static_cast<size_t>(std::clamp<int64_t>(size.entries, 0, int64_t(1) << 24)));
    MtxEntryReader reader = startMtxEntries(stream, path);
    MtxEntry e;
    int64_t entriesRead = 0;
    while (nextMtxEntry(reader, e)) {
        ++entriesRead;
        if (e.row < 1 || e.row > rows || e.col < 1 || e.col > columns)
            stopRun("matrix entry outside " + std::to_string(rows) + " rows and " +
                    std::to_string(columns) + " cells in " + path + " line " +
                    std::to_string(reader.lineNumber) + ": " + currentMtxLine(reader));
        if (e.row > UINT32_MAX || e.col > UINT32_MAX)
            stopRun("count matrix " + path + " is too large (" + std::to_string(rows) + " rows)");
        if (!rowNeeded[static_cast<size_t>(e.row - 1)]) continue;
        RowEntry entry;
        entry.row = static_cast<uint32_t>(e.row - 1);
        entry.cell.col = static_cast<uint32_t>(e.col);
        if (e.value >= kNarrowMin && e.value <= INT32_MAX) {
            entry.cell.value = static_cast<int32_t>(e.value);
        } else {
            if (static_cast<int64_t>(counts.wide.size()) > kWideMax)
                stopRun("count matrix " + path + " has too many counts beyond 32 bits");
            entry.cell.value = static_cast<int32_t>(INT32_MIN + static_cast<int64_t>(counts.wide.size()));
            counts.wide.push_back(e.value);
        }
        lines.push_back(entry);
    }
    endMtxEntries(reader);
    requireDeclaredEntries(entriesRead, size, path);

    if (lines.size() > UINT32_MAX)
        stopRun("count matrix " + path + " has too many entries (" + std::to_string(lines.size()) + ")");

    // Counting sort by row keeps the file order inside a row. rowStart[r + 1]
    // serves as row r's fill cursor and ends up as its end.
    counts.rowStart.assign(static_cast<size_t>(rows) + 2, 0);
    for (const RowEntry& l : lines) ++counts.rowStart[l.row + size_t{2}];
    for (size_t r = 2; r < counts.rowStart.size(); ++r) counts.rowStart[r] += counts.rowStart[r - 1];
    counts.entries.resize(lines.size());
    for (const RowEntry& l : lines) counts.entries[counts.rowStart[l.row + size_t{1}]++] = l.cell;
    counts.rowStart.pop_back();
    lines.clear();

    // Columns ascending within a row; a repeated (row, column) is refused.
    const auto byColumn = [](const CellValue& a, const CellValue& b) { return a.col < b.col; };
    size_t kept = 0;
    for (size_t r = 0; r + 1 < counts.rowStart.size(); ++r) {
        const size_t begin = counts.rowStart[r], end = counts.rowStart[r + 1];
        const auto first = counts.entries.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = counts.entries.begin() + static_cast<std::ptrdiff_t>(end);
        const bool ascending =
            std::adjacent_find(first, last, [](const CellValue& a, const CellValue& b) {
                return a.col >= b.col;
            }) == last;
        if (ascending && kept == begin) {
            kept = end;  // already in place: nothing to move
            continue;
        }
        if (!std::is_sorted(first, last, byColumn)) std::stable_sort(first, last, byColumn);
        counts.rowStart[r] = static_cast<uint32_t>(kept);
        for (size_t i = begin; i < end; ++i) {
            const CellValue e = counts.entries[i];
            if (kept > counts.rowStart[r] && counts.entries[kept - 1].col == e.col)
                stopRun("matrix entry of row " + std::to_string(r + 1) + " and column " + std::to_string(e.col) +
                        " given twice in " + path + ": a phase run writes each once");
            counts.entries[kept++] = e;
        }
    }
    counts.rowStart.back() = static_cast<uint32_t>(kept);
    counts.entries.resize(kept);
    return counts;
}

// A position of up to 18 plain digits is read here; anything else goes
// through parseInt64, which decides on signs, overflow and errors.
std::optional<int64_t> positionValue(std::string_view text) {
    if (text.empty() || text.size() > 18) return parseInt64(std::string(text));
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return parseInt64(std::string(text));
        value = value * 10 + (c - '0');
    }
    return value;
}

// The annotation table the phase run wrote next to its matrices, when it is there.
struct RowAnnotation {
    FILE* file = nullptr;
    std::string path;
    TextLines lines;
    int64_t lineNumber = 1;
};

RowAnnotation openRowAnnotation(const std::string& path) {
    RowAnnotation annotation;
    annotation.path = path;
    annotation.file = std::fopen(path.c_str(), "r");
    if (!annotation.file) {
        if (errno != ENOENT) stopCannotOpen(path);
        return annotation;
    }
    annotation.lines = startTextLines(annotation.file, path);
    std::string_view header;
    nextTextLine(annotation.lines, header);
    return annotation;
}

// Walks the whole phased table before anything is sized by it or written
// from it: every row has four fields, an integer position in order and a
// phase of 0, 1 or -1, and the rows are those of the matrices (as many as
// the size line declares; the positions of the phase run's annotation table
// where it is there). Returns, per row, whether it is phased.
std::vector<char> checkPhasedTable(TextLines& table, const std::string& tablePath, int64_t rows,
                                   const std::string& totalPath, RowAnnotation& annotation) {
    std::vector<char> phasedRow;
    std::string_view line;
    nextTextLine(table, line);  // header
    int64_t lineNumber = 1;
    int64_t lastPos = 0;
    std::string_view fields[4];
    while (nextTextLine(table, line)) {
        ++lineNumber;
        const auto where = [&] { return tablePath + " line " + std::to_string(lineNumber); };
        if (static_cast<int64_t>(phasedRow.size()) == rows)
            stopRun("phased SNP table " + where() + " has no matching row: " + totalPath + " declares " +
                    std::to_string(rows) + " rows");
        if (firstFields(line, fields, 4) < 4)
            stopRun("phased SNP table " + where() + " has fewer than four fields: \"" + std::string(line) +
                    "\"");
        const std::optional<int64_t> pos = positionValue(fields[0]);
        if (!pos) stopRun("invalid integer in " + where() + ": " + std::string(fields[0]));
        const std::string_view phase = fields[3];
        if (phase != "0" && phase != "1" && phase != "-1")
            stopRun("phase " + std::string(phase) + " in " + where() + " is not 0, 1 or -1");
        if (lineNumber > 2 && *pos < lastPos)
            stopRun("Wrong order of snps: position " + std::to_string(*pos) + " in " + where() +
                    " is below the position " + std::to_string(lastPos) +
                    " of the line before (the phased SNP table must be in position order)");
        lastPos = *pos;
        if (annotation.file) {
            std::string_view annotated;
            std::string_view annotatedPos[1];
            ++annotation.lineNumber;
            if (!nextTextLine(annotation.lines, annotated))
                stopRun("phased SNP table " + where() + " has no matching line in " + annotation.path +
                        ", which ends at line " + std::to_string(annotation.lineNumber - 1));
            if (firstFields(annotated, annotatedPos, 1) != 1 || annotatedPos[0] != fields[0])
                stopRun("position " + std::string(fields[0]) + " in " + where() + " differs from \"" +
                        std::string(annotated) + "\" in " + annotation.path + " line " +
                        std::to_string(annotation.lineNumber) +
                        ": the phased SNP table is not of the phase run that wrote the matrices");
        }
        phasedRow.push_back(phase != "-1");
    }
    if (static_cast<int64_t>(phasedRow.size()) != rows)
        stopRun("phased SNP table " + tablePath + " ends at line " + std::to_string(lineNumber) + " with " +
                std::to_string(phasedRow.size()) + " rows, but " + totalPath + " declares " +
                std::to_string(rows) + " rows");
    restartTextLines(table);
    return phasedRow;
}

void requireLine(FILE* stream, std::string& line, const std::string& path, const char* what) {
    if (!readTextLine(stream, line))
        stopRun("matrix file " + path + " ends before its " + what + " line");
}

// Counts of one matrix row (0-based), oriented by the phase value.
CellCounts rowCounts(const CountRows& total, const CountRows& alt, size_t row,
                     const std::vector<char>& isCell, bool exchange, const std::string& totalPath,
                     const std::string& altPath) {
    CellCounts counts;
    counts.reserve(total.rowStart[row + 1] - total.rowStart[row]);
    size_t a = alt.rowStart[row];
    const size_t altEnd = alt.rowStart[row + 1];
    for (size_t t = total.rowStart[row]; t < total.rowStart[row + 1]; ++t) {
        const CellValue& te = total.entries[t];
        while (a < altEnd && alt.entries[a].col < te.col) ++a;
        const int64_t cell = int64_t{te.col} - 1;
        const int64_t totalValue = countOf(total, te);
        if (totalValue == 0 || !isCell[static_cast<size_t>(cell)]) continue;
        const int64_t altValue =
            (a < altEnd && alt.entries[a].col == te.col) ? countOf(alt, alt.entries[a]) : 0;
        // Counts that no reads can give would only turn into NaN scores.
        if (totalValue < 0 || altValue < 0 || altValue > totalValue)
            stopRun("ALT count " + std::to_string(altValue) + " in " + altPath +
                    " does not fit the total count " + std::to_string(totalValue) + " in " +
                    totalPath + " at row " + std::to_string(row + 1) + ", column " +
                    std::to_string(te.col));
        AlleleCount c;
        if (exchange) {
            c.cref = altValue;
            c.calt = totalValue - altValue;
        } else {
            c.cref = totalValue - altValue;
            c.calt = altValue;
        }
        counts.emplace_back(cell, c);
    }
    orderCellCounts(counts);
    return counts;
}

void callSxoChromosome(const BarcodeTable& barcodeTable, const std::vector<char>& isCell,
                       const std::string& phasePrefix, const std::string& outPrefix, const std::string& chrom,
                       const std::string& phasedSnpAnnotFile, const HmmSettings& hmm) {
    std::vector<ViPath> paths(static_cast<size_t>(barcodeTable.nColumns));
    int64_t snpIndex = 0;
    int64_t entryCounter = 0;

    FILE* phased = openTextForReading(phasedSnpAnnotFile);
    const std::string inTotalFile = phasePrefix + chrom + suffix::totalMtx;
    const std::string inAltFile = phasePrefix + chrom + suffix::altMtx;
    FILE* inTotal = openTextForReading(inTotalFile);
    FILE* inAlt = openTextForReading(inAltFile);

    std::string line;
    requireLine(inTotal, line, inTotalFile, "header");
    requireLine(inAlt, line, inAltFile, "header");
    requireLine(inAlt, line, inAltFile, "size");
    const std::string altSizeLine = line;
    requireLine(inTotal, line, inTotalFile, "size");
    const MtxSize totalSize = parseMtxSizeLine(line, inTotalFile);
    const MtxSize altSize = parseMtxSizeLine(altSizeLine, inAltFile);
    if (altSize.rows != totalSize.rows || altSize.cols != totalSize.cols)
        stopRun("the size line of " + inAltFile + " (line 2: " + std::to_string(altSize.rows) + " rows, " +
                std::to_string(altSize.cols) + " cells) differs from that of " + inTotalFile + " (line 2: " +
                std::to_string(totalSize.rows) + " rows, " + std::to_string(totalSize.cols) +
                " cells): the two matrices are not of one phase run");
    // Columns are the list's cells: a longer list would declare cells the
    // phase run never had (a shorter one meets entries beyond it below).
    if (totalSize.cols < barcodeTable.nColumns)
        stopRun("the barcode list gives " + std::to_string(barcodeTable.nColumns) + " cells, but " + inTotalFile +
                " (line 2) has " + std::to_string(totalSize.cols) +
                " columns: the list is not the one the phase run was given");
    const int64_t rows = totalSize.rows;
    // The phased table is checked whole before anything is sized by it or
    // written; which rows it phases decides which matrix entries are kept.
    TextLines phasedTable = startRepeatableLines(phased, phasedSnpAnnotFile);
    RowAnnotation annotation = openRowAnnotation(phasePrefix + chrom + suffix::snpAnnot);
    const std::vector<char> rowNeeded =
        checkPhasedTable(phasedTable, phasedSnpAnnotFile, rows, inTotalFile, annotation);
    if (annotation.file) std::fclose(annotation.file);
    EmissionCache emissions;
    std::vector<RowEntry> scratch;
    const CountRows total =
        readCountRows(inTotal, inTotalFile, totalSize, barcodeTable.nColumns, rowNeeded, scratch);
    const CountRows alt = readCountRows(inAlt, inAltFile, altSize, barcodeTable.nColumns, rowNeeded, scratch);
    std::vector<RowEntry>().swap(scratch);
    CrossoverFiles files = createCrossoverFiles(outPrefix, chrom, true);
    // Each cell's path gets its final size at once: growing 48-byte nodes by
    // doubling would copy them and touch twice the fresh memory. The kept
    // entries of a cell bound its nodes.
    {
        std::vector<uint32_t> nodesOfCell(paths.size(), 0);
        for (const CellValue& e : total.entries) ++nodesOfCell[e.col - 1];
        for (size_t c = 0; c < paths.size(); ++c) {
            if (!nodesOfCell[c]) continue;
            paths[c].viNodeseq.reserve(nodesOfCell[c]);
            paths[c].snpIndexOfNode.reserve(nodesOfCell[c]);
        }
    }

    std::string_view lineText;
    nextTextLine(phasedTable, lineText);  // header
    int64_t row = -1;
    std::string_view fields[4];
    while (nextTextLine(phasedTable, lineText)) {
        ++row;
        // checked by checkPhasedTable: four fields, an integer position, a phase
        firstFields(lineText, fields, 4);
        const std::optional<int64_t> pos = positionValue(fields[0]);
        const std::string_view phase = fields[3];
        if (phase == "-1") continue;
        const bool exchange = phase == "1";
        const CellCounts counts = rowCounts(total, alt, static_cast<size_t>(row), isCell, exchange,
                                           inTotalFile, inAltFile);
        if (counts.empty()) continue;
        ++snpIndex;
        putTextUntilNul(fields[0], files.snpAnnot);
        putc_unlocked('\t', files.snpAnnot);
        putTextUntilNul(exchange ? fields[2] : fields[1], files.snpAnnot);
        putc_unlocked('\t', files.snpAnnot);
        putTextUntilNul(exchange ? fields[1] : fields[2], files.snpAnnot);
        putc_unlocked('\n', files.snpAnnot);
        addViNodeSXO(counts, SnpAt{snpIndex, *pos}, paths, files.alt, files.total, entryCounter, hmm, emissions);
    }

    std::fclose(phased);
    std::fclose(inTotal);
    std::fclose(inAlt);
    finishCrossoverFiles(files, paths, snpIndex, barcodeTable.nColumns, entryCounter, hmm);
}

}  // namespace

EmissionPair cachedEmission(EmissionCache& cache, int64_t cRef, int64_t cAlt, double thetaREF,
                            double thetaALT) {
    const int64_t side = EmissionCache::kSide;
    if (cRef < 0 || cAlt < 0 || cRef >= side || cAlt >= side)
        return getEmission(cRef, cAlt, thetaREF, thetaALT);
    const size_t at = static_cast<size_t>(cRef * side + cAlt);
    if (!cache.known[at]) {
        cache.value[at] = getEmission(cRef, cAlt, thetaREF, thetaALT);
        cache.known[at] = 1;
    }
    return cache.value[at];
}

int64_t addViNodeSXO(const CellCounts& counts, const SnpAt& snp, std::vector<ViPath>& paths, MtxWriter& altMtx,
                     MtxWriter& totalMtx, int64_t& entryCounter, const HmmSettings& hmm,
                     EmissionCache& emissions) {
    const int64_t snpIndex = snp.snpIndex;
    for (const auto& [cell, count] : counts) {
        ++entryCounter;
        writeMtxEntry(altMtx, snpIndex, cell + 1, count.calt);
        writeMtxEntry(totalMtx, snpIndex, cell + 1, count.cref + count.calt);
        const EmissionPair emission = cachedEmission(emissions, count.cref, count.calt, hmm.thetaREF, hmm.thetaALT);
        addViNodeIthSperm(paths, cell, count.calt, count.cref, emission, snp, hmm);
    }
    return 0;
}

int64_t callSxo(const BarcodeTable& barcodeTable, const std::string& phasePrefix, const std::string& outPrefix,
                const std::vector<std::string>& s_Chrs, const std::string& phasedSnpAnnotFile,
                const HmmSettings& hmm) {
    // Only indices that a barcode holds are cells; a repeat leaves a gap.
    std::vector<char> isCell(static_cast<size_t>(barcodeTable.nColumns), 0);
    for (const auto& [barcode, cell] : barcodeTable.cellOf) isCell[static_cast<size_t>(cell)] = 1;
    for (const std::string& chrom : s_Chrs)
        callSxoChromosome(barcodeTable, isCell, phasePrefix, outPrefix, chrom, phasedSnpAnnotFile, hmm);
    return 0;
}
