// meioscan-linkphase run as a user runs it: on the files of a phase run made
// from simulated reads, judged against the simulator's truth, feeding xo and
// sxo; and on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "core/text.h"
#include "support/run_tool.h"

#ifdef MEIOSCAN_LINKPHASE_BIN
namespace {

// Each word is quoted on its own, so a path or value reaches the program as one argument whatever
// characters it holds.
ToolResult runLinkphase(const std::vector<std::string>& words) {
    std::string line = shellQuote(MEIOSCAN_LINKPHASE_BIN);
    for (const auto& w : words) line += " " + shellQuote(w);
    return runCommand(line);
}

// Fields of the row of `file` in the table `table` printed by evaluate.py.
std::vector<std::string> reportRow(const std::string& report, const std::string& table, const std::string& file) {
    // The search starts at the table's title, so a row for the same file in an earlier table is
    // passed over. The title must be in the report: otherwise find gives npos and substr throws
    // std::out_of_range.
    std::istringstream in(report.substr(report.find(table)));
    std::string line;
    while (std::getline(in, line)) {
        auto fields = splitWhitespace(line);
        // Blank lines split into no fields, so the empty test has to come before fields[0]. The
        // name must equal the whole first field.
        if (!fields.empty() && fields[0] == file) return fields;
    }
    // Callers assert the number of fields before they index the row, which turns a missing row
    // into a readable failure.
    return {};
}

#ifdef MEIOSCAN_SIM_BIN
// Simulates into dir/data with simOptions, runs phase with its defaults into
// dir/ph_ and linkphase on that into dir/lp_; the first failure's text, or "".
std::string simulatePhaseAndLinkphase(const std::string& dir, const std::string& simOptions) {
    // simOptions goes into the command unquoted so that the shell splits it into separate options.
    // Each stage reads the files of the one before it, so the first failure returns at once with
    // the stage's name and its stderr.
    const std::string data = dir + "/data";
    ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + data + " " + simOptions);
    if (sim.status != 0) return "meioscan-sim: " + sim.err;
    ToolResult phase = runMeioscan({"phase", data + "/reads.bam", data + "/snps.vcf.gz", data + "/barcodes.tsv",
                                    dir + "/ph_"});
    if (phase.status != 0) return "phase: " + phase.err;
    // Tests pass this prefix both as lp_ and as lp and look for the same lp_chr1... names; a
    // prefix that ends in a slash gives names that start with the chromosome.
    ToolResult lp = runLinkphase({dir + "/ph_", dir + "/lp_"});
    if (lp.status != 0) return "meioscan-linkphase: " + lp.err;
    return "";
}
#endif

// args is joined to the data folder without a space, so it must begin with one, as the " --phase"
// strings of the callers do.
ToolResult runEvaluate(const std::string& data, const std::string& args) {
    return runCommand("/usr/bin/python3 " + shellQuote(sourcePath("tools/evaluate.py")) + " " + data + args);
}

// Each suffix follows the chromosome name directly. An output added here is also compared between
// the one-thread and two-thread runs, unless it ends in .tbi.
const std::vector<std::string> kOutputSuffixes = {"_phased_snpAnnot.txt", "_linkphase_snps.tsv",
                                                  "_linkphase_cells.tsv", "_phased_snpAnnot.vcf.gz",
                                                  "_phased_snpAnnot.vcf.gz.tbi"};

}  // namespace

#ifdef MEIOSCAN_SIM_BIN
// 1,000 cells at 0.01x each (the regime where phase's template finds nothing)
// on two chromosomes.
TEST(LinkphaseOnSimulatedData, PhasesSparseCellsForXoAndSxoAtAnyThreadCount) {
    // The data goes through the whole chain: simulate, phase, linkphase, then xo on the phased VCF
    // and sxo on the phased table. The reports of evaluate.py at the end compare the results with
    // the simulated truth.
    const std::string dir = freshTestDir("linkphase_sim");
    const std::string data = dir + "/data";
    ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + data +
                                " --chroms chr1:4000000,chr2:2000000 --snps-per-chrom 20000 --cells 1000"
                                " --reads-per-cell 600 --crossovers-per-chrom 1.5 --seed 5");
    ASSERT_EQ(sim.status, 0) << sim.err;
    const std::string bam = data + "/reads.bam", vcf = data + "/snps.vcf.gz", barcodes = data + "/barcodes.tsv";
    ToolResult phase = runMeioscan({"phase", bam, vcf, barcodes, dir + "/ph_"});
    ASSERT_EQ(phase.status, 0) << phase.err;

    ToolResult lp = runLinkphase({"--vcf", vcf, dir + "/ph_", dir + "/lp"});
    ASSERT_EQ(lp.status, 0) << lp.err;
    // One summary line per chromosome, found without --chrom, in name order.
    const auto lines = splitLines(lp.out);
    // The size is asserted before lines[0] and lines[1] are read; rfind with position 0 then tests
    // for a prefix.
    ASSERT_EQ(lines.size(), 2u) << lp.out;
    EXPECT_EQ(lines[0].rfind("chr1: ", 0), 0u) << lp.out;
    EXPECT_EQ(lines[1].rfind("chr2: ", 0), 0u) << lp.out;

    // An output folder that does not exist: refused, by every thread.
    ToolResult missing = runLinkphase({"--threads", "2", dir + "/ph_", dir + "/threads/"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot create " + dir + "/threads/chr1_phased_snpAnnot.txt: "),
              std::string::npos) << missing.err;
    // mkdir without -p fails on an existing folder, so this also shows that the refused run did
    // not create it.
    ASSERT_EQ(runCommand("mkdir " + dir + "/threads").status, 0);
    // Chromosomes in parallel write the same bytes.
    ToolResult lp2 = runLinkphase({"--vcf", vcf, "--threads", "2", "--chrom", "chr2,chr1", dir + "/ph_",
                                   dir + "/threads/"});
    ASSERT_EQ(lp2.status, 0) << lp2.err;
    // The second run names the chromosomes in reverse order and uses another prefix, so the files
    // may depend on neither. The phased VCF is compared with its header, which therefore cannot
    // carry the prefix or the thread count.
    for (const std::string chrom : {"chr1", "chr2"})
        for (const std::string& suffix : kOutputSuffixes) {
            // The index is left out of the byte comparison. The length test keeps size() - 4 from
            // wrapping around on a short suffix.
            if (suffix.size() > 4 && suffix.substr(suffix.size() - 4) == ".tbi") continue;
            EXPECT_EQ(readFile(dir + "/lp_" + chrom + suffix), readFile(dir + "/threads/" + chrom + suffix))
                << chrom << suffix;
        }

    // Each collects one option group per chromosome, so that evaluate.py runs once per kind of
    // result and can also give an "all" row over both chromosomes.
    std::string phaseArgs, sxoArgs, xoArgs;
    for (const std::string chrom : {"chr1", "chr2"}) {
        const std::string table = dir + "/lp_" + chrom + "_phased_snpAnnot.txt";
        const std::string phasedVcf = dir + "/lp_" + chrom + "_phased_snpAnnot.vcf.gz";
        // The VCF holds exactly the phased rows of the table, GT from the phase.
        ToolResult query = runCommand("bcftools query -f '%POS\\t[%GT]\\n' " + shellQuote(phasedVcf));
        ASSERT_EQ(query.status, 0) << query.err;
        std::string expected;
        // The expected text is rebuilt from the table: a row with Phase 1 at position 500 becomes
        // "500", a tab and "1|0". The header row has "Phase" in the fourth field and matches
        // neither case, and a row with another value there adds nothing, so the VCF must leave it
        // out. Reading f[3] needs four fields in each row.
        for (const auto& row : splitLines(readFile(table))) {
            auto f = splitWhitespace(row);
            if (f[3] == "0") expected += f[0] + "\t0|1\n";
            if (f[3] == "1") expected += f[0] + "\t1|0\n";
        }
        EXPECT_EQ(query.out, expected) << chrom;
        // The count must be exactly one: a header line written twice fails as well as a missing
        // one.
        ToolResult header = runCommand("bcftools view -h " + shellQuote(phasedVcf) + " | grep -c '^##meioscan'");
        EXPECT_EQ(header.out, "1\n");
        EXPECT_NE(readFile(phasedVcf).size(), 0u);
        // Indexed: xo reads it at once, through the index.
        ASSERT_TRUE(fileExists(phasedVcf + ".tbi"));
        // At 0.01x a cell rarely has two reads at a SNP: xo's cell window must start at one.
        ToolResult xo = runMeioscan({"xo", "--phased", "--minDP", "0", "--chrom", chrom, bam, phasedVcf, barcodes,
                                     dir + "/xo_"});
        ASSERT_EQ(xo.status, 0) << xo.err;
        // sxo takes the phased table from linkphase but its other input from the prefix of the
        // phase run, so both sets of files must exist by now.
        ToolResult sxo = runMeioscan({"sxo", "--chrom", chrom, table, dir + "/ph_", barcodes, dir + "/sxo_"});
        ASSERT_EQ(sxo.status, 0) << sxo.err;
        phaseArgs += " --phase " + chrom + " " + table;
        sxoArgs += " --xo " + chrom + " " + dir + "/sxo_" + chrom + "_viSegInfo.txt";
        xoArgs += " --xo " + chrom + " " + dir + "/xo_" + chrom + "_viSegInfo.txt";
    }
    const std::string evaluate = "/usr/bin/python3 " + shellQuote(sourcePath("tools/evaluate.py")) + " " + data;
    ToolResult phasing = runCommand(evaluate + phaseArgs);
    ToolResult fromSxo = runCommand(evaluate + sxoArgs);
    ToolResult fromXo = runCommand(evaluate + xoArgs);
    ASSERT_EQ(phasing.status, 0) << phasing.err;
    // Printed on success too, so the measured figures can be read in the test log and set against
    // the limits below.
    std::cout << phasing.out << "sxo:\n" << fromSxo.out << "xo --phased:\n" << fromXo.out;
    for (const std::string chrom : {"chr1", "chr2"}) {
        // file chrom snps in_table phased frac accuracy switch_errors
        auto row = reportRow(phasing.out, "phasing", "lp_" + chrom + "_phased_snpAnnot.txt");
        ASSERT_GE(row.size(), 8u) << phasing.out;
        // Fields count from 0: row[3] is in_table and row[4] phased. With 20,000 SNPs in the
        // table, at least 19,900 must have a phase.
        EXPECT_GE(std::stod(row[4]), 0.995 * std::stod(row[3])) << "share of the table phased, " << chrom;
        EXPECT_GE(std::stod(row[6]), 0.9999) << "accuracy, " << chrom;
        EXPECT_LE(std::stol(row[7]), 1) << "switch errors, " << chrom;
    }
    // sxo on the table finds the crossovers (on these short chromosomes two
    // crossovers of a cell often lie closer than its calls).
    for (const ToolResult* report : {&fromSxo, &fromXo}) {
        auto all = reportRow(report->out, "crossovers", "all");
        ASSERT_EQ(all.size(), 9u) << report->out;
        // Precision is held tighter than F1 because crossovers that lie close together are missed
        // rather than invented. At precision 0.97 an F1 of 0.8 still allows a recall of about
        // 0.68.
        EXPECT_GE(std::stod(all[5]), 0.97) << "precision\n" << report->out;
        EXPECT_GE(std::stod(all[7]), 0.8) << "F1\n" << report->out;
    }
}

// Cells with many calls each, where phase's template works: linkphase phases
// at least as many SNPs of the table, at least as accurately.
TEST(LinkphaseOnSimulatedData, DenseCellsNeverWorseThanPhase) {
    const std::string dir = freshTestDir("linkphase_dense");
    const std::string data = dir + "/data";
    // The helper returns an empty string on success, so a failure prints the stage and its stderr
    // as the difference.
    ASSERT_EQ(simulatePhaseAndLinkphase(dir, "--chroms chr1:1500000,chr2:1200000 --snps-per-chrom 1500 --cells 40"
                                             " --reads-per-cell 9000 --seed 11"),
              "");
    std::string args;
    for (const std::string chrom : {"chr1", "chr2"})
        args += " --phase " + chrom + " " + dir + "/ph_" + chrom + "_phased_snpAnnot.txt --phase " + chrom + " " +
                dir + "/lp_" + chrom + "_phased_snpAnnot.txt";
    // Both programs' tables go into one report and are measured against the same truth; the ph_
    // and lp_ file names tell the rows apart.
    ToolResult report = runEvaluate(data, args);
    ASSERT_EQ(report.status, 0) << report.err;
    std::cout << report.out;
    for (const std::string chrom : {"chr1", "chr2"}) {
        auto byPhase = reportRow(report.out, "phasing", "ph_" + chrom + "_phased_snpAnnot.txt");
        auto byLinkage = reportRow(report.out, "phasing", "lp_" + chrom + "_phased_snpAnnot.txt");
        ASSERT_GE(byPhase.size(), 8u) << report.out;
        ASSERT_GE(byLinkage.size(), 8u) << report.out;
        // The limits are phase's own results on this data instead of fixed numbers: more phased
        // SNPs must not be bought with lower accuracy or more switch errors.
        EXPECT_GE(std::stol(byLinkage[4]), std::stol(byPhase[4])) << chrom << " SNPs phased";
        EXPECT_GE(std::stod(byLinkage[6]), std::stod(byPhase[6])) << chrom << " accuracy";
        EXPECT_LE(std::stol(byLinkage[7]), std::stol(byPhase[7])) << chrom << " switch errors";
    }
}

// The noise labs see: doublet cells, reads with foreign barcodes, sequencing
// errors and false heterozygous records (every gamete shows one allele).
TEST(LinkphaseOnSimulatedData, NoisySetFalseRecordsUnphasedDoubletsFlagged) {
    const std::string dir = freshTestDir("linkphase_noise");
    const std::string data = dir + "/data";
    // The fixed seed makes the noise repeatable. Two percent of 1000 cells is about 20 doublets,
    // so the share checked at the end moves in steps of roughly 5 percent.
    ASSERT_EQ(simulatePhaseAndLinkphase(dir, "--chroms chr1:3000000 --snps-per-chrom 18000 --cells 1000"
                                             " --reads-per-cell 300 --doublet-fraction 0.02"
                                             " --foreign-barcode-fraction 0.02 --error-rate 0.01"
                                             " --false-het-fraction 0.02 --interference 4 --seed 8"),
              "");
    ToolResult report = runEvaluate(data, " --phase chr1 " + dir + "/lp_chr1_phased_snpAnnot.txt --flags " + dir +
                                   "/lp_chr1_linkphase_cells.tsv");
    ASSERT_EQ(report.status, 0) << report.err;
    std::cout << report.out;
    // file chrom snps in_table phased frac accuracy switch_errors false_hets false_hets_unphased
    auto row = reportRow(report.out, "phasing", "lp_chr1_phased_snpAnnot.txt");
    // The exact size matters here: fields 8 and 9 hold the false heterozygous counts, which the
    // other tests do not read.
    ASSERT_EQ(row.size(), 10u) << report.out;
    EXPECT_GE(std::stod(row[4]), 0.99 * std::stod(row[3])) << "share of the table's true SNPs phased";
    EXPECT_GE(std::stod(row[6]), 0.9995) << "accuracy";
    EXPECT_LE(std::stol(row[7]), 1) << "switch errors";
    // Without this floor the next check could pass on nothing: with no false records in the table
    // it would compare 0 with 0.
    ASSERT_GT(std::stol(row[8]), 100) << "false heterozygous records in the table";
    EXPECT_GE(std::stod(row[9]), 0.9 * std::stod(row[8])) << "false heterozygous records unphased";
    // file cells doublets flagged doublets_flagged flagged_not_doublet
    auto flags = reportRow(report.out, "cell flags", "lp_chr1_linkphase_cells.tsv");
    ASSERT_EQ(flags.size(), 6u) << report.out;
    // A doublet whose two gametes carry the same haplotype over most of the
    // chromosome looks like one cell (and does no harm).
    EXPECT_GE(std::stod(flags[4]), 0.8 * std::stod(flags[2])) << "doublets flagged";
    // Compared as text, so a single normal cell flagged by mistake fails the test.
    EXPECT_EQ(flags[5], "0") << "cells flagged that are no doublet";
}
#endif

namespace {

std::string mtx(const std::string& size, const std::string& entries) {
    return "%%MatrixMarket matrix coordinate integer general\n" + size + std::string(50 - size.size(), ' ') +
           "\n" + entries;
}
const char* kAnnot = "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n300\tG\tA\n";

}  // namespace

TEST(LinkphaseBadInput, RefusedNamingFileAndLineWithoutFinishedOutputs) {
    struct Case {
        // Names the test folder and also decides further down which input file the message must
        // mention.
        const char* name;
        std::string matrix;  // "" = no matrix file
        std::string annot;   // "" = no annotation file
        std::string message; // in stderr after the folder
    };
    // Five valid entries: cell 1 has a call at each of the three SNPs, cell 2 at the first and
    // third. The faulty matrices are mostly this one with a single entry changed.
    const std::string good = "1 1 1\n2 1 2\n3 1 1\n1 2 2\n3 2 2\n";
    const std::vector<Case> cases = {
        {"no_matrix", "", kAnnot, "cannot open "},
        {"no_annotation", mtx("3 2 5", good), "", "cannot open "},
        {"fewer_annotation_lines", mtx("3 2 5", good), "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n",
         "has 2 data lines, but "},
        {"row_outside", mtx("3 2 5", "1 1 1\n4 1 2\n3 1 1\n1 2 2\n3 2 2\n"), kAnnot,
         "line 4: entry outside the size line"},
        {"column_outside", mtx("3 2 5", "1 1 1\n2 1 2\n3 3 1\n1 2 2\n3 2 2\n"), kAnnot,
         "line 5: entry outside the size line"},
        {"genotype_3", mtx("3 2 5", "1 1 1\n2 1 3\n3 1 1\n1 2 2\n3 2 2\n"), kAnnot, "line 4: genotype is not 1 or 2"},
        {"genotype_0", mtx("3 2 5", "1 1 0\n2 1 2\n3 1 1\n1 2 2\n3 2 2\n"), kAnnot, "line 3: genotype is not 1 or 2"},
        {"no_cells", mtx("3 0 0", ""), kAnnot, "line 2: the matrix has no cells"},
        {"truncated", mtx("3 2 5", "1 1 1\n2 1 2\n3 1 1\n"), kAnnot, "declares 5 entries, the file holds 3"},
        {"not_numbers", mtx("3 2 5", "1 1 1\n2 x 2\n3 1 1\n1 2 2\n3 2 2\n"), kAnnot,
         "line 4: an entry needs three integers"},
        {"no_size_line", "%%MatrixMarket matrix coordinate integer general\n", kAnnot, "the size line is missing"},
        {"twice", mtx("3 2 5", "1 1 1\n1 1 1\n3 1 1\n1 2 2\n3 2 2\n"), kAnnot, "line 4: row and column given twice"},
        {"entries_beyond_the_bytes", mtx("3 2 1000000000", good), kAnnot,
         "line 2: the size line declares 1000000000 entries, more than the file's"},
        {"positions_decrease", mtx("3 2 5", good), "POS\tREF\tALT\n100\tA\tG\n300\tC\tT\n200\tG\tA\n",
         "line 4: position below"},
        {"position_not_a_number", mtx("3 2 5", good), "POS\tREF\tALT\n100\tA\tG\nx\tC\tT\n300\tG\tA\n",
         "line 3: POS is not a position"},
        {"empty_ref", mtx("3 2 5", good), "POS\tREF\tALT\n100\t\tG\n200\tC\tT\n300\tG\tA\n",
         "line 2: a line needs POS, REF and ALT, separated by tabs"},
        {"no_alleles", mtx("3 2 5", good), "POS\tREF\tALT\n100\tA\tG\n200\n300\tG\tA\n",
         "line 3: a line needs POS, REF and ALT, separated by tabs"},
        {"empty_alt", mtx("3 2 5", good), "POS\tREF\tALT\n100\tA\tG\n200\tC\t\n300\tG\tA\n",
         "line 3: a line needs POS, REF and ALT, separated by tabs"},
    };
    for (const Case& c : cases) {
        const std::string dir = freshTestDir(std::string("linkphase_bad_") + c.name);
        const std::string prefix = dir + "/ph_";
        if (!c.matrix.empty()) writeFile(prefix + "chr1_gtMtx.mtx", c.matrix);
        if (!c.annot.empty()) writeFile(prefix + "chr1_snpAnnot.txt", c.annot);
        // --chrom names the chromosome, so a missing matrix fails when it is opened; without the
        // option the program looks for matrices itself and reports that it found none.
        ToolResult r = runLinkphase({"--chrom", "chr1", prefix, dir + "/out"});
        EXPECT_EQ(r.status, 1) << c.name;
        // Picks the file to be blamed from the case name; "_ref" and "_alt" catch empty_ref and
        // empty_alt. A case not matched here is expected to name the matrix, as
        // fewer_annotation_lines does, so a new annotation case needs a match in this condition.
        const std::string file = c.name == std::string("no_annotation") || c.name == std::string("positions_decrease") ||
                                         c.name == std::string("position_not_a_number") ||
                                         std::string(c.name).find("_ref") != std::string::npos ||
                                         std::string(c.name).find("_alt") != std::string::npos ||
                                         c.name == std::string("no_alleles")
                                     ? prefix + "chr1_snpAnnot.txt"
                                     : prefix + "chr1_gtMtx.mtx";
        EXPECT_NE(r.err.find(file), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // No summary line either: a refused chromosome must not be reported as done.
        EXPECT_EQ(r.out, "") << c.name;
        // Nothing but the inputs: no output, finished or not.
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            (void)entry;
            ++files;
        }
        // Each bool adds one for an input that was written, so no_matrix expects 1 file and a case
        // with both inputs 2. A leftover temporary file would raise the count.
        EXPECT_EQ(files, size_t(!c.matrix.empty()) + size_t(!c.annot.empty())) << c.name;
    }
}

TEST(LinkphaseBadInput, CommandLineMisuse) {
    const std::string dir = freshTestDir("linkphase_misuse");
    ToolResult none = runLinkphase({});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Usage: meioscan-linkphase"), std::string::npos) << none.err;
    // The input files do not exist either, so the message shows that the thread count is checked
    // ahead of them.
    ToolResult threads = runLinkphase({"--threads", "0", dir + "/ph_", dir + "/out"});
    EXPECT_EQ(threads.status, 1);
    EXPECT_NE(threads.err.find("--threads"), std::string::npos) << threads.err;
    // With no --chrom and an empty folder there is nothing to find; the message spells the pattern
    // it looked for, with <chromosome> as literal text.
    ToolResult nothing = runLinkphase({dir + "/ph_", dir + "/out"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("no genotype matrix " + dir + "/ph_<chromosome>_gtMtx.mtx"), std::string::npos)
        << nothing.err;
    ToolResult version = runLinkphase({"--version"});
    EXPECT_EQ(version.status, 0);
    // A prefix test, so a new version number does not break it.
    EXPECT_EQ(version.out.rfind("meioscan-linkphase ", 0), 0u);
}

// Outputs are checked against the inputs, by name and by file, and
// chromosome names against the output folder, before anything is written.
TEST(LinkphaseBadInput, OutputsOverInputsAndPathsOutsideTheFolder) {
    const std::string dir = freshTestDir("linkphase_over_inputs");
    const std::string prefix = dir + "/ph_";
    writeFile(prefix + "chr1_gtMtx.mtx", mtx("3 3 5", "1 1 1\n2 1 2\n3 1 1\n1 2 2\n3 2 2\n"));
    writeFile(prefix + "chr1_snpAnnot.txt", kAnnot);
    // The VCF given is what the output prefix would name the phased VCF.
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
                    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tdonor\n"
                    "chr1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\nchr1\t200\t.\tC\tT\t.\t.\t.\tGT\t0/1\n"
                    "chr1\t300\t.\tG\tA\t.\t.\t.\tGT\t0/1\n",
                    dir + "/lp_chr1_phased_snpAnnot.vcf.gz");
    // Hard links give the same file a second name. The vcf_by_link case passes that name, which
    // differs from the output path as text, so comparing paths alone would not notice that the
    // output is the input. The index is linked too, to sit beside the new name.
    ASSERT_EQ(runCommand("cd " + shellQuote(dir) + " && ln lp_chr1_phased_snpAnnot.vcf.gz linked.vcf.gz && "
                         "ln lp_chr1_phased_snpAnnot.vcf.gz.tbi linked.vcf.gz.tbi")
                  .status,
              0);
    // Taken after all inputs and links are in place. The listing shows files added or removed; the
    // bytes kept below show an overwrite, which a listing would miss.
    const std::vector<std::string> before = listFolder(dir);
    const std::string vcfBytes = readFile(dir + "/lp_chr1_phased_snpAnnot.vcf.gz");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {"vcf_by_name", {"--vcf", dir + "/lp_chr1_phased_snpAnnot.vcf.gz", prefix, dir + "/lp"},
         "the output file " + dir + "/lp_chr1_phased_snpAnnot.vcf.gz is the input file " + dir +
             "/lp_chr1_phased_snpAnnot.vcf.gz: writing it would destroy the input"},
        {"vcf_by_link", {"--vcf", dir + "/linked.vcf.gz", prefix, dir + "/lp"},
         "the output file " + dir + "/lp_chr1_phased_snpAnnot.vcf.gz is the input file " + dir + "/linked.vcf.gz"},
        {"chrom_escaping", {"--chrom", "../escape", prefix, dir + "/lp"},
         "chromosome name \"../escape\" of --chrom holds a \"/\""},
    };
    // The cases share one folder, which works because each of them must leave it as it was.
    for (const Case& c : cases) {
        ToolResult r = runLinkphase(c.words);
        EXPECT_EQ(r.status, 1) << c.name << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(listFolder(dir), before) << c.name;
        EXPECT_EQ(readFile(dir + "/lp_chr1_phased_snpAnnot.vcf.gz"), vcfBytes) << c.name;
    }
}

namespace {
// Eight chromosomes of 20,000 SNPs and 300 cells of 400 random calls each:
// about 50 ms of phasing per chromosome.
void writeRandomPhaseRun(const std::string& prefix) {
    // A linear congruential generator with a fixed start, so the data is the same in each run; the
    // unsigned product wraps modulo 2^64. The low bits of such a generator repeat quickly, so the
    // shift drops 33 of them, which matters for the next() % 2 that picks the genotype.
    uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int c = 1; c <= 8; ++c) {
        const int rows = 20000, cols = 300, perCell = 400;
        std::string entries;
        for (int cell = 1; cell <= cols; ++cell) {
            // Rows are numbered from 1 as in the matrix file, so there is one element more than
            // rows and index 0 stays unused.
            std::vector<char> taken(rows + 1, 0);
            std::vector<int> picked;
            // Draws again on a row already taken, because linkphase refuses a row and column given
            // twice. perCell must not exceed rows, or the loop would never end.
            while (static_cast<int>(picked.size()) < perCell) {
                const int r = 1 + static_cast<int>(next() % rows);
                if (!taken[r]) picked.push_back(r), taken[r] = 1;
            }
            std::sort(picked.begin(), picked.end());
            for (int r : picked)
                entries += std::to_string(r) + " " + std::to_string(cell) + " " + (next() % 2 ? "2" : "1") + "\n";
        }
        const std::string chrom = "chr" + std::to_string(c);
        // The size line must declare exactly what was written: 300 cells of 400 calls are 120000
        // entries.
        writeFile(prefix + chrom + "_gtMtx.mtx",
                  mtx(std::to_string(rows) + " " + std::to_string(cols) + " " + std::to_string(cols * perCell), entries));
        std::string annot = "POS\tREF\tALT\n";
        // Positions rise from 100 to 2,000,000; a falling position would be refused.
        for (int r = 1; r <= rows; ++r) annot += std::to_string(100 * r) + "\tA\tG\n";
        writeFile(prefix + chrom + "_snpAnnot.txt", annot);
    }
}
}  // namespace

// Temporary names are the run's own: runs on one output prefix at once
// each finish, with nothing left but whole files of one run or the other;
// a run stopped by a signal leaves no temporary and no cut file.
TEST(LinkphaseOutputs, RunsAtOnceAndStoppedRunsLeaveWholeFilesOnly) {
    const std::string dir = freshTestDir("linkphase_at_once");
    writeRandomPhaseRun(dir + "/ph_");
    const std::string lp = shellQuote(MEIOSCAN_LINKPHASE_BIN);
    const std::string in = shellQuote(dir + "/ph_");
    // The two reference runs, each alone on its prefix, must finish before checkOutputs is used,
    // since it compares the c_ files with them. The --callError value sets the second run apart
    // from the first.
    ASSERT_EQ(runCommand(lp + " " + in + " " + shellQuote(dir + "/a_")).status, 0);
    ASSERT_EQ(runCommand(lp + " --callError 0.05 " + in + " " + shellQuote(dir + "/b_")).status, 0);
    // Goes through the whole folder. Names outside the c_ prefix must belong to the inputs or the
    // references, so a temporary under another name is reported. A c_ file must equal its a_ or b_
    // counterpart in full; c_chr1_x is compared with a_chr1_x and b_chr1_x, file by file.
    const auto checkOutputs = [&](const std::string& what) {
        for (const std::string& name : listFolder(dir)) {
            if (name.rfind("c_", 0) != 0) {
                EXPECT_TRUE(name.rfind("ph_", 0) == 0 || name.rfind("a_", 0) == 0 || name.rfind("b_", 0) == 0)
                    << what << ": left behind: " << name;
                continue;
            }
            const std::string bytes = readFile(dir + "/" + name);
            EXPECT_TRUE(bytes == readFile(dir + "/a_" + name.substr(2)) || bytes == readFile(dir + "/b_" + name.substr(2)))
                << what << ": " << name << " is of neither run";
        }
    };
    // Both jobs write to the c_ prefix in the background. Each wait collects the status of its own
    // job, and the two log files are removed only after both have ended, since checkOutputs would
    // report them as left behind.
    ToolResult both = runCommand("cd " + shellQuote(dir) + " && { " + lp + " -t 2 ph_ c_ > one.out 2>&1 & " + lp +
                                 " -t 2 --callError 0.05 ph_ c_ > two.out 2>&1 & wait %1; s1=$?; wait %2; "
                                 "s2=$?; echo $s1 $s2; rm one.out two.out; }");
    EXPECT_EQ(both.out, "0 0\n") << both.err;
    checkOutputs("two runs at once");
    int delay = 40;
    for (const char* signal : {"TERM", "INT", "HUP", "TERM", "INT", "HUP"}) {
        // Clears the outputs of the round before, so whole files from an earlier run cannot hide
        // what this one leaves.
        runCommand("cd " + shellQuote(dir) + " && rm -f c_*");
        // A background job starts with SIGINT ignored: env gives it back.
        runCommand("cd " + shellQuote(dir) + " && { env --default-signal=INT " + lp + " -t 2 ph_ c_ > /dev/null & " +
                   "pid=$!; sleep 0." + std::to_string(delay) + "; kill -" + signal + " $pid; wait $pid; }");
        // The shell waited for the process, so the folder no longer changes. The exit status is
        // not looked at and no c_ file is required: the run may have been stopped before its first
        // output or have finished already.
        checkOutputs(std::string("SIG") + signal + " after " + std::to_string(delay) + " ms");
        delay += 50;
    }
}

// A chromosome of three SNPs and two cells: every file of the run, whole.
TEST(LinkphaseOutputs, SmallChromosomeWholeFiles) {
    const std::string dir = freshTestDir("linkphase_small");
    const std::string prefix = dir + "/ph_";
    // Cells 1 and 2 agree on SNPs 1 and 3 through opposite alleles; SNP 2 has
    // one call of cell 1.
    writeFile(prefix + "chr1_gtMtx.mtx", mtx("3 3 5", "1 1 1\n2 1 2\n3 1 1\n1 2 2\n3 2 2\n"));
    writeFile(prefix + "chr1_snpAnnot.txt", kAnnot);
    ToolResult r = runLinkphase({prefix, dir + "/lp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The size line declares three cells but the third has no entry, hence "2 cells used".
    EXPECT_EQ(r.out, "chr1: 3 SNPs in the table, 3 phased, 2 cells used, 0 cells flagged\n");
    // Cell 1 reads 1, 2, 1, which gives the phases 0, 1, 0. Cell 2 reads 2 at SNPs 1 and 3, the
    // other haplotype throughout, so it supports the same phase.
    EXPECT_EQ(readFile(dir + "/lp_chr1_phased_snpAnnot.txt"),
              "POS\tREF\tALT\tPhase\n100\tA\tG\t0\n200\tC\tT\t1\n300\tG\tA\t0\n");
    // SNPs 1 and 3 get a vote from each cell, SNP 2 from cell 1 alone, and none is against.
    EXPECT_EQ(readFile(dir + "/lp_chr1_linkphase_snps.tsv"),
              "POS\tcells_called\tvotes_for\tvotes_against\tPhase\n"
              "100\t2\t2\t0\t0\n200\t1\t1\t0\t1\n300\t2\t2\t0\t0\n");
    // The first field counts cells from 0, the second gives the matrix column from 1. The cell
    // without calls still has a row, with zeros, so rows and columns keep matching.
    EXPECT_EQ(readFile(dir + "/lp_chr1_linkphase_cells.tsv"),
              "cell\tcolumn\tcalls_used\tdisagreement\tcrossovers\tflag\n"
              "0\t1\t3\t0.0\t0\t0\n1\t2\t2\t0.0\t0\t0\n2\t3\t0\t0.0\t0\t0\n");
}
#endif
