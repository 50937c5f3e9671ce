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
    "chr2\t100\t.\tA\tT\t.\tPASS\t.\tGT\t0|1\t0/1\n"       // kept
    "chr2\t200\t.\tG\tC\t.\tLowQual\t.\tGT\t1/1\t0/1\n";   // homozygous and filtered

// Gives the records as bcftools prints them, without the header, so a test can compare whole
// records and need not know the header lines added on the way. Just the printed text comes back,
// not the exit status, so the tests check the status of the run that made the file before they
// compare.
std::string records(const std::string& vcf) {
    return runCommand("bcftools view -H " + shellQuote(vcf)).out;
}
}  // namespace

// The script runs twice on one input: without --sample it takes the first sample column, donor,
// and then --sample other picks the second. The two expected lists differ, so a run that ignored
// the option would fail.
TEST(PrepareVcf, KeepsOnlyTheDonorsBiallelicHeterozygousPassSnps) {
    const std::string dir = freshTestDir("prepare_vcf");
    writeIndexedVcf(kMixedVcf, dir + "/mixed.vcf.gz");

    ToolResult r = runCommand(shellQuote(kScript) + " " + shellQuote(dir + "/mixed.vcf.gz") + " " +
                              shellQuote(dir + "/donor.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // At chr1:800 the donor is 0|2 with ALT A,G: it does not carry A, so A is dropped, G moves
    // from allele 2 to allele 1, and the record comes out as C>G with 0|1. At chr1:700 the donor
    // carries both ALTs (1|2), nothing can be dropped, and the record goes. The order around the
    // bar must survive, as 1|0 at chr1:200 shows.
    EXPECT_EQ(records(dir + "/donor.vcf.gz"),
              "chr1\t100\t.\tA\tG\t.\tPASS\t.\tGT\t0|1\n"
              "chr1\t200\t.\tC\tT\t.\t.\t.\tGT\t1|0\n"
              "chr1\t800\t.\tC\tG\t.\tPASS\t.\tGT\t0|1\n"
              "chr2\t100\t.\tA\tT\t.\tPASS\t.\tGT\t0|1\n");
    EXPECT_TRUE(fileExists(dir + "/donor.vcf.gz.tbi"));
    // The whole of stderr is compared, so one more line would fail. The 4 is the number of records
    // listed above.
    EXPECT_EQ(r.err, "prepare_vcf: " + dir + "/donor.vcf.gz: 4 biallelic SNPs at which donor is heterozygous\n");
    // The header keeps the contigs and the donor column only.
    EXPECT_NE(runCommand("bcftools view -h " + shellQuote(dir + "/donor.vcf.gz")).out.find("\tFORMAT\tdonor\n"),
              std::string::npos);

    // Another sample by name: its own heterozygous SNPs.
    r = runCommand(shellQuote(kScript) + " --sample other " + shellQuote(dir + "/mixed.vcf.gz") + " " +
                   shellQuote(dir + "/other.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // With 0/1 the sample carries the first ALT alone, so chr1:700 becomes A>G and chr1:800
    // becomes C>A, where the donor's run gave C>G. chr1:100 (0/0) and chr1:200 (1/1) go as
    // homozygous. The records from chr1:900 to chr1:1200 are heterozygous here too but not SNPs,
    // and chr1:1300 and chr2:200 fail on LowQual.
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
    // The cases share this directory and none may leave a file in it, so one listing after the
    // loop can cover them together.
    const std::string dir = freshTestDir("prepare_vcf_refusals");
    writeIndexedVcf(kMixedVcf, dir + "/mixed.vcf.gz");
    const std::string in = shellQuote(dir + "/mixed.vcf.gz");
    // The arguments are pasted into the shell command as they stand, so each case quotes its own
    // paths, while errorPart holds paths unquoted, as the message prints them. Status 1 is a
    // refused input or output, 2 a call with too few arguments.
    struct Case {
        std::string arguments;
        int status;
        std::string errorPart;
    };
    // A record cut after FILTER, as a damaged file compressed again holds it.
    std::string cut = kMixedVcf;
    const std::string tail = "\t.\tGT\t0|0\t0/1\n";
    cut.replace(cut.find(tail), tail.size(), "\n");
    writeFile(dir + "/cut.vcf", cut);
    // The link target is relative, so it resolves inside the test directory. Input and output then
    // have different names but are the same file, which a comparison of the two path strings would
    // not notice.
    ASSERT_EQ(runCommand("ln -s mixed.vcf.gz " + shellQuote(dir + "/link.vcf.gz")).status, 0);
    // Kept to show that the two cases whose output is their own input leave its bytes as they
    // were.
    const std::string before = readFile(dir + "/mixed.vcf.gz");
    const Case cases[] = {
        {"--sample nobody " + in + " " + shellQuote(dir + "/a.vcf.gz"), 1, "sample \"nobody\" is not in"},
        {in + " " + in, 1, "the output " + dir + "/mixed.vcf.gz is the input " + dir + "/mixed.vcf.gz: writing it"},
        {shellQuote(dir + "/link.vcf.gz") + " " + in, 1, "is the input " + dir + "/link.vcf.gz: writing it would destroy"},
        {shellQuote(dir + "/cut.vcf") + " " + shellQuote(dir + "/a.vcf.gz"), 1,
         "cut.vcf: line 10 (chr1:300) has 7 columns instead of 11: the file is damaged or cut short"},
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
    EXPECT_EQ(readFile(dir + "/mixed.vcf.gz"), before);
    // The exact listing also catches temporary files or an index left under a name that the checks
    // above do not ask for.
    EXPECT_EQ(runCommand("ls " + shellQuote(dir)).out, "cut.vcf\nlink.vcf.gz\nmixed.vcf.gz\nmixed.vcf.gz.tbi\n");

    // A sites-only file keeps its biallelic PASS SNPs, with a note that
    // genotypes could not be checked.
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                    "chr1\t100\t.\tA\tG\t.\tPASS\t.\n"
                    "chr1\t200\t.\tA\tG,T\t.\tPASS\t.\n"
                    "chr1\t300\t.\tAT\tA\t.\tPASS\t.\n"
                    "chr1\t400\t.\tC\tT\t.\tq10\t.\n",
                    dir + "/sites.vcf.gz");
    // Without genotypes there is no telling which ALT is carried, so chr1:200 with G,T stays
    // multi-allelic and goes. chr1:300 is a deletion and chr1:400 has the filter q10, which leaves
    // chr1:100.
    ToolResult sites = runCommand(shellQuote(kScript) + " " + shellQuote(dir + "/sites.vcf.gz") + " " +
                                  shellQuote(dir + "/sites_out.vcf.gz"));
    ASSERT_EQ(sites.status, 0) << sites.err;
    EXPECT_NE(sites.err.find("has no sample column; genotypes are not checked"), std::string::npos) << sites.err;
    EXPECT_EQ(records(dir + "/sites_out.vcf.gz"), "chr1\t100\t.\tA\tG\t.\tPASS\t.\n");
}

// Many samples: the sample list is longer than a pipe holds, so a reader
// that stops early (the first line, the one name looked for) once ended the
// script by SIGPIPE (status 141, now and then with few samples).
TEST(PrepareVcf, ManySamplesPassWithoutSigpipe) {
    const std::string dir = freshTestDir("prepare_vcf_many");
    std::string names, genotypes;
    // The names with their tabs come to 198890 bytes, about three times the 65536 that a Linux
    // pipe holds by default. Fewer samples could fit into the pipe and hide an early end of the
    // reader.
    for (int i = 0; i < 30000; ++i) {
        names += "\ts" + std::to_string(i);
        // Just the last sample is heterozygous, so the column that was taken can be told from the
        // output: none for s0, one record for s29999.
        genotypes += i == 29999 ? "\t0|1" : "\t0|0";
    }
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
                    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT" + names + "\n"
                    "chr1\t100\t.\tA\tG\t.\tPASS\t.\tGT" + genotypes + "\n",
                    dir + "/many.vcf.gz");
    // The string is pasted in front of the paths, so the empty one means the default sample. Both
    // runs write out.vcf.gz, and the second must replace the empty result of the first.
    for (const std::string sample : {"", "--sample s29999 "}) {
        ToolResult r = runCommand(shellQuote(kScript) + " " + sample + shellQuote(dir + "/many.vcf.gz") + " " +
                                  shellQuote(dir + "/out.vcf.gz"));
        EXPECT_EQ(r.status, 0) << sample << r.err;
        EXPECT_EQ(records(dir + "/out.vcf.gz").empty(), sample.empty()) << sample;
    }
}

// The runs that walk the VCF report per chromosome what is not a biallelic
// heterozygous PASS SNP, by kind, with the command that drops it; on the
// prepared file they report nothing. Outputs and stdout do not change.
TEST(PrepareVcf, RunsWarnAboutTheRawFileAndNotAboutThePreparedOne) {
    const std::string dir = freshTestDir("prepare_vcf_warnings");
    const std::string raw = dir + "/mixed.vcf.gz";
    writeIndexedVcf(kMixedVcf, raw);
    ASSERT_EQ(runCommand(shellQuote(kScript) + " " + shellQuote(raw) + " " + shellQuote(dir + "/donor.vcf.gz")).status, 0);
    ASSERT_EQ(runCommand(shellQuote(kScript) + " --sample other " + shellQuote(raw) + " " +
                         shellQuote(dir + "/other.vcf.gz"))
                  .status,
              0);
    // Each read starts at 95 and spans 10 bases, 95 to 104, so its sixth base, the G, lies on
    // position 100, where both chromosomes have a SNP the donor's file keeps. The barcode is the
    // one listed in barcodes.txt.
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n";
    // chr1 before chr2, as in the @SQ lines: the header declares coordinate order.
    for (const char* chrom : {"chr1", "chr2"})
        for (int i = 0; i < 3; ++i)
            sam += std::string("r") + chrom + std::to_string(i) + "\t0\t" + chrom +
                   "\t95\t60\t10M\t*\t0\t0\tAAAAAGAAAA\tIIIIIIIIII\tCB:Z:AAAC-1\n";
    writeIndexedBam(sam, dir + "/reads.bam");
    writeFile(dir + "/barcodes.txt", "AAAC-1\n");

    // Two steps, because the number of alleles must be counted after the first view has cut the
    // record down to the donor's alleles. Counted before, chr1:800 with its two ALTs would be
    // lost. The newline at the end closes the warning line.
    const std::string keep = "bcftools view -s donor -a -I -Ou " + raw +
                             " | bcftools view -m2 -M2 -v snps -g het -f PASS,. -Oz -o " + dir +
                             "/mixed.het_snps.vcf.gz && bcftools index -t " + dir + "/mixed.het_snps.vcf.gz\n";
    // On chr1 the kinds add up to the total: 300 to 600 for the genotype, 700 and 800 for the
    // ALTs, 900 to 1200 for the variant type, 1300 for the filter, 4+2+4+1 = 11. On chr2 they do
    // not: chr2:200 is homozygous and filtered, so one record counts under two kinds. Kinds
    // without a record are not printed.
    const std::string rawWarnings =
        "warning: chr1: 11 of 13 records of " + raw +
        " are not biallelic heterozygous SNPs with FILTER PASS (GT of donor homozygous, haploid or missing: 4; "
        "multi-allelic or without ALT: 2; indel, MNP or symbolic: 4; FILTER not PASS: 1); this keeps only those: " +
        keep + "warning: chr2: 1 of 2 records of " + raw +
        " are not biallelic heterozygous SNPs with FILTER PASS (GT of donor homozygous, haploid or missing: 1; "
        "FILTER not PASS: 1); this keeps only those: " + keep;
    const std::vector<std::vector<std::string>> runs = {{"xo"}, {"xo", "--phased"}, {"phase"}};
    std::vector<std::string> rawStdout;
    for (const auto& run : runs) {
        std::vector<std::string> words = run;
        for (const std::string& w : {dir + "/reads.bam", raw, dir + "/barcodes.txt", dir + "/raw_" + run[0] + "_"})
            words.push_back(w);
        ToolResult r = runMeioscan(words);
        EXPECT_EQ(r.status, 0) << run[0] << r.err;
        // The three runs must give the same text, whatever the subcommand or option.
        EXPECT_EQ(r.err, rawWarnings) << run[0];
        rawStdout.push_back(r.out);
    }

    for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::string> words = runs[i];
        for (const std::string& w :
             {dir + "/reads.bam", dir + "/donor.vcf.gz", dir + "/barcodes.txt", dir + "/prepared_" + runs[i][0] + "_"})
            words.push_back(w);
        ToolResult r = runMeioscan(words);
        EXPECT_EQ(r.status, 0) << runs[i][0] << r.err;
        EXPECT_EQ(r.err, "") << runs[i][0];
    }

    // A VCF without phased heterozygous genotypes: --phased says that it
    // skips every record of the chromosome.
    ToolResult unphased = runMeioscan({"xo", "--phased", dir + "/reads.bam", dir + "/other.vcf.gz",
                                       dir + "/barcodes.txt", dir + "/unphased_"});
    EXPECT_EQ(unphased.status, 0);
    const std::string noPhase = " has a phased heterozygous genotype (0|1 or 1|0) of other; --phased skips every "
                                "record, so the outputs of ";
    // other.vcf.gz holds 0/1 throughout, heterozygous but unphased, so each of its two chromosomes
    // gets the warning.
    EXPECT_EQ(unphased.err, "warning: chr1: no biallelic record of " + dir + "/other.vcf.gz" + noPhase +
                                "chr1 are empty\nwarning: chr2: no biallelic record of " + dir +
                                "/other.vcf.gz" + noPhase + "chr2 are empty\n");
    ToolResult plain = runMeioscan({"xo", dir + "/reads.bam", dir + "/other.vcf.gz", dir + "/barcodes.txt",
                                    dir + "/plain_"});
    // Without --phased the same file is in order and draws no warning.
    EXPECT_EQ(plain.err, "");

    // The command of the warning makes the prepared file.
    ASSERT_EQ(runCommand(keep.substr(0, keep.size() - 1)).status, 0);
    // Records are compared, not files, since bcftools writes the commands it ran into the header.
    EXPECT_EQ(records(dir + "/mixed.het_snps.vcf.gz"), records(dir + "/donor.vcf.gz"));
}
