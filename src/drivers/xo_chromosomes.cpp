#include "drivers/xo_chromosomes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>

#include "core/errors.h"
#include "core/work_pool.h"
#include "count/chromosome_slices.h"
#include "count/snp_reads.h"
#include "count/xo_counts.h"
#include "hmm/viterbi_traceback.h"
#include "hmm/xo_model.h"
#include "io/crossover_files.h"
#include "io/matrix_files.h"
#include "io/output_files.h"
#include "io/text_files.h"
#include "io/vcf_record_check.h"

namespace {

int64_t smallestPart = int64_t{4} << 20;

// One slice of one chromosome, counted by whichever thread takes it.
struct XoPart {
    size_t chromosome = 0;
    int vcfTid = -1;  // -1: the chromosome's whole region walk
    PositionSlice slice;
    bool last = true;
    XoSliceCounts counts;
};


struct XoRun {
    const BarcodeTable* barcodeTable = nullptr;
    const std::vector<std::string>* chroms = nullptr;
    XoCountSettings settings;
    BamInput* mainBam = nullptr;
    VcfInput* mainVcf = nullptr;
    WorkPool* pool = nullptr;
    bool ownReaders = false;  // each part read with readers of its own, from the shelf
    ReaderShelf readers;
};

void countPart(XoRun& run, XoPart& part) {
    const XoSliceAt at{(*run.chroms)[part.chromosome], part.vcfTid, part.slice, part.last};
    if (!run.ownReaders) {
        countXoSlice(part.counts, *run.mainVcf, *run.mainBam, *run.barcodeTable, at, run.settings, true);
        return;
    }
    BorrowedReaders mine(run.readers);
    countXoSlice(part.counts, mine.readers.vcf, mine.readers.bam, *run.barcodeTable, at, run.settings, false);
}

// The parts of each chromosome: slices by position where the chromosome
// resolves plainly in both the BAM and the VCF index, the whole chromosome
// otherwise.
std::vector<std::unique_ptr<XoPart>> planParts(XoRun& run, int threads) {
    const std::vector<std::string>& chroms = *run.chroms;
    std::vector<int> bamTid(chroms.size(), -1), vcfTid(chroms.size(), -1);
    std::vector<int64_t> bytes(chroms.size(), 0);
    int64_t totalBytes = 0;
    const bool streamable = run.mainBam->file->is_bgzf &&
                            hts_get_format(run.mainBam->file)->format == htsExactFormat::bam;
    if (threads > 0 && streamable) {
        for (size_t c = 0; c < chroms.size(); ++c) {
            bamTid[c] = plainBamContig(*run.mainBam, chroms[c]);
            if (bamTid[c] < 0) continue;
            vcfTid[c] = sliceableVcfContig(*run.mainVcf, chroms[c]);
            if (vcfTid[c] < 0) continue;
            bytes[c] = bamContigBytes(*run.mainBam, bamTid[c]);
            totalBytes += bytes[c];
        }
    }
    // A few parts per thread keep them all busy to the end; parts of less
    // than a few megabytes are not worth their restart.
    const int64_t perPart = std::max<int64_t>(totalBytes / (4 * int64_t{threads + 1}), smallestPart);
    std::vector<std::unique_ptr<XoPart>> parts;
    for (size_t c = 0; c < chroms.size(); ++c) {
        std::vector<PositionSlice> slices(1);
        if (vcfTid[c] >= 0 && bytes[c] > perPart) {
            const int64_t wanted = std::min<int64_t>((bytes[c] + perPart - 1) / perPart, 16 * int64_t{threads + 1});
            slices = slicesByBamBytes(*run.mainBam, bamTid[c], static_cast<int>(wanted));
        }
        for (size_t s = 0; s < slices.size(); ++s) {
            auto part = std::make_unique<XoPart>();
            part->chromosome = c;
            part->vcfTid = slices.size() > 1 ? vcfTid[c] : -1;
            part->slice = slices[s];
            part->last = s + 1 == slices.size();
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

// Cells in ranges of about equal numbers of nodes, a few ranges per thread.
// The lines of a range wait in memory until written, and a range per thread
// is under way: ranges get smaller with more threads, so that what waits
// stays about the same at any thread count.
std::vector<int64_t> cellRanges(const XoChromosomeCounts& counts, int64_t nColumns, int64_t threads) {
    const int64_t ranges = 8 * threads;
    std::vector<int64_t> nodesOf(static_cast<size_t>(nColumns), 0);
    int64_t total = 0;
    for (const XoSliceCounts* slice : counts.slices) {
        if (slice->cellStart.empty()) continue;
        for (int64_t c = 0; c < nColumns; ++c)
            nodesOf[static_cast<size_t>(c)] += slice->cellStart[static_cast<size_t>(c) + 1] - slice->cellStart[static_cast<size_t>(c)];
        total += static_cast<int64_t>(slice->nodes.size());
    }
    std::vector<int64_t> bounds{0};
    // at most about 2 MB of lines a range, and about 16 MB over the ranges
    // of all threads
    constexpr int64_t kMostNodesPerRange = int64_t{1} << 15, kMostNodesUnderWay = int64_t{1} << 18;
    const int64_t mostPerRange = std::clamp<int64_t>(kMostNodesUnderWay / threads, 1024, kMostNodesPerRange);
    const int64_t perRange = std::clamp<int64_t>(total / std::max<int64_t>(ranges, 1), 1, mostPerRange);
    int64_t inRange = 0;
    for (int64_t c = 0; c < nColumns; ++c) {
        inRange += nodesOf[static_cast<size_t>(c)] + 1;
        if (inRange >= perRange && c + 1 < nColumns) {
            bounds.push_back(c + 1);
            inRange = 0;
        }
    }
    bounds.push_back(nColumns);
    return bounds;
}

struct DecodeTask {
    int64_t firstCell = 0, endCell = 0;
    XoCellLines lines;
};

void writeLines(FILE* file, const std::string& text) {
    fwrite_unlocked(text.data(), 1, text.size(), file);
}

// Decodes the chromosome's cells and writes its five files.
void writeXoChromosome(CrossoverFiles& files, const XoChromosomeCounts& counts, int64_t nColumns,
                       const EmissionTable& emissions, double cmPmb, WorkPool* pool) {
    int64_t entries = 0;
    for (const XoSliceCounts* slice : counts.slices) entries += static_cast<int64_t>(slice->nodes.size());
    const int64_t rows = static_cast<int64_t>(counts.rowPos.size());

    const int64_t threads = poolParallelism(pool);
    const std::vector<int64_t> bounds = cellRanges(counts, nColumns, threads);
    const size_t nTasks = bounds.size() - 1;
    std::deque<DecodeTask> tasks(nTasks);
    for (size_t t = 0; t < nTasks; ++t) {
        tasks[t].firstCell = bounds[t];
        tasks[t].endCell = bounds[t + 1];
    }
    // One range per thread ahead of the one being written: their lines wait in memory.
    pipelineInOrder(
        pool, nTasks, static_cast<size_t>(threads),
        [&](size_t t) {
            DecodeTask& task = tasks[t];
            decodeXoCells(counts, task.firstCell, task.endCell, emissions, cmPmb, initProb, task.lines);
        },
        [&](size_t t) {
            XoCellLines& lines = tasks[t].lines;
            writeLines(files.total.file, lines.total);
            writeLines(files.alt.file, lines.alt);
            writeLines(files.vi.file, lines.vi);
            writeLines(files.seg, lines.seg);
            // moved out to free the text: assigning an empty one would keep the buffers
            { const XoCellLines written = std::move(lines); }
            return true;
        });
    closeCrossoverFiles(files, rows, nColumns, entries);
}


}  // namespace

void setSmallestXoPart(int64_t bytes) { smallestPart = std::max<int64_t>(bytes, 1); }

int64_t callXo(VcfInput& ivcf, const BarcodeTable& barcodeTable, BamInput& ibam, const std::string& outPrefix,
               const std::vector<std::string>& s_Chrs, const XoSettings& settings, WorkPool* pool) {
    const double thetaREF = settings.hmm.thetaREF, thetaALT = settings.hmm.thetaALT, cmPmb = settings.hmm.cmPmb;
    const int64_t maxdp = settings.counting.maxdp;
    XoRun run;
    run.barcodeTable = &barcodeTable;
    run.chroms = &s_Chrs;
    run.settings = settings.counting;
    run.settings.filter.bulk = isBulkMode(barcodeTable);
    run.mainBam = &ibam;
    run.mainVcf = &ivcf;
    if (run.settings.filter.bulk)
        std::printf("running in bulk mode and all reads are regarded as from one sample/cell\n");
    else
        std::printf("running meioscan xo for %zu single cells\n", barcodeTable.cellOf.size());

    const int workers = poolWorkers(pool);
    run.pool = pool;
    run.ownReaders = workers > 0;
    run.readers.bamPath = ibam.path;
    run.readers.vcfPath = ivcf.path;
    // cut for the threads that can run at once
    const int cutFor = workers > 0 ? poolParallelism(pool) - 1 : 0;
    std::vector<std::unique_ptr<XoPart>> parts = planParts(run, cutFor);

    // A node's counts are each below maxdp (its depth is), so a table of
    // maxdp x maxdp serves every node. The table stops at 64 x 64 pairs
    // (64 KiB); counts beyond it are computed as they come.
    constexpr int64_t kMostTabledCount = 64;
    const EmissionTable emissions =
        makeEmissionTable(std::min<int64_t>(std::max<int64_t>(maxdp, 0), kMostTabledCount), thetaREF, thetaALT);
    // The chromosome whose parts are being joined, its files created before
    // its parts' messages are printed, as a one-thread run does.
    size_t chromosome = 0, firstPart = 0;
    CrossoverFiles files;
    XoChromosomeCounts counts;
    VcfRecordCheck recordCheck;
    const auto startChromosome = [&](size_t c) {
        chromosome = c;
        files = createCrossoverFiles(outPrefix, s_Chrs[c], false);
        counts = XoChromosomeCounts();
        recordCheck = startVcfRecordCheck(ivcf.header, ivcf.path);
    };
    if (!parts.empty()) startChromosome(0);
    // Parts are counted a few per thread ahead of the one joined: each
    // holds its nodes until its chromosome is written.
    pipelineInOrder(
        pool, parts.size(), 2 * static_cast<size_t>(poolParallelism(pool)),
        [&](size_t k) { countPart(run, *parts[k]); },
        [&](size_t k) {
            XoPart& part = *parts[k];
            replayMessages(part.counts.log);
            mergeBarcodeTally(runBarcodeTally(), part.counts.tally);
            addVcfRecordKinds(recordCheck.kinds, part.counts.recordKinds);
            counts.firstRow.push_back(static_cast<int64_t>(counts.rowPos.size()) + 1);
            counts.slices.push_back(&part.counts);
            for (const XoRow& row : part.counts.rows) {
                counts.rowPos.push_back(row.pos);
                writeSnpAnnotLine(files.snpAnnot, row.pos, std::string(1, row.ref), std::string(1, row.alt));
            }
            std::vector<XoRow>().swap(part.counts.rows);
            if (!part.last) return true;
            // Said once the chromosome's records are all read, as a one-thread run says it.
            if (settings.counting.vcfGtPhased) warnNoPhasedGenotype(recordCheck, s_Chrs[chromosome]);
            warnVcfRecordKinds(recordCheck, s_Chrs[chromosome]);
            writeXoChromosome(files, counts, barcodeTable.nColumns, emissions, cmPmb, pool);
            counts = XoChromosomeCounts();
            for (size_t j = firstPart; j <= k; ++j) parts[j].reset();
            firstPart = k + 1;
            if (chromosome + 1 < s_Chrs.size()) startChromosome(chromosome + 1);
            return true;
        });
    closeReaderShelf(run.readers);
    return 0;
}
