// Phasing of one chromosome against a template cell: reads the genotype
// matrix, takes or chooses the template, infers the haplotype in two passes
// and writes the phased SNP table and the cell-versus-template table.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/records.h"
#include "io/gt_matrix_reader.h"
#include "phase/genotype_calls.h"

// The files of one chromosome's phasing: the genotype matrix and the
// annotation table read, the phased table and the cell-versus-template
// table written.
struct PhaseFileNames {
    std::string gtMtx;
    std::string snpAnnot;
    std::string phasedSnpAnnot;
    std::string diagnostic;
};

// templateCell -1 chooses the template (among cells whose dissimilarity
// stays below maxDissim); any other value must be a cell of the matrix.
// maxExpand and posteriorProbMin bound the inference of missing SNPs.
struct TemplatePhaseSettings {
    int64_t templateCell = -1;
    int64_t maxExpand = 1000;
    double posteriorProbMin = 0.99;
    double maxDissim = 0.0099;
};

int64_t templatePhase(const PhaseFileNames& files, const TemplatePhaseSettings& settings);

// templatePhase on the matrix in memory (calls in any order), with the
// results reading the file back would give; files.gtMtx only names the
// matrix in messages.
int64_t templatePhaseWritten(WrittenGtMatrix written, const PhaseFileNames& files,
                             const TemplatePhaseSettings& settings, WorkPool* pool = nullptr);

// The annotation table's lines, each followed by a tab and the haplotype's
// phase at that SNP; stops when the table and the haplotype differ in length
// (never writing a line beyond the haplotype).
int64_t writePhasedSnpAnnot(const std::vector<Genotype>& haplotype, FILE* snpAnnot,
                            const std::string& snpAnnotPath, FILE* phasedSnpAnnot);

// Header "templateGeno cell0 ... cellN" (the first ten cells at most), then
// per SNP with a call the haplotype's code and those cells' codes.
void writeCellVersusTemplate(FILE* out, const std::vector<Genotype>& haplotype, const GtMatrix& gtMtx);
