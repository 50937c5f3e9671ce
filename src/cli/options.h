// Start-up: parse the command line, print the argument line, convert every
// option into the run settings and normalise the output prefix.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class Subcommand { phase, xo, sxo, swphase };

struct RunSettings {
    Subcommand subcommand = Subcommand::phase;
    // positional arguments, "" when the chosen pattern has none
    std::string bamfile, vcff, barcodeFile;
    std::string gtMtxFile, phasedSnpAnnotFile, referenceVCF;
    std::string snpPhaseFile, phaseOutputPrefix;
    std::string outPrefix;  // normalised: ends in "_" or "/"

    int64_t threads = 4;
    std::string barcodeTag = "CB";
    int64_t mindp = 1, maxdp = 5, maxtotal = 25, mintotal = 10, minsnpdepth = 1;
    int64_t mapq = 20, minbsq = 13;
    int64_t maxExpand = 1000, lookBeyondSnps = 25, binSize = 2000, stepSize = 200;
    int64_t minPositiveSwitchScores = 8;
    double thetaREF = 0.1, thetaALT = 0.9, posteriorProbMin = 0.99, maxDissim = 0.0099;
    double minSwitchScore = 50.0, cmPmb = 0.1;
    bool vcfGtPhased = false;
    bool outvcf = false;
    std::string templateCellText = "-1";  // converted by the phase run, after the inputs open
    std::string chromText = "nil";        // text of --chrom, "nil" when not given
};

// Runs the whole start-up; exits for help, version, misuse and invalid values.
RunSettings parseCommandLine(const std::vector<std::string>& words);

// "out" -> "out_", "run1_" and "results/" unchanged.
std::string normaliseOutPrefix(const std::string& prefix);

// Highest --threads value taken.
constexpr int64_t kMaxThreads = 1024;

// Converts an option text; stops the run with "invalid integer: "/"invalid float: ".
int64_t convertInteger(const std::string& text);
double convertReal(const std::string& text);
