// What meioscan-ploidy reads for one chromosome: the phase run's depth and
// ALT matrices with their SNP annotation, the linkage phasing's haplotype and
// flagged cells; and the centromere positions of a BED file.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/huge_pages.h"

// Bad input: the message names the file (and line) at fault.
struct PloidyInputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A chromosome whose matrices have no SNP rows.
struct EmptyChromosome : PloidyInputError {
    using PloidyInputError::PloidyInputError;
};

// Reads of one cell at one phased SNP, by the haplotype their allele lies on
// (at most 65535 each); eight bytes, as there is one per matrix entry.
struct HaplotypeCall {
    uint32_t pos = 0;
    uint16_t onA = 0, onB = 0;
};

struct ChromCounts {
    std::string chrom;
    int64_t nSnps = 0;
    int64_t firstPos = 0, lastPos = 0;  // the SNP span
    std::vector<int64_t> reads;         // per cell: the sum of its SNP depths
    // Calls of cell c: [callStart[c], callStart[c + 1]), positions ascending.
    std::vector<uint64_t> callStart;
    HugeVector<HaplotypeCall> calls;
    std::vector<char> flagged;  // per cell: flagged by the linkage phasing
};

struct ChromFiles {
    std::string totalMtx, altMtx, snpAnnot, phasedTable, cellTable;
};
ChromFiles chromFiles(const std::string& phasePrefix, const std::string& linkPrefix, const std::string& chrom);

// Reads and checks every file of one chromosome against the others and
// against the number of listed cells. Throws PloidyInputError.
ChromCounts readChromCounts(const std::string& chrom, const ChromFiles& files, int64_t listedCells);

// The chromosomes C with a phase depth matrix <phasePrefix>C_totalMtx.mtx, sorted.
std::vector<std::string> findCountedChromosomes(const std::string& phasePrefix);

// Centromere BED: chrom, start, end (0-based, end excluded); the midpoint as
// a 1-based position. Lines starting with "#", "track" or "browser" are
// skipped. Throws on a line without three fields, an end not after its start,
// a chromosome given twice or one outside `known`.
std::map<std::string, double> readCentromeres(const std::string& path, const std::vector<std::string>& known);
