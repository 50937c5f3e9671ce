/*
 * Fetches the reads over one SNP with a separate index query per call, keeping the records in a
 * reusable pool.
 */
#include "count/snp_reads_oracle.h"

size_t oracleReadsAtSnp(BamInput& bam, const std::string& chrom, int64_t pos1, std::vector<bam1_t*>& pool) {
    const std::string region = chrom + ":" + std::to_string(pos1) + "-" + std::to_string(pos1);
    hts_itr_t* iterator = sam_itr_querys(bam.index, bam.header, region.c_str());
    if (!iterator) return 0;
    size_t count = 0;
    for (;;) {
        // Records are reused between calls, so only the first count entries belong to the current
        // SNP.
        if (count == pool.size()) pool.push_back(bam_init1());
        if (sam_itr_next(bam.file, iterator, pool[count]) <= 0) break;
        ++count;
    }
    hts_itr_destroy(iterator);
    return count;
}

void freeOraclePool(std::vector<bam1_t*>& pool) {
    for (bam1_t* read : pool) bam_destroy1(read);
    pool.clear();
}
