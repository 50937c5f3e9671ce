/*
 * Runs the whole meioscan xo command on small inputs and compares its files, messages and status
 * with fixed values, a formula or another tool. kSnps is the single source: samText and vcfText
 * turn it into reads and records, and makeDataSet writes these as an indexed BAM, an indexed VCF
 * and a barcode list in a folder of its own. The expected matrices follow from the same table, so
 * a changed SNP or read there shifts rows, counts and segments in several tests. Segment ratios
 * are recomputed by segRatio, and expectSegments compares them with a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/text.h"
#include "support/run_tool.h"

namespace {

// Reads of one cell at one SNP, as the letters they show.
struct CellReads { std::string barcode, bases; };
// One VCF record together with the reads that cover it. The position is 1-based as in VCF and SAM,
// and gt goes into the GT field unchanged, so "0|1" and "0/1" stay distinct for the phased run.
struct Snp {
    std::string chrom;
    int pos;
    std::string ref, alt, gt;
    std::vector<CellReads> cells;
};

// Barcodes: AAAC-1 cell 0, AAAG-1 cell 1, CCCC-1 cell 2, TTTT-1 cell 3 (no
// reads), GGGG-1 cell 4 (depth 5 or 1: outside the cell-depth window, but in
// the SNP's total).
const std::vector<Snp> kSnps = {
    {"chr1", 1000, "G", "A", "0|1", {{"AAAC-1", "GGGG"}, {"AAAG-1", "AAA"}, {"GGGG-1", "GGGGG"}}},
    {"chr1", 2000, "C", "T", "0|1",
     {{"AAAC-1", "CCCC"}, {"AAAG-1", "TTT"}, {"CCCC-1", "CT"}, {"GGGG-1", "CCCCC"}}},
    {"chr1", 3000, "G", "A", "1|0",
     {{"AAAC-1", "GGGG"}, {"AAAG-1", "AAA"}, {"CCCC-1", "A"}, {"GGGG-1", "GGGGG"}}},
    {"chr1", 4000, "T", "C", "0/1", {{"AAAC-1", "CCCC"}, {"AAAG-1", "CCC"}, {"GGGG-1", "TTTTT"}}},
    {"chr1", 5000, "A", "G", "0|1",
     {{"AAAC-1", "GGGG"}, {"AAAG-1", "GGG"}, {"CCCC-1", "AA"}, {"GGGG-1", "AAAAA"}}},
    {"chr1", 6000, "C", "A", "1|1", {{"AAAC-1", "AAAA"}, {"AAAG-1", "AAA"}, {"GGGG-1", "CCCCC"}}},
    // two ALT alleles: never used
    {"chr1", 7000, "G", "A,C", "0|1", {{"AAAC-1", "GGGG"}, {"AAAG-1", "AAA"}, {"GGGG-1", "GGGGG"}}},
    // 9 reads in total: below --minTotalDP 10
    {"chr1", 8000, "A", "T", "0|1", {{"AAAC-1", "AAAA"}, {"GGGG-1", "AAAAA"}}},
    {"chr2", 1500, "C", "T", "0|1",
     {{"AAAC-1", "CCC"}, {"AAAG-1", "TTT"}, {"CCCC-1", "TT"}, {"GGGG-1", "CCCCC"}}},
};

// Writes one read per letter in kSnps, in table order. The header promises coordinate order, so
// the table must stay sorted by position within a chromosome, and its chromosomes in the order of
// the @SQ lines.
std::string samText() {
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n";
    int n = 0;
    for (const auto& snp : kSnps)
        for (const auto& cell : snp.cells)
            for (char base : cell.bases) {
                // The read starts four bases before the SNP, so index 4 lands on it: for position
                // 1000 it starts at 996, and 996 + 4 = 1000. The other nine bases are N and
                // support no allele.
                std::string seq(10, 'N');
                seq[4] = base;
                sam << "read" << n++ << "\t0\t" << snp.chrom << '\t' << snp.pos - 4
                    << "\t60\t10M\t*\t0\t0\t" << seq << '\t' << std::string(10, 'I')
                    << "\tCB:Z:" << cell.barcode << '\n';
            }
    return sam.str();
}

// Declares chrX although no record lies there and the SAM header lacks it, which lets a test ask
// for a chromosome without data.
std::string vcfText() {
    std::ostringstream vcf;
    vcf << "##fileformat=VCFv4.2\n"
           "##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n"
           "##contig=<ID=chrX,length=100000>\n"
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n";
    for (const auto& snp : kSnps)
        vcf << snp.chrom << '\t' << snp.pos << "\t.\t" << snp.ref << '\t' << snp.alt
            << "\t.\tPASS\t.\tGT\t" << snp.gt << '\n';
    return vcf.str();
}

struct DataSet { std::string dir, bam, vcf, barcodes; };

// The order of the barcode list fixes the matrix columns: with the default list AAAC-1 is column 1
// and GGGG-1 column 5. The name chooses the test folder, so each test passes its own.
DataSet makeDataSet(const std::string& name,
                    const std::string& barcodeList = "AAAC-1\nAAAG-1\nCCCC-1\nTTTT-1\nGGGG-1\n") {
    DataSet d;
    d.dir = freshTestDir(name);
    d.bam = d.dir + "/cells.bam";
    d.vcf = d.dir + "/snps.vcf.gz";
    d.barcodes = d.dir + "/barcodes.txt";
    writeIndexedBam(samText(), d.bam);
    writeIndexedVcf(vcfText(), d.vcf);
    writeFile(d.barcodes, barcodeList);
    return d;
}

// Expected matrix text: the size line is filled with blanks to 50 characters, so "6 5 14" gets 44
// of them. A size longer than 50 would wrap the unsigned subtraction and make the string
// constructor throw.
std::string mtx(const std::string& size, const std::string& entries) {
    return "%%MatrixMarket matrix coordinate integer general\n" + size +
           std::string(50 - size.size(), ' ') + "\n" + entries;
}

// ln P(counts | state) for the default thetas, written from the binomial formula.
double lnBinom(int r, int a, double theta) {
    // lgamma(n + 1) is ln n!, so the first three terms are the binomial coefficient. Theta must
    // lie strictly between 0 and 1, since 0 * log(0) would give NaN even for a count of zero.
    return std::lgamma(r + a + 1.0) - std::lgamma(r + 1.0) - std::lgamma(a + 1.0) +
           a * std::log(theta) + r * std::log(1 - theta);
}
// Log odds of a switch between two neighbouring SNPs. From 3000 to 4000 t is about 1e-6 and the
// term about -13.82. The positions must ascend, because equal ones give log(0).
double borderTerm(int from, int to) {
    const double t = 1 - std::exp(-(to - from) * 1e-8 * 0.1);
    return std::log(t) - std::log(1 - t);
}
// Ratio of a segment: emission differences plus one term per crossover border.
double segRatio(const std::vector<std::pair<int, int>>& counts, int state,
                const std::vector<std::pair<int, int>>& borders) {
    double ratio = 0;
    for (auto [r, a] : counts) {
        const double ref = lnBinom(r, a, 0.1), alt = lnBinom(r, a, 0.9);
        // Positive when the reads favour the segment's own state. With thetas 0.1 and 0.9 each
        // read that agrees adds ln 9, about 2.197, and each that disagrees takes it away, so one
        // REF and one ALT read cancel.
        ratio += state == 1 ? ref - alt : alt - ref;
    }
    // A border counts in the segments on both of its sides, so callers pass the same pair to each.
    // Three SNPs with four agreeing reads and one border of 1000 bases give 26.37 - 13.82 = 12.55.
    for (auto [from, to] : borders) ratio += borderTerm(from, to);
    return ratio;
}

// One expected line of a segment file, with the fields in file order. State 1 is REF and 2 is ALT,
// as in the vi matrices.
struct SegLine { std::string cell; int start, end; double ratio; int nSnps, state; };

// Compares a segment file line by line, in order. An ASSERT in here leaves only this helper, so
// the calling test goes on with its later checks.
void expectSegments(const std::string& path, const std::vector<SegLine>& expected) {
    std::istringstream in(readFile(path));
    std::string line;
    size_t i = 0;
    for (; std::getline(in, line); ++i) {
        // Must stop here and not just report, because the next line indexes expected with i.
        ASSERT_LT(i, expected.size()) << path << ": extra line " << line;
        const SegLine& e = expected[i];
        std::istringstream words(line);
        std::string cell, ratioText, rest;
        int start, end, nSnps, state;
        words >> cell >> start >> end >> ratioText >> nSnps >> state;
        // A seventh word on the line would make this read succeed, so the check holds the line to
        // six fields.
        EXPECT_FALSE(words >> rest) << line;
        EXPECT_EQ(cell + " " + std::to_string(start) + " " + std::to_string(end) + " " +
                      std::to_string(nSnps) + " " + std::to_string(state),
                  e.cell + " " + std::to_string(e.start) + " " + std::to_string(e.end) + " " +
                      std::to_string(e.nSnps) + " " + std::to_string(e.state))
            << path << " line " << i + 1;
        const double ratio = std::strtod(ratioText.c_str(), nullptr);
        EXPECT_NEAR(ratio, e.ratio, 1e-9) << path << " line " << i + 1;
        // The tolerance above allows for rounding in the formula, while this check is about the
        // spelling: the file must hold exactly the text doubleToText gives for the value read
        // back.
        EXPECT_EQ(doubleToText(ratio), ratioText);
    }
    // The loop ends quietly when the file is too short, so missing lines show up only in this
    // count.
    EXPECT_EQ(i, expected.size()) << path;
    // back() needs a non-empty text, so this helper suits only files with at least one segment;
    // the empty chrX file is compared directly.
    EXPECT_EQ(readFile(path).back(), '\n');
}

// Text without a newline comes back whole, since npos + 1 wraps to 0.
std::string afterFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

}  // namespace

// Without --phased, the 0/1, 1|0 and 1|1 records are used just like 0|1, with REF and ALT as the
// VCF gives them.
TEST(XoRun, TwoChromosomesInTheChosenOrder) {
    const DataSet d = makeDataSet("xo_unphased");
    const std::string out = d.dir + "/run";
    const ToolResult r = runMeioscan({"xo", "--chrom", "chr2,chr1", d.bam, d.vcf, d.barcodes, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The chromosomes are listed as the option gave them, not in VCF order, and the five cells
    // include TTTT-1, which has no reads.
    EXPECT_EQ(afterFirstLine(r.out),
              "running crossover calling from VCF and BAM file\n\n"
              "running for these chromosomes: @[\"chr2\", \"chr1\"]\n"
              "running meioscan xo for 5 single cells\n");
    const std::string p = out + "_";

    // A SNP's place in this table is its row number in the chr1 matrices. Positions 7000 and 8000
    // are left out, so six rows remain.
    EXPECT_EQ(readFile(p + "chr1_snpAnnot.txt"),
              "POS\tREF\tALT\n1000\tG\tA\n2000\tC\tT\n3000\tG\tA\n4000\tT\tC\n5000\tA\tG\n6000\tC\tA\n");
    // The 14 entries are six for cell 0, six for cell 1 and two for cell 2, whose single read at
    // 3000 is too shallow. Cells 3 and 4 have no entries but still count among the five columns.
    EXPECT_EQ(readFile(p + "chr1_totalCount.mtx"),
              mtx("6 5 14", "1 1 4\n2 1 4\n3 1 4\n4 1 4\n5 1 4\n6 1 4\n"
                            "1 2 3\n2 2 3\n3 2 3\n4 2 3\n5 2 3\n6 2 3\n"
                            "2 3 2\n5 3 2\n"));
    // Zero ALT counts are written out, as in "1 1 0", so this matrix has the same 14 places as the
    // total and the two can be read side by side.
    EXPECT_EQ(readFile(p + "chr1_altCount.mtx"),
              mtx("6 5 14", "1 1 0\n2 1 0\n3 1 0\n4 1 4\n5 1 4\n6 1 4\n"
                            "1 2 3\n2 2 3\n3 2 3\n4 2 3\n5 2 3\n6 2 3\n"
                            "2 3 1\n5 3 0\n"));
    // Traceback order: cells by index, each from its last SNP back.
    EXPECT_EQ(readFile(p + "chr1_vi.mtx"),
              mtx("6 5 14", "6 1 2\n5 1 2\n4 1 2\n3 1 1\n2 1 1\n1 1 1\n"
                            "6 2 2\n5 2 2\n4 2 2\n3 2 2\n2 2 2\n1 2 2\n"
                            "5 3 1\n2 3 1\n"));
    // Cell 0 shows REF up to 3000 and ALT from 4000 on, so its two segments share the border 3000
    // to 4000. Within a cell the last segment comes first, following the traceback.
    expectSegments(p + "chr1_viSegInfo.txt",
                   {{"ithSperm0", 4000, 6000, segRatio({{0, 4}, {0, 4}, {0, 4}}, 2, {{3000, 4000}}), 3, 2},
                    {"ithSperm0", 1000, 3000, segRatio({{4, 0}, {4, 0}, {4, 0}}, 1, {{3000, 4000}}), 3, 1},
                    {"ithSperm1", 1000, 6000, segRatio(std::vector<std::pair<int, int>>(6, {0, 3}), 2, {}), 6, 2},
                    {"ithSperm2", 2000, 5000, segRatio({{1, 1}, {2, 0}}, 1, {}), 2, 1}});

    // Row numbers start again at 1 for each chromosome, so this single SNP is row 1 of its own
    // matrices.
    EXPECT_EQ(readFile(p + "chr2_snpAnnot.txt"), "POS\tREF\tALT\n1500\tC\tT\n");
    EXPECT_EQ(readFile(p + "chr2_totalCount.mtx"), mtx("1 5 3", "1 1 3\n1 2 3\n1 3 2\n"));
    EXPECT_EQ(readFile(p + "chr2_altCount.mtx"), mtx("1 5 3", "1 1 0\n1 2 3\n1 3 2\n"));
    EXPECT_EQ(readFile(p + "chr2_vi.mtx"), mtx("1 5 3", "1 1 1\n1 2 2\n1 3 2\n"));
    // A segment of one SNP starts and ends at the same position and has no border term, only the
    // emission difference.
    expectSegments(p + "chr2_viSegInfo.txt",
                   {{"ithSperm0", 1500, 1500, segRatio({{3, 0}}, 1, {}), 1, 1},
                    {"ithSperm1", 1500, 1500, segRatio({{0, 3}}, 2, {}), 1, 2},
                    {"ithSperm2", 1500, 1500, segRatio({{0, 2}}, 2, {}), 1, 2}});
}

TEST(XoRun, PhasedGenotypesOrientAndSelectRecords) {
    const DataSet d = makeDataSet("xo_phased");
    // The output argument is a plain prefix: ending it in a slash gives names such as chr1_vi.mtx
    // inside the folder, which has to exist before the run.
    const std::string out = d.dir + "/ph/";
    std::filesystem::create_directories(out);
    const ToolResult r =
        runMeioscan({"xo", "--phased", "--chrom", "chr1,chrX", d.bam, d.vcf, d.barcodes, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // 0/1 at 4000 and 1|1 at 6000 are dropped; 1|0 at 3000 exchanges the alleles.
    EXPECT_EQ(readFile(out + "chr1_snpAnnot.txt"),
              "POS\tREF\tALT\n1000\tG\tA\n2000\tC\tT\n3000\tA\tG\n5000\tA\tG\n");
    // Rows are numbered after the selection, so 5000 is row 4 here but row 5 in the unphased run.
    // Cells 0 and 1 have four entries each and cell 2 has two, which makes 10.
    EXPECT_EQ(readFile(out + "chr1_totalCount.mtx"),
              mtx("4 5 10", "1 1 4\n2 1 4\n3 1 4\n4 1 4\n1 2 3\n2 2 3\n3 2 3\n4 2 3\n2 3 2\n4 3 2\n"));
    // Row 3 is the exchanged SNP: the four G reads of cell 0 now count as ALT, and the three A
    // reads of cell 1 as REF. The totals do not change.
    EXPECT_EQ(readFile(out + "chr1_altCount.mtx"),
              mtx("4 5 10", "1 1 0\n2 1 0\n3 1 4\n4 1 4\n1 2 3\n2 2 3\n3 2 0\n4 2 3\n2 3 1\n4 3 0\n"));
    // Cell 1 stays in state 2 at row 3 in spite of three REF reads: they speak for a switch with 3
    // ln 9, about 6.6, while switching there and back would cost about 27.6.
    EXPECT_EQ(readFile(out + "chr1_vi.mtx"),
              mtx("4 5 10", "4 1 2\n3 1 2\n2 1 1\n1 1 1\n4 2 2\n3 2 2\n2 2 2\n1 2 2\n4 3 1\n2 3 1\n"));
    // The exchange moves the crossover of cell 0 to between 2000 and 3000. For cell 1 nine reads
    // agree and three disagree, so its ratio is 6 ln 9, about 13.18.
    expectSegments(out + "chr1_viSegInfo.txt",
                   {{"ithSperm0", 3000, 5000, segRatio({{0, 4}, {0, 4}}, 2, {{2000, 3000}}), 2, 2},
                    {"ithSperm0", 1000, 2000, segRatio({{4, 0}, {4, 0}}, 1, {{2000, 3000}}), 2, 1},
                    {"ithSperm1", 1000, 5000, segRatio({{0, 3}, {3, 0}, {0, 3}, {0, 3}}, 2, {}), 4, 2},
                    {"ithSperm2", 2000, 5000, segRatio({{1, 1}, {2, 0}}, 1, {}), 2, 1}});
    // A chromosome without records still gets its five files.
    for (const char* name : {"chrX_totalCount.mtx", "chrX_altCount.mtx", "chrX_vi.mtx"})
        EXPECT_EQ(readFile(out + name), mtx("0 5 0", "")) << name;
    EXPECT_EQ(readFile(out + "chrX_snpAnnot.txt"), "POS\tREF\tALT\n");
    // The expected text is empty, so the file's existence is checked separately from its content.
    EXPECT_TRUE(fileExists(out + "chrX_viSegInfo.txt"));
    EXPECT_EQ(readFile(out + "chrX_viSegInfo.txt"), "");
}

// Counts the same reads a second way, from the samtools pileup, and builds the expected chr2
// matrices from that.
TEST(XoRun, CountsAgreeWithSamtoolsPileup) {
    const DataSet d = makeDataSet("xo_pileup");
    const ToolResult r = runMeioscan({"xo", "--chrom", "chr2", d.bam, d.vcf, d.barcodes, d.dir + "/o"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Bases at chr2:1500 (REF C, ALT T) with the barcode of each read, from samtools.
    const ToolResult p = runCommand("samtools mpileup -Q 13 -q 20 -r chr2:1500-1500 --output-extra CB " +
                                    shellQuote(d.bam) + " 2>/dev/null");
    ASSERT_EQ(p.status, 0);
    std::istringstream fields(p.out);
    std::string chrom, pos, refN, depth, bases, quals, barcodeList;
    // Without a reference file samtools prints the bases as letters and the reference as N. The
    // reads run from 1496 to 1505, so none starts or ends at 1500 and no marker characters break
    // the match between the i-th base and the i-th barcode.
    fields >> chrom >> pos >> refN >> depth >> bases >> quals >> barcodeList;
    // GGGG-1 is left out on purpose: its five reads lie outside the cell-depth window, so the tool
    // writes no entry for it.
    const std::map<std::string, int> column = {{"AAAC-1", 1}, {"AAAG-1", 2}, {"CCCC-1", 3}};
    std::map<int, std::pair<int, int>> counts;  // column -> (total, alt)
    std::istringstream barcodes(barcodeList);
    std::string barcode;
    for (size_t i = 0; std::getline(barcodes, barcode, ','); ++i) {
        ASSERT_LT(i, bases.size());
        // A pileup shows reverse-strand bases in lower case.
        const char b = char(std::toupper(bases[i]));
        if (column.count(barcode) && (b == 'C' || b == 'T')) {
            auto& c = counts[column.at(barcode)];
            ++c.first;
            if (b == 'T') ++c.second;
        }
    }
    std::string total, alt;
    // The map is ordered by column, which is the order the entries have in the file.
    for (auto [col, c] : counts) {
        total += "1 " + std::to_string(col) + " " + std::to_string(c.first) + "\n";
        alt += "1 " + std::to_string(col) + " " + std::to_string(c.second) + "\n";
    }
    EXPECT_EQ(readFile(d.dir + "/o_chr2_totalCount.mtx"), mtx("1 5 3", total));
    EXPECT_EQ(readFile(d.dir + "/o_chr2_altCount.mtx"), mtx("1 5 3", alt));
}

TEST(XoRun, RepeatedBarcodeDeclaresEveryColumn) {
    // AAAC-1 twice: CCCC-1 gets index 3, so four columns with three keys.
    const DataSet d = makeDataSet("xo_repeat", "AAAC-1\nAAAG-1\nAAAC-1\nCCCC-1\n");
    const std::string out = d.dir + "/rep";
    // With the total depth limit at 1, position 8000 is used as well, which gives seven rows. Cell
    // entries are 7 for AAAC-1, 6 for AAAG-1 and 2 for CCCC-1, together 15.
    const ToolResult r = runMeioscan(
        {"xo", "--chrom", "chr1", "--minTotalDP", "1", d.bam, d.vcf, d.barcodes, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: "), std::string::npos);
    // The message counts distinct barcodes, three, while the matrices below declare four columns.
    EXPECT_NE(r.out.find("running meioscan xo for 3 single cells\n"), std::string::npos);
    std::string paths;
    for (const char* name : {"_chr1_totalCount.mtx", "_chr1_altCount.mtx", "_chr1_vi.mtx"}) {
        // The header line takes 49 characters with its newline, so the size line starts at offset
        // 49 and fills 50 characters plus its own newline.
        EXPECT_EQ(readFile(out + name).substr(49, 51), "7 4 15" + std::string(44, ' ') + "\n") << name;
        paths += " " + shellQuote(out + name);
    }
    // An independent reader accepts all three and finds every entry inside.
    const ToolResult py = runCommand(
        "/usr/bin/python3 -c 'import sys, scipy.io\n"
        "for p in sys.argv[1:]:\n"
        "    m = scipy.io.mmread(p); print(m.shape, m.nnz, sorted(set(m.col + 1)))' " + paths);
    ASSERT_EQ(py.status, 0) << py.err;
    // scipy counts columns from 0, hence the + 1 in the script. Column 3, the repeated barcode's
    // second place, stays empty because its reads go to column 1. The zeros stored in the ALT
    // matrix count towards the 15.
    EXPECT_EQ(py.out, "(7, 4) 15 [1, 2, 4]\n(7, 4) 15 [1, 2, 4]\n(7, 4) 15 [1, 2, 4]\n");
}

TEST(XoRun, FailuresStopWithTheirStatus) {
    const DataSet d = makeDataSet("xo_failures");
    // VCF without its index: status 2, the VCF named.
    const std::string bare = d.dir + "/bare.vcf.gz";
    // Copies only the compressed VCF, so the index stays behind under the original's name.
    std::filesystem::copy_file(d.vcf, bare);
    ToolResult r = runMeioscan({"xo", "--chrom", "chr1", d.bam, bare, d.barcodes, d.dir + "/a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(bare), std::string::npos) << r.err;

    // An output file that cannot be created: the message, status 1, nothing else written;
    // a missing folder is found before any read is counted, and named.
    const std::string missing = d.dir + "/no/such/dir/";
    r = runMeioscan({"xo", "--chrom", "chr1", d.bam, d.vcf, d.barcodes, missing});
    EXPECT_EQ(r.status, 1);
    // The whole error text is compared, which also fixes the order: first the warning about the
    // folder, then the SNP table as the first file that fails to open.
    EXPECT_EQ(r.err, "warning: the output folder " + missing + " does not exist\ncannot open file stream: " + missing +
                         "chr1_snpAnnot.txt");

    // A list holding only "bulk": bulk mode, one column; these reads all carry a tag.
    writeFile(d.dir + "/bulk.txt", "bulk\n");
    r = runMeioscan({"xo", "--chrom", "chr1", d.bam, d.vcf, d.dir + "/bulk.txt", d.dir + "/b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nrunning in bulk mode and all reads are regarded as from one sample/cell\n"),
              std::string::npos);
    // Bulk mode does not count reads that carry a barcode tag, so no SNP reaches the depth limit
    // and the matrix has no rows, but still its one column.
    EXPECT_EQ(readFile(d.dir + "/b_chr1_totalCount.mtx"), mtx("0 1 0", ""));
}
