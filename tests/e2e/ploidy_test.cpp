// meioscan-ploidy run as a user runs it: after phase and the linkage phasing
// on simulated reads with planted losses and gains, a doublet and a cell of
// very low depth; and on bad input.
#include <gtest/gtest.h>
#include <htslib/sam.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "core/text.h"
#include "support/run_tool.h"

#if defined(MEIOSCAN_PLOIDY_BIN) && defined(MEIOSCAN_SIM_BIN) && defined(MEIOSCAN_LINKPHASE_BIN)
namespace {

namespace fs = std::filesystem;

// Quotes the binary and every word separately, so a path with spaces or an empty argument reaches
// the program as one argument.
ToolResult runBinary(const std::string& binary, const std::vector<std::string>& words) {
    std::string line = shellQuote(binary);
    for (const auto& w : words) line += " " + shellQuote(w);
    return runCommand(line);
}

ToolResult runPloidy(const std::vector<std::string>& words) { return runBinary(MEIOSCAN_PLOIDY_BIN, words); }

// Splits on tabs and keeps empty fields, so column numbers stay fixed. The header comes back as
// row 0, and callers skip or check it.
std::vector<std::vector<std::string>> tableRows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : splitLines(readFile(path))) rows.push_back(splitKeepEmpty(line, '\t'));
    return rows;
}

// Keeps one read in `keepEvery` of the cell with the barcode, all others.
void thinCell(const std::string& in, const std::string& out, const std::string& barcode, int keepEvery) {
    // Reads are copied in input order, which keeps the file sorted for the index built at the end.
    // The function returns void because the fatal ASSERT macros need that.
    samFile* from = sam_open(in.c_str(), "r");
    sam_hdr_t* header = sam_hdr_read(from);
    samFile* to = sam_open(out.c_str(), "wb");
    ASSERT_TRUE(from && header && to);
    ASSERT_EQ(sam_hdr_write(to, header), 0);
    bam1_t* read = bam_init1();
    int seen = 0;
    while (sam_read1(from, header, read) >= 0) {
        const uint8_t* tag = bam_aux_get(read, "CB");
        // The tests short-circuit, so seen counts this cell's reads alone: with keepEvery 40 its
        // reads 0, 40, 80 and so on stay. Reads without a CB tag or of another cell go straight to
        // the write.
        if (tag && barcode == bam_aux2Z(tag) && seen++ % keepEvery != 0) continue;
        ASSERT_GE(sam_write1(to, header, read), 0);
    }
    bam_destroy1(read);
    sam_hdr_destroy(header);
    sam_close(from);
    // The output has to be closed before indexing, since closing writes the last compressed block
    // and the end marker.
    sam_close(to);
    ASSERT_EQ(sam_index_build(out.c_str(), 0), 0);
}

// In run order. A name's position here serves as its sort rank in the call table and as its column
// offset in the cell table.
const std::vector<std::string> kChroms = {"chr1", "chr2", "chr3", "chr4", "chr5", "chr6", "chr7", "chr8"};

// Eight chromosomes, 80 cells of about 200 SNP reads per chromosome, planted
// aneuploidy and two doublets; cell `thinned` keeps 1 read in 40. phase and
// linkphase write dir/ph_ and dir/lp_.
struct SimulatedRun {
    std::string dir, data, barcodes;
    // Holds the planted chromosomes only; the tests take a pair without an entry as one normal
    // copy.
    std::map<std::pair<std::string, std::string>, std::string> truth;  // (barcode, chrom) -> kind
    std::set<std::string> doublets;
    // Barcode of the cell cut down to very low depth.
    std::string thinned;
};

// Fills run step by step, each step reading files of the one before. A fatal assertion in this
// function returns early with run partly filled, which is why each test checks HasFailure before
// using it.
void simulateRun(SimulatedRun& run, const std::string& name) {
    run.dir = freshTestDir(name);
    run.data = run.dir + "/data";
    // A doublet fraction of 0.025 of 80 cells gives the two doublets the tests expect. The checks
    // on how many losses and gains were planted depend on this seed, so another one may break
    // them.
    ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + run.data +
                                " --chroms chr1:1000000,chr2:900000,chr3:800000,chr4:800000,chr5:700000,chr6:600000,"
                                "chr7:600000,chr8:500000 --snps-per-mb 3000 --cells 80 --reads-per-cell 5000"
                                " --doublet-fraction 0.025"
                                " --aneuploidy 0.6 --seed 21");
    ASSERT_EQ(sim.status, 0) << sim.err;
    // Header rows are recognised by their first column, "barcode" here and "cell" in the doublet
    // table, where the barcode is the second column.
    for (const auto& row : tableRows(run.data + "/truth_aneuploidy.tsv"))
        if (row[0] != "barcode") run.truth[{row[0], row[1]}] = row[2];
    for (const auto& row : tableRows(run.data + "/truth_doublets.tsv"))
        if (row[0] != "cell") run.doublets.insert(row[1]);
    run.barcodes = run.data + "/barcodes.tsv";
    std::set<std::string> aneuploidCells;
    for (const auto& [key, kind] : run.truth) aneuploidCells.insert(key.first);
    // Takes the first cell that is neither a doublet nor aneuploid. Its low coverage then has no
    // second cause, and thinning it hides no planted chromosome that the calls must contain.
    for (const std::string& barcode : splitLines(readFile(run.barcodes)))
        if (!run.doublets.count(barcode) && !aneuploidCells.count(barcode)) {
            run.thinned = barcode;
            break;
        }
    // The thinned copy goes next to the data folder, and phase reads that copy, not the
    // simulator's own BAM.
    thinCell(run.data + "/reads.bam", run.dir + "/reads.bam", run.thinned, 40);
    // At 80 cells a SNP has about 4 reads: phase's default total depth filter would drop them all.
    ToolResult phase = runMeioscan({"phase", "--minTotalDP", "1", "--maxTotalDP", "1000",
                                    "--chrom=chr1,chr2,chr3,chr4,chr5,chr6,chr7,chr8", run.dir + "/reads.bam",
                                    run.data + "/snps.vcf.gz", run.barcodes, run.dir + "/ph_"});
    ASSERT_EQ(phase.status, 0) << phase.err;
    ToolResult lp = runBinary(MEIOSCAN_LINKPHASE_BIN, {run.dir + "/ph_", run.dir + "/lp_"});
    ASSERT_EQ(lp.status, 0) << lp.err;
}

// Each test runs in a process of its own, maybe beside the others: each
// simulates into a folder of its own.
SimulatedRun simulatedRun(const std::string& name) {
    // The work is in simulateRun because a function that returns a value cannot use ASSERT macros.
    SimulatedRun run;
    simulateRun(run, name);
    return run;
}

}  // namespace

TEST(PloidyOnSimulatedData, CallsPlantedLossesAndGainsOfEachKindButNoDoubletOrThinCell) {
    const SimulatedRun run = simulatedRun("ploidy_sim_calls");
    ASSERT_FALSE(HasFailure());
    // Makes sure the simulation planted enough of each kind; otherwise the checks on calls below
    // could pass with little to test.
    std::map<std::string, int> truthKinds;
    for (const auto& [key, kind] : run.truth) ++truthKinds[kind];
    ASSERT_GE(truthKinds["loss"], 3);
    ASSERT_GE(truthKinds["gain_MI"], 2);
    ASSERT_GE(truthKinds["gain_MII"], 2);
    ASSERT_EQ(run.doublets.size(), 2u);

    // The last word is an output prefix. "out" gives out_aneuploidy.tsv with an underscore added,
    // while a prefix ending in "/" gives plain aneuploidy.tsv.
    ToolResult r = runPloidy({"--centromeres", run.data + "/centromeres.bed", run.dir + "/ph_", run.dir + "/lp_",
                              run.barcodes, run.dir + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const auto lines = splitLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // The two doublets and the thinned cell are set apart from the 80, leaving 77. rfind with
    // position 0 tests for a prefix, as the rest of the line is not fixed here.
    EXPECT_EQ(lines[0].rfind("meioscan-ploidy: 80 cells (77 pass, 2 doublet, 1 low_coverage), 8 chromosomes, ", 0), 0u)
        << r.err;

    const auto calls = tableRows(run.dir + "/out_aneuploidy.tsv");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (std::vector<std::string>{"barcode", "cell", "chrom", "kind", "copies", "score", "reads",
                                                  "expected", "minor_share"}));
    const std::vector<std::string> barcodes = splitLines(readFile(run.barcodes));
    std::map<std::pair<std::string, std::string>, std::string> called;
    std::map<std::string, int> rightKind;
    // Starts below 0, the rank of cell 0 on chr1, so that the first row passes too.
    int64_t lastOrder = -1;
    for (size_t i = 1; i < calls.size(); ++i) {
        const auto& f = calls[i];
        ASSERT_EQ(f.size(), 9u);
        const int64_t cell = *parseInt64(f[1]);
        EXPECT_EQ(barcodes[static_cast<size_t>(cell)], f[0]);
        // By cell, then chromosome in run order.
        const int64_t order = cell * 10 + (std::find(kChroms.begin(), kChroms.end(), f[2]) - kChroms.begin());
        EXPECT_GT(order, lastOrder) << f[0] << " " << f[2];
        lastOrder = order;
        called[{f[0], f[2]}] = f[3];
        const auto truth = run.truth.find({f[0], f[2]});
        // A call on a chromosome that was not planted stops the test here, before truth is
        // dereferenced.
        ASSERT_NE(truth, run.truth.end()) << "not aneuploid: " << f[0] << " " << f[2] << " " << f[3];
        const double reads = *parseDouble(f[6]), expected = *parseDouble(f[7]), score = *parseDouble(f[5]);
        EXPECT_GE(score, 10.0);
        if (truth->second == "loss") {
            EXPECT_EQ(f[3], "loss");
            EXPECT_EQ(f[4], "0");
            // A lost chromosome may still show a few stray reads, so the bound is a tenth of the
            // expected count and not zero.
            EXPECT_LT(reads, 0.1 * expected);
        } else {
            // A gain's kind is its own, or plain gain when the data cannot tell.
            EXPECT_TRUE(f[3] == truth->second || f[3] == "gain") << f[0] << " " << f[2] << " " << f[3];
            EXPECT_EQ(f[4], "2");
            // 1.5 lies halfway between one copy and two.
            EXPECT_GT(reads, 1.5 * expected);
            // NA has to be ruled out before the field is parsed and dereferenced as a number.
            ASSERT_NE(f[8], "NA");
            const double minorShare = *parseDouble(f[8]);
            // Both haplotypes near the centromere, or one (a crossover close by mixes some in).
            if (f[3] == "gain_MI") {
                // The bounds of the two kinds overlap on purpose of tolerance: a share of 0.25
                // satisfies both, while 0.05 fits only gain_MII and 0.45 only gain_MI.
                EXPECT_GT(minorShare, 0.15) << f[0] << " " << f[2];
            }
            if (f[3] == "gain_MII") {
                EXPECT_LT(minorShare, 0.35) << f[0] << " " << f[2];
            }
        }
        // Adds 1 when the called kind equals the planted one. A plain gain call for a planted
        // gain_MI is accepted above but adds 0 here.
        rightKind[f[3]] += f[3] == truth->second;
        EXPECT_FALSE(run.doublets.count(f[0]));
        EXPECT_NE(f[0], run.thinned);
    }
    // Every called pair was found in the truth and no pair occurs twice, so equal sizes mean that
    // no planted chromosome was missed.
    EXPECT_EQ(called.size(), run.truth.size()) << "every planted chromosome called";
    // Without these minimums a tool answering plain gain for each gained chromosome would pass.
    EXPECT_GE(rightKind["gain_MI"], 2);
    EXPECT_GE(rightKind["gain_MII"], 2);

    const auto cells = tableRows(run.dir + "/out_ploidy_cells.tsv");
    // A header and 80 cells: doublets and the thinned cell keep their rows here although they get
    // no calls.
    ASSERT_EQ(cells.size(), 81u);
    EXPECT_EQ(cells[0], (std::vector<std::string>{"barcode", "cell", "qc", "reads", "chr1", "chr2", "chr3", "chr4",
                                                  "chr5", "chr6", "chr7", "chr8"}));
    for (size_t c = 0; c < 80; ++c) {
        const auto& f = cells[c + 1];
        ASSERT_EQ(f.size(), 12u);
        EXPECT_EQ(f[0], barcodes[c]);
        EXPECT_EQ(f[1], std::to_string(c));
        const std::string qc = run.doublets.count(f[0]) ? "doublet" : f[0] == run.thinned ? "low_coverage" : "pass";
        EXPECT_EQ(f[2], qc) << f[0];
        // The ratios of doublets and of the thinned cell are not compared, as their read counts do
        // not stand for a single normal cell.
        if (qc != "pass") continue;
        for (size_t k = 0; k < kChroms.size(); ++k) {
            const double ratio = *parseDouble(f[4 + k]);
            const auto truth = run.truth.find({f[0], kChroms[k]});
            const double copies = truth == run.truth.end() ? 1 : truth->second == "loss" ? 0 : 2;
            // Within 0.5 the planted copy number is still the nearest one: for a normal chromosome
            // a ratio of 1.4 passes and 1.6 does not.
            EXPECT_NEAR(ratio, copies, 0.5) << f[0] << " " << kChroms[k];
        }
    }

    // Chromosomes read in parallel: the same bytes.
    ToolResult threaded = runPloidy({"--threads", "4", "--centromeres", run.data + "/centromeres.bed",
                                     run.dir + "/ph_", run.dir + "/lp_", run.barcodes, run.dir + "/threads/"});
    ASSERT_EQ(threaded.status, 1) << "no such folder";
    EXPECT_NE(threaded.err.find(run.dir + "/threads/aneuploidy.tsv"), std::string::npos) << threaded.err;
    fs::create_directory(run.dir + "/threads");
    threaded = runPloidy({"--threads", "4", "--centromeres", run.data + "/centromeres.bed", run.dir + "/ph_",
                          run.dir + "/lp_", run.barcodes, run.dir + "/threads/"});
    ASSERT_EQ(threaded.status, 0) << threaded.err;
    EXPECT_EQ(readFile(run.dir + "/threads/aneuploidy.tsv"), readFile(run.dir + "/out_aneuploidy.tsv"));
    EXPECT_EQ(readFile(run.dir + "/threads/ploidy_cells.tsv"), readFile(run.dir + "/out_ploidy_cells.tsv"));
    // The exact listing also shows that no temporary file stays behind.
    EXPECT_EQ(listFolder(run.dir + "/threads"), (std::vector<std::string>{"aneuploidy.tsv", "ploidy_cells.tsv"}));
}

// Without a centromere file, or with one that lacks a chromosome, the
// midpoint of the SNP span stands in, with one warning naming the option;
// the evaluator scores the calls against the truth.
TEST(PloidyOnSimulatedData, CentromereStandInWarnsOnceAndEvaluatorScoresTheCalls) {
    const SimulatedRun run = simulatedRun("ploidy_sim_centromeres");
    ASSERT_FALSE(HasFailure());
    ToolResult bare = runPloidy({"--chrom", "chr1,chr2,chr3,chr4", run.dir + "/ph_", run.dir + "/lp_", run.barcodes,
                                 run.dir + "/bare_"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    auto lines = splitLines(bare.err);
    // One warning and the closing summary line, even though all four chromosomes lack a
    // centromere.
    ASSERT_EQ(lines.size(), 2u) << bare.err;
    EXPECT_EQ(lines[0].rfind("warning: ", 0), 0u);
    EXPECT_NE(lines[0].find("--centromeres"), std::string::npos);
    // Four leading columns and the four chromosomes chosen with --chrom.
    EXPECT_EQ(splitKeepEmpty(splitLines(readFile(run.dir + "/bare_ploidy_cells.tsv"))[0], '\t').size(), 8u);

    // The track line is no centromere and has to be passed over. The two intervals are centred on
    // the middle of chr1 (500,000) and chr2 (450,000); the other six chromosomes are left for the
    // warning to list.
    writeFile(run.dir + "/two.bed", "track name=centromeres\nchr1\t499000\t501000\nchr2\t440000\t460000\n");
    ToolResult part = runPloidy({"--centromeres", run.dir + "/two.bed", run.dir + "/ph_", run.dir + "/lp_",
                                 run.barcodes, run.dir + "/part_"});
    ASSERT_EQ(part.status, 0) << part.err;
    lines = splitLines(part.err);
    ASSERT_EQ(lines.size(), 2u) << part.err;
    EXPECT_EQ(lines[0], "warning: " + run.dir + "/two.bed has no centromere of chr3, chr4, chr5, chr6, chr7, chr8: "
                        "the midpoint "
                        "of the SNP span stands in (see --centromeres)");

    ToolResult report = runCommand("/usr/bin/python3 " + shellQuote(sourcePath("tools/evaluate.py")) + " " +
                                   run.data + " --aneuploidy " + run.dir + "/part_aneuploidy.tsv");
    ASSERT_EQ(report.status, 0) << report.err;
    // Report lines are keyed by their first word, so a later line starting with the same word
    // replaces an earlier one.
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : splitLines(report.out)) {
        auto f = splitWhitespace(line);
        if (!f.empty()) rows[f[0]] = f;
    }
    // kind true called matched precision recall
    for (const std::string kind : {"loss", "gain"}) {
        ASSERT_EQ(rows[kind].size(), 6u) << report.out;
        EXPECT_EQ(rows[kind][4], "1.000") << report.out;
        EXPECT_EQ(rows[kind][5], "1.000") << report.out;
    }
    EXPECT_NE(report.out.find("calls in doublet cells: 0"), std::string::npos) << report.out;
}

// Every refusal names the file (and line) at fault, exits 1 and leaves
// nothing under the output names, nor any temporary.
TEST(PloidyBadInput, RefusedNamingTheFileWithoutOutputs) {
    // Simulated once; the cases below spoil copies, so these files stay good for the later runs.
    const SimulatedRun run = simulatedRun("ploidy_sim_bad");
    ASSERT_FALSE(HasFailure());
    struct Case {
        std::string name;
        std::string expected;  // in the message, after <case dir>/
        // Changes the copy of the inputs in the folder; extra words for the command line.
        std::function<std::vector<std::string>(const std::string&)> spoil;
    };
    auto replaceLine = [](const std::string& path, size_t index, const std::string& line) {
        auto lines = splitLines(readFile(path));
        lines[index] = line;
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        writeFile(path, text);
    };
    // Removes the last entry but leaves the size line alone, which then declares one entry too
    // many.
    auto dropLast = [](const std::string& path) {
        auto lines = splitLines(readFile(path));
        lines.pop_back();
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        writeFile(path, text);
    };
    const std::vector<Case> cases = {
        {"alt of another run", "ph_chr2_altMtx.mtx line 2: size line differs from that of",
         [](const std::string& d) {
             fs::copy_file(d + "/ph_chr3_altMtx.mtx", d + "/ph_chr2_altMtx.mtx", fs::copy_options::overwrite_existing);
             return std::vector<std::string>{};
         }},
        {"more ALT than reads", "ph_chr1_altMtx.mtx line 3: does not match line 3 of",
         [&](const std::string& d) {
             auto f = splitWhitespace(splitLines(readFile(d + "/ph_chr1_altMtx.mtx"))[2]);
             // Row and column stay as they were, so the ALT count of 99 is the only thing that
             // disagrees with the total matrix.
             replaceLine(d + "/ph_chr1_altMtx.mtx", 2, f[0] + " " + f[1] + " 99");
             return std::vector<std::string>{};
         }},
        {"digits beyond any count", "ph_chr1_totalMtx.mtx line 3: ",
         [&](const std::string& d) {
             // The number has more digits than a 64-bit integer can hold, whose largest value has
             // 19.
             replaceLine(d + "/ph_chr1_totalMtx.mtx", 2, "1 1 99999999999999999999999999");
             return std::vector<std::string>{};
         }},
        {"truncated matrix", "ph_chr4_totalMtx.mtx: the size line declares",
         [&](const std::string& d) {
             // Both matrices lose their last line, so they still agree with each other and the
             // declared size is what gives the truncation away.
             dropLast(d + "/ph_chr4_totalMtx.mtx");
             dropLast(d + "/ph_chr4_altMtx.mtx");
             return std::vector<std::string>{};
         }},
        {"another barcode list", "ph_chr1_totalMtx.mtx line 2: 80 columns, but the barcode list has 81 cells",
         [&](const std::string& d) {
             writeFile(d + "/barcodes.tsv", readFile(d + "/barcodes.tsv") + "ACGTACGTACGTACGT-1\n");
             return std::vector<std::string>{};
         }},
        {"cell table of another length", "lp_chr5_linkphase_cells.tsv lists 79 cells, the barcode list 80",
         [&](const std::string& d) {
             dropLast(d + "/lp_chr5_linkphase_cells.tsv");
             return std::vector<std::string>{};
         }},
        {"phased table of another run", "lp_chr6_phased_snpAnnot.txt line 3: POS differs from line 3 of",
         [&](const std::string& d) {
             auto f = splitKeepEmpty(splitLines(readFile(d + "/lp_chr6_phased_snpAnnot.txt"))[2], '\t');
             // Only POS changes; the alleles and the phase are written back as they were.
             replaceLine(d + "/lp_chr6_phased_snpAnnot.txt", 2, "7\t" + f[1] + "\t" + f[2] + "\t" + f[3]);
             return std::vector<std::string>{};
         }},
        {"annotation of another run", "ph_chr2_snpAnnot.txt has ",
         [&](const std::string& d) {
             dropLast(d + "/ph_chr2_snpAnnot.txt");
             return std::vector<std::string>{};
         }},
        {"chromosome without SNPs", "ph_chr3_totalMtx.mtx line 2: chromosome chr3 has no SNPs",
         [&](const std::string& d) {
             // All four files of chr3 are emptied together and the size line keeps its 80 columns,
             // so the lack of SNPs is the only thing to report. The --skipEmpty run below uses
             // this folder again.
             for (const char* m : {"/ph_chr3_totalMtx.mtx", "/ph_chr3_altMtx.mtx"})
                 writeFile(d + m, "%%MatrixMarket matrix coordinate integer general\n0 80 0\n");
             writeFile(d + "/ph_chr3_snpAnnot.txt", "POS\tREF\tALT\n");
             writeFile(d + "/lp_chr3_phased_snpAnnot.txt", "POS\tREF\tALT\tPhase\n");
             return std::vector<std::string>{};
         }},
        {"centromere of an unknown chromosome", "c.bed line 2: chromosome chrX has no phase outputs in this run",
         [&](const std::string& d) {
             writeFile(d + "/c.bed", "chr1\t10\t20\nchrX\t10\t20\n");
             return std::vector<std::string>{"--centromeres", d + "/c.bed"};
         }},
        {"inverted centromere", "c.bed line 1: the end is not after the start",
         [&](const std::string& d) {
             writeFile(d + "/c.bed", "chr1\t500000\t400000\n");
             return std::vector<std::string>{"--centromeres", d + "/c.bed"};
         }},
        {"entry given twice", "ph_chr5_totalMtx.mtx line 4: row ",
         [&](const std::string& d) {
             for (const char* m : {"/ph_chr5_totalMtx.mtx", "/ph_chr5_altMtx.mtx"}) {
                 auto lines = splitLines(readFile(d + m));
                 lines.insert(lines.begin() + 3, lines[2]);
                 std::string text;
                 for (const auto& l : lines) text += l + "\n";
                 writeFile(d + m, text);
             }
             return std::vector<std::string>{};
         }},
        {"missing linkage phasing", "lp_chr4_linkphase_cells.tsv: No such file",
         [&](const std::string& d) {
             fs::remove(d + "/lp_chr4_linkphase_cells.tsv");
             return std::vector<std::string>{};
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string d = run.dir + "/bad" + std::to_string(i);
        fs::create_directory(d);
        // Copies just the phase and linkphase files, picked by prefix, so folders of earlier cases
        // are passed over.
        for (const auto& entry : fs::directory_iterator(run.dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ph_", 0) == 0 || name.rfind("lp_", 0) == 0) fs::copy_file(entry.path(), d + "/" + name);
        }
        fs::copy_file(run.barcodes, d + "/barcodes.tsv");
        std::vector<std::string> words = c.spoil(d);
        // Listed after spoiling, so a file added by the case, such as c.bed, belongs to the
        // expected state and anything new afterwards comes from the run.
        const std::vector<std::string> before = listFolder(d);
        // The case's own options come first, followed by the positional words.
        words.insert(words.end(), {"--threads", "3", d + "/ph_", d + "/lp_", d + "/barcodes.tsv", d + "/out_"});
        ToolResult r = runPloidy(words);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(d + "/" + c.expected), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(listFolder(d), before) << c.name;
    }

    // --skipEmpty (the workflow's allow_empty) leaves the chromosome without SNPs out instead.
    const auto noSnps = std::find_if(cases.begin(), cases.end(),
                                     [](const Case& c) { return c.name == "chromosome without SNPs"; });
    const std::string empty = run.dir + "/bad" + std::to_string(noSnps - cases.begin());
    ToolResult skipped = runPloidy({"--skipEmpty", empty + "/ph_", empty + "/lp_", empty + "/barcodes.tsv",
                                    empty + "/out_"});
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.err.rfind("warning: " + empty + "/ph_chr3_totalMtx.mtx line 2: chromosome chr3 has no SNPs: "
                                "left out\n", 0), 0u) << skipped.err;
    EXPECT_EQ(splitLines(readFile(empty + "/out_ploidy_cells.tsv"))[0],
              "barcode\tcell\tqc\treads\tchr1\tchr2\tchr4\tchr5\tchr6\tchr7\tchr8");

    // Matrix entries in another order (here SNP by SNP, cells ascending) give the same calls.
    const std::string reordered = run.dir + "/reordered";
    fs::create_directory(reordered);
    for (const auto& entry : fs::directory_iterator(run.dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ph_", 0) == 0 || name.rfind("lp_", 0) == 0) fs::copy_file(entry.path(), reordered + "/" + name);
    }
    for (const char* m : {"/ph_chr2_totalMtx.mtx", "/ph_chr2_altMtx.mtx"}) {
        auto lines = splitLines(readFile(reordered + m));
        // The first two lines, banner and size, stay in place. The stable sort by row keeps the
        // cells of a SNP in their earlier order, and both matrices are sorted alike, so they still
        // match line by line.
        std::stable_sort(lines.begin() + 2, lines.end(), [](const std::string& x, const std::string& y) {
            return *parseInt64(splitWhitespace(x)[0]) < *parseInt64(splitWhitespace(y)[0]);
        });
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        writeFile(reordered + m, text);
    }
    ASSERT_EQ(runPloidy({run.dir + "/ph_", run.dir + "/lp_", run.barcodes, reordered + "/asis_"}).status, 0);
    ASSERT_EQ(runPloidy({reordered + "/ph_", reordered + "/lp_", run.barcodes, reordered + "/sorted_"}).status, 0);
    EXPECT_EQ(readFile(reordered + "/sorted_aneuploidy.tsv"), readFile(reordered + "/asis_aneuploidy.tsv"));
    EXPECT_EQ(readFile(reordered + "/sorted_ploidy_cells.tsv"), readFile(reordered + "/asis_ploidy_cells.tsv"));
    // Guards against two nearly empty tables comparing equal: the header and at least ten calls
    // must be there.
    EXPECT_GT(splitLines(readFile(reordered + "/asis_aneuploidy.tsv")).size(), 10u);

    // An output over an input.
    const std::string d = run.dir + "/over";
    fs::create_directory(d);
    fs::copy_file(run.barcodes, d + "/x_aneuploidy.tsv");
    const std::string original = readFile(d + "/x_aneuploidy.tsv");
    // The barcode list is named exactly as the output that prefix "x" leads to. The run must
    // refuse, leave the list's content untouched and not write the second table either.
    ToolResult over = runPloidy({run.dir + "/ph_", run.dir + "/lp_", d + "/x_aneuploidy.tsv", d + "/x"});
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find(d + "/x_aneuploidy.tsv"), std::string::npos) << over.err;
    EXPECT_EQ(readFile(d + "/x_aneuploidy.tsv"), original);
    EXPECT_EQ(listFolder(d), std::vector<std::string>{"x_aneuploidy.tsv"});
}

TEST(PloidyCommandLine, HelpVersionAndMisuse) {
    ToolResult help = runPloidy({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("meioscan-ploidy ", 0), 0u);
    EXPECT_NE(help.out.find("--centromeres <bed>"), std::string::npos);
    ToolResult version = runPloidy({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("meioscan-ploidy ", 0), 0u);
    // Words and a part of the expected message. The dummy names a to d fill the four positional
    // places, so the option is reported before any of them is opened; the last entry has valid
    // options and gets as far as looking for matrices.
    const std::vector<std::pair<std::vector<std::string>, std::string>> misuse = {
        {{"a", "b"}, "Usage: meioscan-ploidy"},
        {{"--threads", "0", "a", "b", "c", "d"}, "--threads needs"},
        {{"--threads", "2.5", "a", "b", "c", "d"}, "--threads needs an integer"},
        {{"--minScore", "x", "a", "b", "c", "d"}, "--minScore needs a number"},
        {{"--chrom", "chr1,,chr2", "a", "b", "c", "d"}, "empty chromosome name"},
        {{"a_", "b_", "c", "d_"}, "no depth matrix a_<chromosome>_totalMtx.mtx found"},
    };
    for (const auto& [words, expected] : misuse) {
        ToolResult r = runPloidy(words);
        EXPECT_EQ(r.status, 1) << expected;
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
}
#endif
