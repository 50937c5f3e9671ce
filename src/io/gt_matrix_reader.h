// The genotype matrix of one chromosome held sparsely: only the calls, once
// by cell (ascending SNP) and once by SNP (ascending cell). Memory follows the
// number of calls, not cells x SNPs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/records.h"
#include "io/matrix_files.h"

struct GtMatrix {
    int64_t nSnps = 0;
    int64_t nCells = 0;
    // calls of cell c: [cellStart[c], cellStart[c + 1]) of cellSnp/cellCall.
    // Read from a file, only cells up to the last one with a call have a
    // slot (see cellSlots); the cells after it have no calls.
    std::vector<uint64_t> cellStart;
    std::vector<uint32_t> cellSnp;
    std::vector<Genotype> cellCall;
    // calls at SNP s: [snpStart[s], snpStart[s + 1]) of snpCell/snpCall
    std::vector<uint64_t> snpStart;
    std::vector<uint32_t> snpCell;
    std::vector<Genotype> snpCall;
};

// One call as read from a file: 0-based SNP and cell.
struct GtCall {
    uint32_t snp = 0;
    uint32_t cell = 0;
    Genotype call = gUnknown;
};

// Builds both orientations; of two calls for the same cell and SNP the later
// one in the list holds, as when they are stored into a table one by one.
GtMatrix buildGtMatrix(int64_t nSnps, int64_t nCells, std::vector<GtCall> calls);

// Stops naming the matrix when its SNP or cell count does not fit 32 bits.
void requireGtMatrixFits(const MtxSize& size, const std::string& path);

inline int64_t cellSlots(const GtMatrix& m) { return static_cast<int64_t>(m.cellStart.size()) - 1; }
// A slot for each of the nCells cells, for the walks that index every cell.
void giveEveryCellASlot(GtMatrix& m);

// Reads the entry lines left in the stream (after header and size line) into
// the by-cell half: snpStart, snpCell and snpCall stay empty; cells get slots
// up to the last one with a call. The size line's entry count must fit the
// file's bytes and match the entries read. Values other
// than 1 or 2 stop with "mtx file geno is not 1 or 2"; entries outside the
// size stop naming the file and line.
GtMatrix readGtCallsByCell(FILE* stream, const std::string& path, const MtxSize& size);

inline int64_t cellCallCount(const GtMatrix& m, int64_t cell) {
    return static_cast<int64_t>(m.cellStart[cell + 1] - m.cellStart[cell]);
}
// One cell's calls as one Genotype per SNP.
std::vector<Genotype> cellGenotypes(const GtMatrix& m, int64_t cell);
