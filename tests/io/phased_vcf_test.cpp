/*
 * Runs writePhaseToVCF on small VCF files and phase tables made for each test, and compares the
 * records it writes with the input's, both as bcftools prints them. The function walks the VCF
 * records and the table rows forward together, matching by position, and writes the matched
 * records with a phased GT. Expected lines are the input's own lines with just the GT replaced, so
 * a change to any other field shows up. Malformed or mismatched inputs are run in child processes
 * and checked by exit status and message.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "io/phased_vcf.h"
#include "support/run_tool.h"

namespace {

// Declares the contigs, filters and fields that record() uses, and ends in a single sample column.
// The last test cuts this text at FORMAT and adds a second sample after dropping the final
// newline, so the column line has to stay last.
const char* kVcfHeader =
    "##fileformat=VCFv4.2\n"
    "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
    "##FILTER=<ID=lowq,Description=\"low quality\">\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=100000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
    "##INFO=<ID=AF,Number=A,Type=Float,Description=\"frequency\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"allele depths\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n";

std::string record(const std::string& chrom, int pos, const std::string& ref, const std::string& alt) {
    std::ostringstream s;
    // The fields vary with the position, so a record that got another's data would be noticed.
    // Position 100 gives QUAL 32, lowq, DP=0 and the sample 0/1:9:0,1. GT is 0/1 throughout, which
    // expectedLine relies on to find it.
    s << chrom << "\t" << pos << "\trs" << pos << "\t" << ref << "\t" << alt << "\t" << 30 + pos % 7
      << "\t" << ((pos / 100) % 2 ? "lowq" : "PASS") << "\tDP=" << pos % 50 << ";AF=0.5\tGT:DP:AD\t0/1:"
      << pos % 13 << ":" << pos % 5 << "," << pos % 3 << "\n";
    return s.str();
}

std::string bcftoolsBody(const std::string& path) {
    // Without --no-version bcftools would add header lines of its own; -H leaves the records
    // alone.
    ToolResult r = runCommand("bcftools view --no-version -H " + shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The input line of chrom:pos as bcftools shows it, with its GT replaced.
std::string expectedLine(const std::string& inputBody, const std::string& chrom, int pos,
                         const std::string& gt) {
    // The closing tab keeps position 100 from matching 1000.
    const std::string start = chrom + "\t" + std::to_string(pos) + "\t";
    for (const auto& line : splitLines(inputBody)) {
        if (line.compare(0, start.size(), start) != 0) continue;
        const size_t at = line.rfind("\t0/1:");
        EXPECT_NE(at, std::string::npos) << line;
        // Keeps the tab at the match and skips the three characters of 0/1, so "0/1:9:0,1" becomes
        // "0|1:9:0,1" for the phase 0|1.
        return line.substr(0, at + 1) + gt + line.substr(at + 4);
    }
    // Marks the test as failed but lets it go on, with an empty line in place of the expected one.
    ADD_FAILURE() << "no input record " << start;
    return "";
}

struct Fixture {
    std::string dir, vcf, table, out;
};

// Makes the input, its index and the table in a folder of their own. The output is just a path
// here, so a test can check that a refused run left nothing there. The body has to be in position
// order within each chromosome for the index.
Fixture makeFixture(const std::string& name, const std::string& body, const std::string& tableText) {
    Fixture f;
    f.dir = freshTestDir("phased_vcf/" + name);
    f.vcf = f.dir + "/in.vcf.gz";
    f.table = f.dir + "/phased.txt";
    f.out = f.dir + "/out.vcf.gz";
    writeIndexedVcf(std::string(kVcfHeader) + body, f.vcf);
    writeFile(f.table, tableText);
    return f;
}

}  // namespace

// Position 150 is in the VCF but not in the table, and 200 has phase -1: neither is written. Phase
// 0 becomes 0|1 and phase 1 becomes 1|0. The row for 400 has doubled and trailing spaces, which
// must not count as fields. The chr2 record at 100 lies outside the region, though its position is
// in the table.
TEST(PhasedVcf, OnlyGtChangesAndOnlyListedPositionsAreWritten) {
    std::string body;
    for (int pos : {100, 150, 200, 300, 350, 400}) body += record("chr1", pos, "A", "G");
    body += record("chr2", 100, "C", "T");
    Fixture f = makeFixture("gt", body,
                            "POS\tREF\tALT\tPhase\n"
                            "100\tA\tG\t0\n"
                            "200\tA\tG\t-1\n"
                            "300\tA\tG\t1\n"
                            "400  A G\t0 \n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(writePhaseToVCF(f.vcf, f.out, f.table, 2, "##meioscan_v0.1=phase", "chr1"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ivcffile " + f.vcf + "\novcfFile " + f.out + "\nphasedAnnotFile " + f.table +
                  "\nfalse\nwrote headers, and now starting write phased VCF\n");

    const std::string in = bcftoolsBody(f.vcf);
    EXPECT_EQ(bcftoolsBody(f.out), expectedLine(in, "chr1", 100, "0|1") + "\n" +
                                       expectedLine(in, "chr1", 300, "1|0") + "\n" +
                                       expectedLine(in, "chr1", 400, "0|1") + "\n");

    // The header is the input's with exactly the one added line, and the
    // output is bgzip-compressed.
    ToolResult inHeader = runCommand("bcftools view --no-version -h " + shellQuote(f.vcf));
    // The output's header is read from the decompressed bytes, so nothing bcftools might add or
    // reorder on reading can hide a difference.
    ToolResult outHeader = runCommand("zcat " + shellQuote(f.out) + " | grep '^#'");
    std::vector<std::string> expected = splitLines(inHeader.out);
    // The added line goes just before the last header line, the one with the column names.
    expected.insert(expected.end() - 1, "##meioscan_v0.1=phase");
    EXPECT_EQ(splitLines(outHeader.out), expected);
    EXPECT_EQ(runCommand("bgzip -t " + shellQuote(f.out)).status, 0);
}

TEST(PhasedVcf, RegionKeepsTheWalkOnOneChromosome) {
    // Position 100 is on both chromosomes, so the region alone decides which record the table's
    // first row meets.
    std::string body = record("chr1", 100, "A", "G") + record("chr1", 200, "A", "G") +
                       record("chr2", 100, "C", "T") + record("chr2", 300, "C", "T");
    Fixture f = makeFixture("region", body, "POS\tREF\tALT\tPhase\n100\tC\tT\t1\n300\tC\tT\t0\n");
    const std::string in = bcftoolsBody(f.vcf);

    testing::internal::CaptureStdout();
    writePhaseToVCF(f.vcf, f.out, f.table, 0, "##meioscan_v0.1=phase", "chr2");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bcftoolsBody(f.out),
              expectedLine(in, "chr2", 100, "1|0") + "\n" + expectedLine(in, "chr2", 300, "0|1") + "\n");

    // "nil" walks the whole file and matches by position alone: the record
    // at 100 on chr1 came first and took chr2's phase, and chr2's own record
    // was lost. Records written from two chromosomes now stop the run, its
    // output not in place.
    const std::string before = readFile(f.out);
    // Over the whole file, chr1:100 takes the row for 100. The next row, 300, is passed by
    // chr1:200 and chr2:100 and met by chr2:300, which is the second chromosome. The file in place
    // is still that of the chr2 run above.
    EXPECT_EXIT(writePhaseToVCF(f.vcf, f.out, f.table, 0, "##meioscan_v0.1=swphase", "nil"),
                testing::ExitedWithCode(1),
                "the phased SNPs of .*/phased.txt were met on two chromosomes of the VCF file .*/in.vcf.gz: chr1 "
                "\\(position 100\\) and chr2:300 \\(.*/phased.txt line 3\\); the table holds one chromosome: give "
                "it with --chrom");
    EXPECT_EQ(readFile(f.out), before);
}

TEST(PhasedVcf, ForwardWalkEdgeCases) {
    // Two records share position 100 and differ in ALT. In "repeat" the A to G record takes the
    // row, and the A to T record is then held against the row for 300 and left out.
    std::string body = record("chr1", 100, "A", "G") + record("chr1", 100, "A", "T") +
                       record("chr1", 200, "A", "G") + record("chr1", 300, "A", "G") +
                       record("chr1", 400, "A", "G");
    struct Case {
        const char* name;
        const char* rows;
        std::vector<std::pair<int, const char*>> written;
    } cases[] = {
        // a repeated position: the first record takes the row, the second is
        // compared with the next row
        {"repeat", "100 A G 1\n300 A G 0\n", {{100, "1|0"}, {300, "0|1"}}},
        // trailing rows without phase: the walk stops at the last row's record
        {"trailing", "100 A G 0\n300 A G -1\n400 A G -1\n", {{100, "0|1"}}},
        {"headeronly", "", {}},
    };
    for (const auto& c : cases) {
        Fixture f = makeFixture(std::string("walk_") + c.name, body,
                                std::string("POS REF ALT Phase\n") + c.rows);
        testing::internal::CaptureStdout();
        // "*" walks the whole file, like "nil" above. With a table of just its header line the
        // output must still be a VCF that bcftools can read, with no records.
        writePhaseToVCF(f.vcf, f.out, f.table, 0, "##meioscan_v0.1=phase", "*");
        testing::internal::GetCapturedStdout();
        const std::string in = bcftoolsBody(f.vcf);
        std::string expected;
        // expectedLine takes the first record at a position, as the walk does
        for (const auto& [pos, gt] : c.written) expected += expectedLine(in, "chr1", pos, gt) + "\n";
        EXPECT_EQ(bcftoolsBody(f.out), expected) << c.name;
    }
}

TEST(PhasedVcfDeathTest, RefusesMalformedInputs) {
    // In this style the child starts the test program anew and runs this test from its beginning
    // up to the statement under test, so the fixtures are made again in each child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string body = record("chr1", 100, "A", "G") + record("chr1", 200, "A", "G");
    // The VCF holds positions 100 and 200 alone. In "missing" three rows have a phase, 100, 150
    // and 300; the -1 row is not counted, and 150 and 300 are not met, hence 2 of 3. In
    // "unordered" the walk has gone past 100 while waiting for 200, so the row for 100 is never
    // met. "1e2" is refused whole, not read as 1 or 100.
    struct Case {
        const char* name;
        const char* rows;
        int status;
        const char* message;
    } cases[] = {
        // The fixed text, then the file, the line and the count.
        {"three", "100 A G 0\n200 A G\n", 1, "len not 4 at 200 A Gtrue \\(.*/phased.txt line 3: 3 fields, not 4\\)"},
        {"five", "100 A G 0 x\n200 A G 1\n", 1,
         "len not 4 at 100 A G 0 xfalse \\(.*/phased.txt line 2: 5 or more fields, not 4\\)"},
        {"phase2", "100 A G 2\n", 1, "phase 2 in .* line 2 is not 0, 1 or -1"},
        {"badpos", "1e2 A G 0\n", 1, "invalid integer in .* line 2: 1e2"},
        // Phased SNPs the walk does not meet (another data set, or rows out
        // of order): refused with how many, not written short.
        {"missing", "100 A G 0\n150 A G 1\n200 A G -1\n300 A G 1\n", 1,
         "^2 of the 3 phased SNPs of .*/phased.txt are not in the VCF file .*/in.vcf.gz \\(region chr1\\) in the "
         "table's order; the first is position 150 \\(.*/phased.txt line 3\\): the table and the VCF are not of "
         "one data set\n$"},
        {"unordered", "200 A G 0\n100 A G 1\n", 1, "^1 of the 2 phased SNPs .* the first is position 100 "},
    };
    for (const auto& c : cases) {
        Fixture f = makeFixture(std::string("bad_") + c.name, body, std::string("POS REF ALT Phase\n") + c.rows);
        EXPECT_EXIT(writePhaseToVCF(f.vcf, f.out, f.table, 0, "##meioscan_v0.1=phase", "chr1"),
                    testing::ExitedWithCode(c.status), c.message)
            << c.name;
    }

    // A valid input and table, so that each call below has one thing wrong with it.
    Fixture f = makeFixture("bad_other", body, "POS REF ALT Phase\n100 A G 0\n");
    EXPECT_EXIT(writePhaseToVCF(f.vcf, f.out, f.dir + "/none.txt", 0, "##x=y", "chr1"),
                testing::ExitedWithCode(1), "cannot open file stream: .*none.txt");
    // A table that cannot be opened must leave no output file behind.
    EXPECT_FALSE(fileExists(f.out));
    EXPECT_EXIT(writePhaseToVCF(f.dir + "/none.vcf.gz", f.out, f.table, 0, "##x=y", "chr1"),
                testing::ExitedWithCode(1), "couldn't open input vcf file");
    EXPECT_EXIT(writePhaseToVCF(f.vcf, f.dir + "/no/such/dir/out.vcf.gz", f.table, 0, "##x=y", "chr1"),
                testing::ExitedWithCode(1), "couldn't open output vcf file");

    // A region needs the index; the whole-file walk does not.
    writeFile(f.dir + "/plain.vcf", std::string(kVcfHeader) + body);
    // The missing index ends with status 2, unlike the status 1 of the other refusals here.
    EXPECT_EXIT(writePhaseToVCF(f.dir + "/plain.vcf", f.out, f.table, 0, "##x=y", "chr1"),
                testing::ExitedWithCode(2), "index.*plain.vcf");

    // No sample, or more than one: the phased GT has no single sample to go to.
    std::string header(kVcfHeader);
    // The tab before FORMAT makes this match the column line and not the ##FORMAT lines above it,
    // so the header now ends at INFO.
    std::string noSample = header.substr(0, header.find("\tFORMAT")) + "\n";
    writeFile(f.dir + "/nosample.vcf", noSample + "chr1\t100\t.\tA\tG\t30\tPASS\t.\n");
    EXPECT_EXIT(writePhaseToVCF(f.dir + "/nosample.vcf", f.out, f.table, 0, "##x=y", "*"),
                testing::ExitedWithCode(1), "no sample");
    // Dropping the final newline lets the second sample name join the column line. The record's
    // position, 100, has a phase in the table, so the walk gets as far as setting GT, one value
    // for two samples.
    writeFile(f.dir + "/two.vcf", header.substr(0, header.size() - 1) + "\tother\n" +
                                      "chr1\t100\t.\tA\tG\t30\tPASS\t.\tGT\t0/1\t0/1\n");
    EXPECT_EXIT(writePhaseToVCF(f.dir + "/two.vcf", f.out, f.table, 0, "##x=y", "*"),
                testing::ExitedWithCode(1), "set GT failed");
}
