#include <cstdio>
#include <utility>

#include "cli/options.h"
#include "cli/run_setup.h"
#include "drivers/runs.h"
#include "io/matrix_files.h"
#include "io/output_files.h"
#include "io/phased_vcf.h"
#include "io/text_files.h"
#include "io/vcf_input.h"
#include "phase/genotype_matrix.h"
#include "phase/template_phase.h"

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

    for (const std::string& chrom : chroms) {
        std::printf("generating genotype sparse matrix file to %sfor chr %s\n", out_dir.c_str(),
                    chrom.c_str());
        const std::string outGtMtxFile = outputName(out_dir, chrom, suffix::gtMtx);
        const std::string outTotalCountMtxFile = outputName(out_dir, chrom, suffix::totalMtx);
        const std::string outAltCountMtxFile = outputName(out_dir, chrom, suffix::altMtx);
        const std::string outSnpAnnotFile = outputName(out_dir, chrom, suffix::snpAnnot);
        const std::string outphasedSnpAnnotFile = outputName(out_dir, chrom, suffix::phasedSnpAnnot);
        const std::string outdiagnosticDataframeFile =
            outputName(out_dir, chrom, suffix::cellGenoVersusTemplate);

        // A chromosome's files come into place together once all are written.
        beginOutputGroup();
        const OutFile outGtMtx{openTextForWriting(outGtMtxFile), outGtMtxFile};
        const OutFile outSnpAnnot{openTextForWriting(outSnpAnnotFile), outSnpAnnotFile};
        const OutFile outTotalCountMtx{openTextForWriting(outTotalCountMtxFile), outTotalCountMtxFile};
        const OutFile outAltCountMtx{openTextForWriting(outAltCountMtxFile), outAltCountMtxFile};
        WrittenGtMatrix written;
        getGtMtx(ibam, ivcf, barcodeTable, outGtMtx, outSnpAnnot, outTotalCountMtx, 0.3, 0.7,
                 outAltCountMtx, settings.maxtotal, settings.mintotal, settings.mapq, settings.minbsq,
                 settings.barcodeTag, settings.minsnpdepth, settings.mindp, settings.maxdp, chrom,
                 &written, settings.threads);

        // getGtMtx writes the three matrices already in column-then-row order,
        // and keeps the genotype calls it wrote: the phasing starts from those
        // instead of reading the file back.

        std::printf("running meioscan phase from single cell genotype matrix (of one chromosome) %s\n",
                    outGtMtxFile.c_str());
        std::printf("using the %s for generating phased haplotypes\n", outSnpAnnotFile.c_str());
        templatePhaseWritten(std::move(written), outGtMtxFile, outSnpAnnotFile, outphasedSnpAnnotFile,
                             outdiagnosticDataframeFile, templateCell, settings.maxExpand,
                             settings.posteriorProbMin, settings.maxDissim);

        if (settings.outvcf) {
            const std::string outvcfFile = outputName(out_dir, chrom, suffix::phasedVcf);
            // The chromosome as region: matched by position alone, a walk over
            // the whole file would phase other chromosomes' records.
            writePhaseToVCF(settings.vcff, outvcfFile, outphasedSnpAnnotFile, settings.threads,
                            "##meioscan_v0.1=phase", chrom);
        }
        commitOutputGroup();
        std::fflush(stdout);
    }
    closeReadRunInputs(inputs, settings);
    return 0;
}
