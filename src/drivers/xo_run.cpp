#include <algorithm>
#include <cstdio>

#include "run/run_setup.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/work_pool.h"
#include "drivers/runs.h"
#include "drivers/xo_chromosomes.h"
#include "io/output_files.h"

namespace {

XoSettings xoSettings(const RunSettings& settings) {
    XoSettings xo;
    xo.counting.filter.minMapq = settings.mapq;
    xo.counting.filter.minBaseQuality = settings.minbsq;
    xo.counting.filter.barcodeTag = settings.barcodeTag;
    xo.counting.mintotal = settings.mintotal;
    xo.counting.maxtotal = settings.maxtotal;
    xo.counting.mindp = settings.mindp;
    xo.counting.maxdp = settings.maxdp;
    xo.counting.vcfGtPhased = settings.vcfGtPhased;
    xo.hmm = HmmSettings{settings.thetaREF, settings.thetaALT, settings.cmPmb, initProb};
    return xo;
}

}  // namespace

int runXo(const RunSettings& settings) {
    ReadRunInputs inputs = openReadRunInputs(settings);
    const std::vector<std::string>& s_Chrs = inputs.chroms;
    // Phased mode takes the first sample's GT: without one every record
    // would be skipped and the run would pass for one without SNPs.
    if (settings.vcfGtPhased && bcf_hdr_nsamples(inputs.vcf.header) == 0)
        stopRun("--phased needs the phased GT of a sample, and the VCF file " + settings.vcff +
                " has no sample");
    const std::vector<std::string> outputs = outputNames(
        settings.outPrefix, s_Chrs, {suffix::snpAnnot, suffix::totalCount, suffix::altCount, suffix::vi, suffix::viSegInfo});
    refuseOutputsOverInputs(outputs, readRunInputFiles(settings));
    stopWhenOutputFolderMissing(outputs);

    std::printf("running crossover calling from VCF and BAM file\n\n");
    std::printf("running for these chromosomes: %s\n", stringListText(s_Chrs).c_str());
    // "*" reads the VCF on from where the walks before it left the file, so
    // the whole list is done in order on the one VCF reader.
    const bool inOrder = std::find(s_Chrs.begin(), s_Chrs.end(), "*") != s_Chrs.end();
    RunPool pool(startWorkPool(inOrder ? 0 : runWorkerThreads(settings)));
    callXo(inputs.vcf, inputs.barcodeTable, inputs.bam, settings.outPrefix, s_Chrs, xoSettings(settings), pool.get());
    pool.reset();

    closeReadRunInputs(inputs, settings);
    std::fflush(stdout);
    return 0;
}
