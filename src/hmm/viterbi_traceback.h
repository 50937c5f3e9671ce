// Viterbi traceback: decodes every cell's nodes, writes the decoded states
// ("_vi.mtx") and the crossover segments ("_viSegInfo.txt").
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hmm/viterbi_forward.h"
#include "io/crossover_files.h"
#include "io/matrix_files.h"

// Cells in index order; each cell's lines from its last node to its first.
// Segment line: "ithSperm<cell> <start> <end> <ratio> <nSnps> <state 1|2>".
int64_t pathTrackBack(std::vector<ViPath>& paths, MtxWriter& viMtx, FILE* segFile, const HmmSettings& hmm);

// Decodes one cell whose last node is already decoded; segEnd, pathLL and
// flipLL hold the running segment's end and its two log-likelihoods.
int64_t pathTrackBackIthSperm(ViPath& path, int64_t cell, MtxWriter& viMtx, FILE* segFile, int64_t& segEnd,
                              double& pathLL, double& flipLL, const HmmSettings& hmm);

// 1 for stateRef, 2 for stateAlt.
int stateCode(ViState s);
// "ithSperm<cell> <start> <end> <ratio> <nSnps> <state 1|2>" and a line feed.
void appendSegmentLine(std::string& out, int64_t cell, int64_t start, int64_t end, double ratio, int64_t nSnps,
                       ViState state);

// Decodes every cell, then closes the files (closeCrossoverFiles).
void finishCrossoverFiles(CrossoverFiles& files, std::vector<ViPath>& paths, int64_t rows, int64_t columns,
                          int64_t entries, const HmmSettings& hmm);
