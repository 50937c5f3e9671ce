// Viterbi traceback: decodes every cell's nodes, writes the decoded states
// ("_vi.mtx") and the crossover segments ("_viSegInfo.txt").
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "hmm/viterbi_forward.h"
#include "io/matrix_files.h"

// Cells in index order; each cell's lines from its last node to its first.
// Segment line: "ithSperm<cell> <start> <end> <ratio> <nSnps> <state 1|2>".
int64_t pathTrackBack(std::vector<ViPath>& paths, MtxWriter& viMtx, FILE* segFile,
                      double thetaREF, double thetaALT, double cmPmb);

// Decodes one cell whose last node is already decoded; segEnd, pathLL and
// flipLL hold the running segment's end and its two log-likelihoods.
int64_t pathTrackBackIthSperm(ViPath& path, int64_t cell, MtxWriter& viMtx, FILE* segFile,
                              int64_t& segEnd, double& pathLL, double thetaREF, double thetaALT,
                              double cmPmb, double& flipLL);
