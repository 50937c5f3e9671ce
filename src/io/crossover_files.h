// The five files a crossover run (xo or sxo) writes for one chromosome,
// created and closed as one output group.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/matrix_files.h"

struct CrossoverFiles {
    std::string snpAnnotPath, segPath;
    FILE* snpAnnot = nullptr;
    FILE* seg = nullptr;
    MtxWriter total, alt, vi;  // count matrices in column order, vi as decoded
};
// Creates them, in the order annotation, total, ALT, states, segments (with
// altFirst: ALT, total, annotation, states, segments), and writes the matrix
// and annotation headers.
CrossoverFiles createCrossoverFiles(const std::string& outPrefix, const std::string& chrom, bool altFirst);
// Fills in the three identical size lines and closes all five, which then
// come into place together.
void closeCrossoverFiles(CrossoverFiles& files, int64_t rows, int64_t columns, int64_t entries);
