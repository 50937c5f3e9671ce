// Whole outputs of the four subcommands (files, stdout, stderr, status) on a
// noisy simulated data set, captured from the version that counted reads with
// one index query per SNP: the streaming counter and every later change must
// reproduce them byte for byte, at every --threads value.
#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace {

// Runs the fixture's script (with --threads when given) and compares out/
// with the expected outputs; the argument line of each run shows its
// --threads value, which is put back to the default before comparing.
void expectGoldenOutputs(const std::string& name, const std::string& threads) {
    const std::string dir = freshTestDir(name);
    const std::string fixture = sourcePath("tests/fixtures/golden");
    ASSERT_EQ(runCommand("cp -r " + shellQuote(fixture + "/inputs") + " " + shellQuote(fixture + "/run.sh") + " " +
                         shellQuote(dir))
                  .status,
              0);
    ToolResult run = runCommand("cd " + shellQuote(dir) + " && ./run.sh " + shellQuote(MEIOSCAN_BIN) +
                                (threads.empty() ? "" : " " + threads));
    ASSERT_EQ(run.status, 0) << run.err;
    if (!threads.empty())
        ASSERT_EQ(runCommand("sed -i '1s/\"--threads\": " + threads + ",/\"--threads\": 4,/' " + shellQuote(dir) +
                             "/out/*.stdout")
                      .status,
                  0);
    ToolResult diff = runCommand("diff -r " + shellQuote(fixture + "/expected") + " " + shellQuote(dir + "/out"));
    EXPECT_EQ(diff.status, 0) << "--threads " << threads << "\n" << diff.out;
}

}  // namespace

TEST(GoldenOutputs, FourSubcommandsByteForByte) { expectGoldenOutputs("golden", ""); }

TEST(GoldenOutputs, EveryThreadCountGivesTheSameBytes) {
    for (const char* threads : {"0", "1", "3", "8"}) expectGoldenOutputs(std::string("golden_t") + threads, threads);
}
