// The meioscan-ploidy run: every chromosome of a phase and linkage phasing
// run read (chromosomes in parallel), copies called per cell, two tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ploidy/ploidy_model.h"

struct PloidyRunSettings {
    std::string phasePrefix;  // as the phase files carry it
    std::string linkPrefix;   // as the linkage phasing's files carry it
    std::string barcodes;
    std::string outPrefix;    // normalised: ends in "_" or "/"
    std::string centromeres;  // empty: midpoints of the SNP spans
    std::vector<std::string> chroms;  // empty: every chromosome with a depth matrix
    int64_t threads = 1;
    bool skipEmpty = false;  // a chromosome without SNPs is left out with a warning, not refused
    PloidySettings model;
};

// Returns the exit status; a summary line on stderr.
int runPloidy(const PloidyRunSettings& settings);
