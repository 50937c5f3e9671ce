#include <cstdio>

#include "cli/input_checks.h"
#include "cli/run_setup.h"
#include "core/text.h"
#include "drivers/runs.h"
#include "hmm/xo_chromosome.h"
#include "io/matrix_files.h"
#include "io/vcf_input.h"

int runXo(const RunSettings& settings) {
    const BarcodeTable barcodeTable = readBarcodeTable(settings.barcodeFile);
    BamInput ibam = openBam(settings.bamfile, settings.threads);
    VcfInput ivcf = openVcf(settings.vcff, settings.threads);
    const std::vector<std::string> s_Chrs = chromosomeList(settings.chromText, &ivcf);
    warnChromosomesMissingFromBam(s_Chrs, ibam.header, settings.bamfile);
    if (settings.chromText != "nil") warnChromosomesMissingFromVcf(s_Chrs, ivcf);

    std::printf("running crossover calling from VCF and BAM file\n\n");
    std::printf("running for these chromosomes: %s\n", stringListText(s_Chrs).c_str());
    callXo(ivcf, barcodeTable, ibam, settings.out_dir, settings.mapq, settings.minbsq,
           settings.thetaREF, settings.thetaALT, settings.cmPmb, settings.mintotal,
           settings.maxtotal, settings.mindp, settings.maxdp, s_Chrs, settings.barcodeTag,
           settings.vcfGtPhased);

    // The count matrices are written in column order as they are finished, so
    // they need no sorted rewrite here.
    warnWhenNoBarcodeMatched(runBarcodeTally(), settings.barcodeTag);
    closeBam(ibam);
    closeVcf(ivcf);
    std::fflush(stdout);
    return 0;
}
