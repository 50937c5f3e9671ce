#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <set>
#include <utility>

#include "cli/options.h"
#include "cli/run_setup.h"
#include "core/errors.h"
#include "core/work_pool.h"
#include "count/barcode_tally.h"
#include "count/chromosome_slices.h"
#include "drivers/runs.h"
#include "io/matrix_files.h"
#include "io/output_files.h"
#include "io/phased_vcf.h"
#include "io/text_files.h"
#include "io/vcf_input.h"
#include "phase/genotype_matrix.h"
#include "phase/template_phase.h"

namespace {

// One chromosome's whole chain: the three matrices and the annotation table,
// the phasing, and the phased VCF. Its files are created in an output group
// the caller opened and commits. sliced counts slices of the chromosome on
// the run's worker threads, with their readers.
void phaseChromosome(const RunSettings& settings, BamInput& ibam, VcfInput& ivcf,
                     const BarcodeTable& barcodeTable, const std::string& chrom, int64_t templateCell,
                     bool sliced, std::vector<PartReaders>& readers, int64_t vcfThreads,
                     BarcodeTally* tallyInto) {
    const std::string& out_dir = settings.out_dir;
    printOutput("generating genotype sparse matrix file to " + out_dir + "for chr " + chrom + "\n");
    const std::string outGtMtxFile = outputName(out_dir, chrom, suffix::gtMtx);
    const std::string outTotalCountMtxFile = outputName(out_dir, chrom, suffix::totalMtx);
    const std::string outAltCountMtxFile = outputName(out_dir, chrom, suffix::altMtx);
    const std::string outSnpAnnotFile = outputName(out_dir, chrom, suffix::snpAnnot);
    const std::string outphasedSnpAnnotFile = outputName(out_dir, chrom, suffix::phasedSnpAnnot);
    const std::string outdiagnosticDataframeFile = outputName(out_dir, chrom, suffix::cellGenoVersusTemplate);

    const OutFile outGtMtx{openTextForWriting(outGtMtxFile), outGtMtxFile};
    const OutFile outSnpAnnot{openTextForWriting(outSnpAnnotFile), outSnpAnnotFile};
    const OutFile outTotalCountMtx{openTextForWriting(outTotalCountMtxFile), outTotalCountMtxFile};
    const OutFile outAltCountMtx{openTextForWriting(outAltCountMtxFile), outAltCountMtxFile};
    WrittenGtMatrix written;
    getGtMtx(ibam, ivcf, barcodeTable, outGtMtx, outSnpAnnot, outTotalCountMtx, 0.3, 0.7, outAltCountMtx,
             settings.maxtotal, settings.mintotal, settings.mapq, settings.minbsq, settings.barcodeTag,
             settings.minsnpdepth, settings.mindp, settings.maxdp, chrom, &written,
             sliced ? workPoolThreads() : 0, tallyInto, &readers);

    // getGtMtx writes the three matrices already in column-then-row order,
    // and keeps the genotype calls it wrote: the phasing starts from those
    // instead of reading the file back.

    printOutput("running meioscan phase from single cell genotype matrix (of one chromosome) " + outGtMtxFile +
                "\n");
    printOutput("using the " + outSnpAnnotFile + " for generating phased haplotypes\n");
    templatePhaseWritten(std::move(written), outGtMtxFile, outSnpAnnotFile, outphasedSnpAnnotFile,
                         outdiagnosticDataframeFile, templateCell, settings.maxExpand, settings.posteriorProbMin,
                         settings.maxDissim);

    if (settings.outvcf) {
        const std::string outvcfFile = outputName(out_dir, chrom, suffix::phasedVcf);
        // The chromosome as region: matched by position alone, a walk over
        // the whole file would phase other chromosomes' records.
        writePhaseToVCF(settings.vcff, outvcfFile, outphasedSnpAnnotFile, vcfThreads, "##meioscan_v0.1=phase",
                        chrom);
    }
}

// A chromosome phased on whichever thread takes it: what it printed, its
// barcode tally and its files wait for the chromosomes before it.
struct ChromosomeJob {
    MessageLog log;
    BarcodeTally tally;
    uint64_t outputGroup = 0;
    std::atomic<bool> done{false};
};

// "*" reads the VCF on from where the chromosomes before it left the file,
// and a name given twice writes the same files twice: such lists run in
// order on the main readers.
bool chromosomesSideBySide(const RunSettings& settings, const std::vector<std::string>& chroms) {
    if (settings.threads <= 0 || chroms.size() < 2) return false;
    if (std::find(chroms.begin(), chroms.end(), "*") != chroms.end()) return false;
    return std::set<std::string>(chroms.begin(), chroms.end()).size() == chroms.size();
}

}  // namespace

int runPhase(const RunSettings& settings) {
    ReadRunInputs inputs = openReadRunInputs(settings);
    const BarcodeTable& barcodeTable = inputs.barcodeTable;
    BamInput& ibam = inputs.bam;
    VcfInput& ivcf = inputs.vcf;
    const std::vector<std::string>& chroms = inputs.chroms;
    const int64_t templateCell = convertInteger(settings.templateCellText);
    const std::string& out_dir = settings.out_dir;
    std::vector<const char*> suffixes = {suffix::gtMtx, suffix::totalMtx, suffix::altMtx, suffix::snpAnnot,
                                         suffix::phasedSnpAnnot, suffix::cellGenoVersusTemplate};
    if (settings.outvcf) suffixes.push_back(suffix::phasedVcf);
    refuseOutputsOverInputs(outputNames(out_dir, chroms, suffixes), readRunInputFiles(settings));
    stopWhenOutputFolderMissing(outputNames(out_dir, chroms, suffixes));

    // One pool for the run: the chromosomes, their slices and the stages
    // after the counting all run on it.
    const int workers = static_cast<int>(std::min<int64_t>(std::max<int64_t>(settings.threads, 0), 1024));
    std::vector<PartReaders> readers(static_cast<size_t>(workers) + 1);
    startWorkPool(workers);
    if (!chromosomesSideBySide(settings, chroms)) {
        for (const std::string& chrom : chroms) {
            // A chromosome's files come into place together once all are written.
            beginOutputGroup();
            phaseChromosome(settings, ibam, ivcf, barcodeTable, chrom, templateCell, true, readers,
                            settings.threads, nullptr);
            commitOutputGroup();
            std::fflush(stdout);
        }
        stopWorkPool();
        closePartReaders(readers);
        closeReadRunInputs(inputs, settings);
        return 0;
    }

    // Each chromosome's chain on one thread, with readers of its own; the
    // main thread prints, tallies and commits them in order. A few ahead of
    // the one committed: at most about that many chromosomes' data at once.
    // With fewer chromosomes than threads each is counted in slices too.
    const bool sliced = chroms.size() <= static_cast<size_t>(workers);
    std::deque<ChromosomeJob> jobs(chroms.size());
    size_t submitted = 0;
    const auto submitUpTo = [&](size_t limit) {
        for (; submitted < std::min(limit, chroms.size()); ++submitted) {
            ChromosomeJob* job = &jobs[submitted];
            const std::string* chrom = &chroms[submitted];
            submitTask(
                [&, job, chrom](int worker) {
                    {
                        CaptureMessages capture(job->log);
                        try {
                            PartReaders& mine = readers[static_cast<size_t>(worker)];
                            openPartReaders(mine, ibam.path, ivcf.path);
                            beginOutputGroup();
                            phaseChromosome(settings, mine.bam, mine.vcf, barcodeTable, *chrom, templateCell,
                                            sliced, readers, 0, &job->tally);
                        } catch (const PartStopped&) {
                            // the log holds the stop
                        }
                        job->outputGroup = leaveOutputGroup();
                    }
                    job->done.store(true, std::memory_order_release);
                },
                false);
        }
    };
    const size_t ahead = static_cast<size_t>(workers) + 1;
    submitUpTo(ahead);
    for (size_t c = 0; c < chroms.size(); ++c) {
        ChromosomeJob& job = jobs[c];
        helpUntil(job.done);
        replayMessages(job.log);
        mergeBarcodeTally(runBarcodeTally(), job.tally);
        commitOutputGroup(job.outputGroup);
        std::fflush(stdout);
        job.log = MessageLog();
        submitUpTo(c + 1 + ahead);
    }
    stopWorkPool();
    closePartReaders(readers);
    closeReadRunInputs(inputs, settings);
    return 0;
}
