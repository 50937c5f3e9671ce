// The simulated donor, its cells and their reads, one chromosome at a time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim_random.h"
#include "sim_settings.h"

enum SiteKind : uint8_t { siteHetSnp, siteMultiAllelic, siteHomozygous, siteIndel };

// One VCF record of the donor.
struct Site {
    int64_t pos = 0;  // 1-based
    SiteKind kind = siteHetSnp;
    std::string ref, alt;  // as written in the VCF
    int alleleA = 0;       // GT allele on haplotype A
    int alleleB = 1;       // GT allele on haplotype B
    // -1 at a true heterozygous SNP; at a false one (listed heterozygous, the
    // donor homozygous) the allele both haplotypes carry.
    int falseHetAllele = -1;
};

// A cell's mosaic of the two haplotypes on one chromosome: it starts on
// haplotype startHap (0 = A, 1 = B) and changes at every crossover, which is
// the first 1-based position on the new haplotype.
struct CellMosaic {
    int startHap = 0;
    std::vector<int64_t> crossovers;
};

struct ChromModel {
    int chromIndex = 0;
    SimChrom chrom;
    std::vector<char> hapA, hapB;  // the two haplotype sequences, 0-based
    std::vector<Site> sites;
    std::vector<int64_t> sitePos0;  // 0-based positions of the sites, sorted
    std::vector<CellMosaic> cells;
    // The second gamete of every doublet cell (an empty mosaic for the others);
    // empty when there are no doublets.
    std::vector<CellMosaic> secondGametes;
    std::vector<char> doublet;  // per cell; empty when there are no doublets
    int64_t readsPerCell = 0;  // this chromosome's share of every cell's reads
    // Aneuploid chromosomes (sim_aneuploidy.cpp); all empty when none are planted.
    std::vector<int8_t> copies;               // per cell: 0, 1 or 2 copies
    std::vector<uint8_t> aneuploidKind;       // per cell: an AneuploidKind
    std::vector<CellMosaic> extraChromatids;  // per cell: the second copy of a gain
    std::vector<int64_t> gainedCells;         // cells with 2 copies, ascending
};

// Random numbers of one kind each.
// Each noise has its own streams, so that switching it on leaves every other draw in place.
enum SimPurpose : uint64_t {
    purposeReference = 1,
    purposeSites,
    purposeMosaic,
    purposeRead,
    purposeBarcodes,
    purposeDoublets,
    purposeSecondGamete,
    purposeGameteOfRead,
    purposeFalseHets,
    purposeAneuploidy,
    purposeExtraChromatid,
    purposeDistortion
};

// Which cells are doublets (round(fraction x cells) of them, the same on
// every chromosome); empty when there are none.
std::vector<char> chooseDoublets(const SimSettings& settings);

// A mosaic drawn from its own stream: start haplotype, then crossovers.
CellMosaic drawMosaic(const SimSettings& settings, int64_t length, Rng rng);

ChromModel buildChromModel(const SimSettings& settings, int chromIndex, int64_t readsPerCellHere,
                           const std::vector<char>& doublets);

// Cell barcodes (16 bases and "-1", all different) and a pool of barcodes
// that are not in the list.
void makeBarcodes(const SimSettings& settings, std::vector<std::string>& cellBarcodes,
                  std::vector<std::string>& foreignBarcodes);

enum TagKind : uint8_t { tagOwn, tagNone, tagForeign };

struct ReadPlan {
    int64_t start = 0;  // 0-based leftmost aligned position
    uint16_t flag = 0;
    uint8_t mapq = 60;
    TagKind tag = tagOwn;
    uint64_t foreignIndex = 0;
    std::vector<uint32_t> cigar;
    Rng rng;  // continues into the bases
};

// The layout of read number id of the chromosome (its cell is id / readsPerCell).
void planRead(const ChromModel& model, const SimSettings& settings, uint64_t id, ReadPlan& plan);

// The read's bases and qualities along its CIGAR, following the cell's mosaic.
void readBases(const ChromModel& model, const SimSettings& settings, uint64_t id, ReadPlan& plan,
               std::string& seq, std::string& qual);
