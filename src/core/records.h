// Records the stages hand each other. Plain structs, no behaviour beyond the
// genotype text form.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum Genotype : uint8_t { gUnknown = 0, gREF = 1, gALT = 2 };

// Text form written into and parsed back from text files: "-1", "0", "1".
const char* genotypeText(Genotype g);

enum ViState : uint8_t { stateRef = 0, stateAlt = 1, stateN = 2 };

// One cell at one SNP while the phase matrices are built.
struct SnpRecord {
    std::string chrom;
    int64_t variantIndex = 0;
    std::string alleles;  // "0"/"1" per counted read, in read order
    Genotype genotype = gUnknown;
};
using SnpRecordRef = std::shared_ptr<SnpRecord>;

// One cell's read counts at one SNP in the crossover runs.
struct AlleleCount {
    int64_t cref = 0;
    int64_t calt = 0;
};
using AlleleCountRef = std::shared_ptr<AlleleCount>;

struct ViNode {
    int64_t pos = 0;
    int64_t cRef = 0;
    int64_t cAlt = 0;
    double pathScore[2] = {0.0, 0.0};
    ViState pathState[2] = {stateN, stateN};
    ViState state = stateN;
};

struct MtxEntry {
    int64_t row = 0;
    int64_t col = 0;
    int64_t value = 0;
};

// One Matrix Market coordinate file in memory.
struct SparseMtx {
    std::string header;
    std::string dims;  // the size line, trailing blanks kept
    std::vector<MtxEntry> lines;
};
