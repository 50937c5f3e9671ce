#include "count/snp_reads.h"

#include <htslib/bgzf.h>

#include <cstdio>

#include "cli/input_checks.h"
#include "core/errors.h"
#include "count/read_base.h"

namespace {

bam1_t* takeRecord(SnpReadSource& source) {
    if (source.spare.empty()) return bam_init1();
    bam1_t* read = source.spare.back();
    source.spare.pop_back();
    return read;
}

void clearWindow(SnpReadSource& source) {
    for (WindowRead& entry : source.window) source.spare.push_back(entry.read);
    source.window.clear();
}

// The old way, one index query for the one-base region; also the fallback.
void queryOneBase(SnpReadSource& source, int64_t pos1) {
    source.fileMoved = true;
    const std::string region = source.chrom + ":" + std::to_string(pos1) + "-" + std::to_string(pos1);
    hts_itr_t* iterator = sam_itr_querys(source.bam->index, source.bam->header, region.c_str());
    if (!iterator) return;
    int status;
    for (;;) {
        if (source.count == source.queried.size()) source.queried.push_back(bam_init1());
        status = sam_itr_next(source.bam->file, iterator, source.queried[source.count]);
        if (status <= 0) break;
        ++source.count;
    }
    if (status < -1)
        std::fprintf(stderr, "error %d reading the BAM region %s:%lld-%lld\n", status,
                     source.chrom.c_str(), static_cast<long long>(pos1 - 1),
                     static_cast<long long>(pos1));
    hts_itr_destroy(iterator);
    source.pool.assign(source.queried.begin(), source.queried.begin() + source.count);
}

// Positions the stream at the first record that can overlap a SNP from beg to
// the contig's end. The index query is bounded by the contig's length: an
// open-ended one walks every bin the index format allows.
void restartStream(SnpReadSource& source, int tid, int64_t beg) {
    clearWindow(source);
    source.tid = tid;
    source.lastBeg = -1;
    source.lastPulledPos = -1;
    source.exhausted = true;
    hts_itr_t* iterator = sam_itr_queryi(source.bam->index, tid, beg, sam_hdr_tid2len(source.bam->header, tid));
    if (iterator && !iterator->finished && iterator->n_off > 0) {
        source.nextOffset = iterator->off[0].u;
        source.fileMoved = true;
        source.exhausted = false;
    }
    if (iterator) hts_itr_destroy(iterator);
}

// Reads one more record of the contig into the window; false on a read error.
bool pullRead(SnpReadSource& source) {
    BGZF* bgzf = source.bam->file->fp.bgzf;
    if (source.fileMoved) {
        if (bgzf_seek(bgzf, static_cast<int64_t>(source.nextOffset), SEEK_SET) < 0) return false;
        source.fileMoved = false;
    }
    bam1_t* read = takeRecord(source);
    const uint64_t offset = static_cast<uint64_t>(bgzf_tell(bgzf));
    const int status = sam_read1(source.bam->file, source.bam->header, read);
    if (status < -1) {
        source.spare.push_back(read);
        return false;
    }
    // In a sorted BAM the contig's records are contiguous: the first record of
    // another contig (or the file end) ends the stream.
    if (status < 0 || read->core.tid != source.tid) {
        source.spare.push_back(read);
        source.exhausted = true;
        return true;
    }
    source.nextOffset = static_cast<uint64_t>(bgzf_tell(bgzf));
    source.lastPulledPos = read->core.pos;
    source.window.push_back(WindowRead{read, bam_endpos(read), offset});
    return true;
}

// An index that htslib builds covers unmapped-but-placed reads like mapped
// ones; an index from elsewhere may leave them out of its linear index, and a
// one-base query then starts reading past them. So such a read is served only
// when its record lies inside one of the query's index chunks.
bool queryReaches(SnpReadSource& source, int64_t beg, int64_t end, uint64_t offset) {
    if (source.chunkTid != source.tid || source.chunkBeg != beg) {
        source.chunks.clear();
        hts_itr_t* iterator = sam_itr_queryi(source.bam->index, source.tid, beg, end);
        if (iterator && !iterator->finished)
            for (int i = 0; i < iterator->n_off; ++i)
                source.chunks.emplace_back(iterator->off[i].u, iterator->off[i].v);
        if (iterator) hts_itr_destroy(iterator);
        source.chunkTid = source.tid;
        source.chunkBeg = beg;
    }
    for (const auto& chunk : source.chunks)
        if (chunk.first <= offset && offset < chunk.second) return true;
    return false;
}

}  // namespace

SnpReadSource startSnpReads(BamInput& bam, const std::string& chrom) {
    if (!bam.index) stopRun("must open index before querying");
    SnpReadSource source;
    source.bam = &bam;
    source.chrom = chrom;
    source.streamable = bam.file->is_bgzf && hts_get_format(bam.file)->format == htsExactFormat::bam;
    return source;
}

void readsAtSnp(SnpReadSource& source, int64_t pos1) {
    source.count = 0;
    if (!source.streamable || source.broken) return queryOneBase(source, pos1);
    // The region is parsed as the index query would parse it, so names with
    // colons or unknown contigs resolve the same way.
    const std::string region = source.chrom + ":" + std::to_string(pos1) + "-" + std::to_string(pos1);
    int tid = -1;
    hts_pos_t beg = 0, end = 0;
    if (!sam_parse_region(source.bam->header, region.c_str(), &tid, &beg, &end, HTS_PARSE_THOUSANDS_SEP))
        return;  // the query would not start: no reads
    // A SNP past the contig's length in the header is rare enough to query alone.
    if (tid < 0 || beg < 0 || end != beg + 1 || beg >= sam_hdr_tid2len(source.bam->header, tid))
        return queryOneBase(source, pos1);

    if (tid != source.tid || beg < source.lastBeg) restartStream(source, tid, beg);
    source.lastBeg = beg;

    // Drop the reads that end before this SNP; later SNPs lie further right.
    size_t kept = 0;
    for (WindowRead& entry : source.window) {
        if (entry.end <= beg) source.spare.push_back(entry.read);
        else source.window[kept++] = entry;
    }
    source.window.resize(kept);

    while (!source.exhausted && source.lastPulledPos < end) {
        if (!pullRead(source)) {
            source.broken = true;
            clearWindow(source);
            return queryOneBase(source, pos1);
        }
    }

    source.pool.clear();
    for (const WindowRead& entry : source.window) {
        const bam1_t* read = entry.read;
        if (read->core.pos >= end || entry.end <= beg) continue;
        if ((read->core.flag & BAM_FUNMAP) && !queryReaches(source, beg, end, entry.offset)) continue;
        source.pool.push_back(entry.read);
    }
    source.count = source.pool.size();
}

void endSnpReads(SnpReadSource& source) {
    clearWindow(source);
    for (bam1_t* read : source.spare) bam_destroy1(read);
    for (bam1_t* read : source.queried) bam_destroy1(read);
    source.spare.clear();
    source.queried.clear();
    source.pool.clear();
    source.count = 0;
}

bool readBarcode(const bam1_t* read, const std::string& tag, std::string& barcode) {
    if (tag.size() < 2) return false;
    const uint8_t* aux = bam_aux_get(read, tag.c_str());
    if (!aux) return false;
    const char type = static_cast<char>(aux[0]);
    if (type == 'Z' || type == 'H') {
        barcode.assign(bam_aux2Z(aux));
        return true;
    }
    if (type == 'A') {
        barcode.assign(1, bam_aux2A(aux));
        return true;
    }
    return false;
}

bool passesReadFilters(const bam1_t* read, const ReadFilter& filter, const BarcodeTable& table,
                       int64_t pos1, std::string& barcode, int64_t& cell, char& base) {
    BarcodeTally& tally = runBarcodeTally();
    if (!readBarcode(read, filter.barcodeTag, barcode)) {
        if (!filter.bulk) {
            if (tally.readsInList == 0) tallyBarcode(tally, false, barcode, false);
            return false;
        }
        barcode = "bulk";
    }
    if (read->core.flag & BAM_FUNMAP) return false;
    if (read->core.qual < filter.minMapq) return false;
    if (read->core.flag & BAM_FDUP) return false;
    auto it = table.cellOf.find(barcode);
    if (tally.readsInList == 0) tallyBarcode(tally, true, barcode, it != table.cellOf.end());
    if (it == table.cellOf.end()) return false;
    const ReadBase rb = readBaseAt(read, pos1);
    if (rb.quality < filter.minBaseQuality) return false;
    cell = it->second;
    base = rb.base;
    return true;
}
