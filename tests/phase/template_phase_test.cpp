/*
 * Runs template phasing end to end on tiny genotype matrices and compares its console output and
 * its two tables with exact text. Cells are strings with one letter per SNP; writeInputs turns
 * them into input files, run phases from those files, and writtenOf builds the same calls in
 * memory for templatePhaseWritten, which has to give identical results. Refused inputs end the
 * process, so death tests check them by exit code and message.
 */
#include "phase/template_phase.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "phase/gt_rows.h"
#include "support/run_tool.h"

namespace {

// The paths in one test's folder. writeInputs creates gt and annot; phased and diagnostic are just
// names until a run writes them.
struct PhaseFiles {
    std::string dir, gt, annot, phased, diagnostic;
};

// Pads the size line to 50 characters: "7 12 33" gets 43 spaces. The text must not be longer,
// because the subtraction is unsigned and would wrap round to a huge length.
std::string sizeLine(const std::string& text) { return text + std::string(50 - text.size(), ' ') + "\n"; }

// Writes the cells (one string each, see gt_rows.h) as a genotype matrix,
// and an annotation table with the given number of data lines.
PhaseFiles writeInputs(const std::string& name, const std::vector<std::string>& cells, int64_t nSnps,
                       int64_t annotLines) {
    PhaseFiles f;
    f.dir = freshTestDir("template_phase/" + name);
    f.gt = f.dir + "/gt.mtx";
    f.annot = f.dir + "/annot.txt";
    f.phased = f.dir + "/phased.txt";
    f.diagnostic = f.dir + "/diag.txt";
    std::string entries;
    int64_t count = 0;
    for (size_t c = 0; c < cells.size(); ++c)
        for (size_t s = 0; s < cells[c].size(); ++s)
            if (cells[c][s] != '.') {
                // Matrix Market indices start at 1, with the SNP as row and the cell as column
                // here: an A of cell 0 at SNP 3 becomes "4 1 2".
                entries += std::to_string(s + 1) + " " + std::to_string(c + 1) + " " +
                           (cells[c][s] == 'R' ? "1" : "2") + "\n";
                ++count;
            }
    writeFile(f.gt, "%%MatrixMarket matrix coordinate integer general\n" +
                        sizeLine(std::to_string(nSnps) + " " + std::to_string(cells.size()) + " " +
                                 std::to_string(count)) +
                        entries);
    std::string annot = "POS\tREF\tALT\n";
    for (int64_t k = 0; k < annotLines; ++k) annot += std::to_string(100 * (k + 1)) + "\tA\tG\n";
    writeFile(f.annot, annot);
    return f;
}

// A refused input exits before the return, so the 0 tells nothing. The exit message goes to
// stderr, which is not captured here and so reaches EXPECT_EXIT.
int64_t run(const PhaseFiles& f, int64_t templateCell, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    templatePhase(PhaseFileNames{f.gt, f.annot, f.phased, f.diagnostic}, TemplatePhaseSettings{templateCell});
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return 0;
}

// The calls as the count stage keeps them: SNP by SNP, cells ascending.
WrittenGtMatrix writtenOf(const std::vector<std::string>& cells, int64_t nSnps) {
    WrittenGtMatrix written;
    std::vector<GtCall> calls;
    for (int64_t s = 0; s < nSnps; ++s)
        for (size_t c = 0; c < cells.size(); ++c)
            if (cells[c][s] != '.')
                calls.push_back({static_cast<uint32_t>(s), static_cast<uint32_t>(c), genotypeOf(cells[c][s])});
    // The count has to be taken before calls is moved away below.
    written.size = MtxSize{nSnps, static_cast<int64_t>(cells.size()), static_cast<int64_t>(calls.size())};
    written.matrix = buildGtMatrix(nSnps, static_cast<int64_t>(cells.size()), std::move(calls));
    // the count stage hands over the by-cell half only
    written.matrix.snpStart.clear();
    written.matrix.snpCell.clear();
    written.matrix.snpCall.clear();
    return written;
}

}  // namespace

// Phasing from the calls in memory gives what reading the file back gives.
TEST(TemplatePhase, CallsInMemoryGiveTheFileResults) {
    std::vector<std::string> cells(12, ".......");
    cells[5] = "RRR.RRR";
    cells[0] = cells[1] = cells[2] = "RRRARRR";
    cells[3] = "A.AA..A";
    cells[11] = "AAA.AAA";
    for (int64_t templateCell : {5, 3, -1}) {
        PhaseFiles f = writeInputs("in_memory", cells, 7, 7);
        std::string fromFile;
        run(f, templateCell, &fromFile);
        const std::string phased = readFile(f.phased), diagnostic = readFile(f.diagnostic);
        // Removed so that the comparisons below cannot pass on the tables left by the first run.
        std::remove(f.phased.c_str());
        std::remove(f.diagnostic.c_str());
        testing::internal::CaptureStdout();
        templatePhaseWritten(writtenOf(cells, 7), PhaseFileNames{f.gt, f.annot, f.phased, f.diagnostic},
                             TemplatePhaseSettings{templateCell});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), fromFile);
        EXPECT_EQ(readFile(f.phased), phased);
        EXPECT_EQ(readFile(f.diagnostic), diagnostic);
    }
}

TEST(TemplatePhase, GivenTemplateCellAndBothTables) {
    // 12 cells: cell 5 is the template; cells 10 and 11 are not listed
    std::vector<std::string> cells(12, ".......");
    cells[5] = "RRR.RRR";
    cells[0] = cells[1] = cells[2] = "RRRARRR";
    cells[11] = "AAA.AAA";  // the other haplotype
    PhaseFiles f = writeInputs("given", cells, 7, 7);
    std::string out;
    // SNP 3 is unknown in the template. Cells 0 to 2 match it at six neighbours and vote ALT; 3:0
    // gives about 0.9986, so position 400 gets phase 1. Cell 11 has no call there and casts no
    // vote. The 33 entries are 3 times 7 plus 6 and 6.
    run(f, 5, &out);
    EXPECT_EQ(out,
              "nsnps 7\nncells 12\ntotalEntries 33\ntemplate cell is 5\n"
              "inferSnoGeno done\nrun correction\nrun correction done\n");
    EXPECT_EQ(readFile(f.phased),
              "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n200\tA\tG\t0\n300\tA\tG\t0\n400\tA\tG\t1\n"
              "500\tA\tG\t0\n600\tA\tG\t0\n700\tA\tG\t0\n");
    // The codes are 0 unknown, 1 REF, 2 ALT. The cell columns hold the calls as read: in the
    // fourth row cell 5 stays 0 although the template now has 2.
    EXPECT_EQ(readFile(f.diagnostic),
              "templateGeno cell0 cell1 cell2 cell3 cell4 cell5 cell6 cell7 cell8 cell9\n"
              "1 1 1 1 0 0 1 0 0 0 0\n1 1 1 1 0 0 1 0 0 0 0\n1 1 1 1 0 0 1 0 0 0 0\n2 2 2 2 0 0 0 0 0 0 0\n"
              "1 1 1 1 0 0 1 0 0 0 0\n1 1 1 1 0 0 1 0 0 0 0\n1 1 1 1 0 0 1 0 0 0 0\n");
}

TEST(TemplatePhase, EmptyMatricesGiveHeaderOnlyTables) {
    PhaseFiles noRows = writeInputs("norows", {"", "", "", ""}, 0, 0);
    run(noRows, 2);
    EXPECT_EQ(readFile(noRows.phased), "POS\tREF\tALT\tPhase\n");
    EXPECT_EQ(readFile(noRows.diagnostic), "templateGeno cell0 cell1 cell2 cell3\n");

    // Three SNPs without a call: a template cell is still chosen, and the phased table keeps a row
    // per SNP with phase -1, but the cell table has no rows.
    PhaseFiles noEntries = writeInputs("noentries", {"...", "...", "..."}, 3, 3);
    std::string out;
    run(noEntries, -1, &out);
    EXPECT_NE(out.find("selected cell:"), std::string::npos);
    EXPECT_EQ(readFile(noEntries.phased), "POS\tREF\tALT\tPhase\n100\tA\tG\t-1\n200\tA\tG\t-1\n300\tA\tG\t-1\n");
    EXPECT_EQ(readFile(noEntries.diagnostic), "templateGeno cell0 cell1 cell2\n");
}

TEST(TemplatePhaseDeathTest, RefusedInputs) {
    // This style starts the test program anew for each death test and runs the test again up to
    // that statement, so the set-up before a check must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PhaseFiles f = writeInputs("refused", {"RRA", "RAA"}, 3, 3);
    // With two cells, 2 is the first index past the end; -1 is left out because it asks for an
    // automatic choice.
    for (int64_t bad : {2, 7, -2})
        EXPECT_EXIT(run(f, bad), testing::ExitedWithCode(1), "template cell -?[0-9]+ is not a cell of .*cells 0 to 1");
    PhaseFiles noCells = writeInputs("nocells", {}, 3, 3);
    EXPECT_EXIT(run(noCells, -1), testing::ExitedWithCode(1), "has no cells");
    EXPECT_EXIT(templatePhaseWritten(writtenOf({}, 3),
                                     PhaseFileNames{noCells.gt, noCells.annot, noCells.phased, noCells.diagnostic},
                                     TemplatePhaseSettings{-1}),
                testing::ExitedWithCode(1), "gt.mtx has no cells");
    EXPECT_EXIT(templatePhaseWritten(writtenOf({"RRA"}, 3), PhaseFileNames{f.gt, f.annot, f.phased, f.diagnostic},
                                     TemplatePhaseSettings{1}),
                testing::ExitedWithCode(1), "template cell 1 is not a cell of .*gt.mtx .cells 0 to 0");

    // An annotation table that is too short or too long: the run stops and
    // leaves no phased table, neither whole nor in part (the cell table,
    // finished before, is in place: no group holds it back here).
    PhaseFiles shortAnnot = writeInputs("short", {"RRA", "RAA"}, 3, 2);
    EXPECT_EXIT(run(shortAnnot, 0), testing::ExitedWithCode(1),
                "^snpAnnot.txt does not have the same number of rows with gtMtx\n$");
    EXPECT_EQ(listFolder(shortAnnot.dir), (std::vector<std::string>{"annot.txt", "diag.txt", "gt.mtx"}));
    PhaseFiles longAnnot = writeInputs("long", {"RRA", "RAA"}, 3, 5);
    EXPECT_EXIT(run(longAnnot, 0), testing::ExitedWithCode(1), "more data lines than the genotype matrix has SNPs");
    EXPECT_EQ(listFolder(longAnnot.dir), (std::vector<std::string>{"annot.txt", "diag.txt", "gt.mtx"}));

    PhaseFiles badValue = writeInputs("badvalue", {"RRA"}, 3, 3);
    // The extra entry makes four under a size line that says three, yet the expected message is
    // about its value 3.
    writeFile(badValue.gt, readFile(badValue.gt) + "2 1 3\n");
    EXPECT_EXIT(run(badValue, 0), testing::ExitedWithCode(1), "mtx file geno is not 1 or 2");
}
