#include "count/snp_reads.h"

#include <htslib/bgzf.h>

#include <cstdio>
#include <cstring>

#include "count/barcode_tally.h"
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
    hts_itr_destroy(iterator);
    if (status < -1)
        stopRun("error " + std::to_string(status) + " reading the BAM file " + source.bam->path + " at " +
                region + ": the file is damaged or cut short, or its index does not belong to it");
    source.pool.assign(source.queried.begin(), source.queried.begin() + source.count);
    source.poolCell.assign(source.count, nullptr);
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

// bam_endpos, with the common one-operation CIGAR worked out here.
inline int64_t endPosition(const bam1_t* read) {
    if (read->core.n_cigar == 1 && !(read->core.flag & BAM_FUNMAP)) {
        const uint32_t op = bam_get_cigar(read)[0];
        const int64_t length = (bam_cigar_type(bam_cigar_op(op)) & 2) ? bam_cigar_oplen(op) : 0;
        return read->core.pos + (length > 0 ? length : 1);
    }
    return bam_endpos(read);
}

// A read error stops the run: counts from part of the reads would pass for
// the whole.
[[noreturn]] void stopOnBamError(const SnpReadSource& source, int status) {
    const std::string where = source.lastPulledPos < 0
                                  ? "at the first read of " + source.chrom
                                  : "on " + source.chrom + " after position " + std::to_string(source.lastPulledPos + 1);
    stopRun("error " + std::to_string(status) + " reading the BAM file " + source.bam->path + " " + where +
            ": the file is damaged or cut short, or its index does not belong to it");
}

// Reads one more record of the contig into the window; a read error stops the run.
void pullRead(SnpReadSource& source) {
    BGZF* bgzf = source.bam->file->fp.bgzf;
    if (source.fileMoved) {
        if (bgzf_seek(bgzf, static_cast<int64_t>(source.nextOffset), SEEK_SET) < 0) stopOnBamError(source, -1);
        source.fileMoved = false;
    }
    bam1_t* read = takeRecord(source);
    const uint64_t offset = static_cast<uint64_t>(bgzf_tell(bgzf));
    // What sam_read1 does for a BAM without a filter expression, without its
    // per-call dispatch: the record, then its contig indices checked against
    // the header (-3 when out of range).
    int status = bam_read1(bgzf, read);
    if (status >= 0 && (read->core.tid >= source.bam->header->n_targets || read->core.tid < -1 ||
                        read->core.mtid >= source.bam->header->n_targets || read->core.mtid < -1))
        status = -3;
    // The threaded reader turns a damaged block into an early end; the
    // stream's error code tells the two apart.
    if (status < -1 || (status == -1 && bgzf->errcode)) stopOnBamError(source, status);
    // In a sorted BAM the contig's records are contiguous: the first record of
    // another contig (or the file end) ends the stream.
    if (status < 0 || read->core.tid != source.tid) {
        source.spare.push_back(read);
        source.exhausted = true;
        return;
    }
    // An unsorted BAM, or an index of another file, shows as a step back:
    // the window would silently miss reads.
    if (read->core.pos < source.lastPulledPos)
        stopRun("the BAM file " + source.bam->path + " is not sorted by position, or its index does not "
                "belong to it: on " + source.chrom + " a read at " + std::to_string(read->core.pos + 1) +
                " follows one at " + std::to_string(source.lastPulledPos + 1));
    source.nextOffset = static_cast<uint64_t>(bgzf_tell(bgzf));
    source.lastPulledPos = read->core.pos;
    // Filled in place: a temporary built field by field and copied whole
    // stalls on store forwarding, once per read.
    WindowRead& entry = source.window.emplace_back();
    entry.read = read;
    entry.end = endPosition(read);
    entry.offset = offset;
    entry.pos = read->core.pos;
    entry.unmapped = (read->core.flag & BAM_FUNMAP) != 0;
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

int plainBamContig(BamInput& bam, const std::string& chrom) {
    sam_hdr_t* header = bam.header;
    if (chrom.empty() || chrom[0] == '{' || chrom.find(':') != std::string::npos) return -1;
    const char* text = sam_hdr_str(header);
    if (!text || std::strstr(text, (chrom + ":").c_str())) return -1;
    for (int i = 0; i < sam_hdr_nref(header); ++i)
        if (std::strstr(sam_hdr_tid2name(header, i), (chrom + ":").c_str())) return -1;
    const int tid = sam_hdr_name2tid(header, chrom.c_str());
    if (tid < 0) return -1;
    // The first base must parse the same way, or the full parse stays.
    int parsedTid = -1;
    hts_pos_t beg = 0, end = 0;
    const std::string first = chrom + ":1-1";
    if (!sam_parse_region(header, first.c_str(), &parsedTid, &beg, &end, HTS_PARSE_THOUSANDS_SEP) ||
        parsedTid != tid || beg != 0 || end != 1)
        return -1;
    return tid;
}

namespace {

void resolvePlainName(SnpReadSource& source) {
    const int tid = plainBamContig(*source.bam, source.chrom);
    if (tid < 0) return;
    source.plainTid = tid;
    source.plainLength = sam_hdr_tid2len(source.bam->header, tid);
}

}  // namespace

SnpReadSource startSnpReads(BamInput& bam, const std::string& chrom) {
    if (!bam.index) stopRun("must open index before querying");
    SnpReadSource source;
    source.bam = &bam;
    source.chrom = chrom;
    source.tally = &runBarcodeTally();
    source.streamable = bam.file->is_bgzf && hts_get_format(bam.file)->format == htsExactFormat::bam &&
                        !bam.file->filter;
    resolvePlainName(source);
    return source;
}

void readsAtSnp(SnpReadSource& source, int64_t pos1) {
    source.count = 0;
    if (!source.streamable) return queryOneBase(source, pos1);
    int tid = -1;
    hts_pos_t beg = 0, end = 0;
    if (source.plainTid >= 0 && pos1 >= 1 && pos1 <= source.plainLength) {
        tid = source.plainTid;
        beg = pos1 - 1;
        end = pos1;
    } else {
        // The region is parsed as the index query would parse it, so names
        // with colons or unknown contigs resolve the same way.
        const std::string region = source.chrom + ":" + std::to_string(pos1) + "-" + std::to_string(pos1);
        if (!sam_parse_region(source.bam->header, region.c_str(), &tid, &beg, &end, HTS_PARSE_THOUSANDS_SEP))
            return;  // the query would not start: no reads
        // A SNP past the contig's length in the header is rare enough to query alone.
        if (tid < 0 || beg < 0 || end != beg + 1 || beg >= sam_hdr_tid2len(source.bam->header, tid))
            return queryOneBase(source, pos1);
    }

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
        pullRead(source);
    }

    // Filled by index into arrays kept at least as long as the window.
    if (source.pool.size() < source.window.size()) {
        source.pool.resize(source.window.size());
        source.poolCell.resize(source.window.size());
    }
    size_t count = 0;
    for (WindowRead& entry : source.window) {
        if (entry.pos >= end || entry.end <= beg) continue;
        if (entry.unmapped && !queryReaches(source, beg, end, entry.offset)) continue;
        source.pool[count] = entry.read;
        source.poolCell[count] = &entry.cell;
        ++count;
    }
    source.count = count;
}

void endSnpReads(SnpReadSource& source) {
    clearWindow(source);
    for (bam1_t* read : source.spare) bam_destroy1(read);
    for (bam1_t* read : source.queried) bam_destroy1(read);
    source.spare.clear();
    source.queried.clear();
    source.pool.clear();
    source.poolCell.clear();
    source.count = 0;
}

bool readBarcode(const bam1_t* read, const std::string& tag, const char*& bytes, size_t& length) {
    if (tag.size() < 2) return false;
    const uint8_t* aux = bam_aux_get(read, tag.c_str());
    if (!aux) return false;
    const char type = static_cast<char>(aux[0]);
    if (type == 'Z' || type == 'H') {
        bytes = bam_aux2Z(aux);
        length = std::strlen(bytes);
        return true;
    }
    if (type == 'A') {
        bytes = reinterpret_cast<const char*>(aux + 1);
        length = 1;
        return true;
    }
    return false;
}

const BarcodeLookup& barcodeLookupOf(SnpReadSource& source, const BarcodeTable& table) {
    if (source.lookupTable != &table || source.lookupKeys != table.cellOf.size()) {
        source.lookup = makeBarcodeLookup(table);
        source.lookupTable = &table;
        source.lookupKeys = table.cellOf.size();
        source.outcomesKept = false;
    }
    return source.lookup;
}

namespace {

// The filters before the base-quality one, in their order: the read's cell,
// or -1 when one of them rejects it.
inline int64_t readLevelCell(const bam1_t* read, const ReadFilter& filter, const BarcodeLookup& cells,
                             BarcodeTally& tally) {
    static const char kBulk[] = "bulk";
    const char* barcode = nullptr;
    size_t length = 0;
    if (!readBarcode(read, filter.barcodeTag, barcode, length)) {
        if (!filter.bulk) {
            if (tally.readsInList == 0) tallyBarcode(tally, false, std::string(), false);
            return -1;
        }
        barcode = kBulk;
        length = sizeof kBulk - 1;
    }
    if (read->core.flag & BAM_FUNMAP) return -1;
    if (read->core.qual < filter.minMapq) return -1;
    if (read->core.flag & BAM_FDUP) return -1;
    const int64_t found = lookupCell(cells, barcode, length);
    // The counts and samples only matter until a listed barcode has been seen.
    if (tally.readsInList == 0) tallyBarcode(tally, true, std::string(barcode, length), found >= 0);
    noteReadCell(tally, found, barcode, length);
    return found < 0 ? -1 : found;
}

}  // namespace

void keepFilterOutcomesFor(SnpReadSource& source, const ReadFilter& filter, const BarcodeLookup& cells) {
    if (source.outcomesKept && source.keptLookup == &cells && source.keptMinMapq == filter.minMapq &&
        source.keptBulk == filter.bulk && source.keptBarcodeTag == filter.barcodeTag)
        return;
    for (WindowRead& entry : source.window) entry.cell = kCellNotFiltered;
    source.outcomesKept = true;
    source.keptLookup = &cells;
    source.keptMinMapq = filter.minMapq;
    source.keptBulk = filter.bulk;
    source.keptBarcodeTag = filter.barcodeTag;
}

bool filterPoolRead(SnpReadSource& source, size_t i, const ReadFilter& filter,
                    const BarcodeLookup& cells, int64_t pos1, int64_t& cell, char& base) {
    BarcodeTally& tally = *source.tally;
    const bam1_t* read = source.pool[i];
    int64_t* kept = source.poolCell[i];
    const int64_t found = readLevelCell(read, filter, cells, tally);
    if (kept) *kept = found;
    source.tallyClosed = tally.readsInList != 0;
    if (found < 0) return false;
    return passesBaseQuality(read, filter, pos1, found, cell, base);
}
