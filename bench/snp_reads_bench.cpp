// Times the reads of every SNP of one chromosome three ways: one index query
// per SNP (the old way), the streaming read source, and, for scale, one plain
// decoding pass over the chromosome. Usage:
//   snp_reads_bench <bam> <vcf.gz> <chrom> <threads> [oracle|stream|decode ...]
#include <htslib/sam.h>
#include <htslib/vcf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run_setup.h"
#include "count/snp_reads.h"
#include "count/snp_reads_oracle.h"

namespace {

// Collects the 1-based positions of the records on chrom, in file order: htslib's pos is 0-based,
// so a record stored at 99 yields 100. Records that share a position each add an entry, so that
// position is queried once per record. A chromosome without records gives an empty list.
std::vector<int64_t> vcfPositions(const std::string& path, const std::string& chrom) {
    std::vector<int64_t> positions;
    htsFile* file = bcf_open(path.c_str(), "r");
    bcf_hdr_t* header = file ? bcf_hdr_read(file) : nullptr;
    if (!header) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    bcf1_t* record = bcf_init();
    while (bcf_read(file, header, record) == 0)
        if (chrom == bcf_hdr_id2name(header, record->rid)) positions.push_back(record->pos + 1);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    hts_close(file);
    return positions;
}

// steady_clock never runs backwards, so a change of the system time cannot distort a measurement.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <bam> <vcf.gz> <chrom> <threads> [oracle|stream|decode ...]\n", argv[0]);
        return 2;
    }
    const std::string bamPath = argv[1], chrom = argv[3];
    const int64_t threads = std::atoll(argv[4]);
    // Read once, before the first mode starts, so parsing the VCF is in no mode's time.
    const std::vector<int64_t> positions = vcfPositions(argv[2], chrom);
    std::vector<std::string> modes;
    for (int i = 5; i < argc; ++i) modes.push_back(argv[i]);
    if (modes.empty()) modes = {"decode", "stream", "oracle"};

    for (const std::string& mode : modes) {
        // Each mode opens the BAM afresh, so none inherits another's file position. The clock
        // starts afterwards and leaves the opening out.
        BamInput bam = openBam(bamPath, threads);
        const auto start = std::chrono::steady_clock::now();
        // oracle and stream add up a count per SNP, while decode counts each alignment record
        // once, so its total is not comparable with theirs.
        uint64_t served = 0;
        if (mode == "oracle") {
            // One pool serves all the queries and is freed once, inside the timed span.
            std::vector<bam1_t*> pool;
            for (int64_t pos1 : positions) served += oracleReadsAtSnp(bam, chrom, pos1, pool);
            freeOraclePool(pool);
        } else if (mode == "stream") {
            SnpReadSource source = startSnpReads(bam, chrom);
            for (int64_t pos1 : positions) {
                readsAtSnp(source, pos1);
                served += source.count;
            }
            endSnpReads(source);
        } else if (mode == "decode") {
            // A bare name as the region covers the whole chromosome; an unknown name gives a null
            // iterator and a count of 0.
            hts_itr_t* iterator = sam_itr_querys(bam.index, bam.header, chrom.c_str());
            bam1_t* read = bam_init1();
            while (iterator && sam_itr_next(bam.file, iterator, read) > 0) ++served;
            bam_destroy1(read);
            if (iterator) hts_itr_destroy(iterator);
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        std::printf("%-7s threads=%lld snps=%zu reads=%llu seconds=%.3f\n", mode.c_str(),
                    static_cast<long long>(threads), positions.size(), static_cast<unsigned long long>(served),
                    secondsSince(start));
        std::fflush(stdout);
        closeBam(bam);
    }
    return 0;
}
