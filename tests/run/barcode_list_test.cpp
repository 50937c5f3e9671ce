#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <map>

#include "run/run_setup.h"
#include "support/run_tool.h"

namespace {
using Cells = std::map<std::string, int64_t>;

Cells cellsOf(const BarcodeTable& t) { return Cells(t.cellOf.begin(), t.cellOf.end()); }

std::string writeList(const std::string& name, const std::string& text) {
    const std::string path = freshTestDir("barcodes_" + name) + "/barcodes.txt";
    writeFile(path, text);
    return path;
}
}  // namespace

TEST(BarcodeList, LinesCommentsRepeatsAndEnd) {
    struct Case {
        const char* name;
        std::string text;
        Cells cells;
        int64_t columns;
    } cases[] = {
        {"repeat", "AAAC\n# comment\nAAAG\nAAAC\nTTTT\n", {{"AAAC", 0}, {"AAAG", 1}, {"TTTT", 3}}, 4},
        {"abac", "A\nB\nA\nC\n", {{"A", 0}, {"B", 1}, {"C", 3}}, 4},
        {"emptyEnds", "AAAC\n\nAAAG\n", {{"AAAC", 0}}, 1},
        {"trailingEmpty", "AAAC\nAAAG\n\n", {{"AAAC", 0}, {"AAAG", 1}}, 2},
        {"noFinalNewline", "AAAC\nAAAG", {{"AAAC", 0}, {"AAAG", 1}}, 2},
        {"crlf", "AAAC-1\r\nAAAG-1\r\n", {{"AAAC-1", 0}, {"AAAG-1", 1}}, 2},
        {"wholeLine", "AAAC-1\tsecond column\n", {{"AAAC-1\tsecond column", 0}}, 1},
        // An editor's byte-order mark: the comment stays a comment.
        {"bom", "\xEF\xBB\xBF# barcodes\nAAAC\nAAAG\n", {{"AAAC", 0}, {"AAAG", 1}}, 2},
        {"bomBarcode", "\xEF\xBB\xBF" "AAAC\nAAAG\n", {{"AAAC", 0}, {"AAAG", 1}}, 2},
    };
    for (const auto& c : cases) {
        BarcodeTable t = readBarcodeTable(writeList(c.name, c.text));
        EXPECT_EQ(cellsOf(t), c.cells) << c.name;
        EXPECT_EQ(t.nColumns, c.columns) << c.name;
    }
}

TEST(BarcodeList, RepeatedBarcodeIsReportedWithItsLines) {
    const std::string path = writeList("warn", "A\n#c\nB\nA\nC\nA\n");
    testing::internal::CaptureStderr();
    readBarcodeTable(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: barcode A is repeated in " + path +
                  " (lines 1, 4, 6); it keeps the index of its first line\n");
}

// The list still ends at its first empty line; a warning counts the barcode
// lines below it (not comments, not further empty lines).
TEST(BarcodeList, EmptyLineHidingBarcodesIsReported) {
    struct Case {
        const char* name;
        std::string text;
        Cells cells;
        std::string warning;  // after "warning: the barcode list <path> ends at its empty line "
    } cases[] = {
        {"hidesTwo", "A\nB\n\nC\n#c\n\nD\n", {{"A", 0}, {"B", 1}},
         "3: the 2 barcode lines after it are not read (remove the empty line to use them)\n"},
        {"hidesOne", "A\n\nB", {{"A", 0}}, "2: the 1 barcode line after it is not read (remove the empty line to use them)\n"},
        {"crlf", "A\r\n\r\nB\r\n", {{"A", 0}}, "2: the 1 barcode line after it is not read (remove the empty line to use them)\n"},
        {"trailing", "A\nB\n\n", {{"A", 0}, {"B", 1}}, ""},
        {"trailingTwo", "A\n\n\n\n", {{"A", 0}}, ""},
        {"onlyComments", "A\n\n# end of list\n", {{"A", 0}}, ""},
    };
    for (const auto& c : cases) {
        const std::string path = writeList(std::string("hidden_") + c.name, c.text);
        testing::internal::CaptureStderr();
        BarcodeTable t = readBarcodeTable(path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cellsOf(t), c.cells) << c.name;
        EXPECT_EQ(err, c.warning.empty() ? "" : "warning: the barcode list " + path + " ends at its empty line " + c.warning)
            << c.name;
    }
}

TEST(BarcodeList, CompressedListsAreRead) {
    const std::string dir = freshTestDir("barcodes_gz");
    const std::string text = "AAAC\nAAAG\n";
    BGZF* bgzf = bgzf_open((dir + "/b.txt.gz").c_str(), "w");
    ASSERT_GE(bgzf_write(bgzf, text.data(), text.size()), 0);
    bgzf_close(bgzf);
    writeFile(dir + "/p.txt", text);
    ASSERT_EQ(runCommand("{ gzip -c " + dir + "/p.txt > " + dir + "/g.txt.gz; }").status, 0);
    for (const char* name : {"/b.txt.gz", "/g.txt.gz"}) {
        BarcodeTable t = readBarcodeTable(dir + name);
        EXPECT_EQ(cellsOf(t), (Cells{{"AAAC", 0}, {"AAAG", 1}})) << name;
    }
}

TEST(BarcodeList, BulkModeOnlyForTheSingleBulkBarcode) {
    EXPECT_TRUE(isBulkMode(readBarcodeTable(writeList("bulk1", "bulk\n"))));
    EXPECT_FALSE(isBulkMode(readBarcodeTable(writeList("bulk2", "bulk\nAAAC\n"))));
}

// A list that yields no barcode, or a compressed one cut short, is refused
// naming the file, before any other input is opened.
TEST(BarcodeListDeathTest, EmptyOrCutListsAreRefused) {
    const std::string dir = freshTestDir("barcodes_refused");
    const auto bgzip = [&](const std::string& name, const std::vector<std::string>& blocks, bool withEof) {
        const std::string path = dir + "/" + name;
        BGZF* out = bgzf_open(path.c_str(), "w");
        for (const std::string& block : blocks) {
            EXPECT_GE(bgzf_write(out, block.data(), block.size()), 0);
            EXPECT_EQ(bgzf_flush(out), 0);
        }
        if (!withEof) {
            // Closing writes the end-of-file block: cut it off again.
            bgzf_close(out);
            return runCommand("truncate -s -28 " + path).status == 0 ? path : std::string();
        }
        bgzf_close(out);
        return path;
    };
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"empty", writeList("refused_empty", ""), "holds no barcode"},
        {"comments", writeList("refused_comments", "# none yet\n"), "holds no barcode"},
        {"firstLineEmpty", writeList("refused_first", "\nA\nB\n"), "holds no barcode \\(its first line is empty\\)"},
        // Cut at a block boundary (a copy stopped after its first block): the
        // blocks left read as a whole, shorter list; only the end block tells.
        {"cutAtBlock", bgzip("cut.txt.gz", {"A\nB\n", "C\nD\n"}, false), "bgzip end-of-file block is missing"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.empty()) << c.name;
        EXPECT_EXIT(readBarcodeTable(c.path), testing::ExitedWithCode(1),
                    "the barcode list " + c.path + " .*" + c.message)
            << c.name;
    }
}

TEST(BarcodeListDeathTest, UnreadableListNamesTheFile) {
    EXPECT_EXIT(readBarcodeTable("/nonexistent/list.txt"), testing::ExitedWithCode(1),
                "/nonexistent/list.txt");
}

TEST(ChromosomeList, FromOptionOrFromTheVcf) {
    EXPECT_EQ(chromosomeList("chr2,chr1,", nullptr), (std::vector<std::string>{"chr2", "chr1", ""}));
    const std::string dir = freshTestDir("chromlist");
    const std::string body = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    writeIndexedVcf("##fileformat=VCFv4.2\n##contig=<ID=chr1>\n##contig=<ID=chr2>\n##contig=<ID=chrX>\n" + body,
                    dir + "/header.vcf.gz");
    VcfInput vcf = openVcf(dir + "/header.vcf.gz", 0);
    EXPECT_EQ(chromosomeList("nil", &vcf), (std::vector<std::string>{"chr1", "chr2", "chrX"}));
    closeVcf(vcf);
    // No contig lines: the index's names.
    writeIndexedVcf("##fileformat=VCFv4.2\n" + body + "chr7\t5\t.\tA\tG\t.\t.\t.\nchr3\t9\t.\tC\tT\t.\t.\t.\n",
                    dir + "/index.vcf.gz");
    vcf = openVcf(dir + "/index.vcf.gz", 0);
    EXPECT_EQ(chromosomeList("nil", &vcf), (std::vector<std::string>{"chr7", "chr3"}));
    closeVcf(vcf);
}

// The read filters look barcodes up from the tag bytes: every key of the
// table must come back with its cell, and no near miss may match.
TEST(BarcodeLookup, FindsEveryKeyAndNothingElse) {
    BarcodeTable table;
    std::vector<std::string> keys = {"A", "bulk", "AAAC", "AAACG", "AAACGTTA", "AAACGTTAC",
                                     "AAACGTTACCGTAGGA", "AAACGTTACCGTAGGA-1", "AAACGTTACCGTAGGT-1"};
    // Enough similar keys that probe sequences run into each other.
    const char letters[] = "ACGT";
    for (int i = 0; i < 3000; ++i) {
        std::string key = "TTGCA";
        for (int k = i; k > 0 || key.size() < 11; k /= 4) key += letters[k % 4];
        keys.push_back(key + (i % 3 ? "-1" : ""));
    }
    for (size_t i = 0; i < keys.size(); ++i) table.cellOf.emplace(keys[i], static_cast<int64_t>(2 * i));
    ASSERT_EQ(table.cellOf.size(), keys.size());
    const BarcodeLookup lookup = makeBarcodeLookup(table);
    for (const auto& [key, cell] : table.cellOf)
        ASSERT_EQ(lookupCell(lookup, key.data(), key.size()), cell) << key;
    for (const std::string miss : {"", "AAA", "AAACGT", "AAACGTTACCGTAGGA-", "AAACGTTACCGTAGGA-12",
                                    "AAACGTTACCGTAGGC-1", "AAACGTTACCGTAGGA-2", "AAACGTTAG", "bulk ",
                                    "a", "TTGCA"})
        EXPECT_EQ(lookupCell(lookup, miss.data(), miss.size()), -1) << '"' << miss << '"';
    // The bytes after the given length are not part of the barcode.
    const std::string longer = "AAACGTTACX";
    EXPECT_EQ(lookupCell(lookup, longer.data(), 9), table.cellOf.at("AAACGTTAC"));

    const BarcodeLookup empty = makeBarcodeLookup(BarcodeTable{});
    EXPECT_EQ(lookupCell(empty, "A", 1), -1);
    EXPECT_EQ(lookupCell(empty, "", 0), -1);
}

// The key comparison behind a hash match: every length, a difference at every place.
TEST(BarcodeLookup, SameBytesSeesEveryDifference) {
    const std::string base = "ACGTTGCAACGTTGCAACGTTG";
    for (size_t length = 0; length <= 20; ++length) {
        EXPECT_TRUE(sameBytes(base.data(), std::string(base).data(), length)) << length;
        for (size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = 'N';
            EXPECT_FALSE(sameBytes(base.data(), other.data(), length)) << length << " " << at;
        }
        std::string beyond = base;
        beyond[length] = 'N';  // past the compared bytes
        EXPECT_TRUE(sameBytes(base.data(), beyond.data(), length)) << length;
    }
}
