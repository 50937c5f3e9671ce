#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/matrix_files.h"
#include "io/text_files.h"
#include "support/run_tool.h"

namespace {

// All entries of a file of entry lines only, through the block reader.
std::vector<MtxEntry> readEntries(const std::string& path) {
    FILE* file = openTextForReading(path);
    MtxEntryReader reader = startMtxEntries(file, path);
    std::vector<MtxEntry> out;
    MtxEntry e;
    while (nextMtxEntry(reader, e)) out.push_back(e);
    endMtxEntries(reader);
    std::fclose(file);
    return out;
}

// Entry lines "r c v\n" with growing numbers, enough to need several block fills.
std::string manyLines(int n, std::vector<MtxEntry>& expected) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        MtxEntry e{i, 1000 + i % 977, i % 3};
        expected.push_back(e);
        text += std::to_string(e.row) + " " + std::to_string(e.col) + " " + std::to_string(e.value) + "\n";
    }
    return text;
}

void expectEntries(const std::vector<MtxEntry>& got, const std::vector<MtxEntry>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].row, expected[i].row) << i;
        ASSERT_EQ(got[i].col, expected[i].col) << i;
        ASSERT_EQ(got[i].value, expected[i].value) << i;
    }
}

}  // namespace

TEST(MtxEntryReader, LinesAcrossBlockFillsAndLineEnds) {
    const std::string dir = freshTestDir("mtx_blocks");
    std::vector<MtxEntry> expected;
    // About 2.3 MB: lines are cut at every block boundary somewhere.
    const std::string body = manyLines(150000, expected);
    struct Case { const char* name; std::string text; } cases[] = {
        {"newline at end", body},
        {"last line without newline", body.substr(0, body.size() - 1)},
        {"CRLF", [&] {
             std::string crlf;
             for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/m.mtx", c.text);
        SCOPED_TRACE(c.name);
        expectEntries(readEntries(dir + "/m.mtx"), expected);
    }
    // One line longer than a block: trailing fields are ignored.
    writeFile(dir + "/m.mtx", "1 2 3" + std::string(3 << 20, ' ') + "x\n4 5 6");
    expectEntries(readEntries(dir + "/m.mtx"), {{1, 2, 3}, {4, 5, 6}});
    writeFile(dir + "/m.mtx", "");
    EXPECT_TRUE(readEntries(dir + "/m.mtx").empty());
    // 19 digits and more take the general way: read whole, not wrapped.
    writeFile(dir + "/m.mtx", "1234567890123456789 1 9223372036854775807\n000000000000000000007 2 3\n");
    expectEntries(readEntries(dir + "/m.mtx"), {{1234567890123456789, 1, INT64_MAX}, {7, 2, 3}});
}

TEST(MtxEntryReaderDeathTest, MalformedLineAfterBlockFillsKeepsItsNumber) {
    const std::string dir = freshTestDir("mtx_blocks_bad");
    std::vector<MtxEntry> expected;
    const std::string body = manyLines(150000, expected);
    // Header and size line are lines 1 and 2: the 150001st entry line is line 150003.
    writeFile(dir + "/m.mtx", kMtxHeader + std::string("\n2 2 2\n") + body + "7 x 1\r\n1 1 1\n");
    EXPECT_EXIT(readMtx(dir + "/m.mtx"), testing::ExitedWithCode(1),
                "invalid integer in .*m.mtx line 150003: x");
    // Beyond 64 bits: refused as text, with no wrapped arithmetic on the way.
    writeFile(dir + "/m.mtx", kMtxHeader + std::string("\n2 2 2\n") + "1 9999999999999999999 1\n");
    EXPECT_EXIT(readMtx(dir + "/m.mtx"), testing::ExitedWithCode(1),
                "invalid integer in .*m.mtx line 3: 9999999999999999999");
    writeFile(dir + "/m.mtx", kMtxHeader + std::string("\n2 2 2\n") + body + "7 1");
    EXPECT_EXIT(readMtx(dir + "/m.mtx"), testing::ExitedWithCode(1),
                "m.mtx line 150003: expected row, column and value, got \"7 1\"");
}
