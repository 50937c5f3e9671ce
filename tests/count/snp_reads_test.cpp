// The streaming read source against one index query per SNP: every SNP must
// see the same reads in the same order.
#include <gtest/gtest.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/sam.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_setup.h"
#include "count/snp_reads.h"
#include "count/snp_reads_oracle.h"
#include "support/run_tool.h"

namespace {

struct ReadSpec {
    std::string name;
    int tid = 0;
    int64_t pos = 0;  // 0-based, -1 allowed
    uint16_t flag = 0;
    std::vector<uint32_t> cigar;
};

struct Contig {
    std::string name;
    int64_t length;
    std::string alias = "";  // an alternative name (AN tag) of the contig
};

uint32_t op(char letter, uint32_t length) {
    return bam_cigar_gen(length, std::string("MIDNSHP=X").find(letter));
}

// Writes the reads sorted by contig then position (unplaced last, ties in the
// given order) and indexes the BAM: BAI when minShift is 0, else CSI.
void writeBam(const std::string& path, const std::vector<Contig>& contigs, std::vector<ReadSpec> reads,
              int minShift) {
    std::stable_sort(reads.begin(), reads.end(), [](const ReadSpec& a, const ReadSpec& b) {
        const uint32_t ta = static_cast<uint32_t>(a.tid), tb = static_cast<uint32_t>(b.tid);
        return ta != tb ? ta < tb : a.pos < b.pos;
    });
    std::string headerText = "@HD\tVN:1.6\tSO:coordinate\n";
    for (const Contig& contig : contigs)
        headerText += "@SQ\tSN:" + contig.name + "\tLN:" + std::to_string(contig.length) +
                      (contig.alias.empty() ? "" : "\tAN:" + contig.alias) + "\n";
    sam_hdr_t* header = sam_hdr_parse(headerText.size(), headerText.c_str());
    samFile* out = sam_open(path.c_str(), "wb");
    ASSERT_TRUE(header && out);
    ASSERT_EQ(sam_hdr_write(out, header), 0);
    bam1_t* record = bam_init1();
    for (const ReadSpec& read : reads) {
        int64_t length = bam_cigar2qlen(read.cigar.size(), read.cigar.data());
        if (read.cigar.empty()) length = 7;
        const std::string seq(length, 'A'), qual(length, 30);
        // htslib refuses to build a mapped read without CIGAR (SAM text allows
        // one): build it unmapped, then set the real flag.
        const uint16_t buildFlag = read.cigar.empty() ? (read.flag | BAM_FUNMAP) : read.flag;
        ASSERT_GE(bam_set1(record, read.name.size(), read.name.c_str(), buildFlag, read.tid, read.pos, 60,
                           read.cigar.size(), read.cigar.data(), -1, -1, 0, length, seq.c_str(), qual.c_str(), 0),
                  0)
            << read.name;
        record->core.flag = read.flag;
        ASSERT_GE(sam_write1(out, header, record), 0);
    }
    bam_destroy1(record);
    sam_close(out);
    sam_hdr_destroy(header);
    ASSERT_EQ(sam_index_build(path.c_str(), minShift), 0) << path;
}

// Every shape of read that changes which SNPs a read overlaps.
std::vector<ReadSpec> generatedReads(const std::vector<Contig>& contigs, int readsPerContig, unsigned seed) {
    std::mt19937_64 random(seed);
    auto below = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
    std::vector<ReadSpec> reads;
    int serial = 0;
    for (int tid = 0; tid < static_cast<int>(contigs.size()); ++tid) {
        if (contigs[tid].name == "chrEmpty") continue;
        std::vector<int64_t> pileup;  // positions that many reads share
        for (int i = 0; i < 5; ++i) pileup.push_back(below(contigs[tid].length));
        for (int i = 0; i < readsPerContig; ++i) {
            ReadSpec read;
            read.name = "r" + std::to_string(serial++);
            read.tid = tid;
            read.pos = below(4) == 0 ? pileup[below(pileup.size())] : below(contigs[tid].length);
            read.flag = below(2) ? 16 : 0;
            switch (below(10)) {
                case 0: read.cigar = {op('M', 10), op('D', 200 + below(400)), op('M', 10)}; break;
                case 1: read.cigar = {op('M', 15), op('N', 500 + below(1500)), op('M', 20)}; break;
                case 2: read.cigar = {op('H', 3), op('S', 2), op('M', 20), op('I', 2), op('M', 15), op('S', 3)}; break;
                case 3: break;  // mapped without CIGAR: covers one base
                case 4: read.cigar = {op('S', 10)}; break;  // no reference length: one base
                case 5:
                    read.flag |= BAM_FUNMAP;  // unmapped but placed, CIGAR kept
                    read.cigar = {op('M', 30)};
                    break;
                case 6: read.flag |= BAM_FUNMAP; break;
                case 7: read.cigar = {op('M', 5), op('I', 4), op('D', 3), op('=', 5), op('X', 1), op('P', 2), op('M', 4)}; break;
                default: read.cigar = {op('M', 20 + below(80))}; break;
            }
            if (below(8) == 0) read.flag |= BAM_FDUP;
            reads.push_back(read);
        }
        // A read placed before the contig's first base (the indexer takes one
        // such read per contig).
        if (tid % 2) reads.push_back(ReadSpec{"beforeUnmapped" + std::to_string(tid), tid, -1, BAM_FUNMAP, {}});
        else reads.push_back(ReadSpec{"before" + std::to_string(tid), tid, -1, 0, {op('M', 12)}});
    }
    for (int i = 0; i < 20; ++i) reads.push_back(ReadSpec{"unplaced" + std::to_string(i), -1, -1, BAM_FUNMAP, {}});
    return reads;
}

std::string describe(bam1_t* const* reads, size_t count) {
    std::ostringstream text;
    for (size_t i = 0; i < count; ++i)
        text << bam_get_qname(reads[i]) << "/" << reads[i]->core.flag << "/" << reads[i]->core.pos << " ";
    return text.str();
}

// Runs one chromosome's SNP positions through both sources; returns the
// number of reads served in total.
size_t compareSources(BamInput& oracleBam, BamInput& streamBam, const std::string& chrom,
                      const std::vector<int64_t>& positions) {
    std::vector<bam1_t*> oraclePool;
    SnpReadSource source = startSnpReads(streamBam, chrom);
    size_t served = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        const size_t expectedCount = oracleReadsAtSnp(oracleBam, chrom, positions[i], oraclePool);
        readsAtSnp(source, positions[i]);
        const std::string expected = describe(oraclePool.data(), expectedCount);
        const std::string got = describe(source.pool.data(), source.count);
        if (expected != got) {
            ADD_FAILURE() << chrom << ":" << positions[i] << " (SNP " << i << ")\n oracle: " << expected
                          << "\n stream: " << got;
            break;
        }
        served += source.count;
    }
    endSnpReads(source);
    freeOraclePool(oraclePool);
    return served;
}

std::vector<int64_t> everyBase(int64_t from, int64_t to) {
    std::vector<int64_t> positions;
    for (int64_t pos = from; pos <= to; ++pos) positions.push_back(pos);
    return positions;
}

// Mostly ascending, with repeats, backward jumps and a second sorted run.
std::vector<int64_t> messyPositions(int64_t length, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<int64_t> positions;
    int64_t pos = 1;
    while (pos <= length + 20) {
        positions.push_back(pos);
        const uint64_t roll = random() % 20;
        if (roll == 0) positions.push_back(pos);  // the same POS twice
        else if (roll == 1) positions.push_back(std::max<int64_t>(1, pos - 1 - random() % 700));
        pos += 1 + random() % 6;
    }
    for (int64_t again = 1; again < length; again += 1 + random() % 50) positions.push_back(again);
    positions.push_back(length + 5000);
    return positions;
}

// Names that make some one-base region texts of another contig resolve
// differently: "chrC:35-35" is ambiguous (no reads), and so is "chrD:40-40",
// through an alias.
const std::vector<Contig> kContigs = {{"chrA", 4000},         {"chrB", 3000},        {"chrEmpty", 900},
                                      {"chr:odd", 800},       {"chrC", 600},         {"chrC:35-35", 300},
                                      {"chrD", 500},          {"chrE", 400, "chrD:40-40"}};

struct IndexCase {
    const char* label;
    int minShift;
    int threads;
    bool sharedPool = false;  // the threads as one htslib pool, as a run shares it
};

class StreamIdentity : public ::testing::TestWithParam<IndexCase> {};

TEST_P(StreamIdentity, EverySnpSeesTheReadsOfItsOneBaseQuery) {
    const IndexCase& index = GetParam();
    const std::string dir = freshTestDir(std::string("snp_reads_") + index.label);
    const std::string bamPath = dir + "/reads.bam";
    writeBam(bamPath, kContigs, generatedReads(kContigs, 1000, 20240607u), index.minShift);
    if (HasFatalFailure()) return;
    HtsPool pool = index.sharedPool ? startHtsPool(index.threads) : HtsPool();
    BamInput oracleBam = openBam(bamPath, 0, index.sharedPool ? &pool : nullptr);
    BamInput streamBam = openBam(bamPath, index.threads, index.sharedPool ? &pool : nullptr);

    size_t served = 0;
    for (const Contig& contig : kContigs) {
        served += compareSources(oracleBam, streamBam, contig.name, everyBase(1, contig.length + 40));
        served += compareSources(oracleBam, streamBam, contig.name, messyPositions(contig.length, 7u));
    }
    compareSources(oracleBam, streamBam, "chrUnknown", {1, 5, 5, 3});
    EXPECT_GT(served, 100000u);  // the comparison covered real pileups

    closeBam(streamBam);
    closeBam(oracleBam);
    endHtsPool(pool);
}

INSTANTIATE_TEST_SUITE_P(Indexes, StreamIdentity,
                         ::testing::Values(IndexCase{"bai", 0, 0}, IndexCase{"csi_small_bins", 4, 0},
                                           IndexCase{"bai_threads", 0, 2},
                                           IndexCase{"bai_shared_pool", 0, 3, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Overwrites a stretch in the middle of the compressed data of the BGZF block
// that holds the given share of the file.
void damageBlockAt(const std::string& path, double share) {
    std::string bytes = readFile(path);
    size_t at = 0, target = static_cast<size_t>(bytes.size() * share);
    while (at + 18 <= bytes.size()) {
        const size_t blockSize = (static_cast<uint8_t>(bytes[at + 16]) | static_cast<uint8_t>(bytes[at + 17]) << 8) + 1;
        if (at + blockSize > target) {
            for (size_t i = at + blockSize / 3; i < at + blockSize / 3 + 40; ++i) bytes[i] = static_cast<char>(0xA5);
            writeFile(path, bytes);
            return;
        }
        at += blockSize;
    }
    FAIL() << "no block at " << share << " of " << path;
}

// A damaged block: the SNPs before it are served as before, the first SNP
// that reaches it gets the reads up to the damage and an error line, and the
// later ones get what their own index queries get.
TEST(SnpReadSource, ReadErrorStopsNamingTheBam) {
    // Counts from the reads before a damaged block would pass for the whole.
    const std::string dir = freshTestDir("snp_reads_damaged");
    const std::vector<Contig> contigs = {{"chrA", 4000}};
    writeBam(dir + "/reads.bam", contigs, generatedReads(contigs, 2000, 99u), 0);
    if (HasFatalFailure()) return;
    damageBlockAt(dir + "/reads.bam", 0.5);
    if (HasFatalFailure()) return;
    BamInput bam = openBam(dir + "/reads.bam", 0);
    const auto readEveryBase = [&] {
        SnpReadSource source = startSnpReads(bam, "chrA");
        for (int64_t pos = 1; pos <= 4000; ++pos) readsAtSnp(source, pos);
    };
    EXPECT_EXIT(readEveryBase(), ::testing::ExitedWithCode(1),
                "error -?[0-9]+ reading the BAM file .*/reads.bam on chrA after position [0-9]+: the file is "
                "damaged or cut short, or its index does not belong to it");
    closeBam(bam);
}

TEST(SnpReadSource, StopsWhenTheBamHasNoIndex) {
    const std::string dir = freshTestDir("snp_reads_no_index");
    writeBam(dir + "/reads.bam", kContigs, generatedReads(kContigs, 10, 1u), 0);
    if (HasFatalFailure()) return;
    BamInput bam = openBam(dir + "/reads.bam", 0);
    hts_idx_destroy(bam.index);
    bam.index = nullptr;
    EXPECT_EXIT(startSnpReads(bam, "chrA"), ::testing::ExitedWithCode(1), "must open index before querying");
    closeBam(bam);
}

}  // namespace
