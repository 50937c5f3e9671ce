// The reads a SNP sees, and the read filters both counters share.
#pragma once
#include <htslib/sam.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/bam_input.h"
#include "io/barcode_table.h"
#include "core/records.h"
#include "count/barcode_tally.h"
#include "count/read_base.h"

inline constexpr int64_t kCellNotFiltered = -2;

// One read of the streaming window with what serving it needs.
struct WindowRead {
    bam1_t* read = nullptr;
    int64_t end = 0;      // bam_endpos: one past the last reference base it covers
    uint64_t offset = 0;  // virtual file offset where the record starts
    int64_t pos = 0;      // the record's own fields, kept here for the window scans
    bool unmapped = false;
    // The outcome of the read-level filters (see passesReadFiltersAt): the
    // cell, -1 when a filter rejects the read, kCellNotFiltered before the
    // read met its first SNP.
    int64_t cell = kCellNotFiltered;
};

// Reads overlapping one base, in the order the BAM index query gives them.
// Records are reused between calls: use them before asking for the next SNP.
//
// Inside, one chromosome is read once from its first SNP on: an active window
// keeps, in file order, the reads that may still overlap a later SNP. A SNP
// before the previous one restarts the stream there; a file that is not BAM,
// a SNP past the contig's length or a region that does not parse to one base
// falls back to one index query for the SNP. A read error, or a read before
// the one pulled last, stops the run naming the BAM file.
struct SnpReadSource {
    BamInput* bam = nullptr;
    std::string chrom;
    std::vector<bam1_t*> pool;  // pool[0..count) are the reads of the last SNP
    size_t count = 0;
    // For each read of the pool, its window entry's kept filter outcome;
    // null for a read of a single-SNP index query.
    std::vector<int64_t*> poolCell;

    bool streamable = false;  // a BGZF-compressed BAM: records have file offsets
    // The contig and its length when the chromosome name resolves without
    // parsing a region text per SNP; -1 when each SNP's region is parsed.
    int plainTid = -1;
    int64_t plainLength = 0;
    int tid = -1;             // contig of the stream, -1 before it starts
    int64_t lastBeg = -1;     // 0-based position of the last SNP served
    bool exhausted = true;    // no more reads of the contig to pull
    bool fileMoved = false;   // the file must seek back to nextOffset
    uint64_t nextOffset = 0;
    int64_t lastPulledPos = -1;
    std::vector<WindowRead> window;
    std::vector<bam1_t*> spare;    // records free for reuse
    std::vector<bam1_t*> queried;  // records of a single-SNP index query
    // Index chunks of the one-base query at (chunkTid, chunkBeg): decide which
    // unmapped-but-placed reads that query sees.
    int chunkTid = -1;
    int64_t chunkBeg = -1;
    std::vector<std::pair<uint64_t, uint64_t>> chunks;

    // The barcode lookup of the table last counted with (see barcodeLookupOf).
    const BarcodeTable* lookupTable = nullptr;
    size_t lookupKeys = 0;
    BarcodeLookup lookup;
    // The filter and lookup the window's kept outcomes were found with.
    bool outcomesKept = false;
    int64_t keptMinMapq = 0;
    std::string keptBarcodeTag;
    bool keptBulk = false;
    const BarcodeLookup* keptLookup = nullptr;
    // Where the read filters tally barcodes: the run's tally unless a part
    // of the run keeps its own. Once a listed barcode was seen it takes no
    // more reads.
    BarcodeTally* tally = nullptr;
    bool tallyClosed = false;
    // Scratch of the counters, kept from SNP to SNP: per-cell counts (cref -1
    // while the cell has no read at the SNP) and the cells with reads.
    std::vector<AlleleCount> countOfCell;
    std::vector<int64_t> touchedCells;
    std::vector<uint64_t> touchedCellBits;  // one bit per cell of touchedCells
};
SnpReadSource startSnpReads(BamInput& bam, const std::string& chrom);
// The region text "chrom:P-P" parses to (contig of chrom, P-1, P) for every
// P from 1 to the contig's length, unless the name could be read another way:
// it holds a colon or starts a braced name, or some header name (an alias
// included) contains chrom + ":", which can make the whole text a contig
// name or the region ambiguous. The contig when the text always parses so,
// -1 for names that keep the full parse per SNP.
int plainBamContig(BamInput& bam, const std::string& chrom);
// Fills source.pool[0..count) with the reads overlapping the 1-based position.
void readsAtSnp(SnpReadSource& source, int64_t pos1);
void endSnpReads(SnpReadSource& source);

// The cell barcode of a read, pointing into its record: a Z or H tag gives
// its text, an A tag its one character; false when the tag is absent or of
// another type.
bool readBarcode(const bam1_t* read, const std::string& tag, const char*& bytes, size_t& length);

struct ReadFilter {
    int64_t minMapq = 20;
    int64_t minBaseQuality = 13;
    std::string barcodeTag = "CB";
    bool bulk = false;  // reads without the tag count as the cell "bulk"
};

// The barcode lookup of the table, built on the first call for that table and
// kept in the source for the chromosome.
const BarcodeLookup& barcodeLookupOf(SnpReadSource& source, const BarcodeTable& table);

// The last filter, base quality at the SNP, for a read the others let
// through to the cell `found`: on success sets the cell and the read's base.
inline bool passesBaseQuality(const bam1_t* read, const ReadFilter& filter, int64_t pos1, int64_t found,
                              int64_t& cell, char& base) {
    const ReadBase rb = readBaseAt(read, pos1);
    if (rb.quality < filter.minBaseQuality) return false;
    cell = found;
    base = rb.base;
    return true;
}

// Applies the filters in their order (tag, unmapped, MAPQ, duplicate, barcode
// in the table, base quality at the SNP) to read i of the source's pool; on
// success sets the cell index and the read's base at the SNP. The outcome of
// the filters before the base-quality one is found once per read of the
// window and kept for its later SNPs. Call keepFilterOutcomesFor once per
// SNP before it.
void keepFilterOutcomesFor(SnpReadSource& source, const ReadFilter& filter, const BarcodeLookup& cells);
bool filterPoolRead(SnpReadSource& source, size_t i, const ReadFilter& filter,
                    const BarcodeLookup& cells, int64_t pos1, int64_t& cell, char& base);
inline bool passesReadFiltersAt(SnpReadSource& source, size_t i, const ReadFilter& filter,
                                const BarcodeLookup& cells, int64_t pos1, int64_t& cell, char& base) {
    const int64_t* kept = source.poolCell[i];
    // Until a listed barcode was seen every read goes to the tally each time
    // it is filtered, so the kept outcome serves only after that.
    if (!kept || *kept == kCellNotFiltered || !source.tallyClosed)
        return filterPoolRead(source, i, filter, cells, pos1, cell, base);
    if (*kept < 0) return false;
    return passesBaseQuality(source.pool[i], filter, pos1, *kept, cell, base);
}
