#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>
#include <utility>

#include "cli/options.h"
#include "run/run_setup.h"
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
#include "phase/genotype_calls.h"
#include "phase/template_phase.h"

namespace {

// The phase run's stages' settings, built once from the command line.
struct PhaseSettings {
    const RunSettings* run = nullptr;  // the output prefix, the VCF and whether to write one
    GtMatrixSettings counting;
    TemplatePhaseSettings phasing;
};

// One chromosome's whole chain: the three matrices and the annotation table,
// the phasing, and the phased VCF. Its files are created in an output group
// the caller opened and commits. The work is spread over the pool (null:
// all of it here), slices counted with the run's readers.
void phaseChromosome(const PhaseSettings& phase, BamInput& ibam, VcfInput& ivcf, const BarcodeTable& barcodeTable,
                     const std::string& chrom, const GtSliceWork& spread, int64_t vcfThreads) {
    const RunSettings& settings = *phase.run;
    const std::string& outPrefix = settings.outPrefix;
    printOutput("generating genotype sparse matrix file to " + outPrefix + "for chr " + chrom + "\n");
    const std::string outGtMtxFile = outputName(outPrefix, chrom, suffix::gtMtx);
    const std::string outTotalCountMtxFile = outputName(outPrefix, chrom, suffix::totalMtx);
    const std::string outAltCountMtxFile = outputName(outPrefix, chrom, suffix::altMtx);
    const std::string outSnpAnnotFile = outputName(outPrefix, chrom, suffix::snpAnnot);
    const std::string outphasedSnpAnnotFile = outputName(outPrefix, chrom, suffix::phasedSnpAnnot);
    const std::string outdiagnosticDataframeFile = outputName(outPrefix, chrom, suffix::cellGenoVersusTemplate);

    // created in the order the files were always opened
    GtMatrixFiles files;
    files.gtMtx = OutFile{openTextForWriting(outGtMtxFile), outGtMtxFile};
    files.snpAnnot = OutFile{openTextForWriting(outSnpAnnotFile), outSnpAnnotFile};
    files.totalCountMtx = OutFile{openTextForWriting(outTotalCountMtxFile), outTotalCountMtxFile};
    files.altCountMtx = OutFile{openTextForWriting(outAltCountMtxFile), outAltCountMtxFile};
    WrittenGtMatrix written;
    getGtMtx(ibam, ivcf, barcodeTable, files, phase.counting, chrom, &written, spread);

    // getGtMtx writes the three matrices already in column-then-row order,
    // and keeps the genotype calls it wrote: the phasing starts from those
    // instead of reading the file back.

    printOutput("running meioscan phase from single cell genotype matrix (of one chromosome) " + outGtMtxFile +
                "\n");
    printOutput("using the " + outSnpAnnotFile + " for generating phased haplotypes\n");
    templatePhaseWritten(std::move(written),
                         PhaseFileNames{outGtMtxFile, outSnpAnnotFile, outphasedSnpAnnotFile, outdiagnosticDataframeFile},
                         phase.phasing, spread.pool);

    if (settings.outvcf) {
        const std::string outvcfFile = outputName(outPrefix, chrom, suffix::phasedVcf);
        // The chromosome as region: matched by position alone, a walk over
        // the whole file would phase other chromosomes' records.
        writePhaseToVCF(settings.vcff, outvcfFile, outphasedSnpAnnotFile, vcfThreads, "##meioscan_v0.1=phase",
                        chrom);
    }
}

PhaseSettings phaseSettings(const RunSettings& settings) {
    PhaseSettings phase;
    phase.run = &settings;
    GtMatrixSettings& s = phase.counting;
    s.refBound = kRefCallBound;
    s.altBound = kAltCallBound;
    s.mintotal = settings.mintotal;
    s.maxtotal = settings.maxtotal;
    s.mapq = settings.mapq;
    s.minbsq = settings.minbsq;
    s.barcodeTag = settings.barcodeTag;
    s.minsnpdepth = settings.minsnpdepth;
    s.mindp = settings.mindp;
    s.maxdp = settings.maxdp;
    phase.phasing.templateCell = convertInteger(settings.templateCellText);
    phase.phasing.maxExpand = settings.maxExpand;
    phase.phasing.posteriorProbMin = settings.posteriorProbMin;
    phase.phasing.maxDissim = settings.maxDissim;
    return phase;
}

// A chromosome phased on whichever thread takes it: its barcode tally and
// its files wait for the chromosomes before it.
struct ChromosomeJob {
    BarcodeTally tally;
    uint64_t outputGroup = 0;
};

// "*" reads the VCF on from where the chromosomes before it left the file,
// and a name given twice writes the same files twice: such lists run in
// order on the main readers.
bool chromosomesSideBySide(const RunSettings& settings, const std::vector<std::string>& chroms) {
    if (runWorkerThreads(settings) == 0 || chroms.size() < 2) return false;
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
    const std::string& outPrefix = settings.outPrefix;
    const PhaseSettings phase = phaseSettings(settings);
    std::vector<const char*> suffixes = {suffix::gtMtx, suffix::totalMtx, suffix::altMtx, suffix::snpAnnot,
                                         suffix::phasedSnpAnnot, suffix::cellGenoVersusTemplate};
    if (settings.outvcf) suffixes.push_back(suffix::phasedVcf);
    refuseOutputsOverInputs(outputNames(outPrefix, chroms, suffixes), readRunInputFiles(settings));
    stopWhenOutputFolderMissing(outputNames(outPrefix, chroms, suffixes));

    // One pool for the run: the chromosomes, their slices and the stages
    // after the counting all run on it.
    const int workers = runWorkerThreads(settings);
    ReaderShelf readers;
    readers.bamPath = ibam.path;
    readers.vcfPath = ivcf.path;
    RunPool pool(startWorkPool(workers));
    if (!chromosomesSideBySide(settings, chroms)) {
        for (const std::string& chrom : chroms) {
            // A chromosome's files come into place together once all are written.
            beginOutputGroup();
            phaseChromosome(phase, ibam, ivcf, barcodeTable, chrom,
                            GtSliceWork{pool.get(), &readers, nullptr}, settings.threads);
            commitOutputGroup();
            std::fflush(stdout);
        }
    } else {
        // Each chromosome's chain on one thread, with readers of its own; the
        // main thread prints, tallies and commits them in order. One
        // chromosome per thread that can run at once is under way (each
        // holds its calls and its files open), never more than
        // kMostChromosomesAtOnce; other threads help count their slices.
        constexpr size_t kMostChromosomesAtOnce = 32;
        const size_t atOnce = std::min(static_cast<size_t>(poolParallelism(pool.get())), kMostChromosomesAtOnce);
        std::deque<ChromosomeJob> jobs(chroms.size());
        pipelineInOrder(
            pool.get(), chroms.size(), atOnce - 1,
            [&](size_t c) {
                ChromosomeJob& job = jobs[c];
                BorrowedReaders mine(readers);
                beginOutputGroup();
                try {
                    phaseChromosome(phase, mine.readers.bam, mine.readers.vcf, barcodeTable, chroms[c],
                                    GtSliceWork{pool.get(), &readers, &job.tally}, 0);
                } catch (...) {
                    job.outputGroup = leaveOutputGroup();
                    throw;
                }
                job.outputGroup = leaveOutputGroup();
            },
            [&](size_t c) {
                ChromosomeJob& job = jobs[c];
                mergeBarcodeTally(runBarcodeTally(), job.tally);
                commitOutputGroup(job.outputGroup);
                std::fflush(stdout);
                return true;
            });
    }
    pool.reset();
    closeReaderShelf(readers);
    closeReadRunInputs(inputs, settings);
    return 0;
}
