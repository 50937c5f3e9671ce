// Runs at any thread count: a genome of many small chromosomes (more than a
// human reference names) at thread counts below, near and above the
// chromosome count leaves the files, stdout and stderr of a one-thread run
// (the option dump aside), for meioscan and its companions; an input on standard input is refused as at one
// thread, without waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace {

// A simulated genome of kChromosomes chromosomes of 200 kb in dir/data.
constexpr int kChromosomes = 26;
std::string simulateManyChromosomes(const std::string& dir, const std::string& simBinary) {
    std::string chroms;
    for (int c = 1; c <= kChromosomes; ++c) chroms += (c > 1 ? "," : "") + ("chr" + std::to_string(c)) + ":200000";
    const ToolResult sim = runCommand(shellQuote(simBinary) + " --out " + shellQuote(dir + "/data") + " --chroms " +
                                      chroms + " --snps-per-chrom 150 --cells 30 --reads-per-cell 4000 --seed 3");
    return sim.status == 0 ? std::string() : sim.err;
}

struct RunOutcome {
    ToolResult result;
    std::vector<std::string> files;  // what the run left in its folder
    std::string folder;
};

// Runs `command` (a binary and its words, output prefix "o/") in a fresh
// folder of its own, so that the printed paths are the same in every run.
RunOutcome runInFolder(const std::string& folder, const std::string& command) {
    runCommand("rm -rf " + shellQuote(folder) + " && mkdir -p " + shellQuote(folder + "/o"));
    RunOutcome outcome;
    outcome.folder = folder + "/o";
    outcome.result = runCommand("cd " + shellQuote(folder) + " && " + command);
    outcome.files = listFolder(outcome.folder);
    return outcome;
}

// stdout without its first line, which dumps the options.
std::string afterOptionDump(const std::string& out) {
    const size_t lineEnd = out.find('\n');
    return lineEnd == std::string::npos ? std::string() : out.substr(lineEnd + 1);
}

void expectSameRun(const RunOutcome& alone, const RunOutcome& threaded, bool dumpsOptions) {
    ASSERT_EQ(threaded.result.status, 0) << threaded.result.err;
    EXPECT_EQ(dumpsOptions ? afterOptionDump(threaded.result.out) : threaded.result.out,
              dumpsOptions ? afterOptionDump(alone.result.out) : alone.result.out);
    EXPECT_EQ(threaded.result.err, alone.result.err);
    ASSERT_EQ(threaded.files, alone.files);
    for (const std::string& file : alone.files)
        EXPECT_EQ(readFile(threaded.folder + "/" + file), readFile(alone.folder + "/" + file)) << file;
}

}  // namespace

#if defined(MEIOSCAN_SIM_BIN) && defined(MEIOSCAN_LINKPHASE_BIN)
TEST(ManyChromosomes, EveryOutputIsTheSameAtAnyThreadCount) {
    const std::string dir = freshTestDir("many_chromosomes");
    ASSERT_EQ(simulateManyChromosomes(dir, MEIOSCAN_SIM_BIN), "");
    const std::string data = shellQuote(dir + "/data") + "/";
    const std::string inputs = data + "reads.bam " + data + "snps.vcf.gz " + data + "barcodes.tsv o/";
    const std::string meioscan = shellQuote(MEIOSCAN_BIN);
    struct Case {
        std::string name;
        std::string words;  // before the inputs
        bool dumpsOptions;
    };
    const std::vector<Case> cases = {
        {"phase", meioscan + " phase", true},
        {"phase_vcf", meioscan + " phase --outvcf", true},
        {"xo", meioscan + " xo --phased", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome alone = runInFolder(dir + "/" + c.name + "_1", c.words + " -t 1 " + inputs);
        ASSERT_EQ(alone.result.status, 0) << alone.result.err;
        // every chromosome's files
        EXPECT_GE(alone.files.size(), static_cast<size_t>(5 * kChromosomes));
        for (const int threads : {12, 32}) {
            SCOPED_TRACE(threads);
            const std::string t = " -t " + std::to_string(threads) + " ";
            expectSameRun(alone, runInFolder(dir + "/" + c.name + "_" + std::to_string(threads), c.words + t + inputs),
                          c.dumpsOptions);
        }
    }

    // linkphase on the phase run's files, with the phased VCFs.
    const std::string linkphase = shellQuote(MEIOSCAN_LINKPHASE_BIN) + " --vcf " + data + "snps.vcf.gz";
    const std::string phased = shellQuote(dir + "/phase_1/o") + "/ o/";
    const RunOutcome alone = runInFolder(dir + "/linkphase_1", linkphase + " -t 1 " + phased);
    ASSERT_EQ(alone.result.status, 0) << alone.result.err;
    EXPECT_EQ(alone.files.size(), static_cast<size_t>(5 * kChromosomes));
    for (const int threads : {12, 32}) {
        SCOPED_TRACE(threads);
        expectSameRun(alone,
                      runInFolder(dir + "/linkphase_" + std::to_string(threads),
                                  linkphase + " -t " + std::to_string(threads) + " " + phased),
                      false);
    }

#ifdef MEIOSCAN_PLOIDY_BIN
    // meioscan-ploidy on the phase and linkphase files of every chromosome,
    // with the depth window open so that every chromosome has SNPs.
    const RunOutcome counted = runInFolder(dir + "/ploidy_phase", meioscan + " phase --minTotalDP 1 --maxTotalDP 1000 " +
                                                                      inputs);
    ASSERT_EQ(counted.result.status, 0) << counted.result.err;
    const RunOutcome linked = runInFolder(dir + "/ploidy_linkphase", shellQuote(MEIOSCAN_LINKPHASE_BIN) + " " +
                                                                         shellQuote(counted.folder) + "/ o/");
    ASSERT_EQ(linked.result.status, 0) << linked.result.err;
    // (some 11 reads per chromosome and cell: --minDepth 1 calls them all)
    const std::string ploidy = shellQuote(MEIOSCAN_PLOIDY_BIN) + " --minDepth 1";
    const std::string ploidyInputs = shellQuote(counted.folder) + "/ " + shellQuote(linked.folder) + "/ " + data +
                                     "barcodes.tsv o/";
    const RunOutcome ploidyAlone = runInFolder(dir + "/ploidy_1", ploidy + " -t 1 " + ploidyInputs);
    ASSERT_EQ(ploidyAlone.result.status, 0) << ploidyAlone.result.err;
    EXPECT_EQ(ploidyAlone.files, (std::vector<std::string>{"aneuploidy.tsv", "ploidy_cells.tsv"}));
    // barcode, cell, qc, reads and a column per chromosome
    const std::string header = splitLines(readFile(ploidyAlone.folder + "/ploidy_cells.tsv"))[0];
    EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), 3 + kChromosomes) << header;
    for (const int threads : {12, 32}) {
        SCOPED_TRACE(threads);
        expectSameRun(ploidyAlone,
                      runInFolder(dir + "/ploidy_" + std::to_string(threads),
                                  ploidy + " -t " + std::to_string(threads) + " " + ploidyInputs),
                      false);
    }
#endif
}
#endif

// BAM or VCF on standard input has no index: refused as at one thread, at
// any thread count, rather than waiting on input already taken.
TEST(StandardInput, RefusedAsAtOneThreadWithoutWaiting) {
    const std::string inputs = sourcePath("tests/fixtures/golden/inputs");
    const std::string dir = freshTestDir("standard_input");
    runCommand("mkdir -p " + shellQuote(dir + "/o"));
    const std::string bam = shellQuote(inputs + "/reads.bam"), vcf = shellQuote(inputs + "/snps.vcf.gz");
    const std::string barcodes = shellQuote(inputs + "/barcodes.tsv");
    struct Case {
        std::string command, input;  // "-" in command reads input
    };
    const std::vector<Case> cases = {
        {"phase -t {} - " + vcf + " " + barcodes + " o/", bam},
        {"xo -t {} - " + vcf + " " + barcodes + " o/", bam},
        {"phase -t {} " + bam + " - " + barcodes + " o/", vcf},
        {"xo -t {} " + bam + " - " + barcodes + " o/", vcf},
    };
    for (const Case& c : cases) {
        ToolResult first;
        for (const int threads : {0, 2, 8}) {
            std::string command = c.command;
            command.replace(command.find("{}"), 2, std::to_string(threads));
            SCOPED_TRACE(command);
            const ToolResult result = runCommand("cd " + shellQuote(dir) + " && timeout 30 " + shellQuote(MEIOSCAN_BIN) +
                                                 " " + command + " < " + c.input);
            EXPECT_NE(result.status, 124) << "waited for input";
            EXPECT_NE(result.status, 0);
            EXPECT_NE(result.err.find("Could not retrieve index file for '-'"), std::string::npos) << result.err;
            if (threads == 0) first = result;
            EXPECT_EQ(result.status, first.status);
            EXPECT_EQ(result.err, first.err);
        }
    }
}
