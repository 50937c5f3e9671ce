/*
 * Finds switch errors in one chromosome's phased table and writes the scores and a corrected
 * table. correctPhase drives the work: it loads the phases, then the matrix, has the risky SNPs
 * found and scored, and turns the scores into switch sites. One 0-based index ties everything
 * together: data row i of the table is matrix row i, entry i of the scores and the number a site
 * is given as. The table is read twice, first for its phase codes and again by path when
 * writeSwitchedPhase copies it.
 */
#include "switch/correct_phase.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/errors.h"
#include "core/text.h"
#include "io/matrix_files.h"
#include "io/text_files.h"
#include "io/text_lines.h"
#include "switch/high_risk.h"
#include "switch/switch_score.h"

namespace {

// The first line lists the sites as 0-based SNP indexes, such as "#@[12, 40]", or "#@[]" when
// there are none. One line per SNP follows.
void writeSwitchScores(FILE* file, const std::vector<int64_t>& switchSites,
                       const SwitchScoring& scoring) {
    std::string first = "#@[";
    for (size_t i = 0; i < switchSites.size(); ++i) {
        if (i) first += ", ";
        first += std::to_string(switchSites[i]);
    }
    first += "]\n";
    std::fputs(first.c_str(), file);
    // An unscored SNP holds 0.0 in switchScores, which a scored one can hold too, so scoredSnps
    // decides which lines become NA.
    std::vector<bool> scored(scoring.switchScores.size(), false);
    for (int64_t s : scoring.scoredSnps) scored[s] = true;
    for (size_t i = 0; i < scoring.switchScores.size(); ++i) {
        if (scored[i]) std::fputs(doubleToText(scoring.switchScores[i]).c_str(), file);
        else std::fputs("NA", file);
        std::fputc('\n', file);
    }
}

}  // namespace

std::string switchPhaseString(const std::string& phase) {
    if (phase == "0") return "1";
    if (phase == "1") return "0";
    if (phase == "-1") return "-1";
    return "";
}

std::vector<uint8_t> readPhasedSnpAnnot(FILE* phasedTable, int64_t nSnps, const std::string& path,
                                        const std::string& gtMtxPath) {
    const std::string rowsDiffer = "phased snpAnnot file does not have the same number of rows with gtMtx";
    std::vector<uint8_t> fullGeno;
    // nSnps is only the matrix's claim at this point, so the reservation is held between 0 and
    // 2^26 entries. A longer table still fits, as the vector grows.
    fullGeno.reserve(static_cast<size_t>(std::clamp<int64_t>(nSnps, 0, int64_t{1} << 26)));
    TextLines table = startTextLines(phasedTable, path);
    std::string_view line;
    std::string_view fields[4];
    int64_t lineNumber = 1;
    int64_t lastPos = 0;
    while (nextTextLine(table, line)) {
        ++lineNumber;
        const auto where = [&] { return path + " line " + std::to_string(lineNumber); };
        // Tested before the row is added, so the first surplus row stops the run and the vector
        // never outgrows a valid nSnps.
        if (static_cast<int64_t>(fullGeno.size()) == nSnps)
            stopRun(rowsDiffer + (": " + where() + " is beyond the " + std::to_string(nSnps) + " rows of " +
                                  gtMtxPath + " (line 2)"));
        if (firstFields(line, fields, 4) < 4)
            stopRun("phased SNP table " + where() + " has fewer than four fields: \"" + std::string(line) + "\"");
        // The corrected table is written row for row, and its VCF found by a
        // forward walk: rows out of position order would lose records there.
        const std::optional<int64_t> pos = parseInt64(std::string(fields[0]));
        if (!pos) stopRun("invalid integer in " + where() + ": " + std::string(fields[0]));
        // The first data row has no row before it to compare with. Equal positions pass; only a
        // step back stops the run.
        if (lineNumber > 2 && *pos < lastPos)
            stopRun("position " + std::to_string(*pos) + " in the phased SNP table " + where() +
                    " is below the position " + std::to_string(lastPos) +
                    " of the line before: the table must be in position order");
        lastPos = *pos;
        // The three phase texts a phased table holds, without a number parse.
        if (fields[3] == "-1") fullGeno.push_back(0);
        else if (fields[3] == "0") fullGeno.push_back(1);
        else if (fields[3] == "1") fullGeno.push_back(2);
        else {
            // Only a phase text other than "-1", "0" and "1" gets here.
            const std::string phaseText(fields[3]);
            auto phase = parseInt64(phaseText);
            if (!phase)
                stopRun("invalid integer in " + path + " line " + std::to_string(lineNumber) + ": " +
                        phaseText);
            fullGeno.push_back(toBinaryGeno(*phase, "01", where() + ": " + std::string(line)));
        }
    }
    // Surplus rows have stopped the run inside the loop, so for an nSnps of 0 or more this catches
    // a table that is too short.
    if (static_cast<int64_t>(fullGeno.size()) != nSnps)
        stopRun(rowsDiffer + (": " + path + " has " + std::to_string(fullGeno.size()) + " data rows, " + gtMtxPath +
                              " declares " + std::to_string(nSnps) + " (line 2)"));
    return fullGeno;
}

void writeSwitchedPhase(const std::vector<int64_t>& switchSites,
                        const std::string& switchedPhasedAnnotFile,
                        const std::string& phasedSnpAnnotFile) {
    FILE* out = openTextForWriting(switchedPhasedAnnotFile);
    FILE* in = openTextForReading(phasedSnpAnnotFile);
    TextLines table = startTextLines(in, phasedSnpAnnotFile);
    std::string_view line;
    // Lines are written as fputs writes them: up to a NUL byte.
    if (nextTextLine(table, line)) {
        putTextUntilNul(line, out);
        putc_unlocked('\n', out);
    }
    if (switchSites.empty()) {
        while (nextTextLine(table, line)) {
            putTextUntilNul(line, out);
            putc_unlocked('\n', out);
        }
    } else {
        // nextSite only moves forward, so the sites must ascend: one below the current row would
        // never match and would hold up all that follow it. With sites 2 and 5, rows 0 and 1 keep
        // their phase, rows 2 to 4 are flipped, and from row 5 on the phase is kept again.
        size_t nextSite = 0;
        bool flipping = false;
        std::vector<std::string_view> fields;
        std::string joined;
        for (int64_t row = 0; nextTextLine(table, line); ++row) {
            // A site listed twice would flip twice on the same row and so cancel itself.
            while (nextSite < switchSites.size() && switchSites[nextSite] == row) {
                flipping = !flipping;
                ++nextSite;
            }
            // Seven characters such as "5 A G 0" hold at most four fields, and 7 / 2 + 1 is 4. The
            // second resize cuts the vector to the number found.
            fields.resize(line.size() / 2 + 1);  // enough for every field of the line
            fields.resize(firstFields(line, fields.data(), fields.size()));
            // fields[3] becomes a view of this string, so it has to live until the row is joined.
            std::string flipped;
            if (flipping && fields.size() >= 4) {
                flipped = switchPhaseString(std::string(fields[3]));
                fields[3] = flipped;
            }
            joined.clear();
            for (size_t f = 0; f < fields.size(); ++f) {
                if (f) joined += '\t';
                joined += fields[f];
            }
            joined += '\n';
            putTextUntilNul(joined, out);
        }
    }
    std::fclose(in);
    closeText(out, switchedPhasedAnnotFile);
}

int64_t correctPhase(const std::string& gtMtxFile, const std::string& phasedSnpAnnotFile,
                     const std::string& switchedPhasedAnnotFile, const std::string& switchScoreFile,
                     const SwitchSettings& settings) {
    FILE* gtStream = openTextForReading(gtMtxFile);
    FILE* phasedStream = openTextForReading(phasedSnpAnnotFile);
    FILE* scoreFile = openTextForWriting(switchScoreFile);
    std::printf("reading gtMtx by cell\n");

    std::string line;
    // Both streams move past their first line here. The matrix's next line is taken as the size
    // line, and readPhasedSnpAnnot expects to start at the first data row.
    readTextLine(gtStream, line);
    readTextLine(phasedStream, line);
    if (!readTextLine(gtStream, line)) stopRun("matrix file " + gtMtxFile + " has no size line");
    const MtxSize size = parseMtxSizeLine(line, gtMtxFile);
    std::printf("nSnps %lld\nncells %lld\ntotalEntries %lld\n", static_cast<long long>(size.rows),
                static_cast<long long>(size.cols), static_cast<long long>(size.entries));
    // The table first: its rows bound what the size line may claim before
    // the matrix is sized by it.
    const std::vector<uint8_t> fullGeno = readPhasedSnpAnnot(phasedStream, size.rows, phasedSnpAnnotFile, gtMtxFile);
    // Reading goes on from just after the size line, so no other read of gtStream may come
    // between.
    const GtMatrix gtMtx = readGtCallsByCell(gtStream, gtMtxFile, size);

    // fullGeno has exactly size.rows entries by now, so a matrix row can index it. When no SNP is
    // risky, as when binSize is not above stepSize, every score is written as NA, no site is found
    // and the table is copied unchanged.
    const std::vector<int64_t> riskySnps = findHighRiskSnps(fullGeno, gtMtx, settings.binSize, settings.stepSize);
    std::printf("riskySnps.length %lld\n", static_cast<long long>(riskySnps.size()));
    const SwitchScoring scoring = calSwitchScore(riskySnps, gtMtx, fullGeno, settings.lookBeyondSnps);
    // The run length must exceed the minimum, while the best score may equal its own: with the
    // defaults, nine positive scores in a row with a best of 50.0 give a site, and eight do not.
    // The sites come back ascending, as writeSwitchedPhase needs them.
    const std::vector<int64_t> switchSites = findSwitchSites(
        scoring.switchScores, scoring.scoredSnps, settings.minPositiveSwitchScores, settings.minSwitchScore);

    writeSwitchScores(scoreFile, switchSites, scoring);
    std::fclose(gtStream);
    std::fclose(phasedStream);
    closeText(scoreFile, switchScoreFile);
    // phasedStream has been read to its end, so the table is opened afresh from its path, which
    // must therefore name something that can be read a second time.
    writeSwitchedPhase(switchSites, switchedPhasedAnnotFile, phasedSnpAnnotFile);
    return 0;
}
