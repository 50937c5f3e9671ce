// Shared setup of the phase, xo and sxo runs: barcode table, chromosome list,
// inputs, and every output file name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "io/bam_input.h"
#include "io/barcode_table.h"
#include "io/output_names.h"
#include "io/vcf_input.h"

// From --chrom (split at commas, empty pieces kept) or the VCF's contigs.
std::vector<std::string> chromosomeList(const std::string& chromText, VcfInput* vcf);

// What the phase and xo runs read: the barcode table, the BAM and VCF, and
// the chromosome list, with warnings for names that match nothing.
struct ReadRunInputs {
    BarcodeTable barcodeTable;
    HtsPool pool;  // --threads decompression threads, shared by the BAM and the VCF
    BamInput bam;
    VcfInput vcf;
    std::vector<std::string> chroms;
};
ReadRunInputs openReadRunInputs(const RunSettings& settings);
// The worker threads of a phase or xo run: --threads (at most 1024). None
// when the BAM or the VCF is standard input ("-"): each worker would read
// its own copy of the input, which can be read only once.
int runWorkerThreads(const RunSettings& settings);
// Warns when no read carried a listed barcode, then closes the BAM and the VCF.
void closeReadRunInputs(ReadRunInputs& inputs, const RunSettings& settings);

// The files a phase or xo run reads, with the index files htslib may take
// beside the BAM and the VCF: no output may be one of them.
std::vector<std::string> readRunInputFiles(const RunSettings& settings);
// Stops, before any read is counted, when the folder of the first output
// does not exist: a warning naming the folder, then the message every
// output that cannot be created gives.
void stopWhenOutputFolderMissing(const std::vector<std::string>& outputs);

// A VCF and the index files beside it.
std::vector<std::string> vcfWithIndexFiles(const std::string& vcfPath);
