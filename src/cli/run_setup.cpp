/*
 * Opens what a read-based run needs, closes it again, and names the input files such a run may
 * touch. The chromosome list comes from --chrom or from the opened VCF, so the VCF must be open
 * before the list is made and the list made before the names are checked.
 */
#include "cli/run_setup.h"

#include "cli/input_checks.h"
#include "core/errors.h"
#include "core/text.h"

// The text "nil" means --chrom was not given. Only then is vcf used, and a null vcf or one without
// contigs stops the run.
std::vector<std::string> chromosomeList(const std::string& chromText, VcfInput* vcf) {
    if (chromText != "nil") return splitKeepEmpty(chromText, ',');
    std::vector<std::string> names = vcf ? vcfContigNames(*vcf) : std::vector<std::string>{};
    if (names.empty())
        stopRun("no chromosome found in the header or the index of the VCF file" +
                (vcf ? " " + vcf->path : std::string()));
    refuseChromosomePaths(names, "the VCF file " + (vcf ? vcf->path : std::string()));
    return names;
}

ReadRunInputs openReadRunInputs(const RunSettings& settings) {
    ReadRunInputs inputs;
    inputs.barcodeTable = readBarcodeTable(settings.barcodeFile);
    inputs.pool = startHtsPool(settings.threads);
    inputs.bam = openBam(settings.bamfile, settings.threads, &inputs.pool);
    inputs.vcf = openVcf(settings.vcff, settings.threads, &inputs.pool);
    inputs.chroms = chromosomeList(settings.chromText, &inputs.vcf);
    warnChromosomesMissingFromBam(inputs.chroms, inputs.bam.header, settings.bamfile);
    // Names taken from the VCF itself need no such check.
    if (settings.chromText != "nil") warnChromosomesMissingFromVcf(inputs.chroms, inputs.vcf);
    return inputs;
}

void closeReadRunInputs(ReadRunInputs& inputs, const RunSettings& settings) {
    warnWhenNoBarcodeMatched(runBarcodeTally(), settings.barcodeTag);
    // Both files were opened with the shared pool, so they are closed before it ends.
    closeBam(inputs.bam);
    closeVcf(inputs.vcf);
    endHtsPool(inputs.pool);
}

std::vector<std::string> vcfWithIndexFiles(const std::string& vcfPath) {
    return {vcfPath, vcfPath + ".tbi", vcfPath + ".csi"};
}

std::vector<std::string> readRunInputFiles(const RunSettings& settings) {
    std::vector<std::string> files = {settings.barcodeFile, settings.bamfile, settings.bamfile + ".bai",
                                      settings.bamfile + ".csi", settings.bamfile + ".crai"};
    const std::string& bam = settings.bamfile;
    // "a/run.v2.bam" also yields "a/run.v2.bai". In "out.d/reads" the last dot belongs to a
    // folder, so no name is added.
    const size_t dot = bam.rfind('.');
    if (dot != std::string::npos && bam.find('/', dot) == std::string::npos)
        files.push_back(bam.substr(0, dot) + ".bai");
    for (const std::string& vcfFile : vcfWithIndexFiles(settings.vcff)) files.push_back(vcfFile);
    return files;
}
