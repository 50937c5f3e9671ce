// Crossover calling from the count matrices of a phase run and a phased SNP
// table, without going back to the reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/barcode_table.h"
#include "io/output_names.h"
#include "count/allele_count.h"
#include "hmm/emission.h"
#include "hmm/viterbi_forward.h"
#include "io/matrix_files.h"

// Per chromosome reads phasePrefix + chrom + "_totalMtx.mtx" / "_altMtx.mtx"
// (prefix used as given) and writes outPrefix + chrom + "_altCount.mtx",
// "_totalCount.mtx", "_snpAnnot.txt", "_vi.mtx" and "_viSegInfo.txt".
// Phase "1" exchanges the counts and the annotation alleles, "-1" drops
// the SNP (it still takes its matrix row).
int64_t callSxo(const BarcodeTable& barcodeTable, const std::string& phasePrefix, const std::string& outPrefix,
                const std::vector<std::string>& s_Chrs, const std::string& phasedSnpAnnotFile,
                const HmmSettings& hmm);

// Emissions of small counts, each computed once by getEmission: the same
// values, without a binomial density per entry.
struct EmissionCache {
    static constexpr int64_t kSide = 64;  // counts 0 .. kSide - 1
    std::vector<EmissionPair> value = std::vector<EmissionPair>(kSide * kSide);
    std::vector<char> known = std::vector<char>(kSide * kSide, 0);
};
EmissionPair cachedEmission(EmissionCache& cache, int64_t cRef, int64_t cAlt, double thetaREF,
                            double thetaALT);

// Every counted cell gets its entries (ALT line first) and a node; no depth
// window. The cache must serve one pair of thetas only.
int64_t addViNodeSXO(const CellCounts& counts, const SnpAt& snp, std::vector<ViPath>& paths, MtxWriter& altMtx,
                     MtxWriter& totalMtx, int64_t& entryCounter, const HmmSettings& hmm,
                     EmissionCache& emissions);
