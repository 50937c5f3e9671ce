// Viterbi traceback: decodes every cell's nodes, writes the decoded states
// ("_vi.mtx") and the crossover segments ("_viSegInfo.txt").
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hmm/viterbi_forward.h"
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

// The five files a crossover run writes for one chromosome.
struct CrossoverFiles {
    std::string snpAnnotPath, segPath;
    FILE* snpAnnot = nullptr;
    FILE* seg = nullptr;
    MtxWriter total, alt, vi;  // count matrices in column order, vi as decoded
};
// Creates them, in the order annotation, total, ALT, states, segments (with
// altFirst: ALT, total, annotation, states, segments), and writes the matrix
// and annotation headers.
CrossoverFiles createCrossoverFiles(const std::string& out_dir, const std::string& chrom, bool altFirst);
// Decodes every cell, fills in the three identical size lines and closes all
// five, which then come into place together.
void finishCrossoverFiles(CrossoverFiles& files, std::vector<ViPath>& paths, int64_t rows, int64_t columns,
                          int64_t entries, const HmmSettings& hmm);
