/*
 * Counts one slice of a chromosome for the crossover run: it walks the slice's VCF records, asks
 * for the allele counts per cell at each usable SNP, and keeps a row per SNP with counts and a
 * node per cell inside the depth window. Nodes arrive row by row in fixed-size chunks and are
 * regrouped by cell only after counting ended without a stop. Rows, counts and offsets are stored
 * in 32 bits, so each is checked against that range before it is relied on.
 */
#include "count/xo_counts.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/progress.h"
#include "core/work_pool.h"
#include "count/allele_count.h"

namespace {

// The first sample's genotype decides the allele coding: 0|1 keeps it, 1|0
// exchanges REF and ALT, anything else drops the record.
enum class PhasedUse { keep, exchange, skip };

PhasedUse phasedGenotypeUse(VcfInput& vcf, bcf1_t* rec, int32_t*& gt, int& gtCapacity) {
    const int nValues = bcf_get_genotypes(vcf.header, rec, &gt, &gtCapacity);
    const int nSamples = bcf_hdr_nsamples(vcf.header);
    // A negative count means no usable GT field. Fewer than two values per sample, as for haploid
    // calls, would leave gt[1] without the first sample's second allele.
    if (nValues <= 0 || nSamples <= 0 || nValues / nSamples < 2) return PhasedUse::skip;
    // htslib codes: (allele + 1) * 2, plus 1 when phased with the allele before.
    if (gt[0] == 2 && gt[1] == 5) return PhasedUse::keep;
    // 1|0 is coded 4, 3: (1 + 1) * 2 and (0 + 1) * 2 + 1. An unphased 1/0 gives 4, 2 and is
    // skipped.
    if (gt[0] == 4 && gt[1] == 3) return PhasedUse::exchange;
    return PhasedUse::skip;
}

constexpr int64_t kNarrow = std::numeric_limits<uint32_t>::max();

// A node as counted, with its cell. Kept in chunks that never move while
// the slice is counted (no copying and no spare half as with doubling),
// then regrouped by cell into nodes sized once, each chunk let go once placed.
struct CountedNode {
    uint32_t row, cRef, cAlt, cell;
};
constexpr size_t kNodesPerChunk = size_t{1} << 15;
// Chunk k holds the nodes from k * kNodesPerChunk on; size counts the nodes of all chunks
// together.
struct CountedNodes {
    std::vector<std::unique_ptr<CountedNode[]>> chunks;
    size_t size = 0;
};

void addCountedNode(CountedNodes& counted, const CountedNode& node) {
    // True for the very first node (0 == 0) and whenever the last chunk is full: node 32768 opens
    // chunk 1 and lands at its index 0.
    if (counted.size == counted.chunks.size() * kNodesPerChunk)
        counted.chunks.emplace_back(new CountedNode[kNodesPerChunk]);  // left uninitialised: filled in order
    counted.chunks.back()[counted.size % kNodesPerChunk] = node;
    ++counted.size;
}

// The nodes as counted, row by row, regrouped by cell.
void groupByCell(XoSliceCounts& out, CountedNodes& counted, size_t nColumns) {
    if (counted.size == 0) return;
    // All chunks but the last are full: with 40000 nodes, chunk 0 gives 32768 and chunk 1 gives
    // 7232. Entries past that are uninitialised and must not be read.
    const auto chunkLength = [&](size_t k) { return std::min(kNodesPerChunk, counted.size - k * kNodesPerChunk); };
    out.cellStart.assign(nColumns + 1, 0);
    for (size_t k = 0; k < counted.chunks.size(); ++k)
        for (size_t i = 0; i < chunkLength(k); ++i) ++out.cellStart[counted.chunks[k][i].cell + 1];
    // Turns counts into start offsets: cells with 2, 0 and 3 nodes go from 0,2,0,3 to 0,2,2,5, so
    // an empty cell gets an empty range.
    for (size_t c = 0; c < nColumns; ++c) out.cellStart[c + 1] += out.cellStart[c];
    // A write cursor per cell, copied so cellStart stays intact. Nodes are placed in counting
    // order, which keeps each cell's rows ascending.
    std::vector<uint32_t> next(out.cellStart.begin(), out.cellStart.end() - 1);
    out.nodes.resize(counted.size);
    for (size_t k = 0; k < counted.chunks.size(); ++k) {
        for (size_t i = 0; i < chunkLength(k); ++i) {
            const CountedNode& n = counted.chunks[k][i];
            out.nodes[next[n.cell]++] = XoNode{n.row, n.cRef, n.cAlt};
        }
        counted.chunks[k].reset();
    }
    counted = CountedNodes();
}

void countInto(XoSliceCounts& out, VcfInput& vcf, BamInput& bam, const BarcodeTable& barcodeTable,
               const XoSliceAt& at, const XoCountSettings& settings, bool showProgress, CountedNodes& counted) {
    const std::string& chrom = at.chrom;
    SnpReadSource reads = startSnpReads(bam, chrom);
    // Must be set before the first SNP is counted; each slice tallies into its own result, so
    // slices running side by side share no tally.
    reads.tally = &out.tally;
    PartRecordWalk records = startPartRecordWalk(vcf, chrom, at.vcfTid, at.slice, showProgress);
    bcf1_t* rec = records.rec;
    int32_t* gt = nullptr;
    int gtCapacity = 0;
    CellCounts counts;
    // A cell's nodes must come in position order: the last position of each.
    std::vector<int64_t> lastPos(static_cast<size_t>(barcodeTable.nColumns), std::numeric_limits<int64_t>::min());
    while (nextPartRecord(vcf, records)) {
        bcf_unpack(rec, BCF_UN_STR);
        if (rec->n_allele != 2) continue;
        char refBase = rec->d.allele[0][0];
        char altBase = rec->d.allele[1][0];
        if (settings.vcfGtPhased) {
            const PhasedUse use = phasedGenotypeUse(vcf, rec, gt, gtCapacity);
            if (use == PhasedUse::skip) continue;
            // refBase then is the first haplotype's base: for REF A, ALT G and 1|0 it becomes G.
            if (use == PhasedUse::exchange) std::swap(refBase, altBase);
        }
        const int64_t pos = static_cast<int64_t>(rec->pos) + 1;
        countAlleleInto(counts, reads, ReadDepthWindow{settings.mintotal, settings.maxtotal}, settings.filter, barcodeTable, pos,
                        altBase, refBase);
        if (counts.empty()) continue;
        if (out.rows.size() >= static_cast<size_t>(kNarrow)) stopRun("too many SNPs on chromosome " + chrom);
        const uint32_t row = static_cast<uint32_t>(out.rows.size());
        // The row is added before the cell-depth test below, so a row may end up with no nodes.
        out.rows.push_back(XoRow{pos, refBase, altBase});
        for (const auto& [cell, count] : counts) {
            const int64_t depth = count.cref + count.calt;
            // Both bounds are exclusive: the defaults 1 and 5 let depths 2, 3 and 4 through.
            if (!(settings.mindp < depth && depth < settings.maxdp)) continue;
            int64_t& last = lastPos[static_cast<size_t>(cell)];
            // Equal positions pass, so two records at one position are accepted; only a step
            // backwards stops the run.
            if (pos < last) stopRun("Wrong order of snps");
            last = pos;
            if (count.cref > kNarrow || count.calt > kNarrow)
                stopRun("read counts above " + std::to_string(kNarrow) + " at " + chrom + ":" + std::to_string(pos));
            addCountedNode(counted, CountedNode{row, static_cast<uint32_t>(count.cref),
                                                static_cast<uint32_t>(count.calt), static_cast<uint32_t>(cell)});
        }
    }
    endProgress(records.progress);
    // htslib gives -1 at the normal end of the data and lower values for errors, so a failed read
    // is not taken for the end.
    if (records.walk.lastStatus < -1)
        stopRun("error " + std::to_string(records.walk.lastStatus) + " reading the records of " + chrom +
                    " from the VCF file " + vcf.path,
                2);
    if (at.lastSlice && rec->errcode)
        printDiagnostic("VCF record decoding error code " + std::to_string(rec->errcode) + " on chromosome " +
                        chrom + " in " + vcf.path + "\n");
    out.recordKinds = records.recordCheck.kinds;
    std::free(gt);
    endPartRecordWalk(records);
    endSnpReads(reads);
}

}  // namespace

void countXoSlice(XoSliceCounts& out, VcfInput& vcf, BamInput& bam, const BarcodeTable& barcodeTable,
                  const XoSliceAt& at, const XoCountSettings& settings, bool showProgress) {
    const std::string& chrom = at.chrom;
    CaptureMessages capture(out.log);
    CountedNodes counted;
    try {
        countInto(out, vcf, bam, barcodeTable, at, settings, showProgress, counted);
    } catch (const PartStopped&) {
        // out.log holds the stop; what was counted before it is never written
    }
    // Node offsets in cellStart are 32-bit. The stop is written into the log by hand because this
    // runs outside the try block.
    if (counted.size >= static_cast<size_t>(kNarrow)) {
        out.log.stopped = true;
        out.log.status = 1;
        out.log.stopText = "too many read counts on chromosome " + chrom + "\n";
    }
    if (!out.log.stopped) groupByCell(out, counted, static_cast<size_t>(barcodeTable.nColumns));
}
