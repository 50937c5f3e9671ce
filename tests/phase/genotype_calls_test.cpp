/*
 * Runs the genotype matrix step on a small BAM and VCF whose read counts sit on both sides of each
 * threshold, then checks the files and messages it writes. The fixture builds the input, run()
 * calls getGtMtx and joins the three matrices by entry, and each test varies only the depth
 * limits. Further tests call the single-cell decision directly and compare the two routes by which
 * held calls reach the matrix files.
 */
#include "phase/genotype_calls.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

#include "io/matrix_files.h"
#include "io/text_files.h"
#include "support/run_tool.h"

namespace {

// (row, column) -> (genotype code, depth, ALT count) over the three matrices.
using Calls = std::map<std::pair<int64_t, int64_t>, std::tuple<int64_t, int64_t, int64_t>>;

// What one run produced. The size line is taken from the genotype matrix, after the other two have
// been compared with it.
struct GtRun {
    std::string stdoutText;
    std::string sizeLine;
    Calls calls;
    std::string annot;
};

class GenotypeMatrix : public testing::Test {
protected:
    // Each test builds its own files: ctest runs the tests as parallel processes.
    void SetUp() override {
        dir = freshTestDir(std::string("genotype_calls/") +
                           testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ostringstream sam;
        sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:10000\n";
        int n = 0;
        // count reads of a cell showing one base at a SNP
        auto add = [&](int pos, const std::string& cell, char base, int count) {
            for (int k = 0; k < count; ++k) {
                // The read starts at pos - 10 and the shown base has index 10, so it lands on pos:
                // for 100 the read covers 90 to 109. SNPs are 100 apart and reads 20 long, so a
                // read counts for one SNP only.
                std::string seq(20, 'T');
                seq[10] = base;
                sam << "q" << n++ << "\t0\tchr1\t" << pos - 10 << "\t60\t20M\t*\t0\t0\t" << seq << "\t"
                    << std::string(20, 'I') << "\tCB:Z:" << cell << "\n";
            }
        };
        // 100: ALT fractions 0.2, 0.3, 0.7, 0.8 at depth 10
        add(100, "c0", 'A', 8), add(100, "c0", 'G', 2);
        add(100, "c1", 'A', 7), add(100, "c1", 'G', 3);
        add(100, "c2", 'A', 3), add(100, "c2", 'G', 7);
        add(100, "c3", 'A', 2), add(100, "c3", 'G', 8);
        // 200: depth 6 and depth 5
        add(200, "c0", 'A', 6), add(200, "c1", 'G', 5);
        // 300: total 25 (kept by the default maximum), 400: total 26 (the
        // third-base read counts toward the total only)
        for (const char* cell : {"c0", "c1", "c2", "c3", "c4"}) add(300, cell, 'A', 5);
        for (const char* cell : {"c0", "c1", "c2", "c3", "c4"}) add(400, cell, 'A', 5);
        add(400, "c0", 'C', 1);
        // 500: total 10 (kept by the default minimum), 600: total 9
        add(500, "c0", 'A', 5), add(500, "c1", 'G', 5);
        add(600, "c0", 'A', 5), add(600, "c1", 'G', 4);
        // 700: a cell whose only read shows a third base
        add(700, "c0", 'C', 1);
        // The header declares coordinate order and nothing here sorts the reads, so the add calls
        // above must stay in ascending position.
        writeIndexedBam(sam.str(), dir + "/reads.bam");
        std::string vcf =
            "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (int pos : {100, 200, 300, 400, 500, 600, 700})
            vcf += "chr1\t" + std::to_string(pos) + "\t.\tA\tG,T\t.\t.\t.\n";
        writeIndexedVcf(vcf, dir + "/snps.vcf.gz");
        writeFile(dir + "/barcodes.txt", "c0\nc1\nc2\nc3\nc4\n");
    }

    // The tests pass five bare numbers in this order. The total limits apply to a SNP's reads
    // summed over the cells, mindp and maxdp to the depth of one cell, and minsnpdepth decides
    // whether a SNP without enough calls keeps its row.
    GtRun run(int64_t mintotal, int64_t maxtotal, int64_t minsnpdepth, int64_t mindp,
                     int64_t maxdp) {
        BarcodeTable table = readBarcodeTable(dir + "/barcodes.txt");
        BamInput bam = openBam(dir + "/reads.bam", 0);
        VcfInput vcf = openVcf(dir + "/snps.vcf.gz", 0);
        // The order matters: these names fill files[0] to files[3], which are handed to
        // GtMatrixFiles by position.
        const char* names[] = {"/gt.mtx", "/annot.txt", "/total.mtx", "/alt.mtx"};
        OutFile files[4];
        for (int k = 0; k < 4; ++k) files[k] = {openTextForWriting(dir + names[k]), dir + names[k]};
        testing::internal::CaptureStdout();
        GtMatrixSettings settings;
        settings.refBound = kRefCallBound;
        settings.altBound = kAltCallBound;
        settings.mintotal = mintotal;
        settings.maxtotal = maxtotal;
        settings.barcodeTag = "CB";
        settings.minsnpdepth = minsnpdepth;
        settings.mindp = mindp;
        settings.maxdp = maxdp;
        getGtMtx(bam, vcf, table, GtMatrixFiles{files[0], files[1], files[2], files[3]}, settings, "chr1");
        GtRun result;
        // Ends the capture started before getGtMtx; a second capture cannot start while one is
        // active.
        result.stdoutText = testing::internal::GetCapturedStdout();
        closeBam(bam);
        closeVcf(vcf);

        // Nothing in this helper closes the four output files, so reading them back relies on
        // getGtMtx having finished them.
        SparseMtx gt = readMtx(dir + "/gt.mtx"), total = readMtx(dir + "/total.mtx"),
                  alt = readMtx(dir + "/alt.mtx");
        result.sizeLine = gt.dims;
        EXPECT_EQ(total.dims, gt.dims);
        EXPECT_EQ(alt.dims, gt.dims);
        EXPECT_EQ(total.lines.size(), gt.lines.size());
        EXPECT_EQ(alt.lines.size(), gt.lines.size());
        for (size_t k = 0; k < gt.lines.size(); ++k) {
            // the three files list the cells of a row in the same order
            EXPECT_EQ(total.lines[k].row, gt.lines[k].row);
            EXPECT_EQ(alt.lines[k].col, gt.lines[k].col);
            // The k-th lines of the three files are joined into one entry keyed by the genotype
            // matrix's row and column, which is why their order has to agree.
            result.calls[{gt.lines[k].row, gt.lines[k].col}] = {gt.lines[k].value, total.lines[k].value,
                                                                 alt.lines[k].value};
        }
        result.annot = readFile(dir + "/annot.txt");
        return result;
    }

    // Pads a size line with spaces to 50 characters, the width the matrices reserve: "5 5 16" gets
    // 44 spaces.
    static std::string size(const std::string& text) { return text + std::string(50 - text.size(), ' '); }
    std::string dir;
};

}  // namespace

TEST_F(GenotypeMatrix, AltFractionCallsWithStrictBounds) {
    // A total maximum of 100 admits SNP 100 (40 reads) and SNP 400 (26), while 600 (9) and 700 (1)
    // fall below 10. Rows number the kept SNPs, so 500 is row 5. Entries read {row, column},
    // {code, depth, ALT count}; the third-base read at 400 leaves c0 at depth 5. The rows hold 2 +
    // 2 + 5 + 5 + 2 = 16 entries.
    GtRun r = run(10, 100, 1, 1, 10);
    // 0.2 -> REF, 0.3 and 0.7 removed, 0.8 -> ALT; depth 6 allowed under maxDP 10
    Calls expected = {{{1, 1}, {1, 10, 2}}, {{1, 4}, {2, 10, 8}}, {{2, 1}, {1, 6, 0}},
                      {{2, 2}, {2, 5, 5}}, {{3, 1}, {1, 5, 0}}, {{3, 2}, {1, 5, 0}},
                      {{3, 3}, {1, 5, 0}}, {{3, 4}, {1, 5, 0}}, {{3, 5}, {1, 5, 0}},
                      {{4, 1}, {1, 5, 0}}, {{4, 2}, {1, 5, 0}}, {{4, 3}, {1, 5, 0}},
                      {{4, 4}, {1, 5, 0}}, {{4, 5}, {1, 5, 0}}, {{5, 1}, {1, 5, 0}},
                      {{5, 2}, {2, 5, 5}}};
    EXPECT_EQ(r.calls, expected);
    EXPECT_EQ(r.sizeLine, size("5 5 16"));
    EXPECT_EQ(r.stdoutText, "processed 7 variants\nwrote 5 variants to matrices and snpAnnot file\n");
    // first character of the first ALT allele
    EXPECT_EQ(r.annot, "POS\tREF\tALT\n100\tA\tG\n200\tA\tG\n300\tA\tG\n400\tA\tG\n500\tA\tG\n");
}

TEST_F(GenotypeMatrix, DefaultDepthWindows) {
    // Dropped SNPs leave no gap in the numbering: 200, 300 and 500 become rows 1, 2 and 3, with 1
    // + 5 + 2 = 8 entries.
    GtRun r = run(10, 25, 1, 1, 5);
    // 100 (total 40) and 400 (26) exceed the total maximum, 600 (9) is below
    // the minimum; at 200 the depth-6 cell is removed before its fraction counts
    Calls expected = {{{1, 2}, {2, 5, 5}}, {{2, 1}, {1, 5, 0}}, {{2, 2}, {1, 5, 0}},
                      {{2, 3}, {1, 5, 0}}, {{2, 4}, {1, 5, 0}}, {{2, 5}, {1, 5, 0}},
                      {{3, 1}, {1, 5, 0}}, {{3, 2}, {2, 5, 5}}};
    EXPECT_EQ(r.calls, expected);
    EXPECT_EQ(r.annot, "POS\tREF\tALT\n200\tA\tG\n300\tA\tG\n500\tA\tG\n");
    EXPECT_EQ(r.sizeLine, size("3 5 8"));
}

TEST_F(GenotypeMatrix, MinSnpDepthZeroKeepsEveryRecord) {
    // With a minimum of 0 a SNP without calls still takes a row, so row numbers follow the VCF
    // records. The entry count stays at 8, as with a minimum of 1.
    GtRun r = run(10, 25, 0, 1, 5);
    EXPECT_EQ(r.annot,
              "POS\tREF\tALT\n100\tA\tG\n200\tA\tG\n300\tA\tG\n400\tA\tG\n500\tA\tG\n600\tA\tG\n700\tA\tG\n");
    EXPECT_EQ(r.sizeLine, size("7 5 8"));
    // rows 1, 4, 6 and 7 are empty: their totals lie outside the window
    for (const auto& [cell, values] : r.calls) EXPECT_TRUE(cell.first == 2 || cell.first == 3 || cell.first == 5);
    EXPECT_EQ(r.stdoutText, "processed 7 variants\nwrote 7 variants to matrices and snpAnnot file\n");
}

TEST(GenotypeCall, CellDepthWindowIsInclusive) {
    // Arguments are depth, ALT count, the depth window, then the two fraction bounds. Depths 1 and
    // 5 pass the window 1 to 5 and give fractions 0 and 1; depth 6 is above it, and depth 1 is
    // below a minimum of 2.
    EXPECT_EQ(callCellGenotype(1, 0, 1, 5, 0.3, 0.7), gREF);
    EXPECT_EQ(callCellGenotype(5, 5, 1, 5, 0.3, 0.7), gALT);
    EXPECT_EQ(callCellGenotype(6, 6, 1, 5, 0.3, 0.7), gUnknown);
    EXPECT_EQ(callCellGenotype(1, 1, 2, 5, 0.3, 0.7), gUnknown);
    SnpRecord r;
    r.alleles = "01";
    // The new allele goes at the end of the digits already there.
    EXPECT_EQ(add_allele(r, 1), "011");
}

// Calls held by the count stage: sorted by cell (stable), or handed to the
// matrix writers from the first one beyond 32 bits, both giving the files
// the column-order writers make of the same entries.
TEST(PhaseCallsHeld, ByCellOrThroughTheWriters) {
    const std::string dir = freshTestDir("phase_calls_held");
    // 2^32 is 4294967296, one more than the largest unsigned 32-bit value.
    const int64_t beyond = int64_t{1} << 32;
    struct Call { int64_t row, column; Genotype call; int64_t depth, alt; };
    std::vector<Call> calls;
    // Rows ascend but the columns within a row come as 7, 2, 5, so writing by cell has real
    // sorting to do. The modulo test leaves 600 calls, and columns 1, 3, 4, 6 and 8 stay empty.
    for (int64_t row = 1; row <= 300; ++row)
        for (int64_t column : {7, 2, 5})
            if ((row + column) % 3) calls.push_back({row, column, (row * column) % 2 ? gALT : gREF, row % 11, row % 5});
    struct Case { const char* name; Call extra; bool wide; } cases[] = {
        {"narrow", {0, 0, gREF, 0, 0}, false},
        {"wide_row", {beyond, 5, gREF, 3, 0}, true},
        {"wide_depth", {40, 5, gALT, beyond, 7}, true},
    };
    const char* names[3] = {"gt", "total", "alt"};
    for (const auto& c : cases) {
        std::vector<Call> input = calls;
        // Placed after 100 ordinary calls, so some are already held when the wide one is refused.
        // Row 40, column 5 is free because 45 is divisible by 3, so wide_depth adds no duplicate.
        if (c.wide) input.insert(input.begin() + 100, c.extra);
        const int64_t rows = c.wide && c.extra.row == beyond ? beyond : 300;
        auto valuesOf = [](const Call& e) { return std::vector<int64_t>{e.call, e.depth, e.alt}; };
        // the writers alone
        std::vector<MtxWriter> plain, w;
        for (int m = 0; m < 3; ++m) {
            const std::string p = dir + "/" + c.name + "_expected_" + names[m] + ".mtx";
            plain.push_back(startMtxOn(openTextForWriting(p), p, true));
            const std::string q = dir + "/" + c.name + "_" + names[m] + ".mtx";
            w.push_back(startMtxOn(openTextForWriting(q), q, true));
        }
        for (const Call& e : input)
            for (int m = 0; m < 3; ++m) writeMtxEntry(plain[m], e.row, e.column, valuesOf(e)[m]);

        PhaseCallsHeld held;
        bool throughWriters = false;
        for (const Call& e : input) {
            // Once a call is refused, holding is not tried again. The earlier calls are released
            // to the writers first, and the refused call follows through the branch below; the
            // flag must be set before that branch or this call would be lost.
            if (!throughWriters && !holdPhaseCall(held, e.row, e.column, e.call, e.depth, e.alt)) {
                throughWriters = true;
                releasePhaseCalls(held, w[0], w[1], w[2]);
            }
            if (throughWriters)
                for (int m = 0; m < 3; ++m) writeMtxEntry(w[m], e.row, e.column, valuesOf(e)[m]);
        }
        EXPECT_EQ(throughWriters, c.wide) << c.name;
        // Also called after a release, when nothing is held any more: it must then add no entries
        // and still return 9 cell starts for 8 cells.
        const GtMatrix byCell = writePhaseCallsByCell(held, 8, w[0].file, w[1].file, w[2].file);
        ASSERT_EQ(byCell.cellStart.size(), 9u);
        EXPECT_EQ(byCell.cellSnp.size(), c.wide ? 0u : input.size());
        // each cell's calls: the rows it was called in, ascending, with their calls
        if (!c.wide)
            for (int64_t cell = 0; cell < 8; ++cell) {
                // Matrix rows and columns count from 1, cellSnp and cell from 0, hence the shifts
                // by one. Comparing without sorting also checks that each cell's rows ascend.
                std::vector<std::pair<uint32_t, Genotype>> expected, got;
                for (const Call& e : input)
                    if (e.column == cell + 1) expected.push_back({static_cast<uint32_t>(e.row - 1), e.call});
                for (uint64_t k = byCell.cellStart[cell]; k < byCell.cellStart[cell + 1]; ++k)
                    got.push_back({byCell.cellSnp[k], byCell.cellCall[k]});
                EXPECT_EQ(got, expected) << c.name << " cell " << cell;
            }
        for (int m = 0; m < 3; ++m) {
            for (MtxWriter* x : {&plain[m], &w[m]}) {
                // The size line needs the final entry count and comes after the entries. Both
                // files are closed before the comparison, so no output is still buffered.
                writeMtxSizeLine(*x, rows, 8, static_cast<int64_t>(input.size()));
                closeMtx(*x);
            }
            EXPECT_TRUE(readFile(w[m].path) == readFile(plain[m].path)) << c.name << " " << names[m];
        }
    }
}
