#include <cstdio>

#include "cli/run_setup.h"
#include "core/errors.h"
#include "core/text.h"
#include "drivers/runs.h"
#include "hmm/xo_chromosome.h"
#include "io/output_files.h"

int runXo(const RunSettings& settings) {
    ReadRunInputs inputs = openReadRunInputs(settings);
    const std::vector<std::string>& s_Chrs = inputs.chroms;
    // Phased mode takes the first sample's GT: without one every record
    // would be skipped and the run would pass for one without SNPs.
    if (settings.vcfGtPhased && bcf_hdr_nsamples(inputs.vcf.header) == 0)
        stopRun("--phased needs the phased GT of a sample, and the VCF file " + settings.vcff +
                " has no sample");
    refuseOutputsOverInputs(outputNames(settings.out_dir, s_Chrs,
                                        {suffix::snpAnnot, suffix::totalCount, suffix::altCount, suffix::vi,
                                         suffix::viSegInfo}),
                            readRunInputFiles(settings));

    std::printf("running crossover calling from VCF and BAM file\n\n");
    std::printf("running for these chromosomes: %s\n", stringListText(s_Chrs).c_str());
    callXo(inputs.vcf, inputs.barcodeTable, inputs.bam, settings.out_dir, settings.mapq, settings.minbsq,
           settings.thetaREF, settings.thetaALT, settings.cmPmb, settings.mintotal,
           settings.maxtotal, settings.mindp, settings.maxdp, s_Chrs, settings.barcodeTag,
           settings.vcfGtPhased, settings.threads);

    closeReadRunInputs(inputs, settings);
    std::fflush(stdout);
    return 0;
}
