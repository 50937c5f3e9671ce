#include <gtest/gtest.h>

#include "cli/options.h"
#include "cli/usage.h"
#include "support/run_tool.h"

namespace {
const std::string kUsageSection =
    "Usage:\n"
    "      meioscan phase [options] <BAM> <VCF> <barcodeFile> <out_prefix> \n"
    "      meioscan swphase [options] <gtMtxFile> <phasedSnpAnnotFile> <referenceVCF> <out_prefix> \n"
    "      meioscan sxo [options] <SNPPhaseFile> <phaseOutputPrefix> <barcodeFile> <out_prefix>\n"
    "      meioscan xo [options] <BAM> <VCF> <barcodeFile> <out_prefix>\n";
}

TEST(CommandLine, HelpPrintsTheUsageTextTrimmed) {
    const std::string expected = readFile(sourcePath("tests/fixtures/help.txt"));
    for (const char* flag : {"-h", "--help"}) {
        ToolResult r = runMeioscan({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected) << flag;
        EXPECT_EQ(r.err, "");
    }
    // Help wins even inside an otherwise valid command line.
    EXPECT_EQ(runMeioscan({"xo", "a", "b", "c", "d", "-h"}).out, expected);
}

TEST(CommandLine, VersionPrintsOnlyTheVersion) {
    ToolResult r = runMeioscan({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.3.6\n");
}

TEST(CommandLine, MisuseShowsTheUsageSectionAndFails) {
    const std::vector<std::vector<std::string>> misuses = {
        {},
        {"merge", "a", "b", "c", "d"},
        {"xo", "a", "b", "c"},
        {"xo", "--noSuchOption", "a", "b", "c", "d"},
        {"xo", "--min", "3", "a", "b", "c", "d"},  // ambiguous prefix
        {"xo", "a", "b", "c", "d", "--threads"},   // value missing
        {"xo", "--phased=yes", "a", "b", "c", "d"},
    };
    for (const auto& words : misuses) {
        ToolResult r = runMeioscan(words);
        EXPECT_EQ(r.status, 1) << words.size();
        EXPECT_EQ(r.err, kUsageSection);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, ArgumentLineShowsEveryKeyWithDefaults) {
    const std::string dir = freshTestDir("argline");
    ToolResult r = runMeioscan({"xo", "--chrom", "chr1", dir + "/none.bam", "v.vcf", dir + "/none.txt", "out"});
    const std::string expected =
        "{\"--barcodeTag\": CB, \"--baseq\": 13, \"--binSize\": 2000, \"--chrom\": chr1, "
        "\"--cmPmb\": 0.1, \"--help\": false, \"--lookBeyondSnps\": 25, \"--maxDP\": 5, "
        "\"--maxDissim\": 0.0099, \"--maxExpand\": 1000, \"--maxTotalDP\": 25, \"--minDP\": 1, "
        "\"--minMAPQ\": 20, \"--minPositiveSwitchScores\": 8, \"--minSNPdepth\": 1, "
        "\"--minSwitchScore\": 50.0, \"--minTotalDP\": 10, \"--outvcf\": false, \"--phased\": false, "
        "\"--posteriorProbMin\": 0.99, \"--stepSize\": 200, \"--templateCell\": -1, "
        "\"--thetaALT\": 0.9, \"--thetaREF\": 0.1, \"--threads\": 4, \"<BAM>\": " + dir + "/none.bam, "
        "\"<SNPPhaseFile>\": nil, \"<VCF>\": v.vcf, \"<barcodeFile>\": " + dir + "/none.txt, "
        "\"<gtMtxFile>\": nil, \"<out_prefix>\": out, \"<phaseOutputPrefix>\": nil, "
        "\"<phasedSnpAnnotFile>\": nil, \"<referenceVCF>\": nil, \"phase\": false, "
        "\"swphase\": false, \"sxo\": false, \"xo\": true}\n";
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), expected);
    EXPECT_NE(r.status, 0);  // the barcode list does not exist
}

TEST(CommandLine, InvalidNumbersStopEverySubcommand) {
    struct Case { std::vector<std::string> words; std::string message; } cases[] = {
        {{"xo", "--thetaREF", "abc", "a", "b", "c", "d"}, "invalid float: abc\n"},
        {{"sxo", "--binSize", "1.5", "a", "b", "c", "d"}, "invalid integer: 1.5\n"},
        {{"swphase", "--minDP=", "a", "b", "c", "d"}, "invalid integer: \n"},
        {{"phase", "--maxDissim", "1e", "a", "b", "c", "d"}, "invalid float: 1e\n"},
        {{"xo", "-t", "four", "a", "b", "c", "d"}, "invalid integer: four\n"},
    };
    for (const auto& c : cases) {
        ToolResult r = runMeioscan(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out.rfind("{\"--barcodeTag\"", 0), 0u) << "argument line first";
    }
}

TEST(CommandLine, EmptyOutputPrefixIsRefused) {
    ToolResult r = runMeioscan({"xo", "a", "b", "c", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("<out_prefix>"), std::string::npos);
}

TEST(CommandLine, OutputPrefixNormalisation) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"a", "a_"}, {"a_", "a_"}, {"a/", "a/"}, {"dir/a", "dir/a_"}, {"results/cell", "results/cell_"}};
    for (const auto& c : cases) EXPECT_EQ(normaliseOutPrefix(c.in), c.out);
}
