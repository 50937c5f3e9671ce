// Small genotype matrices written as one string per cell: '.' no call,
// 'R' REF, 'A' ALT, one character per SNP.
#pragma once
#include <string>
#include <vector>

#include "io/gt_matrix_reader.h"

// Any character other than 'R' and 'A' counts as no call, so a mistyped letter passes silently.
inline Genotype genotypeOf(char c) { return c == 'R' ? gREF : c == 'A' ? gALT : gUnknown; }

inline std::vector<Genotype> haplotypeOf(const std::string& text) {
    std::vector<Genotype> out;
    for (char c : text) out.push_back(genotypeOf(c));
    return out;
}

// Reverses haplotypeOf, except that other characters come back as '.': "RxA" returns as "R.A".
inline std::string haplotypeText(const std::vector<Genotype>& hap) {
    std::string out;
    for (Genotype g : hap) out += g == gREF ? 'R' : g == gALT ? 'A' : '.';
    return out;
}

// Without nSnps the first cell's length sets the SNP count, or 0 if there are no cells. The cells
// "R.", "AA" give the (SNP, cell) calls (0,0), (0,1) and (1,1).
inline GtMatrix matrixOf(const std::vector<std::string>& cells, int64_t nSnps = -1) {
    if (nSnps < 0) nSnps = cells.empty() ? 0 : static_cast<int64_t>(cells[0].size());
    std::vector<GtCall> calls;
    for (size_t c = 0; c < cells.size(); ++c)
        for (size_t s = 0; s < cells[c].size(); ++s)
            if (genotypeOf(cells[c][s]) != gUnknown)
                calls.push_back({static_cast<uint32_t>(s), static_cast<uint32_t>(c), genotypeOf(cells[c][s])});
    return buildGtMatrix(nSnps, static_cast<int64_t>(cells.size()), calls);
}
