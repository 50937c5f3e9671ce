/*
 * Runs the swphase subcommand of meioscan on small made-up inputs and compares the files and
 * messages it leaves with texts worked out in the test. The inputs are a matrix of SNPs by cells,
 * a table with the phase of each SNP, and a VCF. They are tied by order and position: matrix row,
 * table row and score line follow the same SNP order, and the table's positions find the VCF
 * records. Out of them come switch_score.txt, a corrected table and a corrected VCF. Besides
 * correct runs, the tests cover empty inputs and refusals, and how much may be written before a
 * refusal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/text.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

// Swaps 0 and 1 and gives back other text as it is, so an unphased -1 stays unphased inside a
// flipped stretch.
std::string switchPhaseText(const std::string& phase) {
    return phase == "0" ? "1" : phase == "1" ? "0" : phase;
}

// A chromosome of 40 SNPs whose phased haplotype switches at SNP 20: cells
// 0-2 carry the true haplotype, cells 3-5 its complement, none has a
// crossover. SNPs 7 and 30 have no phase.
struct Planted {
    // The site counts from 0, as the site list of switch_score.txt does: SNPs 0 to 19 have the
    // true phase, SNP 20 is the first with the opposite one.
    static constexpr int nSnps = 40, ncells = 6, site = 20;
    std::string dir, gtMtx, phased, vcf;
    std::vector<int> phase;  // phased table: 0, 1 or -1
    std::vector<int> truth;  // true haplotype: 0 REF, 1 ALT
};

// Writes the three inputs so that they agree: SNP j is matrix row j + 1, data row j of the table
// and the chr1 record at position 1000 + 10 * j, so SNP 39 is at 1390. The returned vectors let a
// test work out the corrected files without reading the inputs back.
Planted writePlanted(const std::string& name) {
    Planted p;
    p.dir = freshTestDir(name);
    p.gtMtx = p.dir + "/chr1_gtMtx.mtx";
    p.phased = p.dir + "/chr1_phased_snpAnnot.txt";
    p.vcf = p.dir + "/donor.vcf.gz";
    std::string entries, table = "POS\tREF\tALT\tPhase\n";
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n";
    int nEntries = 0;
    for (int j = 0; j < Planted::nSnps; ++j) {
        // A fixed mix of REF and ALT that repeats every five SNPs: 0, 1, 0, 0, 1. For j = 1 it is
        // 10 % 5 = 0, so ALT; for j = 2 it is 17 % 5 = 2, so REF.
        int truth = (j * 7 + 3) % 5 < 2 ? 1 : 0;
        p.truth.push_back(truth);
        int phase = j < Planted::site ? truth : 1 - truth;
        // Set after the flip, so that it holds on both sides of the site. The truth of these two
        // SNPs is kept, and the cells still have entries for them.
        if (j == 7 || j == 30) phase = -1;
        p.phase.push_back(phase);
        std::string pos = std::to_string(1000 + 10 * j);
        // one row with blanks in place of tabs: it comes back tab-separated
        table += j == 3 ? pos + "  A G   " + std::to_string(phase) + "\n"
                        : pos + "\tA\tG\t" + std::to_string(phase) + "\n";
        // The genotype is unphased, so a 0|1 or 1|0 in the output can come from the table alone.
        vcf += "chr1\t" + pos + "\trs" + std::to_string(j) + "\tA\tG\t50\tPASS\tDP=9\tGT\t0/1\n";
    }
    // Same position as SNP 0 but on another chromosome. It must not turn up in the corrected VCF,
    // with or without --chrom.
    vcf += "chr2\t1000\t.\tC\tT\t50\tPASS\tDP=3\tGT\t0/1\n";
    for (int c = 0; c < Planted::ncells; ++c)  // sorted by cell, then SNP
        for (int j = 0; j < Planted::nSnps; ++j) {
            // Leaves gaps as sparse data has. 2 * c differs modulo 7 between the six cells, so a
            // SNP is missing in one cell at most and seen by at least five. Cell 0 lacks SNPs 0,
            // 7, 14, 21, 28 and 35; over the six cells 34 of 240 entries go and 206 stay.
            if ((j + 2 * c) % 7 == 0) continue;
            // The matrix holds 1 for REF and 2 for ALT, since a sparse matrix has no entry for 0;
            // hence the + 1 below. Rows and columns count from 1 as well.
            int allele = c < 3 ? p.truth[j] : 1 - p.truth[j];
            entries += std::to_string(j + 1) + " " + std::to_string(c + 1) + " " +
                       std::to_string(allele + 1) + "\n";
            ++nEntries;
        }
    // The 40 and 6 repeat nSnps and ncells and must change with them. The line is filled with
    // blanks to 50 characters, here 8 and 42, so the reader has to accept blanks at its end. A
    // size text above 50 would make the unsigned subtraction wrap.
    std::string size = "40 6 " + std::to_string(nEntries);
    writeFile(p.gtMtx, "%%MatrixMarket matrix coordinate integer general\n" + size +
                           std::string(50 - size.size(), ' ') + "\n" + entries);
    writeFile(p.phased, table);
    writeIndexedVcf(vcf, p.vcf);
    return p;
}

}  // namespace

TEST(SwphaseRun, FindsAndCorrectsAPlantedSwitch) {
    Planted p = writePlanted("swphase_planted");
    for (bool withChrom : {false, true}) {
        // The slash at the end matters: the output argument is a prefix to which the file names
        // are joined.
        std::string out = p.dir + (withChrom ? "/chrom/" : "/whole/");
        fs::create_directories(out);
        std::vector<std::string> words = {"swphase", p.gtMtx, p.phased, p.vcf, out};
        // Options go between the subcommand and the four paths.
        if (withChrom) words.insert(words.begin() + 1, {"--chrom", "chr1"});
        ToolResult r = runMeioscan(words);
        ASSERT_EQ(r.status, 0) << r.err;

        const std::string advice =
            "Assuming supplied VCF only contains the SNPs for the relevant chromosome. If this is not "
            "the case, use the --chrom option\n";
        // The text ends before the number of entries, so this check does not depend on the gaps in
        // the matrix.
        EXPECT_NE(r.out.find("running swphase to find switch spots and generate corrected phase\n"
                             "reading gtMtx by cell\nnSnps 40\nncells 6\ntotalEntries "),
                  std::string::npos)
            << r.out;
        size_t risky = r.out.find("riskySnps.length 40\n");
        size_t writer = r.out.find("ivcffile " + p.vcf + "\n");
        ASSERT_NE(risky, std::string::npos) << r.out;
        ASSERT_NE(writer, std::string::npos) << r.out;
        if (withChrom) {
            EXPECT_EQ(r.out.find(advice), std::string::npos);
        } else {
            // The advice must follow the riskySnps line directly, not just stand somewhere in
            // stdout.
            EXPECT_EQ(r.out.find(advice), risky + std::string("riskySnps.length 40\n").size());
        }

        // One line with the site list, then one per SNP, so the score of SNP j is at index j + 1
        // and that of the site at 21.
        auto scores = splitLines(readFile(out + "switch_score.txt"));
        ASSERT_EQ(scores.size(), static_cast<size_t>(Planted::nSnps + 1));
        EXPECT_EQ(scores[0], "#@[20]");
        for (int j : {7, 30}) EXPECT_EQ(scores[j + 1], "NA");
        for (int j = 0; j < Planted::nSnps; ++j) {
            if (j == 7 || j == 30) continue;
            ASSERT_TRUE(parseDouble(scores[j + 1])) << j << ": " << scores[j + 1];
            if (j == Planted::site) continue;
            // The site must score strictly higher than each other phased SNP; a tie fails.
            EXPECT_LT(*parseDouble(scores[j + 1]), *parseDouble(scores[21])) << j;
        }

        std::string table = "POS\tREF\tALT\tPhase\n", gts;
        for (int j = 0; j < Planted::nSnps; ++j) {
            int phase = p.phase[j];
            // One site flips the rest of the chromosome, not a single SNP. SNP 21 has truth 1 and
            // was planted as 0, so it comes back as 1; an unphased SNP stays -1.
            if (j >= Planted::site && phase != -1) phase = 1 - phase;  // flipped from the site on
            // Checks the test's own expectation: after the flip, each phased SNP must match the
            // true haplotype.
            EXPECT_TRUE(phase == -1 || phase == p.truth[j]) << j;
            std::string pos = std::to_string(1000 + 10 * j);
            table += pos + "\tA\tG\t" + std::to_string(phase) + "\n";
            // Phase 0 puts REF on the first haplotype, 0|1, and phase 1 puts ALT there, 1|0. The
            // two SNPs without a phase have no record in the corrected VCF, which leaves 38 lines.
            if (phase != -1) gts += pos + "\t" + (phase == 0 ? "0|1" : "1|0") + "\n";
        }
        EXPECT_EQ(readFile(out + "corrected_phased_snpAnnot.txt"), table);

        std::string vcfOut = out + "corrected_phased_snpAnnot.vcf.gz";
        // The doubled backslashes hand \t and \n on to bcftools, which turns them into tab and
        // newline itself.
        ToolResult q = runCommand("bcftools query -f '%POS\\t[%GT]\\n' " + shellQuote(vcfOut));
        ASSERT_EQ(q.status, 0) << q.err;
        EXPECT_EQ(q.out, gts);
        ToolResult h = runCommand("bcftools view -h " + shellQuote(vcfOut) + " | grep -c meioscan_v0.1=swphase");
        EXPECT_EQ(h.out, "1\n");
    }
}

TEST(SwphaseRun, WindowOptionsWithoutMeaningAreRefusedBeforeWriting) {
    Planted p = writePlanted("swphase_binsize");
    std::string out = p.dir + "/out/";
    fs::create_directories(out);
    // The first element of each set is the option that the error must name. A bin as large as the
    // step is refused just as a smaller one is.
    const std::vector<std::vector<std::string>> refused = {
        {"--binSize", "200", "--stepSize", "200"},
        {"--binSize", "100", "--stepSize", "200"},
        {"--lookBeyondSnps", "-1"},
    };
    for (const auto& options : refused) {
        std::vector<std::string> words = {"swphase"};
        words.insert(words.end(), options.begin(), options.end());
        words.insert(words.end(), {p.gtMtx, p.phased, p.vcf, out});
        ToolResult r = runMeioscan(words);
        EXPECT_EQ(r.status, 1) << options[0];
        EXPECT_NE(r.err.find(options[0]), std::string::npos) << r.err;
        // These checks come before the outputs are opened, so not even an empty score file
        // appears. Faults found while reading the inputs do leave one, as a later test shows.
        EXPECT_TRUE(fs::is_empty(out)) << options[0];
    }
}

TEST(SwphaseRun, EmptyTablesGiveNoSites) {
    const std::string dir = freshTestDir("swphase_empty");
    const std::string vcf = dir + "/donor.vcf.gz";
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
                    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n"
                    "chr1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\n"
                    "chr1\t200\t.\tA\tG\t.\t.\t.\tGT\t0/1\n",
                    vcf);
    const std::string header = "%%MatrixMarket matrix coordinate integer general\n";
    struct Case {
        const char* name;
        std::string size, table, scores;
    } cases[] = {
        {"no SNPs", "0 4 0", "POS\tREF\tALT\tPhase\n", "#@[]\n"},
        {"no cells", "2 0 0", "POS\tREF\tALT\tPhase\n100\tA\tG\t1\n200 A G 0\n", "#@[]\nNA\nNA\n"},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/gt.mtx", header + c.size + std::string(50 - c.size.size(), ' ') + "\n");
        writeFile(dir + "/phased.txt", c.table);
        ToolResult r = runMeioscan({"swphase", dir + "/gt.mtx", dir + "/phased.txt", vcf, dir + "/"});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_NE(r.out.find("riskySnps.length 0\n"), std::string::npos) << c.name;
        EXPECT_EQ(readFile(dir + "/switch_score.txt"), c.scores) << c.name;
        EXPECT_EQ(readFile(dir + "/corrected_phased_snpAnnot.txt"), c.table) << c.name;
    }
}

// Without --chrom the whole VCF is walked and records are matched by
// position: a record of another chromosome at a table position, met first,
// would be written in place of the right one. Such a VCF is refused, and
// --chrom gives the right records.
TEST(SwphaseRun, WholeVcfWalkRefusesRecordsOfTwoChromosomes) {
    const std::string dir = freshTestDir("swphase_two_chroms");
    const std::string vcf = dir + "/donor.vcf.gz";
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr0,length=1000>\n##contig=<ID=chr1,length=1000>\n"
                    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n"
                    "chr0\t100\twrong\tC\tT\t.\t.\t.\tGT\t0/1\n"
                    "chr1\t100\tright\tA\tG\t.\t.\t.\tGT\t0/1\n"
                    "chr1\t200\tright\tA\tG\t.\t.\t.\tGT\t0/1\n",
                    vcf);
    writeFile(dir + "/gt.mtx", "%%MatrixMarket matrix coordinate integer general\n2 2 2\n1 1 1\n2 2 2\n");
    writeFile(dir + "/phased.txt", "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n200\tA\tG\t1\n");
    // Makes the output directory first and gives each run its own, so that the check for an empty
    // one sees a single run.
    const auto run = [&](const std::vector<std::string>& options, const std::string& out) {
        std::vector<std::string> words = {"swphase"};
        words.insert(words.end(), options.begin(), options.end());
        for (const std::string& w : {dir + "/gt.mtx", dir + "/phased.txt", vcf, dir + "/" + out + "/"}) words.push_back(w);
        fs::create_directory(dir + "/" + out);
        return runMeioscan(words);
    };
    ToolResult whole = run({}, "whole");
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, "the phased SNPs of " + dir + "/phased.txt were met on two chromosomes of the VCF file " +
                             vcf + ": chr0 (position 100) and chr1:200 (" + dir +
                             "/phased.txt line 3); the table holds one chromosome: give it with --chrom\n");
    EXPECT_TRUE(fs::is_empty(dir + "/whole"));
    ToolResult chrom = run({"--chrom", "chr1"}, "chrom");
    ASSERT_EQ(chrom.status, 0) << chrom.err;
    // The ID "right" proves which record was written, as both at position 100 would fit by
    // position.
    EXPECT_EQ(runCommand("bcftools view -H " + dir + "/chrom/corrected_phased_snpAnnot.vcf.gz").out,
              "chr1\t100\tright\tA\tG\t.\t.\t.\tGT\t0|1\nchr1\t200\tright\tA\tG\t.\t.\t.\tGT\t1|0\n");
}

TEST(SwphaseRun, RefusesInputsThatDoNotFit) {
    const std::string dir = freshTestDir("swphase_errors");
    const std::string gt = dir + "/gt.mtx", phased = dir + "/phased.txt";
    const std::string goodTable = "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n200\tA\tG\t1\n";
    auto matrix = [](const std::string& size, const std::string& entries) {
        return "%%MatrixMarket matrix coordinate integer general\n" + size + "\n" + entries;
    };
    const std::string goodMatrix = matrix("2 2 2", "1 1 1\n2 2 2\n");
    struct Case {
        const char* name;
        // Each case spoils one thing and leaves the other file good. For the count of entries
        // there are two checks: the shortest entry line takes 6 bytes, so 12 bytes cannot hold
        // 1000000000 entries, while the indented lines give 24 bytes, room for the 3 declared, and
        // the shortage shows when just 2 are read.
        std::string matrix, table, message;
    } cases[] = {
        // The fixed messages, then the file, the line and its text.
        {"matrix value 3", matrix("2 2 2", "1 1 1\n2 2 3\n"), goodTable,
         "mtx file geno is not 1 or 2 in " + gt + " line 4: 2 2 3\n"},
        {"phase 2", goodMatrix, "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n200\tA\tG\t2\n",
         "mtx file geno is not 0,1 or -1 in " + phased + " line 3: 200\tA\tG\t2\n"},
        // A phase run writes each cell and SNP once: which of two would hold?
        {"entry given twice", matrix("2 2 3", "1 1 1\n1 1 2\n2 2 2\n"), goodTable,
         "matrix entry of row 1 and column 1 given twice in " + gt + " line 4: 1 1 2\n"},
        {"entry given twice out of order", matrix("2 2 3", "2 2 2\n1 1 1\n2 2 1\n"), goodTable,
         gt + " gives 1 matrix entries twice (the same row and column)"},
        {"fewer phased rows", goodMatrix, "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n",
         "phased snpAnnot file does not have the same number of rows with gtMtx"},
        {"more phased rows", goodMatrix, goodTable + "300\tA\tG\t1\n",
         "phased snpAnnot file does not have the same number of rows with gtMtx"},
        {"size line of two fields", matrix("2 2", ""), goodTable, gt + " line 2"},
        {"size line not integer", matrix("2 x 2", ""), goodTable, "invalid integer in " + gt + " line 2: x"},
        {"entry beyond the rows", matrix("2 2 1", "3 1 1\n"), goodTable, gt + " line 3"},
        {"entry beyond the cells", matrix("2 2 2", "1 1 1\n1 3 2\n"), goodTable, gt + " line 4"},
        {"entry not integer", matrix("2 2 1", "1 1 one\n"), goodTable, "invalid integer in " + gt + " line 3: one"},
        {"phased row of three fields", goodMatrix, "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n200\tA\tG\n",
         phased + " line 3"},
        {"phase not integer", goodMatrix, "POS\tREF\tALT\tPhase\n100\tA\tG\tx\n200\tA\tG\t1\n",
         "invalid integer in " + phased + " line 2: x"},
        {"positions out of order", goodMatrix, "POS\tREF\tALT\tPhase\n200\tA\tG\t0\n100\tA\tG\t1\n",
         "position 100 in the phased SNP table " + phased +
             " line 3 is below the position 200 of the line before: the table must be in position order"},
        {"table of another run", goodMatrix, goodTable + "300\tA\tG\t1\n",
         "phased snpAnnot file does not have the same number of rows with gtMtx: " + phased +
             " line 4 is beyond the 2 rows of " + gt + " (line 2)"},
        {"table one row short", goodMatrix, "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n",
         "phased snpAnnot file does not have the same number of rows with gtMtx: " + phased + " has 1 data rows, " +
             gt + " declares 2 (line 2)"},
        {"header-only table", goodMatrix, "POS\tREF\tALT\tPhase\n",
         "phased snpAnnot file does not have the same number of rows with gtMtx: " + phased + " has 0 data rows"},
        {"rows beyond any table", matrix("9223372036854775807 2 2", "1 1 1\n2 2 2\n"), goodTable,
         "phased snpAnnot file does not have the same number of rows with gtMtx: " + phased + " has 2 data rows, " +
             gt + " declares 9223372036854775807 (line 2)"},
        // (lines indented, so that the bytes left could hold the entries declared)
        {"matrix cut at a line boundary", matrix("2 2 3", "      1 1 1\n      2 2 2\n"), goodTable,
         "the size line of " + gt + " (line 2) declares 3 entries, but the file holds 2"},
        {"entries beyond the file's bytes", matrix("2 2 1000000000", "1 1 1\n2 2 2\n"), goodTable,
         "the size line of " + gt + " (line 2) declares 1000000000 entries, more than its 12 bytes of entry lines"},
    };
    for (const auto& c : cases) {
        writeFile(gt, c.matrix);
        writeFile(phased, c.table);
        // Removes what the case before left, so the check below sees the score file of this run.
        fs::remove(dir + "/switch_score.txt");
        // none.vcf.gz is not created by this test, so the expected messages have to come from the
        // matrix and the table, before the VCF is needed.
        ToolResult r = runMeioscan({"swphase", gt, phased, dir + "/none.vcf.gz", dir + "/"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(readFile(dir + "/switch_score.txt"), "") << c.name;  // created, nothing written
        EXPECT_FALSE(fileExists(dir + "/corrected_phased_snpAnnot.txt")) << c.name;
    }
    ToolResult missing = runMeioscan({"swphase", dir + "/absent.mtx", phased, dir + "/none.vcf.gz", dir + "/"});
    EXPECT_EQ(missing.status, 1);
    // The whole of stderr, which ends without a newline here.
    EXPECT_EQ(missing.err, "cannot open file stream: " + dir + "/absent.mtx");
}

#ifdef MEIOSCAN_SIM_BIN
// Simulated cells through phase, then two switch errors planted into its
// phased table: swphase puts the table back as phase wrote it.
TEST(SwphaseRun, UndoesSwitchErrorsPlantedIntoAPhaseRun) {
    const std::string dir = freshTestDir("swphase_sim");
    // The fixed seed makes the simulated data the same in each run, which the exact sites expected
    // below need.
    ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + shellQuote(dir) +
                                " --cells 30 --chroms chr1:1000000 --snps-per-chrom 1500"
                                " --reads-per-cell 6000 --seed 5");
    ASSERT_EQ(sim.status, 0) << sim.err;
    ToolResult phase = runMeioscan({"phase", "--chrom", "chr1", "--maxTotalDP", "1000", "--maxDP", "1000",
                                    dir + "/reads.bam", dir + "/snps.vcf.gz", dir + "/barcodes.tsv", dir + "/"});
    ASSERT_EQ(phase.status, 0) << phase.err;

    const auto rows = splitLines(readFile(dir + "/chr1_phased_snpAnnot.txt"));
    // The header and at least 1300 SNPs, so that the flipped stretch from 400 to 999 has 300 or
    // more SNPs behind it to show the second switch.
    ASSERT_GT(rows.size(), 1300u);
    std::string planted = rows[0] + "\n";
    for (size_t i = 1; i < rows.size(); ++i) {
        auto f = splitWhitespace(rows[i]);
        // Row 0 is the header, so row i is SNP i - 1. Flipping SNPs 400 to 999 makes two switches,
        // one into the stretch at 400 and one out of it at 1000, and these are the two sites
        // expected.
        bool flip = i - 1 >= 400 && i - 1 < 1000;
        planted += f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + (flip ? switchPhaseText(f[3]) : f[3]) + "\n";
    }
    writeFile(dir + "/planted.txt", planted);
    fs::create_directories(dir + "/sw");
    ToolResult r = runMeioscan({"swphase", "--chrom", "chr1", dir + "/chr1_gtMtx.mtx", dir + "/planted.txt",
                                dir + "/snps.vcf.gz", dir + "/sw/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(splitLines(readFile(dir + "/sw/switch_score.txt"))[0], "#@[400, 1000]");
    // Equality can be asked for, and not just equality up to swapped haplotypes, because the SNPs
    // before the first site keep their phase and the rest is brought in line with them.
    EXPECT_EQ(readFile(dir + "/sw/corrected_phased_snpAnnot.txt"), readFile(dir + "/chr1_phased_snpAnnot.txt"));
}
#endif
