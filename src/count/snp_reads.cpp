#include "count/snp_reads.h"

#include <cstdio>

#include "core/errors.h"
#include "count/read_base.h"

SnpReadSource startSnpReads(BamInput& bam, const std::string& chrom) {
    if (!bam.index) stopRun("must open index before querying");
    SnpReadSource source;
    source.bam = &bam;
    source.chrom = chrom;
    return source;
}

void readsAtSnp(SnpReadSource& source, int64_t pos1) {
    source.count = 0;
    const std::string region = source.chrom + ":" + std::to_string(pos1) + "-" + std::to_string(pos1);
    hts_itr_t* iterator = sam_itr_querys(source.bam->index, source.bam->header, region.c_str());
    if (!iterator) return;
    int status;
    for (;;) {
        if (source.count == source.pool.size()) source.pool.push_back(bam_init1());
        status = sam_itr_next(source.bam->file, iterator, source.pool[source.count]);
        if (status <= 0) break;
        ++source.count;
    }
    if (status < -1)
        std::fprintf(stderr, "error %d reading the BAM region %s:%lld-%lld\n", status,
                     source.chrom.c_str(), static_cast<long long>(pos1 - 1),
                     static_cast<long long>(pos1));
    hts_itr_destroy(iterator);
}

void endSnpReads(SnpReadSource& source) {
    for (bam1_t* read : source.pool) bam_destroy1(read);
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
    if (!readBarcode(read, filter.barcodeTag, barcode)) {
        if (!filter.bulk) return false;
        barcode = "bulk";
    }
    if (read->core.flag & BAM_FUNMAP) return false;
    if (read->core.qual < filter.minMapq) return false;
    if (read->core.flag & BAM_FDUP) return false;
    auto it = table.cellOf.find(barcode);
    if (it == table.cellOf.end()) return false;
    const ReadBase rb = readBaseAt(read, pos1);
    if (rb.quality < filter.minBaseQuality) return false;
    cell = it->second;
    base = rb.base;
    return true;
}
