/*
 * Runs the tool through runMeioscan with chosen words and compares its exit status, standard
 * output and standard error with expected text. The cases follow a command line through its
 * stages: help and version, misuse, the printed argument line, number parsing, range checks,
 * warnings, and at last the input files. Many cases name files that do not exist, so a run that
 * passes the tested stage still ends early. Most texts are compared in full, so a new option or a
 * changed message has to be changed here too.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/options.h"
#include "cli/usage.h"
#include "support/run_tool.h"

namespace {
// Compared in full with standard error after misuse, so the space before the newline on the phase
// and swphase lines is part of the expected text.
const std::string kUsageSection =
    "Usage:\n"
    "      meioscan phase [options] <BAM> <VCF> <barcodeFile> <out_prefix> \n"
    "      meioscan swphase [options] <gtMtxFile> <phasedSnpAnnotFile> <referenceVCF> <out_prefix> \n"
    "      meioscan sxo [options] <SNPPhaseFile> <phaseOutputPrefix> <barcodeFile> <out_prefix>\n"
    "      meioscan xo [options] <BAM> <VCF> <barcodeFile> <out_prefix>\n";
}

TEST(CommandLine, HelpPrintsTheUsageTextTrimmed) {
    // The fixture holds the complete help output, so a change to the help text needs the same
    // change there.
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
    // Equality with the whole output also shows that no argument line is printed before the
    // version.
    EXPECT_EQ(r.out, "0.3.6\n");
}

TEST(CommandLine, MisuseShowsTheUsageSectionAndFails) {
    // Where the number of file arguments is not the point, four are given, so only the intended
    // mistake can cause the failure: merge is no subcommand, and --phased is a flag that takes no
    // value.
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
        // The label is only the number of words, and three of the cases share the number 6.
        EXPECT_EQ(r.status, 1) << words.size();
        EXPECT_EQ(r.err, kUsageSection);
        // An empty standard output means that misuse is noticed before the argument line is
        // printed.
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, ArgumentLineShowsEveryKeyWithDefaults) {
    const std::string dir = freshTestDir("argline");
    // Both paths lie in a fresh directory and do not exist: the run prints its argument line and
    // then fails, without doing any analysis.
    ToolResult r = runMeioscan({"xo", "--chrom", "chr1", dir + "/none.bam", "v.vcf", dir + "/none.txt", "out"});
    // Keys stand in byte order: options, then names in angle brackets, then subcommands, with
    // upper case before lower case, so --maxDP precedes --maxDissim. Arguments that xo does not
    // take show nil, and only the chosen subcommand is true.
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
    // Only the first line is compared. If there were no newline, npos + 1 would wrap to 0 and the
    // comparison would fail on an empty string instead of throwing.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), expected);
    EXPECT_NE(r.status, 0);  // the barcode list does not exist
}

TEST(CommandLine, InvalidNumbersStopEverySubcommand) {
    // The message repeats the rejected text as typed. With --minDP= that text is empty, so the
    // message ends right after the colon and space.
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
        // With start position 0, rfind can match only at the very beginning, which makes this a
        // prefix test: the argument line comes out before the numbers are parsed.
        EXPECT_EQ(r.out.rfind("{\"--barcodeTag\"", 0), 0u) << "argument line first";
    }
}

TEST(CommandLine, EmptyOutputPrefixIsRefused) {
    // The empty string still fills the fourth place, so the number of arguments is right and only
    // the content of the prefix can be refused.
    ToolResult r = runMeioscan({"xo", "a", "b", "c", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("<out_prefix>"), std::string::npos);
}

TEST(CommandLine, OutputPrefixNormalisation) {
    // The last character decides: an underscore is added unless the prefix already ends in an
    // underscore or a slash. Thus dir/a becomes dir/a_, while a/ stays as it is.
    struct Case { const char* in; const char* out; } cases[] = {
        {"a", "a_"}, {"a_", "a_"}, {"a/", "a/"}, {"dir/a", "dir/a_"}, {"results/cell", "results/cell_"}};
    for (const auto& c : cases) EXPECT_EQ(normaliseOutPrefix(c.in), c.out);
}

// The bounds differ by option: the two theta values exclude 0 and 1, while the posterior
// probability may equal either. Messages quote the value as typed, so 1e400, which is too large
// for a double, is not shown as infinity. A negative number after an option is taken as its value,
// not as another option.
TEST(CommandLine, ValuesThatLeaveTheModelUndefinedAreRefused) {
    // Checked for the subcommands that read the option, before any input is opened.
    struct Case { std::vector<std::string> words; std::string message; } cases[] = {
        {{"xo", "--thetaREF", "1.5"}, "invalid value for --thetaREF: 1.5 (a read probability strictly between 0 and 1 is needed)\n"},
        {{"sxo", "--thetaREF", "0"}, "invalid value for --thetaREF: 0 (a read probability strictly between 0 and 1 is needed)\n"},
        {{"xo", "--thetaALT=1"}, "invalid value for --thetaALT: 1 (a read probability strictly between 0 and 1 is needed)\n"},
        {{"sxo", "--cmPmb", "-1"}, "invalid value for --cmPmb: -1 (a finite map length of at least 0 is needed)\n"},
        {{"xo", "--cmPmb", "1e400"}, "invalid value for --cmPmb: 1e400 (a finite map length of at least 0 is needed)\n"},
        {{"phase", "--posteriorProbMin", "2"}, "invalid value for --posteriorProbMin: 2 (a probability from 0 to 1 is needed)\n"},
        {{"phase", "--posteriorProbMin", "-0.5"}, "invalid value for --posteriorProbMin: -0.5 (a probability from 0 to 1 is needed)\n"},
        {{"swphase", "--stepSize", "0"}, "invalid value for --stepSize: 0 (windows must move by at least one SNP)\n"},
        {{"swphase", "--stepSize", "-200"}, "invalid value for --stepSize: -200 (windows must move by at least one SNP)\n"},
    };
    // None of the four paths added below exists. A value that slipped through the check would
    // therefore lead to a different error text, and any output written under the prefix would land
    // in this directory.
    const std::string dir = freshTestDir("cli_model_values");
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        for (const char* p : {"/a", "/b", "/c", "/out"}) words.push_back(dir + p);
        ToolResult r = runMeioscan(words);
        // words[1] is the option, together with its value where the two are joined by an equals
        // sign.
        EXPECT_EQ(r.status, 1) << c.words[1];
        EXPECT_EQ(r.err, c.message);
    }
    // Looked at after all the cases, so a file left behind by a single one of them is enough to
    // fail.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // Options a subcommand does not read stay unchecked: swphase fails only
    // on its missing matrix.
    ToolResult r = runMeioscan({"swphase", "--thetaREF", "2", dir + "/a", dir + "/b", dir + "/c", dir + "/out"});
    EXPECT_EQ(r.err.find("invalid value"), std::string::npos) << r.err;
}

// The two subcommands read the depth window differently. For xo both ends are excluded, so 4 and 5
// leave nothing, while -5 and 2 still admit depth 1. For phase both ends are included, so 2 and 2
// admit depth 2, while 3 and 2 leave nothing. An option that is not given counts with its default,
// as --minDP 1 does in the second case. For --maxExpand the limit lies between 3, which warns, and
// 4, which does not.
TEST(CommandLine, WindowsThatSelectNothingAreWarnedAbout) {
    // The run goes on (here to the missing barcode list) after the warning.
    struct Case { std::vector<std::string> words; std::string warning; } cases[] = {
        {{"xo", "--minDP", "4", "--maxDP", "5"}, "warning: --minDP 4 and --maxDP 5 leave no cell depth strictly between them: no cell gets a node\n"},
        {{"xo", "--maxDP", "1"}, "warning: --minDP 1 and --maxDP 1 leave no cell depth strictly between them: no cell gets a node\n"},
        {{"phase", "--minDP", "3", "--maxDP", "2"}, "warning: --minDP 3 and --maxDP 2 leave no cell depth from one to the other: no cell gets a genotype call\n"},
        {{"phase", "--maxExpand", "0"}, "warning: --maxExpand 0 leaves fewer than the five neighbouring SNPs a vote needs: no SNP the template cell lacks can be inferred\n"},
        {{"phase", "--maxExpand", "3"}, "warning: --maxExpand 3 leaves fewer than the five neighbouring SNPs a vote needs: no SNP the template cell lacks can be inferred\n"},
        // legal windows: no warning
        {{"phase", "--minDP", "2", "--maxDP", "2", "--maxExpand", "4"}, ""},
        {{"xo", "--minDP", "-5", "--maxDP", "2"}, ""},
    };
    const std::string dir = freshTestDir("cli_window_warnings");
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        for (const char* p : {"/a.bam", "/b.vcf", "/none.txt", "/out"}) words.push_back(dir + p);
        ToolResult r = runMeioscan(words);
        EXPECT_NE(r.status, 0);
        // For the legal windows the expected text is empty and this comparison always holds; the
        // search below is what shows that no warning was printed.
        EXPECT_EQ(r.err.substr(0, c.warning.size()), c.warning) << r.err;
        // The search starts behind the expected warning, so it also catches a second one in the
        // cases that should give exactly one.
        EXPECT_EQ(r.err.find("warning: -", c.warning.size()), std::string::npos) << r.err;
    }
}
