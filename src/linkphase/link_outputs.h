// The files of one chromosome: the phased table, the per-SNP votes, the
// per-cell figures and (with a VCF) the phased VCF with its tabix index.
// Each is written under a temporary name and renamed once all are complete,
// so a failed run never leaves a half-written file under a finished name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "linkphase/link_calls.h"
#include "linkphase/refine_phase.h"

struct LinkOutputNames {
    std::string phasedTable, snpVotes, cellFigures, vcf;  // vcf empty: none
};
LinkOutputNames linkOutputNames(const std::string& outPrefix, const std::string& chrom, bool withVcf);

// Per SNP row: POS, cells with a call, votes for the written phase, votes
// against it (for an unphased SNP the larger and the smaller count), phase.
void writeSnpVotes(FILE* out, const LinkCalls& calls, const LinkPhasing& phasing);
// Per cell: index, matrix column, calls used, share of them disagreeing with
// the cell's path, crossovers on it, flag (1 = doublet or contaminated);
// one line for each matrix column.
void writeCellFigures(FILE* out, const LinkCalls& calls, const LinkPhasing& phasing);

// Writes every file of the chromosome; the VCF from inputVcf's records of
// the chromosome, with the header line given. The files stay under their
// temporary names: the returned output group commits them.
uint64_t writeLinkOutputs(const LinkOutputNames& names, const std::string& chrom, const LinkCalls& calls,
                      const LinkPhasing& phasing, const std::string& snpAnnotPath, const std::string& inputVcf,
                      const std::string& vcfHeaderLine);

// Temporary files not yet renamed are removed when the process exits, also
// when a stage stops the run.
void removePendingOutputs();
