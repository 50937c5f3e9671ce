// Per-cell haploid genotype calls and allele counts at every SNP of one
// chromosome: the genotype, total-count and ALT-count matrices and the SNP
// annotation table of the phase run.
#pragma once
#include <htslib/vcf.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/bam_input.h"
#include "io/barcode_table.h"
#include "core/huge_pages.h"
#include "core/records.h"
#include "count/barcode_tally.h"
#include "count/chromosome_slices.h"
#include "count/snp_reads.h"
#include "io/gt_matrix_reader.h"
#include "io/matrix_files.h"
#include "io/vcf_input.h"

struct WorkPool;

// An output file the driver created, with its name for messages.
struct OutFile {
    FILE* file = nullptr;
    std::string path;
};

// The genotype matrix as written, kept in memory for the phasing: its size
// line and its calls by cell (the by-SNP half may be left empty). The calls
// are left out when a SNP or cell number does not fit 32 bits (the size
// line then refuses the matrix for phasing).
struct WrittenGtMatrix {
    MtxSize size;
    GtMatrix matrix;
};

// The genotype calls with the read counts behind them (the lines of the
// three matrices), held by cell as they are made: each cell's in a chain of
// small blocks taken from chunks of one huge page.
struct HeldCall {
    uint32_t snp = 0;  // 0-based
    uint32_t depth = 0;
    uint32_t altCount = 0;
    Genotype call = gUnknown;
};
inline constexpr uint32_t kCellBlockCalls = 32;
// The calls' bytes apart from their counts: 13 bytes a call, not 16.
struct HeldCounts {
    uint32_t snp = 0;
    uint32_t depth = 0;
    uint32_t altCount = 0;
};
struct HeldCellBlock {
    HeldCounts counts[kCellBlockCalls];
    Genotype call[kCellBlockCalls] = {};
    HeldCellBlock* next = nullptr;  // the cell's next block
};
struct HeldCellChain {
    HeldCellBlock* first = nullptr;
    HeldCellBlock* last = nullptr;
    uint32_t used = kCellBlockCalls;  // calls in the last block: full while there is none
    uint64_t count = 0;
};
struct StagedCall {
    HeldCall call;
    uint32_t cell = 0;
};
inline constexpr size_t kStagedCalls = 8192;
struct PhaseCallsHeld {
    // New calls wait here, in the order made, and go to their cells' chains
    // a few thousand at a time: spread one by one between the reads they
    // come from, each would wait for its chain's memory on its own.
    std::vector<StagedCall> staged;
    // chunks reserved once and never grown past that: blocks stay in place
    std::vector<HugeVector<HeldCellBlock>> blocks;
    std::vector<HeldCellChain> cells;
    uint64_t count = 0;
};
// False, holding nothing, when row or column (1-based) or a count does not
// fit 32 bits.
bool holdPhaseCall(PhaseCallsHeld& held, int64_t row, int64_t column, Genotype call, int64_t depth,
                   int64_t altCount);
// Hands the calls held so far to the three matrix writers, cell by cell:
// column-order writers write the same file whatever order they are given
// the entries in.
void releasePhaseCalls(PhaseCallsHeld& held, MtxWriter& gtMtx, MtxWriter& totalMtx, MtxWriter& altMtx);
// Writes the held calls by cell (each cell's in the order they were made) as
// the entry lines of the three matrices and returns them as the by-cell half
// of a matrix of nCells cells (nSnps is left to the caller). Ranges of cells
// are formatted side by side on the pool.
GtMatrix writePhaseCallsByCell(PhaseCallsHeld& held, int64_t nCells, FILE* gtMtx, FILE* totalMtx,
                               FILE* altMtx, WorkPool* pool = nullptr);

// Where getGtMtx spreads its work: slices of the chromosome counted side by
// side on the pool's threads, each with readers from the shelf (the run's,
// or null for one of the call's own).
struct GtSliceWork {
    WorkPool* pool = nullptr;  // null: the chromosome in one piece on the calling thread
    ReaderShelf* readers = nullptr;
    BarcodeTally* tallyInto = nullptr;  // null: the run's tally
};

// How the phase run counts and calls: the read filters, the read-depth
// window of a SNP ([mintotal, maxtotal] reads), the cell-depth window
// ([mindp, maxdp]) and the ALT shares of the haploid calls (see
// callCellGenotype), and the called cells a SNP needs to become a row.
// The phase run's fixed bounds on a cell's ALT read share (no option sets
// them; they are not --thetaREF/--thetaALT): a haploid cell's reads show one
// allele up to sequencing errors, so a share between the two means reads of
// both haplotypes (a doublet, ambient reads) and the cell goes uncalled.
inline constexpr double kRefCallBound = 0.3;
inline constexpr double kAltCallBound = 0.7;

struct GtMatrixSettings {
    double refBound = 0;
    double altBound = 0;
    int64_t mintotal = 10, maxtotal = 25;
    int64_t mapq = 20, minbsq = 13;
    std::string barcodeTag;
    int64_t minsnpdepth = 1;
    int64_t mindp = 1, maxdp = 5;
};

// The four files getGtMtx writes, created by the driver.
struct GtMatrixFiles {
    OutFile gtMtx;
    OutFile snpAnnot;
    OutFile totalCountMtx;
    OutFile altCountMtx;
};

// Walks the chromosome's VCF records through the index, writes one matrix row
// (and one annotation line) per SNP with enough called cells, fills in the
// size lines and closes the four files; fills written when given.
int64_t getGtMtx(BamInput& ibam, VcfInput& ivcf, const BarcodeTable& barcodeTable, const GtMatrixFiles& out,
                 const GtMatrixSettings& settings, const std::string& chrom, WrittenGtMatrix* written = nullptr,
                 const GtSliceWork& spread = GtSliceWork());
// Chromosomes of fewer compressed BAM bytes are counted in one piece
// (default 4 MiB); tests make it small to slice small files.
void setSmallestGtPart(int64_t bytes);

// The record's alleles followed by the allele's digit.
std::string add_allele(const SnpRecord& record, int allele);

// The haploid call of a cell with depth d and ALT count a: gREF when
// refBound > a/d, gALT when a/d > altBound, gUnknown otherwise or when d lies
// outside [mindp, maxdp].
Genotype callCellGenotype(int64_t depth, int64_t altCount, int64_t mindp, int64_t maxdp,
                          double refBound, double altBound);
