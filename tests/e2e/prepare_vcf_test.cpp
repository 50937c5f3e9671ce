// tools/prepare_vcf.sh: from a VCF holding every kind of record that is not
// a biallelic heterozygous SNP of the donor, it keeps exactly the donor's
// usable SNPs, for the sample asked for.
#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace {
const std::string kScript = sourcePath("tools/prepare_vcf.sh");

// Two samples; the donor column first. One record of each kind.
const std::string kMixedVcf =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=100000>\n"
    "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\tother\n"
    "chr1\t100\t.\tA\tG\t.\tPASS\t.\tGT\t0|1\t0/0\n"       // kept
    "chr1\t200\t.\tC\tT\t.\t.\t.\tGT\t1|0\t1/1\n"          // kept (FILTER ".")
    "chr1\t300\t.\tG\tA\t.\tPASS\t.\tGT\t0|0\t0/1\n"       // homozygous REF
    "chr1\t400\t.\tT\tC\t.\tPASS\t.\tGT\t1|1\t0/1\n"       // homozygous ALT
    "chr1\t500\t.\tA\tC\t.\tPASS\t.\tGT\t1\t0/1\n"         // haploid
    "chr1\t600\t.\tG\tT\t.\tPASS\t.\tGT\t./.\t0/1\n"       // missing
    "chr1\t700\t.\tA\tG,T\t.\tPASS\t.\tGT\t1|2\t0/1\n"     // multi-allelic, both ALTs carried
    "chr1\t800\t.\tC\tA,G\t.\tPASS\t.\tGT\t0|2\t0/1\n"     // multi-allelic, becomes C>G 0|1
    "chr1\t900\t.\tAT\tA\t.\tPASS\t.\tGT\t0|1\t0/1\n"      // deletion
    "chr1\t1000\t.\tC\tCA\t.\tPASS\t.\tGT\t1|0\t0/1\n"     // insertion
    "chr1\t1100\t.\tAC\tGT\t.\tPASS\t.\tGT\t0|1\t0/1\n"    // MNP
    "chr1\t1200\t.\tG\t<DEL>\t.\tPASS\t.\tGT\t0|1\t0/1\n"  // symbolic
    "chr1\t1300\t.\tT\tG\t.\tLowQual\t.\tGT\t0|1\t0/1\n"   // filtered
    "chr2\t100\t.\tA\tT\t.\tPASS\t.\tGT\t0/1\t0/1\n"       // kept (unphased)
    "chr2\t200\t.\tG\tC\t.\tLowQual\t.\tGT\t1/1\t0/1\n";   // homozygous and filtered

std::string records(const std::string& vcf) {
    return runCommand("bcftools view -H " + shellQuote(vcf)).out;
}
}  // namespace

TEST(PrepareVcf, KeepsOnlyTheDonorsBiallelicHeterozygousPassSnps) {
    const std::string dir = freshTestDir("prepare_vcf");
    writeIndexedVcf(kMixedVcf, dir + "/mixed.vcf.gz");

    ToolResult r = runCommand(shellQuote(kScript) + " " + shellQuote(dir + "/mixed.vcf.gz") + " " +
                              shellQuote(dir + "/donor.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(dir + "/donor.vcf.gz"),
              "chr1\t100\t.\tA\tG\t.\tPASS\t.\tGT\t0|1\n"
              "chr1\t200\t.\tC\tT\t.\t.\t.\tGT\t1|0\n"
              "chr1\t800\t.\tC\tG\t.\tPASS\t.\tGT\t0|1\n"
              "chr2\t100\t.\tA\tT\t.\tPASS\t.\tGT\t0/1\n");
    EXPECT_TRUE(fileExists(dir + "/donor.vcf.gz.tbi"));
    EXPECT_EQ(r.err, "prepare_vcf: " + dir + "/donor.vcf.gz: 4 biallelic SNPs at which donor is heterozygous\n");
    // The header keeps the contigs and the donor column only.
    EXPECT_NE(runCommand("bcftools view -h " + shellQuote(dir + "/donor.vcf.gz")).out.find("\tFORMAT\tdonor\n"),
              std::string::npos);

    // Another sample by name: its own heterozygous SNPs.
    r = runCommand(shellQuote(kScript) + " --sample other " + shellQuote(dir + "/mixed.vcf.gz") + " " +
                   shellQuote(dir + "/other.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(dir + "/other.vcf.gz"),
              "chr1\t300\t.\tG\tA\t.\tPASS\t.\tGT\t0/1\n"
              "chr1\t400\t.\tT\tC\t.\tPASS\t.\tGT\t0/1\n"
              "chr1\t500\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\n"
              "chr1\t600\t.\tG\tT\t.\tPASS\t.\tGT\t0/1\n"
              "chr1\t700\t.\tA\tG\t.\tPASS\t.\tGT\t0/1\n"
              "chr1\t800\t.\tC\tA\t.\tPASS\t.\tGT\t0/1\n"
              "chr2\t100\t.\tA\tT\t.\tPASS\t.\tGT\t0/1\n");
}

TEST(PrepareVcf, RefusesWhatItCannotDoAndLeavesNoOutput) {
    const std::string dir = freshTestDir("prepare_vcf_refusals");
    writeIndexedVcf(kMixedVcf, dir + "/mixed.vcf.gz");
    const std::string in = shellQuote(dir + "/mixed.vcf.gz");
    struct Case {
        std::string arguments;
        int status;
        std::string errorPart;
    };
    const Case cases[] = {
        {"--sample nobody " + in + " " + shellQuote(dir + "/a.vcf.gz"), 1, "sample \"nobody\" is not in"},
        {in + " " + shellQuote(dir + "/a.vcf"), 1, "must be named *.vcf.gz"},
        {shellQuote(dir + "/missing.vcf.gz") + " " + shellQuote(dir + "/a.vcf.gz"), 1, "cannot read"},
        {in, 2, "[--sample NAME] INPUT OUTPUT.vcf.gz"},
    };
    for (const Case& c : cases) {
        ToolResult r = runCommand(shellQuote(kScript) + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << c.arguments << "\n" << r.err;
    }
    EXPECT_FALSE(fileExists(dir + "/a.vcf.gz"));
    EXPECT_FALSE(fileExists(dir + "/a.vcf"));

    // A sites-only file keeps its biallelic PASS SNPs, with a note that
    // genotypes could not be checked.
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t100\t.\tA\tG\t.\tPASS\t.\n"
                    "chr1\t200\t.\tA\tG,T\t.\tPASS\t.\n"
                    "chr1\t300\t.\tAT\tA\t.\tPASS\t.\n"
                    "chr1\t400\t.\tC\tT\t.\tq10\t.\n",
                    dir + "/sites.vcf.gz");
    ToolResult sites = runCommand(shellQuote(kScript) + " " + shellQuote(dir + "/sites.vcf.gz") + " " +
                                  shellQuote(dir + "/sites_out.vcf.gz"));
    ASSERT_EQ(sites.status, 0) << sites.err;
    EXPECT_NE(sites.err.find("has no sample column; genotypes are not checked"), std::string::npos) << sites.err;
    EXPECT_EQ(records(dir + "/sites_out.vcf.gz"), "chr1\t100\t.\tA\tG\t.\tPASS\t.\n");
}
