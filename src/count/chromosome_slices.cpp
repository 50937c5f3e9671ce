/*
 * Cuts a chromosome into position ranges of similar compressed size, judged from the chunks of the
 * BAM index, and supplies the readers and record walk for counting each range. chromosomeSlices
 * decides whether to cut and into how many parts; slicesByBamBytes places the cuts. A part then
 * borrows a reader pair from the shelf, starts a walk, pulls records until nextPartRecord returns
 * false, ends the walk and returns the pair. The shelf is closed after the last return.
 */
#include "count/chromosome_slices.h"

#include <algorithm>

#include "core/work_pool.h"
#include "count/snp_reads.h"

namespace {

// Compressed offset of the first index chunk a one-base query at pos reads;
// -1 when the query reads nothing.
int64_t offsetAt(BamInput& bam, int tid, int64_t pos) {
    hts_itr_t* iterator = sam_itr_queryi(bam.index, tid, pos, pos + 1);
    int64_t offset = -1;
    // The upper 48 bits of a BGZF virtual offset locate the compressed block in the file; the low
    // 16, a place inside the block, are dropped.
    if (iterator && !iterator->finished && iterator->n_off > 0)
        offset = static_cast<int64_t>(iterator->off[0].u >> 16);
    if (iterator) hts_itr_destroy(iterator);
    return offset;
}

}  // namespace

int64_t bamContigBytes(BamInput& bam, int tid) {
    const int64_t length = sam_hdr_tid2len(bam.header, tid);
    hts_itr_t* iterator = sam_itr_queryi(bam.index, tid, 0, std::max<int64_t>(length, 1));
    int64_t first = -1, last = -1;
    if (iterator && !iterator->finished)
        for (int i = 0; i < iterator->n_off; ++i) {
            const int64_t beg = static_cast<int64_t>(iterator->off[i].u >> 16);
            const int64_t end = static_cast<int64_t>(iterator->off[i].v >> 16);
            if (first < 0 || beg < first) first = beg;
            if (end > last) last = end;
        }
    if (iterator) hts_itr_destroy(iterator);
    // Chunks within one block give last == first, so at least 1 is returned and 0 keeps meaning
    // that the index has nothing.
    return first < 0 ? 0 : std::max<int64_t>(last - first, 1);
}

std::vector<PositionSlice> slicesByBamBytes(BamInput& bam, int tid, int count) {
    std::vector<PositionSlice> slices(1);
    const int64_t length = sam_hdr_tid2len(bam.header, tid);
    if (count <= 1 || length < 2) return slices;
    // Offsets at evenly spaced positions; a position the index has nothing
    // for takes the offset of the next one that has.
    const int samples = 1024;
    std::vector<int64_t> position(samples), offset(samples);
    for (int j = 0; j < samples; ++j) {
        position[j] = length * j / samples;
        offset[j] = offsetAt(bam, tid, position[j]);
    }
    // Gaps at the right end have no next sample and stay -1 here; the running maximum below fills
    // them: -1, 50, -1, 40, -1 becomes 50, 50, 40, 40, -1, then 50 throughout.
    for (int j = samples - 2; j >= 0; --j)
        if (offset[j] < 0) offset[j] = offset[j + 1];
    for (int j = 1; j < samples; ++j) offset[j] = std::max(offset[j], offset[j - 1]);
    if (offset[0] < 0) return slices;
    const int64_t first = offset[0];
    const int64_t bytes = std::max<int64_t>(bamContigBytes(bam, tid), offset[samples - 1] - first);
    slices.clear();
    int64_t beg = 0;
    int j = 1;
    for (int s = 1; s < count; ++s) {
        const int64_t target = first + bytes * s / count;
        while (j < samples && offset[j] < target) ++j;
        // No sample reaches this target, so the rest stays in the last slice.
        if (j == samples) break;
        // Neighbouring targets can land on the same sample where many bytes pile up; a second cut
        // there would make an empty slice.
        if (position[j] <= beg) continue;
        slices.push_back(PositionSlice{beg, position[j]});
        beg = position[j];
    }
    slices.push_back(PositionSlice{beg, PositionSlice().end});
    return slices;
}

std::vector<PositionSlice> chromosomeSlices(BamInput& bam, VcfInput& vcf, const std::string& chrom, int threads,
                                            int64_t smallestPart, int& vcfTid) {
    vcfTid = -1;
    std::vector<PositionSlice> whole(1);
    if (threads <= 0 || !bam.file->is_bgzf || hts_get_format(bam.file)->format != htsExactFormat::bam) return whole;
    const int bamTid = plainBamContig(bam, chrom);
    if (bamTid < 0) return whole;
    const int tid = sliceableVcfContig(vcf, chrom);
    if (tid < 0) return whole;
    const int64_t bytes = bamContigBytes(bam, bamTid);
    // Aims at four parts for each of threads + 1: 3 threads and 1600 bytes give 1600 / 16 = 100
    // per part, unless smallestPart is larger, hence 16 parts, under the cap of 48.
    const int64_t perPart = std::max<int64_t>(bytes / (4 * (int64_t{threads} + 1)), std::max<int64_t>(smallestPart, 1));
    if (bytes <= perPart) return whole;
    const int64_t wanted = std::min<int64_t>((bytes + perPart - 1) / perPart, 16 * int64_t{threads});
    std::vector<PositionSlice> slices = slicesByBamBytes(bam, bamTid, static_cast<int>(wanted));
    // A single slice leaves vcfTid at -1, so startPartRecordWalk goes by name over the whole
    // chromosome.
    if (slices.size() > 1) vcfTid = tid;
    return slices;
}

void openPartReaders(PartReaders& readers, const std::string& bamPath, const std::string& vcfPath) {
    if (readers.open) return;
    readers.bam = openBam(bamPath, 0);
    readers.vcf = openVcf(vcfPath, 0);
    readers.open = true;
}

PartReaders& borrowReaders(ReaderShelf& shelf) {
    PartReaders* readers = nullptr;
    {
        std::lock_guard<std::mutex> guard(shelf.lock);
        if (!shelf.free.empty()) {
            readers = shelf.free.back();
            shelf.free.pop_back();
        } else {
            // The new pair is not in free, so no other thread can get it while it is opened
            // without the lock.
            readers = &shelf.pairs.emplace_back();
        }
    }
    // opened outside the lock: the others' parts go on meanwhile
    openPartReaders(*readers, shelf.bamPath, shelf.vcfPath);
    return *readers;
}

void returnReaders(ReaderShelf& shelf, PartReaders& readers) {
    std::lock_guard<std::mutex> guard(shelf.lock);
    shelf.free.push_back(&readers);
}

void closeReaderShelf(ReaderShelf& shelf) {
    std::lock_guard<std::mutex> guard(shelf.lock);
    for (PartReaders& r : shelf.pairs) {
        if (!r.open) continue;
        closeBam(r.bam);
        closeVcf(r.vcf);
        r.open = false;
    }
    // free points into pairs, so both are emptied together; every lent pair must be back by now.
    shelf.pairs.clear();
    shelf.free.clear();
}

PartRecordWalk startPartRecordWalk(VcfInput& vcf, const std::string& chrom, int vcfTid, const PositionSlice& slice,
                                   bool showProgress) {
    PartRecordWalk part;
    part.walk = vcfTid < 0 ? startRegionWalk(vcf, chrom) : startSliceWalk(vcf, vcfTid, slice.beg, slice.end);
    part.rec = bcf_init();
    part.recordCheck = startVcfRecordCheck(vcf.header, vcf.path);
    part.progress = startProgress(chrom, showProgress ? vcfRecordCount(vcf, chrom) : 0);
    if (!showProgress) part.progress.enabled = false;
    return part;
}

bool nextPartRecord(VcfInput& vcf, PartRecordWalk& part) {
    // A record read just as the work is cancelled is dropped before progress and check see it.
    if (!nextRegionRecord(vcf, part.walk, part.rec) || workCancelled()) return false;
    advanceProgress(part.progress);
    checkVcfRecord(part.recordCheck, part.rec);
    return true;
}

void endPartRecordWalk(PartRecordWalk& part) {
    bcf_destroy(part.rec);
    part.rec = nullptr;
    endRegionWalk(part.walk);
}
