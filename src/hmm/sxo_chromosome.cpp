#include "hmm/sxo_chromosome.h"

#include <algorithm>
#include <cstdio>

#include "core/errors.h"
#include "core/text.h"
#include "hmm/emission.h"
#include "hmm/viterbi_traceback.h"
#include "io/text_files.h"

namespace {

// The entries of one count matrix, ordered by row then column, with the
// start of every row: memory follows the entries, not rows x cells.
struct CountRows {
    std::vector<MtxEntry> entries;
    std::vector<size_t> rowStart;  // rows + 1 offsets into entries
};

CountRows readCountRows(FILE* stream, const std::string& path, int64_t rows, int64_t columns) {
    CountRows counts;
    std::string line;
    int64_t lineNumber = 2;
    while (readTextLine(stream, line)) {
        ++lineNumber;
        const MtxEntry e = parseMtxEntryLine(line, path, lineNumber);
        if (e.row < 1 || e.row > rows || e.col < 1 || e.col > columns)
            stopRun("matrix entry outside " + std::to_string(rows) + " rows and " +
                    std::to_string(columns) + " cells in " + path + " line " +
                    std::to_string(lineNumber) + ": " + line);
        counts.entries.push_back(e);
    }
    std::stable_sort(counts.entries.begin(), counts.entries.end(),
                     [](const MtxEntry& a, const MtxEntry& b) {
                         return a.row != b.row ? a.row < b.row : a.col < b.col;
                     });
    // A repeated (row, column) keeps the value written last.
    std::vector<MtxEntry> unique;
    unique.reserve(counts.entries.size());
    for (const MtxEntry& e : counts.entries) {
        if (!unique.empty() && unique.back().row == e.row && unique.back().col == e.col)
            unique.back() = e;
        else
            unique.push_back(e);
    }
    counts.entries.swap(unique);
    counts.rowStart.assign(static_cast<size_t>(rows) + 1, 0);
    for (const MtxEntry& e : counts.entries) ++counts.rowStart[static_cast<size_t>(e.row)];
    for (size_t r = 1; r < counts.rowStart.size(); ++r) counts.rowStart[r] += counts.rowStart[r - 1];
    return counts;
}

void requireLine(FILE* stream, std::string& line, const std::string& path, const char* what) {
    if (!readTextLine(stream, line))
        stopRun("matrix file " + path + " ends before its " + what + " line");
}

// Counts of one matrix row (0-based), oriented by the phase value.
CellCounts rowCounts(const CountRows& total, const CountRows& alt, size_t row,
                     const std::vector<char>& isCell, bool exchange) {
    CellCounts counts;
    size_t a = alt.rowStart[row];
    const size_t altEnd = alt.rowStart[row + 1];
    for (size_t t = total.rowStart[row]; t < total.rowStart[row + 1]; ++t) {
        const MtxEntry& te = total.entries[t];
        while (a < altEnd && alt.entries[a].col < te.col) ++a;
        const int64_t cell = te.col - 1;
        if (te.value == 0 || !isCell[static_cast<size_t>(cell)]) continue;
        const int64_t altValue = (a < altEnd && alt.entries[a].col == te.col) ? alt.entries[a].value : 0;
        AlleleCount c;
        if (exchange) {
            c.cref = altValue;
            c.calt = te.value - altValue;
        } else {
            c.cref = te.value - altValue;
            c.calt = altValue;
        }
        counts.emplace_hint(counts.end(), cell, c);
    }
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
    const std::string outAltFile = outputName(out_dir, chrom, suffix::altCount);
    const std::string outTotalFile = outputName(out_dir, chrom, suffix::totalCount);
    const std::string outSnpAnnotFile = outputName(out_dir, chrom, suffix::snpAnnot);
    const std::string outViFile = outputName(out_dir, chrom, suffix::vi);
    const std::string outSegFile = outputName(out_dir, chrom, suffix::viSegInfo);
    FILE* altFile = openTextForWriting(outAltFile);
    FILE* totalFile = openTextForWriting(outTotalFile);
    FILE* snpAnnot = openTextForWriting(outSnpAnnotFile);
    FILE* viFile = openTextForWriting(outViFile);
    FILE* segFile = openTextForWriting(outSegFile);
    MtxWriter viMtx = startMtxOn(viFile, outViFile);
    MtxWriter altMtx = startMtxOn(altFile, outAltFile);
    MtxWriter totalMtx = startMtxOn(totalFile, outTotalFile);
    writeSnpAnnotHeader(snpAnnot);

    std::string line;
    requireLine(inTotal, line, inTotalFile, "header");
    requireLine(inAlt, line, inAltFile, "header");
    requireLine(inAlt, line, inAltFile, "size");
    requireLine(inTotal, line, inTotalFile, "size");
    const int64_t rows = parseMtxSizeLine(line, inTotalFile).rows;
    const CountRows total = readCountRows(inTotal, inTotalFile, rows, barcodeTable.nColumns);
    const CountRows alt = readCountRows(inAlt, inAltFile, rows, barcodeTable.nColumns);

    int64_t lineNumber = 1;
    readTextLine(phased, line);  // header
    int64_t row = -1;
    while (readTextLine(phased, line)) {
        ++lineNumber;
        ++row;
        const auto where = [&] { return phasedSnpAnnotFile + " line " + std::to_string(lineNumber); };
        const std::vector<std::string> fields = splitWhitespace(line);
        if (fields.size() < 4)
            stopRun("phased SNP table " + where() + " has fewer than four fields: \"" + line + "\"");
        if (row >= rows)
            stopRun("phased SNP table " + where() + " has no matching row: " + inTotalFile +
                    " declares " + std::to_string(rows) + " rows");
        const auto pos = parseInt64(fields[0]);
        if (!pos) stopRun("invalid integer in " + where() + ": " + fields[0]);
        const std::string& phase = fields[3];
        if (phase == "-1") continue;
        const bool exchange = phase == "1";
        const CellCounts counts = rowCounts(total, alt, static_cast<size_t>(row), isCell, exchange);
        if (counts.empty()) continue;
        ++snpIndex;
        std::fprintf(snpAnnot, "%s\t%s\t%s\n", fields[0].c_str(),
                     (exchange ? fields[2] : fields[1]).c_str(),
                     (exchange ? fields[1] : fields[2]).c_str());
        addViNodeSXO(counts, paths, snpIndex, *pos, thetaREF, thetaALT, cmPmb, entryCounter, init,
                     altMtx, totalMtx);
    }

    pathTrackBack(paths, viMtx, segFile, thetaREF, thetaALT, cmPmb);

    writeMtxSizeLine(viMtx, snpIndex, barcodeTable.nColumns, entryCounter);
    writeMtxSizeLine(altMtx, snpIndex, barcodeTable.nColumns, entryCounter);
    writeMtxSizeLine(totalMtx, snpIndex, barcodeTable.nColumns, entryCounter);
    std::fclose(phased);
    std::fclose(inTotal);
    std::fclose(inAlt);
    closeMtx(altMtx);
    closeMtx(totalMtx);
    closeText(snpAnnot, outSnpAnnotFile);
    closeMtx(viMtx);
    closeText(segFile, outSegFile);
}

}  // namespace

int64_t addViNodeSXO(const CellCounts& counts, std::vector<ViPath>& paths, int64_t snpIndex,
                     int64_t pos, double thetaREF, double thetaALT, double cmPmb,
                     int64_t& entryCounter, const InitProb& init, MtxWriter& altMtx,
                     MtxWriter& totalMtx) {
    for (const auto& [cell, count] : counts) {
        ++entryCounter;
        writeMtxEntry(altMtx, snpIndex, cell + 1, count.calt);
        writeMtxEntry(totalMtx, snpIndex, cell + 1, count.cref + count.calt);
        const EmissionPair emission = getEmission(count.cref, count.calt, thetaREF, thetaALT);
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
