// The simulator's output files.
#pragma once
#include <htslib/bgzf.h>
#include <htslib/sam.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim_genome.h"

struct SimOutputs {
    std::string bamPath, bamIndexPath, vcfPath, barcodePath, haplotypePath, crossoverPath, falseHetPath, doubletPath,
        distortionPath;
    // Every file is written under a temporary name of the run and all come
    // into place together when closeSimOutputs has finished them: a run that
    // fails or is stopped leaves no cut file under a final name.
    std::string bamTemp, bamIndexTemp, vcfTemp;
    samFile* bam = nullptr;
    sam_hdr_t* bamHeader = nullptr;
    BGZF* vcf = nullptr;
    FILE* haplotypeTruth = nullptr;
    FILE* crossoverTruth = nullptr;
    FILE* falseHetTruth = nullptr;
    FILE* doubletTruth = nullptr;
    std::string referencePath;  // with --reference only
    FILE* reference = nullptr;
    std::string aneuploidyPath, centromerePath;
    FILE* aneuploidyTruth = nullptr;
};

// Creates the folder and every file, writes the headers and the barcode list.
// `out` must stay in place until closed: htslib holds its index name.
void openSimOutputs(SimOutputs& out, const SimSettings& settings, const std::vector<std::string>& cellBarcodes);

// One chromosome's VCF records and truth lines.
void writeChromRecords(SimOutputs& out, const SimSettings& settings, const ChromModel& model,
                       const std::vector<std::string>& cellBarcodes);

// One chromosome's reference sequence as a FASTA record (--reference).
void writeChromReference(SimOutputs& out, const ChromModel& model);

// One chromosome's reads, sorted by position; returns their number.
uint64_t writeChromReads(SimOutputs& out, const SimSettings& settings, const ChromModel& model,
                         const std::vector<std::string>& cellBarcodes, const std::vector<std::string>& foreignBarcodes);

// A text output under its temporary name, and its close (stops when the
// data cannot be written); it comes into place with the others.
FILE* createSimText(const std::string& path);
void closeSimText(FILE* file, const std::string& path);

// Closes everything and writes the BAM and VCF indexes.
void closeSimOutputs(SimOutputs& out);
