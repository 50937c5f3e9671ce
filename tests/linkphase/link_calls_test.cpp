// Reading a phase run's genotype matrix and annotation for the linkage phasing.
#include <gtest/gtest.h>

#include "linkphase/link_calls.h"
#include "support/run_tool.h"

namespace {
std::string mtx(const std::string& size, const std::string& entries) {
    return "%%MatrixMarket matrix coordinate integer general\n" + size + std::string(50 - size.size(), ' ') +
           "\n" + entries;
}
}  // namespace

TEST(LinkCalls, AnyEntryOrderAndLineEndGiveTheSameCalls) {
    const std::string dir = freshTestDir("link_calls_order");
    const std::string annot = dir + "/annot.txt";
    writeFile(annot, "POS\tREF\tALT\n100\tA\tG\n100\tC\tT\n250\tG\tA\n");
    // Sorted by column then row as phase writes it; shuffled; CRLF and tabs.
    writeFile(dir + "/sorted.mtx", mtx("3 4 5", "1 1 1\n3 1 2\n2 2 2\n1 4 1\n2 4 2\n"));
    writeFile(dir + "/shuffled.mtx", mtx("3 4 5", "2 4 2\r\n3 1 2\r\n1 4 1\r\n2\t2  2\r\n1 1 1\r\n"));
    for (const char* name : {"/sorted.mtx", "/shuffled.mtx"}) {
        const LinkCalls m = readLinkCalls(dir + name, annot);
        EXPECT_EQ(m.nSnps, 3);
        EXPECT_EQ(m.nCells, 3);  // the cells with a call
        EXPECT_EQ(m.nColumns, 4);
        EXPECT_EQ(m.cellColumn, (std::vector<uint32_t>{0, 1, 3})) << name;
        EXPECT_EQ(m.positions, (std::vector<int64_t>{100, 100, 250}));
        EXPECT_EQ(m.cellStart, (std::vector<uint64_t>{0, 2, 3, 5})) << name;
        EXPECT_EQ(std::vector<uint32_t>(m.calls.begin(), m.calls.end()), (std::vector<uint32_t>{packCall(0, 0), packCall(2, 1), packCall(1, 1), packCall(0, 0),
                                                  packCall(1, 1)}))
            << name;
    }
    writeFile(dir + "/twice.mtx", mtx("3 4 3", "2 4 2\n1 1 1\n2 4 1\n"));
    try {
        readLinkCalls(dir + "/twice.mtx", annot);
        FAIL() << "a cell and SNP given twice was read";
    } catch (const LinkInputError& e) {
        EXPECT_EQ(std::string(e.what()), dir + "/twice.mtx: row 2 column 4 is given twice");
    }
}

// Memory follows the entries: a size line claiming a billion cells, or a
// call in column 100,000,000, gives slots to the cells with a call alone;
// the claimed count is kept for the per-cell table only.
TEST(LinkCalls, DeclaredCellsCostNothingBeyondTheCalls) {
    const std::string dir = freshTestDir("link_calls_declared");
    writeFile(dir + "/annot.txt", "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n");
    for (const char* entries : {"1 1 1\n2 100000000 2\n", "2 100000000 2\n1 1 1\n"}) {
        writeFile(dir + "/gt.mtx", mtx("2 1000000000 2", entries));
        const LinkCalls m = readLinkCalls(dir + "/gt.mtx", dir + "/annot.txt");
        EXPECT_EQ(m.nColumns, 1000000000);
        EXPECT_EQ(m.nCells, 2);
        EXPECT_EQ(m.cellColumn, (std::vector<uint32_t>{0, 99999999})) << entries;
        EXPECT_EQ(m.cellStart, (std::vector<uint64_t>{0, 1, 2})) << entries;
    }
}
