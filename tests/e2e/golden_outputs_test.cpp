// Whole outputs of the four subcommands (files, stdout, stderr, status) on a
// noisy simulated data set, captured from the version that counted reads with
// one index query per SNP: the streaming counter and every later change must
// reproduce them byte for byte.
#include <gtest/gtest.h>

#include "support/run_tool.h"

TEST(GoldenOutputs, FourSubcommandsByteForByte) {
    const std::string dir = freshTestDir("golden");
    const std::string fixture = sourcePath("tests/fixtures/golden");
    ASSERT_EQ(runCommand("cp -r " + shellQuote(fixture + "/inputs") + " " + shellQuote(fixture + "/run.sh") + " " +
                         shellQuote(dir))
                  .status,
              0);
    ToolResult run = runCommand("cd " + shellQuote(dir) + " && ./run.sh " + shellQuote(MEIOSCAN_BIN));
    ASSERT_EQ(run.status, 0) << run.err;
    ToolResult diff = runCommand("diff -r " + shellQuote(fixture + "/expected") + " " + shellQuote(dir + "/out"));
    EXPECT_EQ(diff.status, 0) << diff.out;
}
