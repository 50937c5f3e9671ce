// Small genotype matrices written as rows of codes: one row per SNP, one code
// per cell (0 no call, 1 REF, 2 ALT).
#pragma once
#include <vector>

#include "io/gt_matrix_reader.h"

inline GtMatrix matrixFromRows(const std::vector<std::vector<uint8_t>>& rows, int64_t ncells) {
    std::vector<GtCall> calls;
    for (size_t j = 0; j < rows.size(); ++j)
        for (size_t c = 0; c < rows[j].size(); ++c)
            if (rows[j][c] != 0)
                calls.push_back({static_cast<uint32_t>(j), static_cast<uint32_t>(c), static_cast<Genotype>(rows[j][c])});
    return buildGtMatrix(static_cast<int64_t>(rows.size()), ncells, std::move(calls));
}
