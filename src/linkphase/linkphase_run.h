// The meioscan-linkphase run: every chromosome of a `phase` run phased from
// allele linkage, chromosomes in parallel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "linkphase/refine_phase.h"

struct LinkRunSettings {
    std::string phasePrefix;  // used as given, like sxo's <phaseOutputPrefix>
    std::string outPrefix;    // normalised: ends in "_" or "/"
    std::vector<std::string> chroms;  // empty: every chromosome with a genotype matrix under phasePrefix
    std::string vcf;                  // empty: no phased VCF
    int64_t threads = 1;
    LinkSettings model;
};

// The chromosomes C for which phasePrefix + C + "_gtMtx.mtx" exists, sorted by name.
std::vector<std::string> findPhasedChromosomes(const std::string& phasePrefix);

// The line printed for one chromosome.
std::string linkSummaryLine(const std::string& chrom, int64_t snps, const LinkPhasing& phasing);

// Returns the exit status; messages on stderr, one summary line per
// chromosome on stdout in the order of the list.
int runLinkphase(const LinkRunSettings& settings);
