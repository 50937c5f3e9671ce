#include "phase/genotype_calls.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <cstring>
#include <deque>
#include <limits>

#include "core/errors.h"
#include "core/progress.h"
#include "core/work_pool.h"
#include "count/allele_count.h"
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

// Visits the held calls of cells [firstCell, endCell) cell by cell, each
// cell's calls in the order they were made, so the rows of a cell stay
// ascending.
template <class Visit>
static void walkHeldCalls(const PhaseCallsHeld& held, size_t firstCell, size_t endCell, Visit&& visit) {
    for (size_t cell = firstCell; cell < endCell; ++cell) {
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
    walkHeldCalls(held, 0, held.cells.size(), [&](size_t cell, const HeldCounts& counts, Genotype call) {
        const int64_t row = static_cast<int64_t>(counts.snp) + 1;
        const int64_t column = static_cast<int64_t>(cell) + 1;
        writeMtxEntry(gtMtx, row, column, static_cast<int64_t>(call));
        writeMtxEntry(totalMtx, row, column, counts.depth);
        writeMtxEntry(altMtx, row, column, counts.altCount);
    });
    freeHeld(held);
}

// One walk over the held calls formats the three matrices' lines and builds
// the by-cell genotype matrix: ranges of cells side by side on the work
// pool, their lines written in cell order.
GtMatrix writePhaseCallsByCell(PhaseCallsHeld& held, int64_t nCells, FILE* gtMtx, FILE* totalMtx,
                               FILE* altMtx, WorkPool* pool) {
    placeStagedCalls(held);
    GtMatrix m;
    m.nCells = std::max<int64_t>(nCells, static_cast<int64_t>(held.cells.size()));
    m.cellStart.assign(static_cast<size_t>(m.nCells) + 1, 0);
    for (size_t c = 0; c < static_cast<size_t>(m.nCells); ++c)
        m.cellStart[c + 1] = m.cellStart[c] + (c < held.cells.size() ? held.cells[c].count : 0);
    if (poolWorkers(pool) == 0) {
        // one thread: one walk formats the three files' lines
        m.cellSnp.reserve(held.count);
        adviseHugePages(m.cellSnp.data(), m.cellSnp.capacity() * sizeof(uint32_t));
        m.cellCall.reserve(held.count);
        adviseHugePages(m.cellCall.data(), m.cellCall.capacity() * sizeof(Genotype));
        MtxLineBlock lines[3] = {startLineBlock(gtMtx), startLineBlock(totalMtx), startLineBlock(altMtx)};
        walkHeldCalls(held, 0, held.cells.size(), [&](size_t cell, const HeldCounts& counts, Genotype call) {
            appendEntryLines3(lines, static_cast<int64_t>(counts.snp) + 1, static_cast<int64_t>(cell) + 1,
                              {static_cast<int64_t>(call), counts.depth, counts.altCount});
            m.cellSnp.push_back(counts.snp);
            m.cellCall.push_back(call);
        });
        for (MtxLineBlock& block : lines) endLineBlock(block);
        freeHeld(held);
        return m;
    }

    // Ranges of about the same number of calls, a few per thread; their
    // lines wait in memory only a few ranges ahead of the one written.
    const uint64_t threads = static_cast<uint64_t>(poolParallelism(pool));
    const uint64_t perRange = std::max<uint64_t>(held.count / (16 * threads), 1 << 14);
    std::vector<size_t> bounds{0};
    for (size_t c = 0, inRange = 0; c < held.cells.size(); ++c) {
        inRange += held.cells[c].count;
        if (inRange >= perRange && c + 1 < held.cells.size()) {
            bounds.push_back(c + 1);
            inRange = 0;
        }
    }
    bounds.push_back(held.cells.size());
    // The three files are written side by side: one thread moves about a
    // gigabyte a second into a file, and that, not the formatting, is what
    // the matrices wait for.
    FILE* const files[3] = {gtMtx, totalMtx, altMtx};
    std::deque<MtxLineBlock> lines(3 * (bounds.size() - 1));
    // Buffers written go back for later ranges: fresh ones would each be
    // cleared and faulted in.
    std::mutex buffersLock;
    std::vector<LineBytes> buffers;
    pipelineInOrder(pool, 3, 3, [&](size_t matrix) {
        if (matrix == 0) {
            // sized here, beside the other matrices' work
            m.cellSnp.reserve(held.count);
            adviseHugePages(m.cellSnp.data(), m.cellSnp.capacity() * sizeof(uint32_t));
            m.cellSnp.resize(held.count);
            m.cellCall.reserve(held.count);
            adviseHugePages(m.cellCall.data(), m.cellCall.capacity() * sizeof(Genotype));
            m.cellCall.resize(held.count);
        }
        // the three pipelines share the threads; each range ahead holds a buffer
        pipelineInOrder(
            pool, bounds.size() - 1, std::max<uint64_t>(2, 2 * threads / 3),
            [&](size_t r) {
                const size_t first = bounds[r], end = bounds[r + 1];
                LineBytes buffer;
                {
                    std::lock_guard<std::mutex> guard(buffersLock);
                    if (!buffers.empty()) {
                        buffer = std::move(buffers.back());
                        buffers.pop_back();
                    }
                }
                MtxLineBlock& block = lines[3 * r + matrix];
                // "row col value": about 14 bytes for a genotype, a few more for a count
                block = startMemoryLineBlock(std::move(buffer), (m.cellStart[end] - m.cellStart[first]) * 20 + 256);
                uint64_t at = m.cellStart[first];
                walkHeldCalls(held, first, end, [&](size_t cell, const HeldCounts& counts, Genotype call) {
                    const int64_t row = static_cast<int64_t>(counts.snp) + 1;
                    const int64_t column = static_cast<int64_t>(cell) + 1;
                    if (matrix == 0) {
                        appendEntryLine(block, row, column, static_cast<int64_t>(call));
                        m.cellSnp[at] = counts.snp;
                        m.cellCall[at] = call;
                        ++at;
                    } else {
                        appendEntryLine(block, row, column, matrix == 1 ? counts.depth : counts.altCount);
                    }
                });
            },
            [&](size_t r) {
                LineBytes buffer = writeLineBlockTo(lines[3 * r + matrix], files[matrix]);
                std::lock_guard<std::mutex> guard(buffersLock);
                buffers.push_back(std::move(buffer));
                return true;
            });
    }, [](size_t) { return true; });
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
// Narrow: a part holds millions of them. Plain, so that chunks of them are
// taken without writing to them first.
struct CountedCall {
    uint32_t cell;
    uint32_t depth, altCount;
    Genotype call;
};
constexpr int64_t kCountLimit = std::numeric_limits<uint32_t>::max();

// A part's calls in chunks that never move once written: grown by doubling,
// a part's vector would copy its calls and fault in fresh pages each time.
// Chunks of parts already written are taken again by the parts after them.
// A quarter of a huge page: a chromosome has dozens of parts counted at
// once, each with a chunk partly filled.
constexpr size_t kCallsPerChunk = kHugePage / 4 / sizeof(CountedCall);
struct FreeChunk {
    void operator()(CountedCall* calls) const { HugePageAllocator<CountedCall>().deallocate(calls, kCallsPerChunk); }
};
using CallChunk = std::unique_ptr<CountedCall[], FreeChunk>;

struct ChunkStore {
    std::mutex lock;
    std::vector<CallChunk> free;
};
ChunkStore& chunkStore() {
    static ChunkStore* store = new ChunkStore;  // outlives the worker threads
    return *store;
}

CallChunk takeChunk() {
    ChunkStore& store = chunkStore();
    {
        std::lock_guard<std::mutex> guard(store.lock);
        if (!store.free.empty()) {
            CallChunk chunk = std::move(store.free.back());
            store.free.pop_back();
            return chunk;
        }
    }
    return CallChunk(HugePageAllocator<CountedCall>().allocate(kCallsPerChunk));
}

struct PartCalls {
    std::vector<CallChunk> chunks;
    size_t size = 0;
};

void addCall(PartCalls& calls, const CountedCall& call) {
    const size_t chunk = calls.size / kCallsPerChunk;
    if (chunk == calls.chunks.size()) calls.chunks.push_back(takeChunk());
    calls.chunks[chunk][calls.size % kCallsPerChunk] = call;
    ++calls.size;
}

const CountedCall& callAt(const PartCalls& calls, size_t k) {
    return calls.chunks[k / kCallsPerChunk][k % kCallsPerChunk];
}

// Empties the calls and gives their chunks back, but for one kept for the
// part's next calls.
void clearCalls(PartCalls& calls, bool keepOne) {
    ChunkStore& store = chunkStore();
    std::lock_guard<std::mutex> guard(store.lock);
    for (size_t k = keepOne ? 1 : 0; k < calls.chunks.size(); ++k) store.free.push_back(std::move(calls.chunks[k]));
    calls.chunks.resize(keepOne ? std::min<size_t>(calls.chunks.size(), 1) : 0);
    calls.size = 0;
}

// The chunks kept for reuse are let go when the chromosome is written.
void freeSpareChunks() {
    ChunkStore& store = chunkStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::vector<CallChunk>().swap(store.free);
}

// One slice of the chromosome (or the whole), counted by one thread.
struct GtPart {
    int vcfTid = -1;
    PositionSlice slice;
    std::vector<GtRow> rows;
    PartCalls calls;
    int64_t examined = 0;
    int walkStatus = 0;  // an htslib read error (< -1) ends the part
    BarcodeTally tally;
    VcfRecordKinds recordKinds;
    MessageLog log;
    // Counted on the thread that writes: the rows go to the writers every
    // few thousand calls instead of waiting in memory for the part's end.
    std::function<void(GtPart&)> drain;
};

void countGtPartInto(GtPart& part, BamInput& bam, VcfInput& vcf, const BarcodeTable& barcodeTable,
                     const std::string& chrom, const GtMatrixSettings& s, bool showProgress) {
    SnpReadSource reads = startSnpReads(bam, chrom);
    reads.tally = &part.tally;
    PartRecordWalk records = startPartRecordWalk(vcf, chrom, part.vcfTid, part.slice, showProgress);
    bcf1_t* rec = records.rec;
    ReadFilter filter;
    filter.minMapq = s.mapq;
    filter.minBaseQuality = s.minbsq;
    filter.barcodeTag = s.barcodeTag;
    CellCounts counts;
    while (nextPartRecord(vcf, records)) {
        ++part.examined;
        char refBase, altBase;
        if (!recordBases(rec, refBase, altBase)) continue;
        // A cell with reads of neither base has depth 0 and no call.
        countAlleleInto(counts, reads, ReadDepthWindow{s.mintotal, s.maxtotal}, filter, barcodeTable, rec->pos + 1, altBase, refBase);
        const size_t rowStart = part.calls.size;
        for (const auto& [cell, count] : counts) {
            const int64_t depth = count.cref + count.calt;
            const Genotype call = callCellGenotype(depth, count.calt, s.mindp, s.maxdp, s.refBound, s.altBound);
            if (call == gUnknown) continue;
            if (depth > kCountLimit)
                stopRun("read counts above " + std::to_string(kCountLimit) + " at " + chrom + ":" +
                        std::to_string(rec->pos + 1));
            addCall(part.calls, CountedCall{static_cast<uint32_t>(cell), static_cast<uint32_t>(depth),
                                            static_cast<uint32_t>(count.calt), call});
        }
        const size_t called = part.calls.size - rowStart;
        if (static_cast<int64_t>(called) < s.minsnpdepth) {
            part.calls.size = rowStart;
            continue;
        }
        GtRow& row = part.rows.emplace_back();
        row.pos = rec->pos + 1;
        row.ref = refBase;
        row.alt = altBase;
        row.calls = called;
        if (part.drain && part.calls.size >= 4096) part.drain(part);
    }
    endProgress(records.progress);
    part.walkStatus = records.walk.lastStatus;
    part.recordKinds = records.recordCheck.kinds;
    endPartRecordWalk(records);
    endSnpReads(reads);
}

void countGtPart(GtPart& part, BamInput& bam, VcfInput& vcf, const BarcodeTable& barcodeTable,
                 const std::string& chrom, const GtMatrixSettings& s, bool showProgress) {
    CaptureMessages capture(part.log);
    try {
        countGtPartInto(part, bam, vcf, barcodeTable, chrom, s, showProgress);
    } catch (const PartStopped&) {
        // the log holds the stop
    }
}

// What a slice's counting needs besides the part.
struct PartSources {
    std::string chrom;
    GtMatrixSettings settings;
    const BarcodeTable* barcodeTable;
    ReaderShelf* readers;
};

void countGtPartOn(GtPart& part, const PartSources& sources) {
    BorrowedReaders mine(*sources.readers);
    countGtPart(part, mine.readers.bam, mine.readers.vcf, *sources.barcodeTable, sources.chrom, sources.settings,
                false);
}

}  // namespace

void setSmallestGtPart(int64_t bytes) { smallestGtPart = std::max<int64_t>(bytes, 1); }

int64_t getGtMtx(BamInput& ibam, VcfInput& ivcf, const BarcodeTable& barcodeTable, const GtMatrixFiles& out,
                 const GtMatrixSettings& settings, const std::string& chrom, WrittenGtMatrix* written,
                 const GtSliceWork& spread) {
    const OutFile& outSnpAnnot = out.snpAnnot;
    MtxWriter gtMtx = startMtxOn(out.gtMtx.file, out.gtMtx.path, true);
    MtxWriter totalMtx = startMtxOn(out.totalCountMtx.file, out.totalCountMtx.path, true);
    MtxWriter altMtx = startMtxOn(out.altCountMtx.file, out.altCountMtx.path, true);
    writeSnpAnnotHeader(outSnpAnnot.file);

    // Slices of the chromosome are counted side by side on the pool's
    // threads, each thread with readers of its own, and written in order.
    WorkPool* pool = spread.pool;
    const int workers = poolWorkers(pool);
    int vcfTid = -1;
    // cut for the threads that can run at once
    const int cutFor = workers > 0 ? poolParallelism(pool) - 1 : 0;
    const std::vector<PositionSlice> slices = chromosomeSlices(ibam, ivcf, chrom, cutFor, smallestGtPart, vcfTid);
    std::deque<GtPart> parts(slices.size());
    for (size_t k = 0; k < slices.size(); ++k) {
        parts[k].vcfTid = vcfTid;
        parts[k].slice = slices[k];
    }
    ReaderShelf ownReaders;
    ownReaders.bamPath = ibam.path;
    ownReaders.vcfPath = ivcf.path;
    ReaderShelf* readers = spread.readers ? spread.readers : &ownReaders;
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
                const CountedCall& c = callAt(part.calls, next++);
                const int64_t column = static_cast<int64_t>(c.cell) + 1;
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
        clearCalls(part.calls, part.drain != nullptr);
    };
    VcfRecordCheck recordCheck = startVcfRecordCheck(ivcf.header, ivcf.path);
    const auto mergePart = [&](GtPart& part) {
        replayMessages(part.log);
        mergeBarcodeTally(spread.tallyInto ? *spread.tallyInto : runBarcodeTally(), part.tally);
        addVcfRecordKinds(recordCheck.kinds, part.recordKinds);
        examined += part.examined;
        writeRows(part);
        // A chromosome phased from part of its records would pass for the whole.
        if (part.walkStatus < -1)
            stopRun("error " + std::to_string(part.walkStatus) + " reading the records of " + chrom +
                        " from the VCF file " + ivcf.path + " after " + std::to_string(examined) + " records",
                    2);
        clearCalls(part.calls, false);
        part.log = MessageLog();
    };
    if (parts.size() == 1) {
        parts[0].drain = writeRows;
        // one progress line at a time: none from chromosomes counted side by side
        countGtPart(parts[0], ibam, ivcf, barcodeTable, chrom, settings, !capturingMessages());
        mergePart(parts[0]);
    } else {
        const PartSources sources{chrom, settings, &barcodeTable, readers};
        // the parts counted ahead of the one written wait in memory
        pipelineInOrder(
            pool, parts.size(), 2 * static_cast<size_t>(poolParallelism(pool)),
            [&](size_t k) { countGtPartOn(parts[k], sources); },
            [&](size_t k) {
                mergePart(parts[k]);
                return true;
            });
    }
    closeReaderShelf(ownReaders);
    freeSpareChunks();
    warnVcfRecordKinds(recordCheck, chrom);

    printOutput("processed " + std::to_string(examined) + " variants\n");
    printOutput("wrote " + std::to_string(row - 1) + " variants to matrices and snpAnnot file\n");
    GtMatrix byCell;
    if (!throughWriters)
        byCell = writePhaseCallsByCell(held, barcodeTable.nColumns, gtMtx.file, totalMtx.file, altMtx.file, pool);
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
