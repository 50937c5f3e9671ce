// Matrix Market coordinate files (one SNP per row, one cell per column) and
// the SNP annotation table that names their rows.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/huge_pages.h"
#include "core/records.h"

inline constexpr const char* kMtxHeader = "%%MatrixMarket matrix coordinate integer general";
inline constexpr long kSizeLineOffset = 49;  // first byte after the header line
inline constexpr size_t kSizeLineWidth = 50;

// A matrix file being written: header and a blank size line first, the size
// text is put in place by finishMtx once the entries are known.
//
// A writer started in column order holds the entries until the size line is
// written, and then writes them sorted by column, then row: the file the
// sorted rewrite would make, without writing and reading it twice. Entries
// are held flat in arrival order, in chunks (no regrowth copies), with 32-bit
// fields while row, column and value all fit and 64-bit ones from the first
// entry that does not.
struct HeldEntry {
    uint32_t row, col, value;
};
// Entries per chunk: one huge page of them.
template <class Entry>
inline constexpr size_t kHeldChunk = kHugePage / sizeof(Entry);
struct MtxWriter {
    FILE* file = nullptr;
    std::string path;
    bool columnOrder = false;
    std::vector<HugeVector<HeldEntry>> held;
    std::vector<HugeVector<MtxEntry>> heldWide;  // used instead of held once wide
    bool wide = false;
    int64_t heldCount = 0;
    int64_t lastColumn = 0;  // highest column held
};
MtxWriter startMtx(const std::string& path);
// Writes header and placeholder into a file the caller already created.
MtxWriter startMtxOn(FILE* file, const std::string& path, bool columnOrder = false);
// "row col value\n", formatted without printf: writers emit one per entry.
void writeEntryLine(FILE* file, int64_t row, int64_t col, int64_t value);
void appendEntryText(std::string& out, int64_t row, int64_t col, int64_t value);
// Entries that need the wide form, a new chunk or a check of the column.
void holdEntrySlow(MtxWriter& w, int64_t row, int64_t col, int64_t value);
inline void holdColumnEntry(MtxWriter& w, int64_t row, int64_t col, int64_t value) {
    constexpr int64_t narrow = int64_t{0xffffffff};
    if (!w.wide && !w.held.empty() && w.held.back().size() < kHeldChunk<HeldEntry> && col >= 1 &&
        col <= narrow && row >= 0 && row <= narrow && value >= 0 && value <= narrow) {
        w.held.back().push_back(HeldEntry{static_cast<uint32_t>(row), static_cast<uint32_t>(col),
                                          static_cast<uint32_t>(value)});
        ++w.heldCount;
        if (col > w.lastColumn) w.lastColumn = col;
        return;
    }
    holdEntrySlow(w, row, col, value);
}
inline void writeMtxEntry(MtxWriter& w, int64_t row, int64_t col, int64_t value) {
    if (w.columnOrder) holdColumnEntry(w, row, col, value);
    else writeEntryLine(w.file, row, col, value);
}
// Bytes that lines are formatted into: sized without being cleared first,
// since every byte written out is formatted before.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U>&) {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using LineBytes = std::vector<char, UnclearedAllocator<char>>;

// Entry lines of a caller that holds its entries itself, in the file's
// order: formatted into one block, written a block at a time.
struct MtxLineBlock {
    FILE* file = nullptr;
    LineBytes bytes;
    size_t used = 0;
    // " col " of the last line: in column order it repeats line after line
    int64_t column = -1;
    char columnText[24] = {};
    size_t columnLength = 0;
};
MtxLineBlock startLineBlock(FILE* file);
// A block of no file that grows in memory, in a buffer of at least bytes
// (reused when it is large enough): its lines are written later, in order
// with other blocks, by writeLineBlockTo, which hands the buffer back.
MtxLineBlock startMemoryLineBlock(LineBytes&& reused, size_t bytes);
LineBytes writeLineBlockTo(MtxLineBlock& block, FILE* file);
void appendEntryLine(MtxLineBlock& block, int64_t row, int64_t col, int64_t value);
// The same entry's line in each of three blocks (the matrices of one set of
// entries), each with its own value: row and column are formatted once.
void appendEntryLines3(MtxLineBlock (&blocks)[3], int64_t row, int64_t col, const int64_t (&values)[3]);
void endLineBlock(MtxLineBlock& block);

// Writes the size line in place; a size text wider than the field is refused.
void writeMtxSizeLine(MtxWriter& w, int64_t rows, int64_t cols, int64_t entries);
void closeMtx(MtxWriter& w);

SparseMtx readMtx(const std::string& path);
int compareMtxRow(const MtxEntry& a, const MtxEntry& b);
// Sorts by column, then row, and rewrites the file; header and size line kept.
void sortWriteMtx(SparseMtx& mtx, const std::string& path);

// Size line fields: rows, columns, entries. Stops naming the file when the
// line has fewer than three integers.
struct MtxSize {
    int64_t rows = 0, cols = 0, entries = 0;
};
MtxSize parseMtxSizeLine(const std::string& line, const std::string& path);
// Before anything is sized by them: an entry line takes at least six bytes
// ("1 1 0\n"), so the bytes after the size line bound the entries. The
// stream must be positioned at the first entry line.
void requireEntriesFitFile(FILE* stream, const MtxSize& size, const std::string& path);
// After reading: a matrix cut at a line boundary holds fewer entries than
// its size line declares.
void requireDeclaredEntries(int64_t entriesRead, const MtxSize& size, const std::string& path);

// Fills target (codes 0/1/2) from the entry lines left in the stream: by SNP
// target[row-1][col-1], otherwise target[col-1][row-1]. Values other than 1
// or 2 stop with "mtx file geno is not 1 or 2"; entries outside the table
// stop naming the file and line.
void readGtMtxToSeq(FILE* stream, std::vector<std::vector<uint8_t>>& target, bool bySnp,
                    const std::string& path, int64_t firstLineNumber = 3);

// Coding "01": 1->2, 0->1, -1->0. Any other coding: 1->1, 2->2. The stop
// for any other value names `where` (file, line and text) after its message.
uint8_t toBinaryGeno(int64_t g, const std::string& coding, const std::string& where = "");

// SNP annotation table: header POS REF ALT, then one tab-separated line per row.
void writeSnpAnnotHeader(FILE* file);
void writeSnpAnnotLine(FILE* file, int64_t pos, const std::string& ref, const std::string& alt);

// Parses the first three fields of an entry line; stops naming file and line.
MtxEntry parseMtxEntryLine(const std::string& line, const std::string& path, int64_t lineNumber);

// Reads the entry lines of an open matrix file one at a time, in large
// blocks: the reader consumes the rest of the stream. Plain lines are parsed
// in place; anything else goes through parseMtxEntryLine, which names the
// file and line of a malformed one.
struct MtxEntryReader {
    FILE* file = nullptr;
    std::string path;
    int64_t lineNumber = 0;  // of the entry last read
    std::vector<char> block;
    size_t next = 0;    // first unread byte of block
    size_t filled = 0;  // bytes of block holding file data
    bool atEnd = false;
    const char* line = nullptr;  // the line last read, without its newline
    size_t length = 0;
};
MtxEntryReader startMtxEntries(FILE* file, const std::string& path, int64_t firstLineNumber = 3);
bool nextMtxEntry(MtxEntryReader& reader, MtxEntry& entry);
// The text of the line last read, for messages.
std::string currentMtxLine(const MtxEntryReader& reader);
void endMtxEntries(MtxEntryReader& reader);
