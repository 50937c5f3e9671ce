/*
 * Opens and closes the inputs of a run, and answers questions about paths and threads. The barcode
 * table is read first, then one pool is started that both the BAM and the VCF are opened with, and
 * the chromosome list is settled last because it may come from the open VCF. Closing warns from
 * the barcode tally, so it belongs after the counting.
 */
#include "run/run_setup.h"

#include <sys/stat.h>

#include <algorithm>

#include "run/input_checks.h"
#include "core/errors.h"
#include "core/text.h"

std::vector<std::string> chromosomeList(const std::string& chromText, VcfInput* vcf) {
    if (chromText != "nil") return splitKeepEmpty(chromText, ',');
    std::vector<std::string> names = vcf ? vcfContigNames(*vcf) : std::vector<std::string>{};
    // A null vcf also ends here when chromText is "nil", since there is nothing to take names
    // from.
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
    // Names taken from the VCF itself need no check against it.
    if (settings.chromText != "nil") warnChromosomesMissingFromVcf(inputs.chroms, inputs.vcf);
    return inputs;
}

void closeReadRunInputs(ReadRunInputs& inputs, const RunSettings& settings) {
    warnWhenNoBarcodeMatched(runBarcodeTally(), settings.barcodeTag);
    warnWhenBarcodesDifferBySuffix(runBarcodeTally(), inputs.barcodeTable);
    closeBam(inputs.bam);
    closeVcf(inputs.vcf);
    // The pool ends last because both files were opened with it.
    endHtsPool(inputs.pool);
}

void stopWhenOutputFolderMissing(const std::vector<std::string>& outputs) {
    if (outputs.empty()) return;
    const size_t slash = outputs.front().rfind('/');
    if (slash == std::string::npos) return;  // the working folder
    // The slash is kept, so "/a.txt" gives the root folder "/" and not an empty name.
    const std::string folder = outputs.front().substr(0, slash + 1);
    struct stat info;
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    warn("the output folder " + folder + " does not exist");
    stopCannotOpen(outputs.front());
}

std::vector<std::string> vcfWithIndexFiles(const std::string& vcfPath) {
    return {vcfPath, vcfPath + ".tbi", vcfPath + ".csi"};
}

std::vector<std::string> readRunInputFiles(const RunSettings& settings) {
    std::vector<std::string> files = {settings.barcodeFile, settings.bamfile, settings.bamfile + ".bai",
                                      settings.bamfile + ".csi", settings.bamfile + ".crai"};
    const std::string& bam = settings.bamfile;
    const size_t dot = bam.rfind('.');
    // The index may also replace the extension: "d/x.bam" adds "d/x.bai". In "run.1/x" the last
    // dot belongs to the folder, so nothing is added.
    if (dot != std::string::npos && bam.find('/', dot) == std::string::npos)
        files.push_back(bam.substr(0, dot) + ".bai");
    for (const std::string& vcfFile : vcfWithIndexFiles(settings.vcff)) files.push_back(vcfFile);
    return files;
}

int runWorkerThreads(const RunSettings& settings) {
    if (settings.bamfile == "-" || settings.vcff == "-") return 0;
    // Clamping comes before the cast, so the value fits an int: -3 gives 0 and 5000 gives 1024.
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(settings.threads, 0), 1024));
}
