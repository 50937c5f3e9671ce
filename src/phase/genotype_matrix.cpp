#include "phase/genotype_matrix.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "core/progress.h"
#include "core/work_pool.h"
#include "count/chromosome_slices.h"
#include "io/matrix_files.h"
#include "io/text_files.h"
#include "io/vcf_record_check.h"

std::string add_allele(const SnpRecord& record, int allele) {
    return record.alleles + static_cast<char>('0' + allele);
}

Genotype callCellGenotype(int64_t depth, int64_t altCount, int64_t mindp, int64_t maxdp,
                          double refBound, double altBound) {
    if (depth < mindp || depth > maxdp) return gUnknown;
    const double fraction = static_cast<double>(altCount) / static_cast<double>(depth);
    if (refBound > fraction) return gREF;
    if (fraction > altBound) return gALT;
    return gUnknown;
}

SnpCells findGtNodes(const bcf1_t* rec, const std::string& chrom, int64_t variantIndex,
                     SnpReadSource& reads, int64_t maxtotal, int64_t mintotal, int64_t mapq,
                     const BarcodeTable& barcodeTable, int64_t minbsq, const std::string& barcodeTag,
                     char refBase, char altBase, std::vector<int64_t>& cellSlot) {
    SnpCells found;
    const int64_t pos1 = rec->pos + 1;
    ReadFilter filter;
    filter.minMapq = mapq;
    filter.minBaseQuality = minbsq;
    filter.barcodeTag = barcodeTag;
    const BarcodeLookup& cells = barcodeLookupOf(reads, barcodeTable);
    readsAtSnp(reads, pos1);
    keepFilterOutcomesFor(reads, filter, cells);
    found.cells.reserve(reads.count);
    for (size_t r = 0; r < reads.count; ++r) {
        int64_t cell = 0;
        char base = '.';
        if (!passesReadFiltersAt(reads, r, filter, cells, pos1, cell, base)) continue;
        ++found.totalReads;
        int allele;
        if (base == refBase) allele = 0;
        else if (base == altBase) allele = 1;
        else continue;
        int64_t& slot = cellSlot[cell];
        if (slot < 0) {
            slot = static_cast<int64_t>(found.cells.size());
            SnpCell& entry = found.cells.emplace_back();  // built in place, not moved in
            entry.cell = cell;
            entry.record.chrom = chrom;
            entry.record.variantIndex = variantIndex;
            entry.record.alleles.push_back(allele ? '1' : '0');
        } else {
            found.cells[slot].record.alleles.push_back(allele ? '1' : '0');
        }
    }
    for (const SnpCell& entry : found.cells) cellSlot[entry.cell] = -1;
    if (found.totalReads > maxtotal || found.totalReads < mintotal) found.cells.clear();
    return found;
}

namespace {

// REF and ALT bases: first characters of REF and of the first ALT allele.
// False for a record without a usable ALT.
bool recordBases(bcf1_t* rec, char& refBase, char& altBase) {
    bcf_unpack(rec, BCF_UN_STR);
    if (rec->n_allele < 2) return false;
    const char* ref = rec->d.allele[0];
    const char* alt = rec->d.allele[1];
    if (!ref || !alt || ref[0] == '\0' || alt[0] == '\0') return false;
    refBase = ref[0];
    altBase = alt[0];
    return true;
}

inline constexpr size_t kBlocksPerChunk = kHugePage / sizeof(HeldCellBlock);

HeldCellBlock* newHeldBlock(PhaseCallsHeld& held) {
    if (held.blocks.empty() || held.blocks.back().size() == kBlocksPerChunk) {
        held.blocks.emplace_back();
        // reserved, not resized: pages are touched only as blocks are taken
        held.blocks.back().reserve(kBlocksPerChunk);
    }
    return &held.blocks.back().emplace_back();
}

void freeHeld(PhaseCallsHeld& held) {
    for (auto& chunk : held.blocks) HugeVector<HeldCellBlock>().swap(chunk);
    held = PhaseCallsHeld();
}

void placeStagedCalls(PhaseCallsHeld& held) {
    for (const StagedCall& staged : held.staged) {
        HeldCellChain& chain = held.cells[staged.cell];
        if (chain.used == kCellBlockCalls) {
            HeldCellBlock* block = newHeldBlock(held);
            if (chain.last) chain.last->next = block;
            else chain.first = block;
            chain.last = block;
            chain.used = 0;
        }
        chain.last->counts[chain.used] = HeldCounts{staged.call.snp, staged.call.depth, staged.call.altCount};
        chain.last->call[chain.used++] = staged.call.call;
        ++chain.count;
    }
    held.staged.clear();
}

}  // namespace

bool holdPhaseCall(PhaseCallsHeld& held, int64_t row, int64_t column, Genotype call, int64_t depth,
                   int64_t altCount) {
    constexpr int64_t limit = std::numeric_limits<uint32_t>::max();
    if (row < 1 || row > limit || column < 1 || column > limit || depth < 0 || depth > limit ||
        altCount < 0 || altCount > limit)
        return false;
    const uint32_t cell = static_cast<uint32_t>(column - 1);
    if (cell >= held.cells.size()) held.cells.resize(static_cast<size_t>(cell) + 1);
    if (held.staged.size() == kStagedCalls) placeStagedCalls(held);
    if (held.staged.capacity() < kStagedCalls) held.staged.reserve(kStagedCalls);
    StagedCall& staged = held.staged.emplace_back();
    staged.call.snp = static_cast<uint32_t>(row - 1);
    staged.call.depth = static_cast<uint32_t>(depth);
    staged.call.altCount = static_cast<uint32_t>(altCount);
    staged.call.call = call;
    staged.cell = cell;
    ++held.count;
    return true;
}

// Visits the held calls cell by cell, each cell's calls in the order they
// were made, so the rows of a cell stay ascending.
template <class Visit>
static void walkHeldCalls(const PhaseCallsHeld& held, Visit&& visit) {
    for (size_t cell = 0; cell < held.cells.size(); ++cell) {
        const HeldCellChain& chain = held.cells[cell];
        const HeldCellBlock* block = chain.first;
        for (uint64_t left = chain.count; left > 0;) {
            const uint32_t n = left < kCellBlockCalls ? static_cast<uint32_t>(left) : kCellBlockCalls;
            for (uint32_t k = 0; k < n; ++k) visit(cell, block->counts[k], block->call[k]);
            left -= n;
            block = block->next;
        }
    }
}

void releasePhaseCalls(PhaseCallsHeld& held, MtxWriter& gtMtx, MtxWriter& totalMtx, MtxWriter& altMtx) {
    placeStagedCalls(held);
    walkHeldCalls(held, [&](size_t cell, const HeldCounts& counts, Genotype call) {
        const int64_t row = static_cast<int64_t>(counts.snp) + 1;
        const int64_t column = static_cast<int64_t>(cell) + 1;
        writeMtxEntry(gtMtx, row, column, static_cast<int64_t>(call));
        writeMtxEntry(totalMtx, row, column, counts.depth);
        writeMtxEntry(altMtx, row, column, counts.altCount);
    });
    freeHeld(held);
}

// One walk over the held calls formats the three matrices' lines and builds
// the by-cell genotype matrix.
GtMatrix writePhaseCallsByCell(PhaseCallsHeld& held, int64_t nCells, FILE* gtMtx, FILE* totalMtx,
                               FILE* altMtx) {
    placeStagedCalls(held);
    GtMatrix m;
    m.nCells = std::max<int64_t>(nCells, static_cast<int64_t>(held.cells.size()));
    m.cellStart.assign(static_cast<size_t>(m.nCells) + 1, 0);
    m.cellSnp.reserve(held.count);
    adviseHugePages(m.cellSnp.data(), m.cellSnp.capacity() * sizeof(uint32_t));
    m.cellCall.reserve(held.count);
    adviseHugePages(m.cellCall.data(), m.cellCall.capacity() * sizeof(Genotype));
    MtxLineBlock lines[3] = {startLineBlock(gtMtx), startLineBlock(totalMtx), startLineBlock(altMtx)};
    for (size_t c = 0; c < static_cast<size_t>(m.nCells); ++c)
        m.cellStart[c + 1] = m.cellStart[c] + (c < held.cells.size() ? held.cells[c].count : 0);
    walkHeldCalls(held, [&](size_t cell, const HeldCounts& counts, Genotype call) {
        const int64_t row = static_cast<int64_t>(counts.snp) + 1;
        appendEntryLines3(lines, row, static_cast<int64_t>(cell) + 1,
                          {static_cast<int64_t>(call), counts.depth, counts.altCount});
        m.cellSnp.push_back(counts.snp);
        m.cellCall.push_back(call);
    });
    for (MtxLineBlock& block : lines) endLineBlock(block);
    freeHeld(held);
    return m;
}

namespace {

int64_t smallestGtPart = int64_t{4} << 20;

// A SNP that became a matrix row, with its calls.
struct GtRow {
    int64_t pos = 0;
    char ref = 0, alt = 0;
    size_t calls = 0;
};
struct CountedCall {
    int64_t cell = 0;
    int64_t depth = 0, altCount = 0;
    Genotype call = gUnknown;
};

// One slice of the chromosome (or the whole), counted by one thread.
struct GtPart {
    int vcfTid = -1;
    PositionSlice slice;
    std::vector<GtRow> rows;
    std::vector<CountedCall> calls;
    int64_t examined = 0;
    int walkStatus = 0;  // an htslib read error (< -1) ends the part
    BarcodeTally tally;
    VcfRecordKinds recordKinds;
    MessageLog log;
    std::atomic<bool> done{false};
    // Counted on the thread that writes: the rows go to the writers every
    // few thousand calls instead of waiting in memory for the part's end.
    std::function<void(GtPart&)> drain;
};

struct GtCountSettings {
    double refBound, altBound;
    int64_t maxtotal, mintotal, mapq, minbsq, minsnpdepth, mindp, maxdp;
    std::string barcodeTag;
};

void countGtPartInto(GtPart& part, BamInput& bam, VcfInput& vcf, const BarcodeTable& barcodeTable,
                     const std::string& chrom, const GtCountSettings& s, bool showProgress) {
    SnpReadSource reads = startSnpReads(bam, chrom);
    reads.tally = &part.tally;
    PartRecordWalk records = startPartRecordWalk(vcf, chrom, part.vcfTid, part.slice, showProgress);
    bcf1_t* rec = records.rec;
    std::vector<int64_t> cellSlot(static_cast<size_t>(barcodeTable.nColumns), -1);
    while (nextPartRecord(vcf, records)) {
        ++part.examined;
        char refBase, altBase;
        if (!recordBases(rec, refBase, altBase)) continue;
        SnpCells found = findGtNodes(rec, chrom, part.examined, reads, s.maxtotal, s.mintotal, s.mapq, barcodeTable,
                                     s.minbsq, s.barcodeTag, refBase, altBase, cellSlot);
        int64_t called = 0;
        for (SnpCell& entry : found.cells) {
            const std::string& alleles = entry.record.alleles;
            const int64_t depth = static_cast<int64_t>(alleles.size());
            const int64_t altCount = std::count(alleles.begin(), alleles.end(), '1');
            entry.record.genotype = callCellGenotype(depth, altCount, s.mindp, s.maxdp, s.refBound, s.altBound);
            if (entry.record.genotype != gUnknown) ++called;
        }
        if (called < s.minsnpdepth) continue;
        GtRow& row = part.rows.emplace_back();
        row.pos = rec->pos + 1;
        row.ref = refBase;
        row.alt = altBase;
        for (const SnpCell& entry : found.cells) {
            if (entry.record.genotype == gUnknown) continue;
            const std::string& alleles = entry.record.alleles;
            CountedCall& call = part.calls.emplace_back();
            call.cell = entry.cell;
            call.call = entry.record.genotype;
            call.depth = static_cast<int64_t>(alleles.size());
            call.altCount = std::count(alleles.begin(), alleles.end(), '1');
            ++row.calls;
        }
        if (part.drain && part.calls.size() >= 4096) part.drain(part);
    }
    endProgress(records.progress);
    part.walkStatus = records.walk.lastStatus;
    part.recordKinds = records.recordCheck.kinds;
    endPartRecordWalk(records);
    endSnpReads(reads);
}

void countGtPart(GtPart& part, BamInput& bam, VcfInput& vcf, const BarcodeTable& barcodeTable,
                 const std::string& chrom, const GtCountSettings& s, bool showProgress) {
    CaptureMessages capture(part.log);
    try {
        countGtPartInto(part, bam, vcf, barcodeTable, chrom, s, showProgress);
    } catch (const PartStopped&) {
        // the log holds the stop
    }
    part.done.store(true, std::memory_order_release);
}

// What a slice task needs, copied: it may outlive the chromosome's call.
struct PartSources {
    std::string bamPath, vcfPath, chrom;
    GtCountSettings settings;
    const BarcodeTable* barcodeTable;
    std::vector<PartReaders>* readers;  // by worker index, the run's
};

void countGtPartOn(GtPart& part, const PartSources& sources, int worker) {
    PartReaders& mine = (*sources.readers)[static_cast<size_t>(worker)];
    if (!mine.open) {
        CaptureMessages capture(part.log);
        try {
            openPartReaders(mine, sources.bamPath, sources.vcfPath);
        } catch (const PartStopped&) {
            part.done.store(true, std::memory_order_release);
            return;
        }
    }
    countGtPart(part, mine.bam, mine.vcf, *sources.barcodeTable, sources.chrom, sources.settings, false);
}

}  // namespace

void setSmallestGtPart(int64_t bytes) { smallestGtPart = std::max<int64_t>(bytes, 1); }

int64_t getGtMtx(BamInput& ibam, VcfInput& ivcf, const BarcodeTable& barcodeTable, OutFile outGtMtx,
                 OutFile outSnpAnnot, OutFile outTotalCountMtx, double refBound, double altBound,
                 OutFile outAltCountMtx, int64_t maxtotal, int64_t mintotal, int64_t mapq,
                 int64_t minbsq, const std::string& barcodeTag, int64_t minsnpdepth, int64_t mindp,
                 int64_t maxdp, const std::string& chrom, WrittenGtMatrix* written, int64_t threads,
                 BarcodeTally* tallyInto, std::vector<PartReaders>* readers) {
    MtxWriter gtMtx = startMtxOn(outGtMtx.file, outGtMtx.path, true);
    MtxWriter totalMtx = startMtxOn(outTotalCountMtx.file, outTotalCountMtx.path, true);
    MtxWriter altMtx = startMtxOn(outAltCountMtx.file, outAltCountMtx.path, true);
    writeSnpAnnotHeader(outSnpAnnot.file);

    const GtCountSettings settings{refBound, altBound, maxtotal, mintotal, mapq, minbsq, minsnpdepth,
                                   mindp, maxdp, barcodeTag};
    // Slices of the chromosome are counted side by side on the run's worker
    // threads (on a pool of its own when none runs), each thread with
    // readers of its own; one slice is counted here.
    const bool ownPool = workPoolThreads() == 0;
    const int workers = threads <= 0 ? 0
                        : ownPool    ? static_cast<int>(std::min<int64_t>(threads, 1024))
                                     : workPoolThreads();
    int vcfTid = -1;
    const std::vector<PositionSlice> slices = chromosomeSlices(ibam, ivcf, chrom, workers, smallestGtPart, vcfTid);
    // Owned with the tasks too: a chromosome that stops on its own thread
    // leaves its queued slices behind.
    std::vector<std::shared_ptr<GtPart>> parts;
    for (const PositionSlice& slice : slices) {
        parts.push_back(std::make_shared<GtPart>());
        parts.back()->vcfTid = vcfTid;
        parts.back()->slice = slice;
    }
    std::vector<PartReaders> ownReaders;
    if (!readers || ownPool) {
        ownReaders.resize(static_cast<size_t>(workers) + 1);
        readers = &ownReaders;
    }

    int64_t examined = 0, row = 1, entries = 0;
    // The calls and their counts are held here while they fit 32 bits:
    // sorted by cell they are the lines of the three matrices and the
    // phasing's input. From the first that does not, they all go through
    // the matrix writers (the phasing then stops on the size line).
    PhaseCallsHeld held;
    bool throughWriters = false;
    // The part's rows in order, as matrix rows and annotation lines.
    const auto writeRows = [&](GtPart& part) {
        size_t next = 0;
        for (const GtRow& snp : part.rows) {
            for (size_t k = 0; k < snp.calls; ++k) {
                const CountedCall& c = part.calls[next++];
                const int64_t column = c.cell + 1;
                if (!throughWriters && !holdPhaseCall(held, row, column, c.call, c.depth, c.altCount)) {
                    throughWriters = true;
                    releasePhaseCalls(held, gtMtx, totalMtx, altMtx);
                }
                if (throughWriters) {
                    // coded 1 (REF) and 2 (ALT), as the genotype's own value
                    writeMtxEntry(gtMtx, row, column, static_cast<int64_t>(c.call));
                    writeMtxEntry(totalMtx, row, column, c.depth);
                    writeMtxEntry(altMtx, row, column, c.altCount);
                }
                ++entries;
            }
            writeSnpAnnotLine(outSnpAnnot.file, snp.pos, std::string(1, snp.ref), std::string(1, snp.alt));
            ++row;
        }
        part.rows.clear();
        part.calls.clear();
    };
    if (parts.size() == 1) {
        parts[0]->drain = writeRows;
        // one progress line at a time: none from chromosomes counted side by side
        countGtPart(*parts[0], ibam, ivcf, barcodeTable, chrom, settings, !capturingMessages());
    } else {
        if (ownPool) startWorkPool(workers);
        const PartSources sources{ibam.path, ivcf.path, chrom, settings, &barcodeTable, readers};
        for (const std::shared_ptr<GtPart>& part : parts)
            submitTask([part, sources](int worker) { countGtPartOn(*part, sources, worker); }, true);
    }

    VcfRecordCheck recordCheck = startVcfRecordCheck(ivcf.header, ivcf.path);
    for (auto& part : parts) {
        helpUntil(part->done, true);
        replayMessages(part->log);
        mergeBarcodeTally(tallyInto ? *tallyInto : runBarcodeTally(), part->tally);
        addVcfRecordKinds(recordCheck.kinds, part->recordKinds);
        examined += part->examined;
        writeRows(*part);
        // A chromosome phased from part of its records would pass for the whole.
        if (part->walkStatus < -1)
            stopRun("error " + std::to_string(part->walkStatus) + " reading the records of " + chrom +
                        " from the VCF file " + ivcf.path + " after " + std::to_string(examined) + " records",
                    2);
        part.reset();
    }
    if (parts.size() > 1 && ownPool) stopWorkPool();
    closePartReaders(ownReaders);
    warnVcfRecordKinds(recordCheck, chrom);

    printOutput("processed " + std::to_string(examined) + " variants\n");
    printOutput("wrote " + std::to_string(row - 1) + " variants to matrices and snpAnnot file\n");
    GtMatrix byCell;
    if (!throughWriters)
        byCell = writePhaseCallsByCell(held, barcodeTable.nColumns, gtMtx.file, totalMtx.file, altMtx.file);
    else
        byCell.cellStart.assign(static_cast<size_t>(barcodeTable.nColumns) + 1, 0);
    byCell.nSnps = row - 1;
    byCell.nCells = static_cast<int64_t>(byCell.cellStart.size()) - 1;
    for (MtxWriter* w : {&gtMtx, &totalMtx, &altMtx}) {
        writeMtxSizeLine(*w, row - 1, barcodeTable.nColumns, entries);
        closeMtx(*w);
    }
    if (written) {
        written->size = MtxSize{row - 1, barcodeTable.nColumns, entries};
        written->matrix = std::move(byCell);
    }
    closeText(outSnpAnnot.file, outSnpAnnot.path);
    flushOutput();
    return 0;
}
