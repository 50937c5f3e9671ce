#include "linkphase/linkphase_run.h"


#include <algorithm>
#include <cstdio>

#include "core/errors.h"
#include "core/version.h"
#include "core/work_pool.h"
#include "io/prefix_files.h"
#include "io/output_files.h"
#include "io/output_names.h"
#include "io/vcf_input.h"
#include "linkphase/link_calls.h"
#include "linkphase/link_outputs.h"

namespace {

const std::string kGtMtxSuffix = "_gtMtx.mtx";

struct ChromResult {
    bool failed = false;
    std::string message;  // the summary line, or the error
    uint64_t outputs = 0;  // the chromosome's files, committed when its line is printed
};

ChromResult phaseChromosome(const LinkRunSettings& settings, const std::string& chrom) {
    ChromResult result;
    const std::string gtMtx = settings.phasePrefix + chrom + kGtMtxSuffix;
    const std::string snpAnnot = settings.phasePrefix + chrom + "_snpAnnot.txt";
    try {
        const LinkCalls calls = readLinkCalls(gtMtx, snpAnnot);
        const LinkPhasing phasing = linkPhase(calls, settings.model);
        const LinkOutputNames names = linkOutputNames(settings.outPrefix, chrom, !settings.vcf.empty());
        result.outputs = writeLinkOutputs(names, chrom, calls, phasing, snpAnnot, settings.vcf,
                         std::string("##meioscan-linkphase=") + kVersion);
        result.message = linkSummaryLine(chrom, calls.nSnps, phasing);
    } catch (const LinkInputError& e) {
        result.failed = true;
        result.message = e.what();
    } catch (const std::bad_alloc&) {
        result.failed = true;
        result.message = "out of memory phasing chromosome " + chrom;
    }
    return result;
}

// Fails early, before any chromosome is phased, on a VCF the writer could
// not use.
void checkVcf(const std::string& path) {
    VcfInput vcf = openVcf(path, 0);
    if (bcf_hdr_nsamples(vcf.header) != 1)
        stopRun("the VCF file " + path + " has " + std::to_string(bcf_hdr_nsamples(vcf.header)) +
                " samples; the phased GT needs exactly one");
    requireVcfIndex(vcf);
    closeVcf(vcf);
}

}  // namespace

std::vector<std::string> findPhasedChromosomes(const std::string& phasePrefix) {
    return chromosomesWithFiles(phasePrefix, kGtMtxSuffix);
}

std::string linkSummaryLine(const std::string& chrom, int64_t snps, const LinkPhasing& p) {
    int64_t phased = 0, used = 0, flagged = 0;
    for (int8_t h : p.haplotype) phased += h >= 0;
    for (size_t c = 0; c < p.cells.size(); ++c) {
        if (p.flagged[c]) ++flagged;
        else if (p.cells[c].callsUsed > 0) ++used;
    }
    return chrom + ": " + std::to_string(snps) + " SNPs in the table, " + std::to_string(phased) + " phased, " +
           std::to_string(used) + " cells used, " + std::to_string(flagged) + " cells flagged";
}

int runLinkphase(const LinkRunSettings& settings) {
    std::vector<std::string> chroms = settings.chroms;
    if (chroms.empty()) {
        chroms = findPhasedChromosomes(settings.phasePrefix);
        if (chroms.empty())
            stopRun("no genotype matrix " + settings.phasePrefix + "<chromosome>" + kGtMtxSuffix +
                    " found; give the prefix of a phase run (e.g. out_) or --chrom");
    }
    refuseChromosomePaths(chroms, "--chrom");
    // Before anything is written: an output prefix that names one of the
    // inputs (a phased VCF given as --vcf, the phase run's own table) would
    // replace it.
    std::vector<std::string> inputs, outputs;
    for (const std::string& chrom : chroms) {
        inputs.push_back(settings.phasePrefix + chrom + kGtMtxSuffix);
        inputs.push_back(settings.phasePrefix + chrom + "_snpAnnot.txt");
        const LinkOutputNames names = linkOutputNames(settings.outPrefix, chrom, !settings.vcf.empty());
        for (const std::string* name : {&names.phasedTable, &names.snpVotes, &names.cellFigures})
            outputs.push_back(*name);
        if (!names.vcf.empty()) {
            outputs.push_back(names.vcf);
            outputs.push_back(names.vcf + ".tbi");
        }
    }
    if (!settings.vcf.empty())
        for (const std::string& file : {settings.vcf, settings.vcf + ".tbi", settings.vcf + ".csi"})
            inputs.push_back(file);
    refuseOutputsOverInputs(outputs, inputs);
    if (!settings.vcf.empty()) checkVcf(settings.vcf);

    // --threads N: N chromosomes at once (the calling thread one of them),
    // never more than kMostAtOnce, each holding its calls and its files;
    // their lines are printed in list order. After a failure the rest are
    // passed over.
    constexpr int64_t kMostAtOnce = 32;
    const int64_t atOnce = std::min<int64_t>(std::clamp<int64_t>(settings.threads, 1, kMostAtOnce),
                                             static_cast<int64_t>(chroms.size()));
    RunPool pool(startWorkPool(static_cast<int>(atOnce - 1)));
    std::vector<ChromResult> results(chroms.size());
    int status = 0;
    pipelineInOrder(
        pool.get(), chroms.size(), static_cast<size_t>(atOnce - 1),
        [&](size_t k) { results[k] = phaseChromosome(settings, chroms[k]); },
        [&](size_t k) {
            const ChromResult r = std::move(results[k]);
            if (r.failed) {
                std::fflush(stdout);
                std::fprintf(stderr, "%s\n", r.message.c_str());
                status = 1;
                return false;
            }
            // A chromosome done ahead of one that fails stays unwritten, as
            // in a one-thread run.
            commitOutputGroup(r.outputs);
            std::printf("%s\n", r.message.c_str());
            std::fflush(stdout);
            return true;
        });
    pool.reset();
    removePendingOutputs();
    return status;
}
