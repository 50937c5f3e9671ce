/*
 * Checks writing, sorting and reading of Matrix Market text files, mostly by comparing whole files
 * byte for byte. A writer is started, given its entries, then told the size line, then closed, so
 * the dimensions may be known last although they stand second in the file. Reading such a file
 * back gives a matrix that can be sorted and written over the same path. Further tests feed entry
 * lines to a genotype reader that fills a dense table, and format lines in blocks for three files
 * at once. Refusals are checked in child processes by exit status and message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "io/matrix_files.h"
#include "io/text_files.h"
#include "support/run_tool.h"

namespace {
const std::string kHeader = "%%MatrixMarket matrix coordinate integer general\n";

// Pads the text with spaces to 50 characters before the newline, so "3 10 3", 6 characters, gets
// 44 spaces. The text must not be longer than 50: the subtraction is unsigned and would wrap to a
// huge count.
std::string sizeLine(const std::string& text) { return text + std::string(50 - text.size(), ' ') + "\n"; }
}  // namespace

TEST(MatrixFiles, WriterFillsThePlaceholderAndRewriteSorts) {
    const std::string path = freshTestDir("mtx_write") + "/m.mtx";
    MtxWriter w = startMtx(path);
    writeMtxEntry(w, 2, 1, 5);
    writeMtxEntry(w, 1, 2, 0);
    writeMtxEntry(w, 1, 1, 7);
    // The size comes after the entries, yet the comparison below finds it ahead of them, in the
    // space kept for it. Entries stay in order of arrival here, and the one with value 0 is kept
    // as a line.
    writeMtxSizeLine(w, 3, 10, 3);
    closeMtx(w);
    EXPECT_EQ(readFile(path), kHeader + sizeLine("3 10 3") + "2 1 5\n1 2 0\n1 1 7\n");

    SparseMtx m = readMtx(path);
    // The padding is part of dims when read back: 6 characters and 44 spaces. A rewrite therefore
    // gives a size line of the same width.
    EXPECT_EQ(m.dims, std::string("3 10 3") + std::string(44, ' '));
    sortWriteMtx(m, path);
    // Sorted by column first, then row: (1,1) and (2,1) come before (1,2), although row 1 is less
    // than row 2.
    EXPECT_EQ(readFile(path), kHeader + sizeLine("3 10 3") + "1 1 7\n2 1 5\n1 2 0\n");
}

TEST(MatrixFiles, EmptyMatrixKeepsItsTwoLines) {
    const std::string path = freshTestDir("mtx_empty") + "/m.mtx";
    MtxWriter w = startMtx(path);
    writeMtxSizeLine(w, 0, 10, 0);
    closeMtx(w);
    const std::string expected = kHeader + sizeLine("0 10 0");
    EXPECT_EQ(readFile(path), expected);
    SparseMtx m = readMtx(path);
    EXPECT_TRUE(m.lines.empty());
    // Sorting and rewriting with no entries must give the same two lines again, with nothing after
    // the size line.
    sortWriteMtx(m, path);
    EXPECT_EQ(readFile(path), expected);
}

TEST(MatrixFiles, EntriesSplitAtAnyWhitespace) {
    const std::string path = freshTestDir("mtx_ws") + "/m.mtx";
    // Leading blanks, doubled tabs and runs of spaces all separate fields, and a fourth field is
    // ignored, so the first line reads as row 2, column 2, value 1.
    writeFile(path, kHeader + sizeLine("2 2 2") + "  2\t\t2   1 extra\n1 1\t2\n");
    SparseMtx m = readMtx(path);
    ASSERT_EQ(m.lines.size(), 2u);
    EXPECT_EQ(m.lines[0].row, 2);
    EXPECT_EQ(m.lines[0].col, 2);
    EXPECT_EQ(m.lines[0].value, 1);
    EXPECT_EQ(m.lines[1].value, 2);
}

TEST(MatrixFilesDeathTest, MalformedInputNamesFileAndLine) {
    const std::string dir = freshTestDir("mtx_bad");
    struct Case { const char* name; std::string body; const char* message; } cases[] = {
        {"short", "1 1 1\n1 2\n", "m_short.mtx line 4"},
        {"word", "1 x 1\n", "m_word.mtx line 3: x"},
        {"empty", "1 1 1\n\n", "m_empty.mtx line 4"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/m_" + c.name + ".mtx";
        writeFile(path, kHeader + sizeLine("2 2 2") + c.body);
        EXPECT_EXIT(readMtx(path), testing::ExitedWithCode(1), c.message) << c.name;
    }
    EXPECT_EXIT(readMtx(dir + "/missing.mtx"), testing::ExitedWithCode(1),
                "cannot open file stream: .*missing.mtx");
    EXPECT_EXIT(sortWriteMtx(*new SparseMtx, dir + "/no/such/dir.mtx"), testing::ExitedWithCode(1),
                "cannot open file stream: ");
}

TEST(MatrixFilesDeathTest, SizeTextWiderThanTheFieldIsRefused) {
    const std::string path = freshTestDir("mtx_wide") + "/m.mtx";
    // The three numbers take 19, 19 and 16 digits, with two separators 56 characters, more than
    // the 50 that are kept. Writing them would run over the entry that already follows.
    EXPECT_EXIT(
        {
            MtxWriter w = startMtx(path);
            writeMtxEntry(w, 1, 1, 1);
            writeMtxSizeLine(w, 1000000000000000000, 1000000000000000000, 1000000000000000);
        },
        testing::ExitedWithCode(1), "too large for its size line");
}

TEST(GenotypeMatrixReader, BothOrientationsAndBadValues) {
    const std::string dir = freshTestDir("gt_read");
    const std::string path = dir + "/gt.mtx";
    // Entry lines alone, without header or size line: the reader starts at the current position of
    // the open file. Rows and columns count from 1, the table's indexes from 0.
    writeFile(path, "1 2 2\n3 1 1\n");
    std::vector<std::vector<uint8_t>> bySnp(3, std::vector<uint8_t>(2, 0));
    FILE* f = openTextForReading(path);
    // With true the row picks the outer vector: "1 2 2" sets bySnp[0][1] to 2, and "3 1 1" sets
    // bySnp[2][0] to 1. Cells without an entry keep the 0 they were given.
    readGtMtxToSeq(f, bySnp, true, path);
    std::fclose(f);
    EXPECT_EQ(bySnp, (std::vector<std::vector<uint8_t>>{{0, 2}, {0, 0}, {1, 0}}));

    std::vector<std::vector<uint8_t>> byCell(2, std::vector<uint8_t>(3, 0));
    f = openTextForReading(path);
    // With false the column picks the outer vector, so the same "1 2 2" now sets byCell[1][0]. The
    // table has to be sized the other way round, 2 by 3.
    readGtMtxToSeq(f, byCell, false, path);
    std::fclose(f);
    EXPECT_EQ(byCell, (std::vector<std::vector<uint8_t>>{{0, 0, 1}, {2, 0, 0}}));

    // A written 0 is refused too, although 0 is what a cell without an entry holds.
    for (const char* value : {"0", "3", "-1"}) {
        writeFile(path, std::string("1 1 ") + value + "\n");
        EXPECT_EXIT(
            {
                FILE* g = openTextForReading(path);
                readGtMtxToSeq(g, bySnp, true, path);
            },
            testing::ExitedWithCode(1), "mtx file geno is not 1 or 2") << value;
    }
    writeFile(path, "4 1 1\n");
    EXPECT_EXIT(
        {
            FILE* g = openTextForReading(path);
            readGtMtxToSeq(g, bySnp, true, path);
        },
        testing::ExitedWithCode(1), "outside the size line in .*gt.mtx line 3");
}

// Coding "01" is shifted up by one, so -1, 0 and 1 become 0, 1 and 2, while "12" passes 1 and 2
// through. The same number can be valid in one coding and refused in the other, as 2 and 0 are
// here.
TEST(GenotypeMatrixReader, ToBinaryGenoCodings) {
    EXPECT_EQ(toBinaryGeno(-1, "01"), 0);
    EXPECT_EQ(toBinaryGeno(0, "01"), 1);
    EXPECT_EQ(toBinaryGeno(1, "01"), 2);
    EXPECT_EQ(toBinaryGeno(1, "12"), 1);
    EXPECT_EQ(toBinaryGeno(2, "12"), 2);
    EXPECT_EXIT(toBinaryGeno(2, "01"), testing::ExitedWithCode(1), "mtx file geno is not 0,1 or -1");
    EXPECT_EXIT(toBinaryGeno(0, "12"), testing::ExitedWithCode(1), "mtx file geno is not 1 or 2");
}

TEST(SnpAnnotation, HeaderAndTabSeparatedLines) {
    const std::string path = freshTestDir("annot") + "/a.txt";
    FILE* f = openTextForWriting(path);
    writeSnpAnnotHeader(f);
    writeSnpAnnotLine(f, 981, "G", "A");
    closeText(f, path);
    EXPECT_EQ(readFile(path), "POS\tREF\tALT\n981\tG\tA\n");
}

// The column-order writer against a plain sort: rows out of order and
// repeated within a column, more entries than one chunk,
// and fields beyond 32 bits from the first entry, midway or never.
TEST(MatrixFiles, ColumnOrderWriterSortsByColumnThenRow) {
    const std::string dir = freshTestDir("mtx_column_order");
    const int64_t big = int64_t{1} << 33;
    // wideAt is the index of the one entry whose value is made wider than 32 bits; -1 matches no
    // index.
    struct Case { const char* name; int64_t entries; int64_t wideAt; } cases[] = {
        {"narrow", 150000, -1}, {"wide_midway", 150000, 70000}, {"wide_first", 2000, 0}, {"empty", 0, -1}};
    for (const auto& c : cases) {
        std::vector<MtxEntry> entries;
        uint64_t state = 12345;
        auto next = [&state](uint64_t range) {
            // A fixed start value and plain 64-bit wraparound give the same entries on each run.
            // The shift drops the low bits, which repeat with short periods in such a generator.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<int64_t>((state >> 33) % range);
        };
        int64_t row = 1;
        for (int64_t k = 0; k < c.entries; ++k) {
            if (next(8) == 0) ++row;
            // now and then a row below the column's last one, or a repeat
            const int64_t r = next(500) == 0 ? 1 + next(static_cast<uint64_t>(row)) : row;
            // Braces evaluate their items from left to right, so the column is drawn before the
            // value whatever the compiler. As arguments of an ordinary function call the order
            // would be open.
            entries.push_back({r, 1 + next(300), next(40)});
            if (k == c.wideAt) entries.back().value = big + 5;
        }
        const std::string path = dir + "/" + c.name + ".mtx";
        MtxWriter w = startMtxOn(openTextForWriting(path), path, true);
        for (const MtxEntry& e : entries) writeMtxEntry(w, e.row, e.col, e.value);
        writeMtxSizeLine(w, row, 300, static_cast<int64_t>(entries.size()));
        closeMtx(w);

        // Stable by column; a column whose rows ever went down is sorted by
        // (row, value), the others keep their order of arrival.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const MtxEntry& a, const MtxEntry& b) { return a.col < b.col; });
        // Takes one column at a time, first to last. Rows 5, 5, 3 go down once, so the whole
        // column is sorted; rows 5, 5 with values 9 and 2 never go down and stay 9, 2.
        for (auto first = entries.begin(); first != entries.end();) {
            auto last = first;
            bool down = false;
            for (; last != entries.end() && last->col == first->col; ++last)
                if (last != first && last->row < (last - 1)->row) down = true;
            if (down)
                std::sort(first, last, [](const MtxEntry& a, const MtxEntry& b) {
                    // Entries equal in row and value give identical lines, so the order in which
                    // the unstable sort leaves them cannot show.
                    return std::tie(a.row, a.value) < std::tie(b.row, b.value);
                });
            first = last;
        }
        const std::string size = std::to_string(row) + " 300 " + std::to_string(entries.size());
        std::string expected = kHeader + sizeLine(size);
        for (const MtxEntry& e : entries)
            expected += std::to_string(e.row) + " " + std::to_string(e.col) + " " + std::to_string(e.value) + "\n";
        // Compared as a bool, so a mismatch prints the case name and not two texts of up to 150000
        // lines.
        EXPECT_TRUE(readFile(path) == expected) << c.name;
    }
}

TEST(MatrixFilesDeathTest, ColumnOrderWriterRefusesColumnZero) {
    const std::string path = freshTestDir("mtx_column_zero") + "/m.mtx";
    EXPECT_EXIT(
        {
            MtxWriter w = startMtxOn(openTextForWriting(path), path, true);
            writeMtxEntry(w, 1, 0, 1);
        },
        testing::ExitedWithCode(1), "m.mtx: column 0 out of range");
}

// Entry lines carry plain decimals whatever their width or sign.
TEST(MatrixFiles, EntryLineNumbersAtTheirEdges) {
    const std::string path = freshTestDir("mtx_numbers") + "/lines.txt";
    // Values on both sides of a change in digit count and of the 32-bit limit, and INT64_MIN,
    // whose magnitude does not fit in int64_t, so plain negation would overflow.
    const int64_t values[] = {0, 9, 10, 99, 100, 101, 12345, 999999, 4294967295, 4294967296,
                              INT64_MAX, -1, -9, -10, -100, INT64_MIN};
    FILE* file = openTextForWriting(path);
    std::string expected;
    for (int64_t v : values) {
        writeEntryLine(file, v, 7, v);
        expected += std::to_string(v) + " 7 " + std::to_string(v) + "\n";
    }
    closeText(file, path);
    EXPECT_EQ(readFile(path), expected);
}

// Three matrices' lines formatted together give what each formatted on its
// own gives, at every number width and across many block flushes.
TEST(MtxLineBlock, ThreeBlocksTogetherAsOneByOne) {
    const std::string dir = freshTestDir("line_blocks");
    const int64_t widths[] = {0, 7, 10, 99, 12345, 4294967295, INT64_MAX, -1, INT64_MIN};
    std::vector<std::string> paths;
    // Files 0 to 2 take the lines formatted together, files 3 to 5 the same lines formatted
    // singly; file m is compared with file m + 3.
    FILE* files[6];
    for (int k = 0; k < 6; ++k) {
        paths.push_back(dir + "/m" + std::to_string(k));
        files[k] = openTextForWriting(paths.back());
    }
    MtxLineBlock together[3] = {startLineBlock(files[0]), startLineBlock(files[1]), startLineBlock(files[2])};
    MtxLineBlock alone[3] = {startLineBlock(files[3]), startLineBlock(files[4]), startLineBlock(files[5])};
    for (int repeat = 0; repeat < 100; ++repeat)
        for (int64_t row : widths)
            for (int64_t col : {int64_t{1}, int64_t{1}, int64_t{-5}, INT64_MAX, int64_t{1000}})
                for (int64_t value : widths) {
                    // Each matrix gets a different number as its value, so the three lines of one
                    // call often differ in length and a mix-up between files would show.
                    const int64_t values[3] = {value, row, col};
                    appendEntryLines3(together, row, col, values);
                    for (int m = 0; m < 3; ++m) appendEntryLine(alone[m], row, col, values[m]);
                }
    // The blocks are ended before their files are closed, since lines may still be waiting in
    // them.
    for (int m = 0; m < 3; ++m) {
        endLineBlock(together[m]);
        endLineBlock(alone[m]);
    }
    for (int k = 0; k < 6; ++k) closeText(files[k], paths[k]);
    for (int m = 0; m < 3; ++m) {
        const std::string expected = readFile(paths[m + 3]);
        EXPECT_GT(expected.size(), size_t{1} << 18);  // several block flushes
        EXPECT_TRUE(readFile(paths[m]) == expected) << m;
    }
}
