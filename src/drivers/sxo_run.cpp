/*
 * Calls crossovers from the matrices a phase run left on disk. It reads the barcodes, settles the
 * chromosome list, derives input names from phaseOutputPrefix and output names from outPrefix, and
 * hands the work to callSxo. The path checks come before that call, since they are meant to stop
 * the run while existing files are still untouched.
 */
#include <cstdio>

#include "run/run_setup.h"
#include "core/errors.h"
#include "core/text.h"
#include "drivers/runs.h"
#include "hmm/sxo_chromosome.h"
#include "io/matrix_files.h"
#include "io/output_files.h"

int runSxo(const RunSettings& settings) {
    const BarcodeTable barcodeTable = readBarcodeTable(settings.barcodeFile);
    // "nil" stands for no --chrom given; this run opens no VCF or BAM to take chromosome names
    // from.
    if (settings.chromText == "nil")
        stopRun("chromosomes need to be supplied via --chrom. Supply multiple chromosomes (will be "
                "processed sequencially) using comma as separator");
    const std::vector<std::string> s_Chrs = chromosomeList(settings.chromText, nullptr);
    std::vector<std::string> inputs = {settings.barcodeFile, settings.snpPhaseFile};
    // the phase run's annotation table is read to check the phased table's positions
    for (const std::string& input :
         outputNames(settings.phaseOutputPrefix, s_Chrs, {suffix::totalMtx, suffix::altMtx, suffix::snpAnnot}))
        inputs.push_back(input);
    const std::vector<std::string> outputs = outputNames(
        settings.outPrefix, s_Chrs, {suffix::snpAnnot, suffix::totalCount, suffix::altCount, suffix::vi, suffix::viSegInfo});
    // Both lists hold suffix::snpAnnot names, so equal prefixes would make the output annotation
    // replace the phase run's table.
    refuseOutputsOverInputs(outputs, inputs);
    stopWhenOutputFolderMissing(outputs);

    std::printf("running crossover calling from genotype and allele count matrices generated from "
                "meioscan phase/swphase \n");
    std::printf("running for these chromosomes : %s\n", stringListText(s_Chrs).c_str());
    const std::string& phasePrefix = settings.phaseOutputPrefix;
    const std::string& phasedSnpAnnotFile = settings.snpPhaseFile;
    // initProb is the one value here not taken from the settings.
    const HmmSettings hmm{settings.thetaREF, settings.thetaALT, settings.cmPmb, initProb};
    callSxo(barcodeTable, phasePrefix, settings.outPrefix, s_Chrs, phasedSnpAnnotFile, hmm);

    std::fflush(stdout);
    return 0;
}
