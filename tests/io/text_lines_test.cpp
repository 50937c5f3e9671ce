/*
 * Checks that the block-based line walk gives the same lines as a plain line-by-line read, from a
 * regular file and from a pipe. Each walk runs to the end, is restarted and runs again, and both
 * passes must match one expected list. A separate test covers splitting a line into its leading
 * fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/text_files.h"
#include "io/text_lines.h"
#include "support/run_tool.h"

namespace {

// Lines as readTextLine gives them, the reference for the block walk.
std::vector<std::string> linesByReadTextLine(const std::string& path) {
    FILE* f = openTextForReading(path);
    std::vector<std::string> out;
    std::string line;
    while (readTextLine(f, line)) out.push_back(line);
    std::fclose(f);
    return out;
}

// Copies each view into its own string before asking for the next line, so the result does not
// depend on how long a view stays valid.
std::vector<std::string> walk(TextLines& t) {
    std::vector<std::string> out;
    std::string_view line;
    while (nextTextLine(t, line)) out.emplace_back(line);
    return out;
}

}  // namespace

TEST(TextLines, SameLinesAsReadTextLineAcrossBlockFills) {
    const std::string dir = freshTestDir("text_lines");
    std::string many;
    for (int i = 0; i < 30000; ++i) many += std::to_string(i) + "\tA\tC\t" + std::to_string(i % 3 - 1) + "\n";
    struct Case { const char* name; std::string text; } cases[] = {
        {"many lines", many},
        {"last line without newline", many + "7\tG\tT\t1"},
        {"last line ends in CR", many + "7\tG\tT\t1\r"},
        {"CRLF lines keep their CR", "a b\r\nc d\r\n"},
        {"empty lines and a NUL", std::string("\n\nx\0y\n", 6)},
        {"line longer than a block", std::string(200000, 'x') + "\nend"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/t.txt";
        writeFile(path, c.text);
        FILE* f = openTextForReading(path);
        TextLines t = startRepeatableLines(f);
        // The reference reader opens the path through its own handle, so it does not move the read
        // position of f.
        const auto expected = linesByReadTextLine(path);
        EXPECT_EQ(walk(t), expected);
        EXPECT_TRUE(textLinesAtEnd(t));
        restartTextLines(t);
        EXPECT_EQ(walk(t), expected);
        std::fclose(f);
    }
}

TEST(TextLines, PipeIsHeldWholeForASecondWalk) {
    // A pipe cannot be rewound, so the second walk has to come from memory. The last line has no
    // newline and must still be returned.
    FILE* pipe = popen("printf 'h\\n1 2\\n3 4'", "r");
    ASSERT_NE(pipe, nullptr);
    TextLines t = startRepeatableLines(pipe);
    const std::vector<std::string> expected = {"h", "1 2", "3 4"};
    EXPECT_EQ(walk(t), expected);
    restartTextLines(t);
    EXPECT_FALSE(textLinesAtEnd(t));
    EXPECT_EQ(walk(t), expected);
    pclose(pipe);
}

TEST(TextLines, FirstFieldsSplitLikeSplitWhitespace) {
    std::string_view f[5];
    // The array has room for five fields but the line has four: runs of blanks count as one
    // separator, and the trailing CR is not part of "0".
    EXPECT_EQ(firstFields("  100\tA  C\t0\r", f, 5), 4u);
    EXPECT_EQ(f[0], "100");
    EXPECT_EQ(f[3], "0");
    // The limit caps the count: six words with a limit of 4 return 4.
    EXPECT_EQ(firstFields("a b c d e f", f, 4), 4u);
    EXPECT_EQ(firstFields(" \t", f, 4), 0u);
}
