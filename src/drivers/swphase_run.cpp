#include <cstdio>
#include <string>

#include "run/run_setup.h"
#include "core/errors.h"
#include "drivers/runs.h"
#include "io/output_files.h"
#include "io/phased_vcf.h"
#include "switch/correct_phase.h"

int runSwphase(const RunSettings& settings) {
    // Checked before any file is touched: windows need a positive stride, and
    // a negative neighbour count has no meaning.
    if (settings.binSize <= settings.stepSize)
        stopRun("--binSize (" + std::to_string(settings.binSize) + ") must be greater than --stepSize (" +
                std::to_string(settings.stepSize) + ")");
    if (settings.lookBeyondSnps < 0)
        stopRun("--lookBeyondSnps must not be negative: " + std::to_string(settings.lookBeyondSnps));

    const std::string switchedPhasedAnnotFile = settings.outPrefix + suffix::correctedPhased;
    const std::string switchScoreFile = settings.outPrefix + suffix::switchScore;
    const std::string switchedPhasedAnnotVcfFile = settings.outPrefix + suffix::correctedPhasedVcf;
    // A run on its own corrected table with the same prefix, or on its own
    // corrected VCF, would replace what it reads.
    std::vector<std::string> inputs = {settings.gtMtxFile, settings.phasedSnpAnnotFile};
    for (const std::string& vcfFile : vcfWithIndexFiles(settings.referenceVCF)) inputs.push_back(vcfFile);
    refuseOutputsOverInputs({switchedPhasedAnnotFile, switchScoreFile, switchedPhasedAnnotVcfFile}, inputs);

    std::printf("running swphase to find switch spots and generate corrected phase\n");
    // The three files come into place together once all are written.
    beginOutputGroup();

    const SwitchSettings switching{settings.lookBeyondSnps, settings.minPositiveSwitchScores,
                                   settings.minSwitchScore, settings.binSize, settings.stepSize};
    correctPhase(settings.gtMtxFile, settings.phasedSnpAnnotFile, switchedPhasedAnnotFile, switchScoreFile,
                 switching);
    if (settings.chromText == "nil")
        std::printf("Assuming supplied VCF only contains the SNPs for the relevant chromosome. If this is not "
                    "the case, use the --chrom option\n");
    std::fflush(stdout);
    // Messages name the phased table given, whose rows the corrected one
    // (not in place while the run can fail) repeats line for line.
    PhasedVcfOptions options;
    options.tableShownAs = settings.phasedSnpAnnotFile;
    writePhaseToVCF(settings.referenceVCF, switchedPhasedAnnotVcfFile, switchedPhasedAnnotFile,
                    settings.threads, "##meioscan_v0.1=swphase", settings.chromText, options);
    commitOutputGroup();
    std::fflush(stdout);
    return 0;
}
