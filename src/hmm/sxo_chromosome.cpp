#include "hmm/sxo_chromosome.h"

#include <algorithm>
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
CountRows readCountRows(FILE* stream, const std::string& path, int64_t rows, int64_t columns,
                        int64_t declaredEntries, const std::vector<char>& rowNeeded,
                        std::vector<RowEntry>& scratch) {
    CountRows counts;
    std::vector<RowEntry>& lines = scratch;
    lines.clear();
    // The size line's count only sizes the first allocation; a wrong one costs nothing else.
    lines.reserve(static_cast<size_t>(std::clamp<int64_t>(declaredEntries, 0, int64_t(1) << 24)));
    MtxEntryReader reader = startMtxEntries(stream, path);
    MtxEntry e;
    while (nextMtxEntry(reader, e)) {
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

    // Columns ascending within a row; a repeated (row, column) keeps the value written last.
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
                counts.entries[kept - 1] = e;
            else
                counts.entries[kept++] = e;
        }
    }
    counts.rowStart.back() = static_cast<uint32_t>(kept);
    counts.entries.resize(kept);
    return counts;
}

// Rows of the phased table that may be used: all but those whose phase
// is "-1". Lines the main walk would stop at count as needed.
std::vector<char> neededRows(TextLines& table, int64_t rows) {
    std::vector<char> needed(static_cast<size_t>(std::max<int64_t>(rows, 0)), 0);
    std::string_view line;
    nextTextLine(table, line);  // header
    std::string_view fields[4];
    for (int64_t row = 0; row < rows && nextTextLine(table, line); ++row)
        needed[static_cast<size_t>(row)] = !(firstFields(line, fields, 4) == 4 && fields[3] == "-1");
    restartTextLines(table);
    return needed;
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

// Entry count of a size line, 0 when it does not say.
int64_t declaredEntryCount(const std::string& sizeLine) {
    const std::vector<std::string> fields = splitWhitespace(sizeLine);
    if (fields.size() < 3) return 0;
    return parseInt64(fields[2]).value_or(0);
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
                       const std::string& phase_dir, const std::string& out_dir,
                       const std::string& chrom, const InitProb& init,
                       const std::string& phasedSnpAnnotFile, double thetaREF, double thetaALT,
                       double cmPmb) {
    std::vector<ViPath> paths(static_cast<size_t>(barcodeTable.nColumns));
    int64_t snpIndex = 0;
    int64_t entryCounter = 0;

    FILE* phased = openTextForReading(phasedSnpAnnotFile);
    const std::string inTotalFile = phase_dir + chrom + suffix::totalMtx;
    const std::string inAltFile = phase_dir + chrom + suffix::altMtx;
    FILE* inTotal = openTextForReading(inTotalFile);
    FILE* inAlt = openTextForReading(inAltFile);
    CrossoverFiles files = createCrossoverFiles(out_dir, chrom, true);

    std::string line;
    requireLine(inTotal, line, inTotalFile, "header");
    requireLine(inAlt, line, inAltFile, "header");
    requireLine(inAlt, line, inAltFile, "size");
    const int64_t altDeclared = declaredEntryCount(line);
    requireLine(inTotal, line, inTotalFile, "size");
    const MtxSize totalSize = parseMtxSizeLine(line, inTotalFile);
    const int64_t rows = totalSize.rows;
    // The phased table is read once: which rows it uses decides which
    // matrix entries are kept.
    TextLines phasedTable = startRepeatableLines(phased);
    const std::vector<char> rowNeeded = neededRows(phasedTable, rows);
    EmissionCache emissions;
    std::vector<RowEntry> scratch;
    const CountRows total = readCountRows(inTotal, inTotalFile, rows, barcodeTable.nColumns,
                                          totalSize.entries, rowNeeded, scratch);
    const CountRows alt =
        readCountRows(inAlt, inAltFile, rows, barcodeTable.nColumns, altDeclared, rowNeeded, scratch);
    std::vector<RowEntry>().swap(scratch);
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

    int64_t lineNumber = 1;
    std::string_view lineText;
    nextTextLine(phasedTable, lineText);  // header
    int64_t row = -1;
    std::string_view fields[4];
    while (nextTextLine(phasedTable, lineText)) {
        ++lineNumber;
        ++row;
        const auto where = [&] { return phasedSnpAnnotFile + " line " + std::to_string(lineNumber); };
        if (firstFields(lineText, fields, 4) < 4)
            stopRun("phased SNP table " + where() + " has fewer than four fields: \"" +
                    std::string(lineText) + "\"");
        if (row >= rows)
            stopRun("phased SNP table " + where() + " has no matching row: " + inTotalFile +
                    " declares " + std::to_string(rows) + " rows");
        const std::optional<int64_t> pos = positionValue(fields[0]);
        if (!pos) stopRun("invalid integer in " + where() + ": " + std::string(fields[0]));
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
        addViNodeSXO(counts, paths, snpIndex, *pos, thetaREF, thetaALT, cmPmb, entryCounter, init,
                     files.alt, files.total, emissions);
    }

    std::fclose(phased);
    std::fclose(inTotal);
    std::fclose(inAlt);
    finishCrossoverFiles(files, paths, snpIndex, barcodeTable.nColumns, entryCounter, thetaREF,
                         thetaALT, cmPmb);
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

int64_t addViNodeSXO(const CellCounts& counts, std::vector<ViPath>& paths, int64_t snpIndex,
                     int64_t pos, double thetaREF, double thetaALT, double cmPmb,
                     int64_t& entryCounter, const InitProb& init, MtxWriter& altMtx,
                     MtxWriter& totalMtx, EmissionCache& emissions) {
    for (const auto& [cell, count] : counts) {
        ++entryCounter;
        writeMtxEntry(altMtx, snpIndex, cell + 1, count.calt);
        writeMtxEntry(totalMtx, snpIndex, cell + 1, count.cref + count.calt);
        const EmissionPair emission = cachedEmission(emissions, count.cref, count.calt, thetaREF, thetaALT);
        addViNodeIthSperm(paths, count.calt, count.cref, cell, emission, snpIndex, cmPmb, init, pos);
    }
    return 0;
}

int64_t callSxo(const BarcodeTable& barcodeTable, const std::string& phase_dir,
                const std::string& out_dir, const std::vector<std::string>& s_Chrs,
                const InitProb& init, const std::string& phasedSnpAnnotFile, double thetaREF,
                double thetaALT, double cmPmb) {
    // Only indices that a barcode holds are cells; a repeat leaves a gap.
    std::vector<char> isCell(static_cast<size_t>(barcodeTable.nColumns), 0);
    for (const auto& [barcode, cell] : barcodeTable.cellOf) isCell[static_cast<size_t>(cell)] = 1;
    for (const std::string& chrom : s_Chrs)
        callSxoChromosome(barcodeTable, isCell, phase_dir, out_dir, chrom, init,
                          phasedSnpAnnotFile, thetaREF, thetaALT, cmPmb);
    return 0;
}
