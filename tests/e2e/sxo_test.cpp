/*
 * End-to-end tests of the sxo command: small count matrices, a phased SNP table and a barcode list
 * go into a folder, the tool runs on them, and its exit status, messages and files are checked.
 * writeInputs puts down inputs that fit each other, a test may pass or write a different version
 * of one, and runSxo starts the tool on the set. Text built by mtx serves both as input and as
 * expected output, so matrices are compared byte for byte. Segment scores are the exception: ratio
 * recomputes them and they are compared as numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/text.h"
#include "support/run_tool.h"

namespace {

// The size line is filled with blanks to 50 characters: "6 5 14" has 6, so 44 blanks follow.
// Expected outputs go through here too, so the padding is part of what the tool must write. size
// must not exceed 50 characters, because the subtraction is unsigned and would wrap to a huge
// count.
std::string mtx(const std::string& size, const std::string& entries) {
    return "%%MatrixMarket matrix coordinate integer general\n" + size +
           std::string(50 - size.size(), ' ') + "\n" + entries;
}

// c1 twice: c1 0, c2 1, c3 3, c4 4; column 3 belongs to no barcode.
const char* kBarcodes = "c1\nc2\nc1\nc3\nc4\n";

// Six phased rows; row 3 (no phase) has a total of cell 4 out of column
// order, row 4 has an ALT entry but no total, row 5 an entry in
// the unused column 3.
const char* kTotal = "1 1 5\n2 1 5\n3 1 4\n5 1 3\n3 5 9\n6 1 6\n1 2 1\n2 2 2\n3 2 4\n6 2 2\n5 3 7\n1 4 50\n5 4 2\n2 5 3\n";
// Zero counts are written out as entries, as in "5 1 0". The two totals without an ALT entry,
// columns 2 and 5 of row 3, lie in the row of phase -1.
const char* kAlt = "1 1 4\n2 1 4\n3 1 4\n4 1 2\n5 1 0\n6 1 0\n1 2 1\n2 2 0\n6 2 2\n5 3 7\n1 4 0\n5 4 2\n2 5 3\n";
const char* kPhased =
    "POS\tREF\tALT\tphase\n"
    "100\tG\tA\t0\n"
    "200\tC\tT\t1\n"
    "300\tA\tG\t-1\n"
    "400\tT\tC\t0\n"
    "500\tG\tT\t0\textra\tfields\n"
    "600\tA\tC\t1\n";

// phasePrefix is the start of a file name, not a folder: "ph_" is joined directly with
// "chr1_totalMtx.mtx".
struct SxoInputs { std::string dir, phasePrefix, phased, barcodes; };

// The defaults agree with each other: 6 matrix rows for 6 phased rows, 5 columns for 5 barcode
// lines, and 14 and 13 entries as declared. A caller that replaces one text has to keep the rest
// in step, or the tool may stop at a different fault from the one under test. The barcode list is
// fixed here, so tests that need another overwrite it afterwards.
SxoInputs writeInputs(const std::string& name, const std::string& total = mtx("6 5 14", kTotal),
                      const std::string& alt = mtx("6 5 13", kAlt),
                      const std::string& phased = kPhased) {
    SxoInputs in;
    in.dir = freshTestDir(name);
    in.phasePrefix = in.dir + "/ph_";
    in.phased = in.dir + "/phased.txt";
    in.barcodes = in.dir + "/barcodes.txt";
    writeFile(in.phasePrefix + "chr1_totalMtx.mtx", total);
    writeFile(in.phasePrefix + "chr1_altMtx.mtx", alt);
    writeFile(in.phased, phased);
    writeFile(in.barcodes, kBarcodes);
    return in;
}

// The chromosome must stay the one in the file names that writeInputs uses.
ToolResult runSxo(const SxoInputs& in, const std::string& out) {
    return runMeioscan({"sxo", "--chrom", "chr1", in.phased, in.phasePrefix, in.barcodes, out});
}

// Log probability of a ALT and r REF reads when a read is ALT with probability theta. lgamma(n +
// 1) is ln n!, which avoids overflow at counts such as 50. theta must lie strictly between 0 and
// 1, or a logarithm becomes infinite.
double lnBinom(int r, int a, double theta) {
    return std::lgamma(r + a + 1.0) - std::lgamma(r + 1.0) - std::lgamma(a + 1.0) +
           a * std::log(theta) + r * std::log(1 - theta);
}
// Emission differences of a segment without crossover borders.
double ratio(const std::vector<std::pair<int, int>>& counts, int state) {
    double sum = 0;
    for (auto [r, a] : counts) {
        // The binomial coefficient cancels, so d equals (a - r) * ln 9. For 1 REF and 4 ALT reads
        // that is 3 * ln 9, about 6.59; more REF than ALT reads make it negative, which favours
        // state 1.
        const double d = lnBinom(r, a, 0.9) - lnBinom(r, a, 0.1);
        sum += state == 2 ? d : -d;
    }
    return sum;
}

}  // namespace

TEST(SxoRun, OrientsCountsByPhaseAndWritesTheFiveFiles) {
    const SxoInputs in = writeInputs("sxo_main");
    const std::string out = in.dir + "/out";
    const ToolResult r = runSxo(in, out);
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line of stdout echoes the arguments, which include this run's paths, so the
    // comparison starts after it.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              "running crossover calling from genotype and allele count matrices generated from "
              "meioscan phase/swphase \nrunning for these chromosomes : @[\"chr1\"]\n");
    const std::string p = out + "_chr1";
    // 300 (-1) takes row 3 and 400 (no totals) row 4 of the input, neither an output row;
    // "1" exchanges counts and alleles, "0" keeps them.
    EXPECT_EQ(readFile(p + "_snpAnnot.txt"),
              "POS\tREF\tALT\n100\tG\tA\n200\tT\tC\n500\tG\tT\n600\tC\tA\n");
    // Totals 1 (cell c2) and 50 (cell c3) both count: no depth window.
    EXPECT_EQ(readFile(p + "_totalCount.mtx"),
              mtx("4 5 10", "1 1 5\n2 1 5\n3 1 3\n4 1 6\n1 2 1\n2 2 2\n4 2 2\n1 4 50\n3 4 2\n2 5 3\n"));
    // In rows of phase 1 the ALT count becomes total minus ALT. Input row 2 has 4 of 5 in column
    // 1, so 1 is expected; input row 6, now row 4, has 0 of 6 and gives 6. Rows of phase 0 keep
    // their count.
    EXPECT_EQ(readFile(p + "_altCount.mtx"),
              mtx("4 5 10", "1 1 4\n2 1 1\n3 1 0\n4 1 6\n1 2 1\n2 2 2\n4 2 0\n1 4 0\n3 4 2\n2 5 0\n"));
    // One state for each entry of the count matrices, 1 or 2. Cells follow in ascending order, but
    // the rows within a cell run from last to first, and the byte comparison holds the tool to
    // that order.
    EXPECT_EQ(readFile(p + "_vi.mtx"),
              mtx("4 5 10", "4 1 2\n3 1 2\n2 1 2\n1 1 2\n4 2 2\n2 2 2\n1 2 2\n3 4 1\n1 4 1\n2 5 1\n"));

    // head is the cell, counted from 0, with the first and last SNP position of the segment; tail
    // is the number of SNPs and the state. Cell 3 has 50 REF reads at one SNP and 2 ALT reads at
    // the other, so state 1 scores (50 - 2) * ln 9 and the cell stays one segment. There is no
    // ithSperm2, since matrix column 3 has no barcode.
    struct Seg { std::string head; double ratio; std::string tail; } expected[] = {
        {"ithSperm0 100 600", ratio({{1, 4}, {4, 1}, {3, 0}, {0, 6}}, 2), "4 2"},
        {"ithSperm1 100 600", ratio({{0, 1}, {0, 2}, {2, 0}}, 2), "3 2"},
        {"ithSperm3 100 500", ratio({{50, 0}, {0, 2}}, 1), "2 1"},
        {"ithSperm4 200 200", ratio({{3, 0}}, 1), "1 1"},
    };
    std::istringstream seg(readFile(p + "_viSegInfo.txt"));
    std::string line;
    size_t i = 0;
    for (; std::getline(seg, line); ++i) {
        // Stops the test before a surplus line could index past the end of expected.
        ASSERT_LT(i, std::size(expected)) << line;
        std::istringstream w(line);
        std::string a, b, c, ratioText, k, s;
        w >> a >> b >> c >> ratioText >> k >> s;
        EXPECT_EQ(a + " " + b + " " + c, expected[i].head);
        EXPECT_EQ(k + " " + s, expected[i].tail);
        // Compared as a number, because the last digits of a floating-point sum may differ from
        // those recomputed here.
        EXPECT_NEAR(std::strtod(ratioText.c_str(), nullptr), expected[i].ratio, 1e-9) << line;
    }
    // Catches missing lines, which the loop alone would pass over.
    EXPECT_EQ(i, std::size(expected));
}

TEST(SxoRun, RequiresChromosomes) {
    const SxoInputs in = writeInputs("sxo_nochrom");
    writeFile(in.barcodes, "c1\nc2\n");
    const ToolResult r = runMeioscan({"sxo", in.phased, in.phasePrefix, in.barcodes, in.dir + "/x/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "chromosomes need to be supplied via --chrom. Supply multiple chromosomes (will be "
              "processed sequencially) using comma as separator\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;  // the argument line
    EXPECT_FALSE(fileExists(in.dir + "/x"));
    // The four entries are the files from writeInputs, so the refused run added nothing under any
    // name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(in.dir), {}), 4);
}

TEST(SxoRun, RefusesInputsThatDoNotFit) {
    // PHASED and PREFIX in a fault stand for the phased table and the phase prefix.
    struct Case { const char* what; std::string total, alt, phased; std::string fault; std::string annotation = ""; } cases[] = {
        {"phased line with three fields", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt),
         std::string(kPhased) + "700\tA\tC\n", "phased.txt line 8"},
        {"phased line beyond the matrix rows", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt),
         std::string(kPhased) + "700\tA\tC\t0\n", "phased.txt line 8"},
        {"entry below the declared rows", mtx("6 5 14", kTotal + std::string("7 1 1\n")), mtx("6 5 13", kAlt),
         kPhased, "totalMtx.mtx line 17"},
        {"phased table longer than the declared rows", mtx("5 5 14", kTotal), mtx("5 5 13", kAlt), kPhased,
         "phased.txt line 7 has no matching row: "},
        {"entry outside the cells", mtx("6 5 14", kTotal), mtx("6 5 14", std::string(kAlt) + "1 6 1\n"),
         kPhased, "altMtx.mtx line 16"},
        {"entry outside the cells in a row of phase -1", mtx("6 5 14", kTotal),
         mtx("6 5 14", std::string(kAlt) + "3 6 1\n"), kPhased, "altMtx.mtx line 16"},
        // A phase run writes each cell and SNP once: which of two would hold?
        {"entry given twice", mtx("6 5 15", std::string(kTotal) + "6 1 9\n"), mtx("6 5 13", kAlt), kPhased,
         "matrix entry of row 6 and column 1 given twice in PREFIXchr1_totalMtx.mtx"},
        {"non-integer entry", mtx("6 5 15", std::string(kTotal) + "6 4 x\n"), mtx("6 5 13", kAlt),
         kPhased, "totalMtx.mtx line 17"},
        {"non-integer position", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt),
         std::string(kPhased).replace(std::string(kPhased).find("500"), 3, "5e2"), "phased.txt line 6"},
        {"non-integer size line", mtx("six 5 14", kTotal), mtx("6 5 13", kAlt), kPhased,
         "totalMtx.mtx line 2"},
        {"ALT count above the total", mtx("6 5 14", kTotal),
         mtx("6 5 13", std::string(kAlt).replace(std::string(kAlt).find("2 1 4"), 5, "2 1 6")),
         kPhased, "at row 2, column 1"},
        {"positions out of order", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt),
         std::string(kPhased).replace(std::string(kPhased).find("200"), 3, "099"), "Wrong order of snps"},
        {"matrix without size line", mtx("6 5 14", kTotal),
         "%%MatrixMarket matrix coordinate integer general\n", kPhased, "altMtx.mtx"},
        // inputs of different runs, or cut short
        {"phase value other than 0, 1 or -1", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt),
         std::string(kPhased).replace(std::string(kPhased).find("\t1\n"), 3, "\tx\n"),
         "phase x in " + std::string("PHASED") + " line 3 is not 0, 1 or -1"},
        {"header-only phased table", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt), "POS\tREF\tALT\tphase\n",
         "phased SNP table PHASED ends at line 1 with 0 rows, but PREFIXchr1_totalMtx.mtx declares 6 rows"},
        {"phased table one row short", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt),
         std::string(kPhased).substr(0, std::string(kPhased).find("600")),
         "phased SNP table PHASED ends at line 6 with 5 rows, but PREFIXchr1_totalMtx.mtx declares 6 rows"},
        {"matrix cut at a line boundary", mtx("6 5 14", std::string(kTotal).substr(0, std::string(kTotal).find("2 5 3"))),
         mtx("6 5 13", kAlt), kPhased,
         "the size line of PREFIXchr1_totalMtx.mtx (line 2) declares 14 entries, "},
        {"size line declaring fewer entries than the file holds", mtx("6 5 13", kTotal), mtx("6 5 13", kAlt),
         kPhased, "the size line of PREFIXchr1_totalMtx.mtx (line 2) declares 13 entries, but the file holds 14"},
        {"size line declaring more entries than the bytes hold", mtx("6 5 1000000000000", kTotal),
         mtx("6 5 13", kAlt), kPhased,
         "the size line of PREFIXchr1_totalMtx.mtx (line 2) declares 1000000000000 entries, more than its 85 "
         "bytes of entry lines can hold"},
        {"matrices of different sizes", mtx("6 5 14", kTotal), mtx("7 5 13", kAlt), kPhased,
         "the size line of PREFIXchr1_altMtx.mtx (line 2: 7 rows, 5 cells) differs from that of "
         "PREFIXchr1_totalMtx.mtx (line 2: 6 rows, 5 cells)"},
        {"phased table of another run", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt), kPhased,
         "position 400 in PHASED line 5 differs from \"410\tT\tC\" in PREFIXchr1_snpAnnot.txt line 5: the phased "
         "SNP table is not of the phase run that wrote the matrices",
         "POS\tREF\tALT\n100\tG\tA\n200\tC\tT\n300\tA\tG\n410\tT\tC\n500\tG\tT\n600\tA\tC\n"},
        {"annotation shorter than the phased table", mtx("6 5 14", kTotal), mtx("6 5 13", kAlt), kPhased,
         "phased SNP table PHASED line 7 has no matching line in PREFIXchr1_snpAnnot.txt, which ends at line 6",
         "POS\tREF\tALT\n100\tG\tA\n200\tC\tT\n300\tA\tG\n400\tT\tC\n500\tG\tT\n"},
    };
    for (const auto& c : cases) {
        const SxoInputs in = writeInputs("sxo_refuse", c.total, c.alt, c.phased);
        // Most cases have no annotation file, so the tool must find their fault without one.
        if (!c.annotation.empty()) writeFile(in.phasePrefix + "chr1_snpAnnot.txt", c.annotation);
        std::string fault = c.fault;
        // Puts the real paths in place of the two words. The search resumes after the inserted
        // text, so a path that itself contains the word cannot make the loop run forever.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"PHASED", in.phased}, {"PREFIX", in.phasePrefix}})
            for (size_t at = fault.find(from); at != std::string::npos; at = fault.find(from, at + to.size()))
                fault.replace(at, from.size(), to);
        const ToolResult r = runSxo(in, in.dir + "/out");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(fault), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fileExists(in.dir + "/out_chr1_snpAnnot.txt")) << c.what << ": no output left behind";
    }
}

// The list of another run, longer than the matrices: its extra cells would
// be declared in every output.
TEST(SxoRun, RefusesABarcodeListLongerThanTheMatrices) {
    const SxoInputs in = writeInputs("sxo_long_list");
    // Six lines but only five different barcodes: the expected message says 6 cells, so the
    // repeated c1 counts as a cell of its own.
    writeFile(in.barcodes, std::string(kBarcodes) + "c5\n");
    const ToolResult r = runSxo(in, in.dir + "/out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the barcode list gives 6 cells, but " + in.phasePrefix +
                         "chr1_totalMtx.mtx (line 2) has 5 columns: the list is not the one the phase run was given"),
              std::string::npos)
        << r.err;
    // Comparing the whole folder shows that no output of any name was left.
    EXPECT_EQ(listFolder(in.dir), (std::vector<std::string>{"barcodes.txt", "ph_chr1_altMtx.mtx",
                                                            "ph_chr1_totalMtx.mtx", "phased.txt"}));
}

TEST(SxoRun, CountsBeyond32BitsKeepTheirValues) {
    // Two wide counts in each matrix: a mix-up of the values kept aside
    // would show in the message.
    std::string total = std::string(kTotal).replace(std::string(kTotal).find("1 1 5"), 5, "1 1 -3000000000");
    // Cut to 32 bits, 4000000000 would read -294967296, and the ALT count 5000000000 below would
    // read 705032704, so a narrowed value could not match the expected message.
    total.replace(total.find("2 1 5"), 5, "2 1 4000000000");
    std::string alt = std::string(kAlt).replace(std::string(kAlt).find("1 1 4"), 5, "1 1 -2000000000");
    alt.replace(alt.find("2 1 4"), 5, "2 1 5000000000");
    // Both altered rows have an ALT count above their total, and the message is expected to name
    // the first. The second pass puts the ordinary 5 and 4 back into row 1, so that row 2 is the
    // one reported.
    for (bool firstRowWide : {true, false}) {
        std::string t = total;
        if (!firstRowWide) t.replace(t.find("1 1 -3000000000"), 15, "1 1 5");
        std::string a = alt;
        if (!firstRowWide) a.replace(a.find("1 1 -2000000000"), 15, "1 1 4");
        const SxoInputs in = writeInputs("sxo_wide", mtx("6 5 14", t), mtx("6 5 13", a));
        const ToolResult r = runSxo(in, in.dir + "/out");
        EXPECT_EQ(r.status, 1);
        const std::string expected = firstRowWide ? "ALT count -2000000000 in " : "ALT count 5000000000 in ";
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(firstRowWide ? "does not fit the total count -3000000000 in "
                                          : "does not fit the total count 4000000000 in "),
                  std::string::npos)
            << r.err;
    }
}
