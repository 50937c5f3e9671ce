// The swphase correction of one chromosome: reads the genotype matrix and the
// phased SNP table of a phase run, scores the high-risk SNPs for switch
// errors, writes the scores and a phased table flipped between switch sites.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How switch errors are looked for: high-risk SNPs in windows of binSize
// SNPs moved by stepSize, each scored against lookBeyondSnps SNPs on either
// side; a switch site needs minPositiveSwitchScores scores of at least
// minSwitchScore.
struct SwitchSettings {
    int64_t lookBeyondSnps = 25;
    int64_t minPositiveSwitchScores = 8;
    double minSwitchScore = 50.0;
    int64_t binSize = 2000;
    int64_t stepSize = 200;
};

int64_t correctPhase(const std::string& gtMtxFile, const std::string& phasedSnpAnnotFile,
                     const std::string& switchedPhasedAnnotFile, const std::string& switchScoreFile,
                     const SwitchSettings& settings);

// The phase column of the table's data rows (stream after the header) as
// codes 0/1/2; stops unless there are exactly nSnps rows, in position order.
// path and gtMtxPath name the table and the matrix in messages.
std::vector<uint8_t> readPhasedSnpAnnot(FILE* phasedTable, int64_t nSnps, const std::string& path,
                                        const std::string& gtMtxPath);

// Copies the phased table with the phase flipped from each site up to the
// row before the next one; without sites the rows are copied unchanged,
// otherwise every row is rewritten tab-separated.
void writeSwitchedPhase(const std::vector<int64_t>& switchSites,
                        const std::string& switchedPhasedAnnotFile,
                        const std::string& phasedSnpAnnotFile);

// "0" -> "1", "1" -> "0", "-1" stays, anything else "".
std::string switchPhaseString(const std::string& phase);
