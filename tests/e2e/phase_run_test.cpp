/*
 * Runs the phase command end to end on a small hand-made BAM, VCF and barcode list, and compares
 * what it prints and writes with texts worked out by hand. makeDataSet builds the inputs in a
 * fresh folder, turning Read records into SAM text through samText. The first test follows one run
 * from stdout through the matrices and phased tables to the phased VCFs, then lets scipy load the
 * matrices. The second passes a chosen template cell, then bad arguments and inputs. The expected
 * rows, counts and cell indices derive from makeDataSet, so changing its reads means working them
 * out again.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "support/run_tool.h"

namespace {

const char* kVcfHeader =
    "##fileformat=VCFv4.2\n"
    "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
    "##contig=<ID=chr1,length=1000>\n"
    "##contig=<ID=chr2,length=1000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n";

// The header claims coordinate order and samText does not sort, so reads have to be listed chr1
// first and by ascending position.
const char* kSamHeader =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:1000\n"
    "@SQ\tSN:chr2\tLN:1000\n";

// A 20-base read whose base 11 lies on the SNP.
struct Read {
    std::string chrom;
    // 1-based position of the SNP. The read starts ten bases before it, so a SNP at 100 gives a
    // read over 90 to 109.
    int snp;
    char base;
    std::string barcode;  // "" for a read without the tag
    // SAM flag bits; the data set uses 4 (unmapped) and 1024 (duplicate).
    int flag = 0;
    int mapq = 60;
    // Phred+33 character of the SNP base alone: 'I' is quality 40, '+' is 10. The other 19 bases
    // stay at 40, so only the SNP base can get such a read dropped.
    char snpQuality = 'I';
};

std::string samText(const std::vector<Read>& reads) {
    std::ostringstream s;
    s << kSamHeader;
    int n = 0;
    for (const Read& r : reads) {
        std::string seq(20, 'A'), qual(20, 'I');
        // Index 10 is the eleventh base, which the 20M alignment from snp - 10 puts exactly on the
        // SNP.
        seq[10] = r.base;
        qual[10] = r.snpQuality;
        s << "r" << n++ << "\t" << r.flag << "\t" << r.chrom << "\t" << r.snp - 10 << "\t" << r.mapq
          << "\t20M\t*\t0\t0\t" << seq << "\t" << qual;
        // An empty barcode leaves the tag out altogether instead of writing an empty CB value.
        if (!r.barcode.empty()) s << "\tCB:Z:" << r.barcode;
        s << "\n";
    }
    return s.str();
}

// Pads the size line with spaces to 50 characters before the newline: "9 5 32" gets 44 of them.
// The text must not exceed 50 characters, or the unsigned subtraction wraps.
std::string sizeLine(const std::string& text) { return text + std::string(50 - text.size(), ' ') + "\n"; }
const std::string kMtxHeader = "%%MatrixMarket matrix coordinate integer general\n";

// Two chromosomes with the same SNP positions. chr1: AAAA carries haplotype
// A, CCCC switches from A to B after the fourth SNP, GGGG and TTTT carry B;
// around them the reads every filter must drop, a record without ALT and an
// indel. The barcode list repeats AAAA, so index 2 is unused.
struct DataSet {
    std::string dir, bam, vcf, barcodes;
};

DataSet makeDataSet(const std::string& name) {
    DataSet d;
    d.dir = freshTestDir("phase_e2e/" + name);
    d.bam = d.dir + "/reads.bam";
    d.vcf = d.dir + "/snps.vcf.gz";
    d.barcodes = d.dir + "/barcodes.txt";
    // List positions are the cell indices: AAAA 0, CCCC 1, GGGG 3, TTTT 4. Matrix columns are one
    // higher, so GGGG's counts are expected in column 4.
    writeFile(d.barcodes, "AAAA\nCCCC\nAAAA\nGGGG\nTTTT\n");

    const int pos1[] = {100, 200, 300, 400, 500, 600, 700, 800};
    const char ref1[] = "ACGTAGCT", alt1[] = "GTACCTAG";
    // Allele of haplotype A at each SNP, 0 for REF and 1 for ALT; haplotype B is the complement.
    // At 200 A carries ALT T and B carries REF C.
    const int hapA[] = {0, 1, 0, 1, 1, 0, 0, 1};
    std::string vcf = kVcfHeader;
    for (int i = 0; i < 8; ++i)
        vcf += "chr1\t" + std::to_string(pos1[i]) + "\t.\t" + ref1[i] + "\t" + alt1[i] +
               "\t50\tPASS\t.\tGT\t0/1\n";
    // This record is the one behind "processed 10 variants, wrote 9": it is counted but gets no
    // matrix row.
    vcf += "chr1\t850\t.\tA\t.\t50\tPASS\t.\tGT\t0/0\n";
    // The indel is expected to keep a row of its own, the ninth, listed in the annotation with the
    // first base of each allele, A and A.
    vcf += "chr1\t900\t.\tAT\tA\t50\tPASS\t.\tGT\t0/1\n";
    const int hapA2[] = {0, 0, 1, 1, 0, 1};
    for (int i = 0; i < 6; ++i)
        vcf += "chr2\t" + std::to_string(pos1[i]) + "\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n";
    writeIndexedVcf(vcf, d.vcf);

    std::vector<Read> reads;
    auto base = [&](int i, int allele) { return allele ? alt1[i] : ref1[i]; };
    for (int i = 0; i < 8; ++i) {
        const int p = pos1[i];
        const int a = hapA[i], b = 1 - hapA[i];
        reads.push_back({"chr1", p, base(i, a), "AAAA"});
        // A second AAAA read at 500 gives one entry with a depth other than 1: total 2 and ALT 2.
        if (i == 4) reads.push_back({"chr1", p, base(i, a), "AAAA"});
        reads.push_back({"chr1", p, base(i, i < 4 ? a : b), "CCCC"});
        reads.push_back({"chr1", p, base(i, b), "GGGG"});
        reads.push_back({"chr1", p, base(i, b), "TTTT"});
        if (i == 5) reads.push_back({"chr1", p, base(i, a), "TTTT"});  // ALT share 0.5: no call
        // reads that count nowhere
        if (i == 0) {
            // These three carry haplotype A's base. The last is given to TTTT, which has B here,
            // so counting it would raise the depth at 100 to 2 and spoil the call.
            reads.push_back({"chr1", p, base(i, a), ""});
            reads.push_back({"chr1", p, base(i, a), "NNNN"});
            reads.push_back({"chr1", p, base(i, a), "TTTT", 4});
        }
        // Low mapping quality with the opposite allele: if it counted, AAAA would have one REF and
        // one ALT read at 200 and lose its call.
        if (i == 1) reads.push_back({"chr1", p, base(i, b), "AAAA", 0, 10});
        if (i == 2) {
            // C is neither REF G nor ALT A at 300; the expected depth of GGGG in the total matrix
            // stays 1 there.
            reads.push_back({"chr1", p, 'C', "GGGG"});  // third base: total only
            reads.push_back({"chr1", p, base(i, b), "CCCC", 0, 60, '+'});
        }
        if (i == 3) reads.push_back({"chr1", p, base(i, a), "TTTT", 1024});
    }
    // The only read over the indel, so row 9 has a single entry, in AAAA's column.
    reads.push_back({"chr1", 900, 'A', "AAAA"});
    // chr2 has no CCCC reads, so its second column stays empty as well as the third. Three cells
    // with six SNPs make the 18 entries.
    for (int i = 0; i < 6; ++i) {
        const char a = hapA2[i] ? 'G' : 'A', b = hapA2[i] ? 'A' : 'G';
        reads.push_back({"chr2", pos1[i], a, "AAAA"});
        reads.push_back({"chr2", pos1[i], b, "GGGG"});
        reads.push_back({"chr2", pos1[i], b, "TTTT"});
    }
    writeIndexedBam(samText(reads), d.bam);
    return d;
}

// Drops the option dump. Without a newline, npos + 1 wraps to 0 and the whole text comes back.
std::string withoutFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

}  // namespace

TEST(PhaseRun, HandMadeDataSetGivesTheExpectedFiles) {
    DataSet d = makeDataSet("full");
    const std::string out = d.dir + "/out/run1_";
    runCommand("mkdir -p " + shellQuote(d.dir + "/out"));
    // No SNP here has more than a handful of reads, and the one at 900 has a single read, so the
    // minimum total depth is lowered to 1. out ends in "run1_" and is a plain file name prefix.
    ToolResult r = runMeioscan({"phase", "--minTotalDP", "1", "--outvcf", d.bam, d.vcf, d.barcodes, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: barcode AAAA is repeated"), std::string::npos) << r.err;

    // With at most nine SNPs no template pair is found: the three slots print as zeros and the
    // choice falls back to the SNP count. The spaces before the line ends are part of the compared
    // text.
    const std::string noPairs =
        "cellPairs: \n@[(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0), "
        "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0), "
        "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)]\n"
        "no good cell pairs found, template cell is selected by nSNPs \n";
    // Builds the complete log of one chromosome, so a message that is missing, extra or out of
    // order breaks the comparison.
    auto chromLines = [&](const std::string& chrom, const std::string& counts, const std::string& sizes,
                          const std::string& selected) {
        return "generating genotype sparse matrix file to " + out + "for chr " + chrom + "\n" + counts +
               "running meioscan phase from single cell genotype matrix (of one chromosome) " + out +
               chrom + "_gtMtx.mtx\nusing the " + out + chrom +
               "_snpAnnot.txt for generating phased haplotypes\n" + sizes + noPairs + "selected cell:" +
               selected + "\ntemplate cell is " + selected +
               "\ninferSnoGeno done\nrun correction\nrun correction done\n"
               "ivcffile " + d.vcf + "\novcfFile " + out + chrom + "_phased_snpAnnot.vcf.gz\nphasedAnnotFile " +
               out + chrom + "_phased_snpAnnot.txt\nfalse\nwrote headers, and now starting write phased VCF\n";
    };
    // On chr1 AAAA wins with nine SNPs. On chr2 cells 0, 3 and 4 tie at six, and the expected pick
    // is the last of them, 4.
    EXPECT_EQ(withoutFirstLine(r.out),
              chromLines("chr1", "processed 10 variants\nwrote 9 variants to matrices and snpAnnot file\n",
                         "nsnps 9\nncells 5\ntotalEntries 32\n", "0") +
                  chromLines("chr2", "processed 6 variants\nwrote 6 variants to matrices and snpAnnot file\n",
                             "nsnps 6\nncells 5\ntotalEntries 18\n", "4"));

    // chr1 matrices, sorted by cell then SNP; column 3 (the repeat's index) is empty.
    EXPECT_EQ(readFile(out + "chr1_gtMtx.mtx"),
              kMtxHeader + sizeLine("9 5 32") +
                  "1 1 1\n2 1 2\n3 1 1\n4 1 2\n5 1 2\n6 1 1\n7 1 1\n8 1 2\n9 1 1\n"
                  "1 2 1\n2 2 2\n3 2 1\n4 2 2\n5 2 1\n6 2 2\n7 2 2\n8 2 1\n"
                  "1 4 2\n2 4 1\n3 4 2\n4 4 1\n5 4 1\n6 4 2\n7 4 2\n8 4 1\n"
                  "1 5 2\n2 5 1\n3 5 2\n4 5 1\n5 5 1\n7 5 2\n8 5 1\n");
    EXPECT_EQ(readFile(out + "chr1_totalMtx.mtx"),
              kMtxHeader + sizeLine("9 5 32") +
                  "1 1 1\n2 1 1\n3 1 1\n4 1 1\n5 1 2\n6 1 1\n7 1 1\n8 1 1\n9 1 1\n"
                  "1 2 1\n2 2 1\n3 2 1\n4 2 1\n5 2 1\n6 2 1\n7 2 1\n8 2 1\n"
                  "1 4 1\n2 4 1\n3 4 1\n4 4 1\n5 4 1\n6 4 1\n7 4 1\n8 4 1\n"
                  "1 5 1\n2 5 1\n3 5 1\n4 5 1\n5 5 1\n7 5 1\n8 5 1\n");
    // Zero ALT counts are written out too, so the three matrices list the same rows and columns in
    // the same order.
    EXPECT_EQ(readFile(out + "chr1_altMtx.mtx"),
              kMtxHeader + sizeLine("9 5 32") +
                  "1 1 0\n2 1 1\n3 1 0\n4 1 1\n5 1 2\n6 1 0\n7 1 0\n8 1 1\n9 1 0\n"
                  "1 2 0\n2 2 1\n3 2 0\n4 2 1\n5 2 0\n6 2 1\n7 2 1\n8 2 0\n"
                  "1 4 1\n2 4 0\n3 4 1\n4 4 0\n5 4 0\n6 4 1\n7 4 1\n8 4 0\n"
                  "1 5 1\n2 5 0\n3 5 1\n4 5 0\n5 5 0\n7 5 1\n8 5 0\n");
    EXPECT_EQ(readFile(out + "chr1_snpAnnot.txt"),
              "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n300\tG\tA\n400\tT\tC\n500\tA\tC\n600\tG\tT\n"
              "700\tC\tA\n800\tT\tG\n900\tA\tA\n");
    // Template AAAA (haplotype A). The correction pass cannot confirm its
    // calls at 600 (two votes) and 900 (one vote); CCCC never votes.
    EXPECT_EQ(readFile(out + "chr1_phased_snpAnnot.txt"),
              "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n200\tC\tT\t1\n300\tG\tA\t0\n400\tT\tC\t1\n"
              "500\tA\tC\t1\n600\tG\tT\t-1\n700\tC\tA\t0\n800\tT\tG\t1\n900\tA\tA\t-1\n");
    // One row for each SNP that kept a phase, hence seven for nine: 600 and 900 are left out. A 0
    // marks a cell without a call, as in the whole cell2 column.
    EXPECT_EQ(readFile(out + "chr1_cellGenoVersusTemplate.txt"),
              "templateGeno cell0 cell1 cell2 cell3 cell4\n"
              "1 1 1 0 2 2\n2 2 2 0 1 1\n1 1 1 0 2 2\n2 2 2 0 1 1\n2 2 1 0 1 1\n1 1 2 0 2 2\n"
              "2 2 1 0 1 1\n");

    // chr2: template TTTT (haplotype B), every SNP phased.
    EXPECT_EQ(readFile(out + "chr2_gtMtx.mtx"),
              kMtxHeader + sizeLine("6 5 18") +
                  "1 1 1\n2 1 1\n3 1 2\n4 1 2\n5 1 1\n6 1 2\n"
                  "1 4 2\n2 4 2\n3 4 1\n4 4 1\n5 4 2\n6 4 1\n"
                  "1 5 2\n2 5 2\n3 5 1\n4 5 1\n5 5 2\n6 5 1\n");
    // The phase is the template's allele: TTTT carries ALT at 100, giving 1, and REF at 300,
    // giving 0.
    EXPECT_EQ(readFile(out + "chr2_phased_snpAnnot.txt"),
              "POS\tREF\tALT\tPhase\n100\tA\tG\t1\n200\tA\tG\t1\n300\tA\tG\t0\n400\tA\tG\t0\n"
              "500\tA\tG\t1\n600\tA\tG\t0\n");
    EXPECT_EQ(readFile(out + "chr2_cellGenoVersusTemplate.txt"),
              "templateGeno cell0 cell1 cell2 cell3 cell4\n"
              "2 1 0 0 2 2\n2 1 0 0 2 2\n1 2 0 0 1 1\n1 2 0 0 1 1\n2 1 0 0 2 2\n1 2 0 0 1 1\n");

    // Phased VCFs: each holds its own chromosome's records only.
    auto body = [](const std::string& path) {
        // -H leaves the header out, so only records are compared.
        return runCommand("bcftools view --no-version -H " + shellQuote(path)).out;
    };
    auto rec = [](const std::string& chrom, int pos, char ref, char alt, const std::string& gt) {
        return chrom + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t50\tPASS\t.\tGT\t" + gt + "\n";
    };
    // Phase 0 becomes 0|1 and phase 1 becomes 1|0. SNPs with phase -1 (600 and 900) and the record
    // without ALT at 850 do not appear.
    EXPECT_EQ(body(out + "chr1_phased_snpAnnot.vcf.gz"),
              rec("chr1", 100, 'A', 'G', "0|1") + rec("chr1", 200, 'C', 'T', "1|0") +
                  rec("chr1", 300, 'G', 'A', "0|1") + rec("chr1", 400, 'T', 'C', "1|0") +
                  rec("chr1", 500, 'A', 'C', "1|0") + rec("chr1", 700, 'C', 'A', "0|1") +
                  rec("chr1", 800, 'T', 'G', "1|0"));
    EXPECT_EQ(body(out + "chr2_phased_snpAnnot.vcf.gz"),
              rec("chr2", 100, 'A', 'G', "1|0") + rec("chr2", 200, 'A', 'G', "1|0") +
                  rec("chr2", 300, 'A', 'G', "0|1") + rec("chr2", 400, 'A', 'G', "0|1") +
                  rec("chr2", 500, 'A', 'G', "1|0") + rec("chr2", 600, 'A', 'G', "0|1"));

    // An independent reader accepts every matrix: the size line declares
    // highest index + 1 columns and every entry lies inside it.
    const std::string check =
        "import sys, scipy.io\n"
        "for path in sys.argv[1:]:\n"
        "    m = scipy.io.mmread(path)\n"
        "    assert m.shape[1] == 5, (path, m.shape)\n"
        "print('ok')\n";
    writeFile(d.dir + "/check.py", check);
    std::string cmd = "/usr/bin/python3 " + shellQuote(d.dir + "/check.py");
    for (const char* chrom : {"chr1", "chr2"})
        for (const char* sfx : {"_gtMtx.mtx", "_totalMtx.mtx", "_altMtx.mtx"})
            cmd += " " + shellQuote(out + chrom + sfx);
    // A failed assert in the script ends Python with a nonzero status, and "ok" is printed only
    // after all six matrices have loaded.
    ToolResult py = runCommand(cmd);
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "ok\n");
}

TEST(PhaseRun, TemplateCellOptionAndFailures) {
    DataSet d = makeDataSet("options");
    const std::string out = d.dir + "/given_";
    ToolResult r = runMeioscan({"phase", "--minTotalDP=1", "--templateCell", "3", d.bam, d.vcf, d.barcodes, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("cellPairs"), std::string::npos);
    // Searched for twice, the second time from just past the first match, since the given cell has
    // to be used on both chromosomes.
    const std::string given = "\ntemplate cell is 3\ninferSnoGeno done\n";
    const size_t first = r.out.find(given);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(given, first + 1), std::string::npos) << r.out;
    // without --outvcf no VCF is written
    EXPECT_TRUE(fileExists(out + "chr2_phased_snpAnnot.txt"));
    EXPECT_FALSE(fileExists(out + "chr1_phased_snpAnnot.vcf.gz"));

    // --templateCell is converted once the inputs are open, before any output
    ToolResult bad = runMeioscan({"phase", "--templateCell", "x3", d.bam, d.vcf, d.barcodes, d.dir + "/bad_"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("invalid integer: x3\n"), std::string::npos) << bad.err;
    EXPECT_FALSE(fileExists(d.dir + "/bad_chr1_gtMtx.mtx"));
    // Both the BAM path and the template cell are bad here; getting the BAM message shows that the
    // inputs are opened first.
    ToolResult noBam = runMeioscan({"phase", "--templateCell", "x3", d.dir + "/none.bam", d.vcf, d.barcodes,
                                    d.dir + "/bad_"});
    EXPECT_NE(noBam.err.find("couldn't open input bam"), std::string::npos) << noBam.err;

    // A cell index beyond the matrix is refused
    ToolResult beyond = runMeioscan({"phase", "--templateCell", "5", d.bam, d.vcf, d.barcodes, d.dir + "/beyond_"});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("template cell 5 is not a cell of"), std::string::npos) << beyond.err;

    // A VCF without index cannot be walked by chromosome
    runCommand("sh -c " + shellQuote("zcat " + shellQuote(d.vcf) + " > " + shellQuote(d.dir + "/plain.vcf")));
    ToolResult noIndex = runMeioscan({"phase", d.bam, d.dir + "/plain.vcf", d.barcodes, d.dir + "/plain_"});
    EXPECT_EQ(noIndex.status, 2);
    EXPECT_NE(noIndex.err.find("plain.vcf"), std::string::npos) << noIndex.err;

    // An output file that cannot be created
    ToolResult noDir = runMeioscan({"phase", d.bam, d.vcf, d.barcodes, d.dir + "/missing/dir/"});
    EXPECT_EQ(noDir.status, 1);
    EXPECT_NE(noDir.err.find("cannot open file stream: " + d.dir + "/missing/dir/chr1_gtMtx.mtx"),
              std::string::npos)
        << noDir.err;
}
