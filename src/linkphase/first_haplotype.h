// A first haplotype from the links between each cell's consecutive calls.
#pragma once
#include <cstdint>
#include <vector>

#include "linkphase/link_calls.h"

// Phase per SNP row: 0 = the haplotype carries REF, 1 = ALT, -1 = unphased.
using Haplotype = std::vector<int8_t>;

// Walks the SNPs in position order. Every cell keeps the side it was on at
// its last three calls (with the haplotype or against it); at each SNP the
// cells vote, through their side, for the allele of the haplotype, and then
// learn their side at this SNP from the outcome. A SNP without any call stays
// -1. A cell's side follows its own recent calls, so a crossover misleads it
// for a call or two only, and each SNP hears from all its cells.
Haplotype firstHaplotype(const LinkCalls& calls);
