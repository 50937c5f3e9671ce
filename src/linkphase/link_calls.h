// The calls one `phase` run wrote for one chromosome, as the linkage phasing
// reads them: the genotype matrix by cell and the positions of its rows.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/huge_pages.h"

// Bad input found while reading or phasing one chromosome; the message names
// the file and line at fault. The run reports it and leaves with status 1.
struct LinkInputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A call packs the SNP's row index (0-based) and the allele the cell showed:
// snp << 1 | allele, allele 0 = REF (matrix value 1), 1 = ALT (value 2).
inline uint32_t packCall(uint32_t snp, uint32_t allele) { return snp << 1 | allele; }
inline uint32_t callSnp(uint32_t call) { return call >> 1; }
inline uint32_t callAllele(uint32_t call) { return call & 1u; }

struct LinkCalls;
inline int64_t cellColumnOf(const LinkCalls& m, int64_t cell);

struct LinkCalls {
    int64_t nSnps = 0;
    // The cells with a call, in column order: memory follows the calls, not
    // the size line's column count (nColumns). cellColumn: each cell's
    // 0-based matrix column (the cell's index in the barcode list); empty
    // when every column up to nCells is a cell of its own.
    int64_t nCells = 0;
    int64_t nColumns = 0;
    std::vector<uint32_t> cellColumn;
    std::vector<int64_t> positions;  // POS of every row, never decreasing
    // calls of cell c: [cellStart[c], cellStart[c + 1]) of calls, SNPs ascending
    std::vector<uint64_t> cellStart;
    HugeVector<uint32_t> calls;
};

inline int64_t cellColumnOf(const LinkCalls& m, int64_t cell) {
    return m.cellColumn.empty() ? cell : static_cast<int64_t>(m.cellColumn[static_cast<size_t>(cell)]);
}

// Reads both files of one chromosome. Throws LinkInputError naming the file
// (and line) for: a file that cannot be opened or read, a matrix without a
// Matrix Market header or size line, without cells, with more SNPs than a
// call can address, an entry line that is not three integers, an entry
// outside the size line, a genotype other than 1 or 2, a cell and SNP given
// twice, fewer or more entries than the size line declares, an annotation
// line without an integer POS, positions that decrease, and an annotation
// whose data lines differ in number from the matrix rows.
LinkCalls readLinkCalls(const std::string& gtMtxPath, const std::string& snpAnnotPath);

// Only the annotation's positions (the checks above that concern it).
std::vector<int64_t> readSnpPositions(const std::string& snpAnnotPath, int64_t expectedRows,
                                      const std::string& gtMtxPath);
