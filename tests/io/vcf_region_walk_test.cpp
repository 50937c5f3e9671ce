/*
 * Walks an indexed VCF region by region and compares two ways of starting the walk: an iterator
 * queried from the region text, and the one startRegionWalk sets up. Both go through the same
 * record loop, so a difference in the lists comes from how the walk was started.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/vcf_input.h"
#include "support/run_tool.h"

namespace {

// CHROM:POS of every record a walk gives.
std::vector<std::string> walkRecords(VcfInput& vcf, const std::string& region, bool throughText) {
    std::vector<std::string> seen;
    VcfRegionWalk walk;
    if (throughText) {
        requireVcfIndex(vcf);
        walk.iterator = tbx_itr_querys(vcf.tbx, region.c_str());
        // A query that yields no iterator is marked as an empty walk.
        walk.empty = !walk.iterator;
    } else {
        walk = startRegionWalk(vcf, region);
    }
    bcf1_t* rec = bcf_init();
    // htslib positions are 0-based, so one is added to get the POS written in the VCF.
    while (nextRegionRecord(vcf, walk, rec))
        seen.push_back(std::string(bcf_seqname(vcf.header, rec)) + ":" + std::to_string(rec->pos + 1));
    // Keeps a walk that ended on an error status below -1 from passing as a short list.
    EXPECT_GE(walk.lastStatus, -1) << region;
    bcf_destroy(rec);
    endRegionWalk(walk);
    return seen;
}

}  // namespace

// A contig's walk gives what the index query of its name gives: every record
// of the contig, the last base a .tbi index can hold included, and nothing of
// the contigs around it.
TEST(VcfRegionWalk, WholeContigAsTheTextQueryGivesIt) {
    const std::string dir = freshTestDir("vcf_region_walk");
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=a>\n##contig=<ID=b>\n##contig=<ID=c>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
    // 16385 is the first base of the second 16384-base index window, and 536870912 is 2^29.
    // Contigs a and c put records directly before and after those of b.
    const std::vector<std::pair<std::string, long long>> records = {
        {"a", 5}, {"a", 536870912}, {"b", 1}, {"b", 2}, {"b", 16385}, {"b", 70000000}, {"b", 536870911},
        {"b", 536870912}, {"c", 3}};
    for (const auto& [chrom, pos] : records)
        text += chrom + "\t" + std::to_string(pos) + "\t.\tA\tG\t.\tPASS\t.\tGT\t0|1\n";
    writeIndexedVcf(text, dir + "/v.vcf.gz");
    VcfInput vcf = openVcf(dir + "/v.vcf.gz", 0);
    requireVcfIndex(vcf);
    ASSERT_TRUE(vcf.tbx && hts_idx_fmt(vcf.tbx->idx) == HTS_FMT_TBI);
    for (const std::string region : {"a", "b", "c", "b:2-16385"}) {
        const std::vector<std::string> expected = walkRecords(vcf, region, true);
        EXPECT_EQ(walkRecords(vcf, region, false), expected) << region;
        // Pins the reference itself: b has six records, so two walks that both lost one would not
        // pass by agreeing.
        if (region == "b") {
            EXPECT_EQ(expected.size(), 6u);
        }
    }
    // Contig d is not in the header, and its walk must come back empty.
    EXPECT_TRUE(walkRecords(vcf, "d", false).empty());
    closeVcf(vcf);
}
