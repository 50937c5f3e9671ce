#include "switch/correct_phase.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/errors.h"
#include "core/text.h"
#include "io/matrix_files.h"
#include "io/text_files.h"
#include "switch/high_risk.h"
#include "switch/switch_score.h"

namespace {

void writeSwitchScores(FILE* file, const std::vector<int64_t>& switchSites,
                       const SwitchScoring& scoring) {
    std::string first = "#@[";
    for (size_t i = 0; i < switchSites.size(); ++i) {
        if (i) first += ", ";
        first += std::to_string(switchSites[i]);
    }
    first += "]\n";
    std::fputs(first.c_str(), file);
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

std::vector<uint8_t> readPhasedSnpAnnot(FILE* phasedTable, int64_t nSnps, const std::string& path) {
    const char* rowsDiffer = "phased snpAnnot file does not have the same number of rows with gtMtx";
    std::vector<uint8_t> fullGeno;
    std::string line;
    int64_t lineNumber = 1;
    while (readTextLine(phasedTable, line)) {
        ++lineNumber;
        if (static_cast<int64_t>(fullGeno.size()) == nSnps) stopRun(rowsDiffer);
        auto fields = splitWhitespace(line);
        if (fields.size() < 4)
            stopRun("phased SNP table " + path + " line " + std::to_string(lineNumber) +
                    " has fewer than four fields: \"" + line + "\"");
        auto phase = parseInt64(fields[3]);
        if (!phase)
            stopRun("invalid integer in " + path + " line " + std::to_string(lineNumber) + ": " +
                    fields[3]);
        fullGeno.push_back(toBinaryGeno(*phase, "01"));
    }
    if (static_cast<int64_t>(fullGeno.size()) != nSnps) stopRun(rowsDiffer);
    return fullGeno;
}

void writeSwitchedPhase(const std::vector<int64_t>& switchSites,
                        const std::string& switchedPhasedAnnotFile,
                        const std::string& phasedSnpAnnotFile) {
    FILE* out = openTextForWriting(switchedPhasedAnnotFile);
    FILE* in = openTextForReading(phasedSnpAnnotFile);
    std::string line;
    if (readTextLine(in, line)) {
        std::fputs(line.c_str(), out);
        std::fputc('\n', out);
    }
    if (switchSites.empty()) {
        while (readTextLine(in, line)) {
            std::fputs(line.c_str(), out);
            std::fputc('\n', out);
        }
    } else {
        size_t nextSite = 0;
        bool flipping = false;
        for (int64_t row = 0; readTextLine(in, line); ++row) {
            while (nextSite < switchSites.size() && switchSites[nextSite] == row) {
                flipping = !flipping;
                ++nextSite;
            }
            auto fields = splitWhitespace(line);
            if (flipping && fields.size() >= 4) fields[3] = switchPhaseString(fields[3]);
            std::string joined;
            for (size_t f = 0; f < fields.size(); ++f) {
                if (f) joined += '\t';
                joined += fields[f];
            }
            joined += '\n';
            std::fputs(joined.c_str(), out);
        }
    }
    std::fclose(in);
    closeText(out, switchedPhasedAnnotFile);
}

int64_t correctPhase(const std::string& gtMtxFile, const std::string& phasedSnpAnnotFile,
                     const std::string& switchedPhasedAnnotFile, const std::string& switchScoreFile,
                     int64_t lookBeyondSnps, int64_t minPositiveSwitchScores,
                     double minSwitchScore, int64_t binSize, int64_t stepSize) {
    FILE* gtStream = openTextForReading(gtMtxFile);
    FILE* phasedStream = openTextForReading(phasedSnpAnnotFile);
    FILE* scoreFile = openTextForWriting(switchScoreFile);
    std::printf("reading gtMtx by cell\n");

    std::string line;
    readTextLine(gtStream, line);
    readTextLine(phasedStream, line);
    if (!readTextLine(gtStream, line)) stopRun("matrix file " + gtMtxFile + " has no size line");
    const MtxSize size = parseMtxSizeLine(line, gtMtxFile);
    std::printf("nSnps %lld\nncells %lld\ntotalEntries %lld\n", static_cast<long long>(size.rows),
                static_cast<long long>(size.cols), static_cast<long long>(size.entries));
    const GtMatrix gtMtx = readGtMatrixByCell(gtStream, gtMtxFile, size);
    const std::vector<uint8_t> fullGeno = readPhasedSnpAnnot(phasedStream, size.rows, phasedSnpAnnotFile);

    const std::vector<int64_t> riskySnps = findHighRiskSnps(fullGeno, gtMtx, binSize, stepSize);
    std::printf("riskySnps.length %lld\n", static_cast<long long>(riskySnps.size()));
    const SwitchScoring scoring = calSwitchScore(riskySnps, gtMtx, fullGeno, lookBeyondSnps);
    const std::vector<int64_t> switchSites = findSwitchSites(
        scoring.switchScores, scoring.scoredSnps, minPositiveSwitchScores, minSwitchScore);

    writeSwitchScores(scoreFile, switchSites, scoring);
    std::fclose(gtStream);
    std::fclose(phasedStream);
    closeText(scoreFile, switchScoreFile);
    writeSwitchedPhase(switchSites, switchedPhasedAnnotFile, phasedSnpAnnotFile);
    return 0;
}
