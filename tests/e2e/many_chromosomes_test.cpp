// A genome of many small chromosomes (more than a human reference names)
// run at thread counts below, near and above the chromosome count: every
// run ends well and leaves the files, stdout and stderr of a one-thread run
// (the option dump aside).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"

#if defined(MEIOSCAN_SIM_BIN) && defined(MEIOSCAN_LINKPHASE_BIN)
namespace {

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

TEST(ManyChromosomes, EveryOutputIsTheSameAtAnyThreadCount) {
    const std::string dir = freshTestDir("many_chromosomes");
    std::string chroms;
    const int kChromosomes = 26;
    for (int c = 1; c <= kChromosomes; ++c) chroms += (c > 1 ? "," : "") + ("chr" + std::to_string(c)) + ":200000";
    const ToolResult sim = runCommand(shellQuote(MEIOSCAN_SIM_BIN) + " --out " + shellQuote(dir + "/data") +
                                      " --chroms " + chroms +
                                      " --snps-per-chrom 150 --cells 30 --reads-per-cell 4000 --seed 3");
    ASSERT_EQ(sim.status, 0) << sim.err;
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
}
#endif
