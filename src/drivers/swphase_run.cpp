#include <cstdio>
#include <string>

#include "core/errors.h"
#include "drivers/runs.h"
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

    std::printf("running swphase to find switch spots and generate corrected phase\n");
    const std::string switchedPhasedAnnotFile = settings.out_dir + "corrected_phased_snpAnnot.txt";
    const std::string switchScoreFile = settings.out_dir + "switch_score.txt";
    const std::string switchedPhasedAnnotVcfFile = settings.out_dir + "corrected_phased_snpAnnot.vcf.gz";

    correctPhase(settings.gtMtxFile, settings.phasedSnpAnnotFile, switchedPhasedAnnotFile,
                 switchScoreFile, settings.lookBeyondSnps, settings.minPositiveSwitchScores,
                 settings.minSwitchScore, settings.binSize, settings.stepSize);
    if (settings.chromText == "nil")
        std::printf("Assuming supplied VCF only contains the SNPs for the relevant chromosome. If this is not "
                    "the case, use the --chrom option\n");
    std::fflush(stdout);
    writePhaseToVCF(settings.referenceVCF, switchedPhasedAnnotVcfFile, switchedPhasedAnnotFile,
                    settings.threads, "##meioscan_v0.1=swphase", settings.chromText);
    std::fflush(stdout);
    return 0;
}
