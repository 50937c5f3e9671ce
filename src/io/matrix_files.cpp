#include "io/matrix_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/text.h"
#include "io/text_files.h"

namespace {

// "00" to "99": two digits per division.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits are written in place from the last one back: the count first.
inline char* appendDecimal(char* out, int64_t value) {
    if (value >= 0 && value < 10) {
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    int length = 1;
    for (uint64_t power = 10; magnitude >= power; power *= 10)
        if (++length == 20) break;  // 10^19 is the last power below 2^64
    char* const end = out + length;
    char* p = end;
    while (magnitude >= 100) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    }
    if (magnitude >= 10) std::memcpy(p - 2, kDigitPairs + 2 * magnitude, 2);
    else p[-1] = static_cast<char>('0' + magnitude);
    return end;
}

// " col " of a line, kept while lines of one column follow each other: its
// length. text must hold 24 bytes, copied whole after a row.
inline size_t formatColumnText(char (&text)[24], int64_t col) {
    text[0] = ' ';
    char* end = appendDecimal(text + 1, col);
    *end++ = ' ';
    return static_cast<size_t>(end - text);
}

// "row col value" of plain decimal digits separated by blanks or tabs, later
// fields ignored; false for anything else.
bool parsePlainEntry(const char* p, const char* end, MtxEntry& e) {
    int64_t* fields[3] = {&e.row, &e.col, &e.value};
    for (int k = 0; k < 3; ++k) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end || *p < '0' || *p > '9') return false;
        int64_t value = 0;
        int digits = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            // 18 digits always fit 63 bits; a longer field goes the general way
            if (++digits > 18) return false;
            value = value * 10 + (*p++ - '0');
        }
        if (p < end && *p != ' ' && *p != '\t' && *p != '\r') return false;
        *fields[k] = value;
    }
    return true;
}

}  // namespace

static char* appendEntryLine(char* p, int64_t row, int64_t col, int64_t value) {
    p = appendDecimal(p, row);
    *p++ = ' ';
    p = appendDecimal(p, col);
    *p++ = ' ';
    p = appendDecimal(p, value);
    *p++ = '\n';
    return p;
}

void writeEntryLine(FILE* file, int64_t row, int64_t col, int64_t value) {
    char line[64];
    char* end = appendEntryLine(line, row, col, value);
    fwrite_unlocked(line, 1, static_cast<size_t>(end - line), file);
}

void appendEntryText(std::string& out, int64_t row, int64_t col, int64_t value) {
    char line[64];
    char* end = appendEntryLine(line, row, col, value);
    out.append(line, static_cast<size_t>(end - line));
}

MtxLineBlock startLineBlock(FILE* file) {
    MtxLineBlock block;
    block.file = file;
    block.bytes.resize(size_t{1} << 16);
    return block;
}

MtxLineBlock startMemoryLineBlock(LineBytes&& reused, size_t bytes) {
    MtxLineBlock block;
    bytes = std::max<size_t>(bytes, 256);
    // a buffer too small is not grown: growing would copy its old bytes
    if (reused.size() >= bytes) block.bytes = std::move(reused);
    else block.bytes.resize(bytes);
    return block;
}

// Room for need more bytes: the block goes to its file, or grows in memory.
static void makeLineRoom(MtxLineBlock& block, size_t need) {
    if (block.used + need <= block.bytes.size()) return;
    if (block.file) {
        fwrite_unlocked(block.bytes.data(), 1, block.used, block.file);
        block.used = 0;
    } else {
        block.bytes.resize(std::max(2 * block.bytes.size(), block.used + need));
    }
}

void appendEntryLine(MtxLineBlock& block, int64_t row, int64_t col, int64_t value) {
    makeLineRoom(block, 64);
    if (col != block.column) {
        block.column = col;
        block.columnLength = formatColumnText(block.columnText, col);
    }
    char* const start = block.bytes.data() + block.used;
    char* p = appendDecimal(start, row);
    // the whole field at once (a fixed size copy): the block keeps 64 bytes
    // free for a line, a row takes at most 20 of them
    std::memcpy(p, block.columnText, sizeof block.columnText);
    p = appendDecimal(p + block.columnLength, value);
    *p++ = '\n';
    block.used += static_cast<size_t>(p - start);
}

void appendEntryLines3(MtxLineBlock (&blocks)[3], int64_t row, int64_t col, const int64_t (&values)[3]) {
    MtxLineBlock& first = blocks[0];
    if (col != first.column) {
        first.column = col;
        first.columnLength = formatColumnText(first.columnText, col);
    }
    // "row col " at most 20 + 22 bytes: copied whole, at a fixed size
    char prefix[48];
    char* p = appendDecimal(prefix, row);
    std::memcpy(p, first.columnText, sizeof first.columnText);
    const size_t prefixLength = static_cast<size_t>(p - prefix) + first.columnLength;
    for (MtxLineBlock& block : blocks) {
        // room for the fixed-size prefix copy and a value of up to 20 digits
        makeLineRoom(block, sizeof prefix + 24);
        char* const start = block.bytes.data() + block.used;
        std::memcpy(start, prefix, sizeof prefix);
        char* q = appendDecimal(start + prefixLength, values[&block - blocks]);
        *q++ = '\n';
        block.used += static_cast<size_t>(q - start);
    }
}

void endLineBlock(MtxLineBlock& block) {
    fwrite_unlocked(block.bytes.data(), 1, block.used, block.file);
    block.used = 0;
}

LineBytes writeLineBlockTo(MtxLineBlock& block, FILE* file) {
    fwrite_unlocked(block.bytes.data(), 1, block.used, file);
    block.used = 0;
    return std::move(block.bytes);
}

MtxEntryReader startMtxEntries(FILE* file, const std::string& path, int64_t firstLineNumber) {
    MtxEntryReader reader;
    reader.file = file;
    reader.path = path;
    reader.lineNumber = firstLineNumber - 1;
    // One byte beyond the data always holds a NUL: parsing stops there.
    reader.block.assign((size_t{1} << 16) + 1, '\0');
    return reader;
}

// The next line of the stream as [line, line + length) without its newline;
// a last line without one counts as well. false at the end of the stream.
static bool nextMtxLine(MtxEntryReader& r) {
    for (;;) {
        char* start = r.block.data() + r.next;
        const size_t left = r.filled - r.next;
        if (auto* newline = static_cast<char*>(std::memchr(start, '\n', left))) {
            r.line = start;
            r.length = static_cast<size_t>(newline - start);
            r.next += r.length + 1;
            return true;
        }
        if (r.atEnd) {
            if (left == 0) return false;
            r.line = start;
            r.length = left;
            r.next = r.filled;
            return true;
        }
        // Keep the partial line at the front and fill up behind it; a line
        // longer than the block makes the block grow.
        std::memmove(r.block.data(), start, left);
        r.next = 0;
        r.filled = left;
        const size_t room = r.block.size() - 1;
        if (r.filled == room) r.block.resize(room * 2 + 1);
        const size_t got = std::fread(r.block.data() + r.filled, 1, r.block.size() - 1 - r.filled, r.file);
        // A read error must not pass for the end of the matrix.
        if (got == 0 && std::ferror(r.file)) stopRun("error reading " + r.path + ": " + std::strerror(errno));
        r.filled += got;
        r.block[r.filled] = '\0';
        if (got == 0) r.atEnd = true;
    }
}

// One field of plain digits after blanks or tabs: the position after it,
// or nullptr when there are none or more than 18.
static inline const char* parseCommonField(const char* p, int64_t& field) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* const first = p;
    uint64_t value = 0;
    while (static_cast<unsigned char>(*p - '0') <= 9) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    const ptrdiff_t digits = p - first;
    if (digits == 0 || digits > 18) return nullptr;
    field = static_cast<int64_t>(value);
    return p;
}

// "row col value\n" of plain digits separated by blanks or tabs, within the
// block: the entry and the first byte after the newline, or nullptr for any
// other line, which then takes the general way. The NUL behind the block's
// data stops every loop.
static inline const char* parseCommonEntryLine(const char* p, MtxEntry& e) {
    if (!(p = parseCommonField(p, e.row))) return nullptr;
    if (*p != ' ' && *p != '\t') return nullptr;
    if (!(p = parseCommonField(p, e.col))) return nullptr;
    if (*p != ' ' && *p != '\t') return nullptr;
    if (!(p = parseCommonField(p, e.value))) return nullptr;
    return *p == '\n' ? p + 1 : nullptr;
}

bool nextMtxEntry(MtxEntryReader& reader, MtxEntry& entry) {
    const char* start = reader.block.data() + reader.next;
    if (const char* after = parseCommonEntryLine(start, entry)) {
        const size_t used = static_cast<size_t>(after - start);
        if (reader.next + used <= reader.filled) {
            reader.line = start;
            reader.length = used - 1;
            reader.next += used;
            ++reader.lineNumber;
            return true;
        }
    }
    if (!nextMtxLine(reader)) return false;
    ++reader.lineNumber;
    if (!parsePlainEntry(reader.line, reader.line + reader.length, entry))
        entry = parseMtxEntryLine(currentMtxLine(reader), reader.path, reader.lineNumber);
    return true;
}

std::string currentMtxLine(const MtxEntryReader& reader) {
    std::string line(reader.line ? reader.line : "", reader.line ? reader.length : 0);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void endMtxEntries(MtxEntryReader& reader) {
    std::vector<char>().swap(reader.block);
    reader.line = nullptr;
    reader.length = 0;
}

MtxWriter startMtxOn(FILE* file, const std::string& path, bool columnOrder) {
    MtxWriter w;
    w.file = file;
    w.path = path;
    w.columnOrder = columnOrder;
    std::fprintf(file, "%s\n%s\n", kMtxHeader, std::string(kSizeLineWidth, ' ').c_str());
    return w;
}

MtxWriter startMtx(const std::string& path) { return startMtxOn(openTextForWriting(path), path); }

void holdEntrySlow(MtxWriter& w, int64_t row, int64_t col, int64_t value) {
    if (col < 1) stopRun("matrix " + w.path + ": column " + std::to_string(col) + " out of range");
    constexpr int64_t narrow = int64_t{0xffffffff};
    const bool fits = col <= narrow && row >= 0 && row <= narrow && value >= 0 && value <= narrow;
    if (!w.wide && !fits) {
        // From here on every entry is held wide, the ones before converted.
        w.wide = true;
        for (auto& chunk : w.held) {
            for (const HeldEntry& e : chunk) {
                if (w.heldWide.empty() || w.heldWide.back().size() == kHeldChunk<MtxEntry>) {
                    w.heldWide.emplace_back();
                    w.heldWide.back().reserve(kHeldChunk<MtxEntry>);
                }
                w.heldWide.back().push_back(MtxEntry{e.row, e.col, e.value});
            }
            HugeVector<HeldEntry>().swap(chunk);
        }
        w.held.clear();
    }
    if (w.wide) {
        if (w.heldWide.empty() || w.heldWide.back().size() == kHeldChunk<MtxEntry>) {
            w.heldWide.emplace_back();
            w.heldWide.back().reserve(kHeldChunk<MtxEntry>);
        }
        w.heldWide.back().push_back(MtxEntry{row, col, value});
    } else {
        if (w.held.empty() || w.held.back().size() == kHeldChunk<HeldEntry>) {
            w.held.emplace_back();
            w.held.back().reserve(kHeldChunk<HeldEntry>);
        }
        w.held.back().push_back(
            HeldEntry{static_cast<uint32_t>(row), static_cast<uint32_t>(col), static_cast<uint32_t>(value)});
    }
    ++w.heldCount;
    if (col > w.lastColumn) w.lastColumn = col;
}

namespace {

// A stable counting sort by column into (row, value) pairs, each chunk freed
// once placed; rows that arrived out of order within a column are sorted
// there. Lines are formatted into one block, written a block at a time.
template <class Entry>
void writeByColumn(MtxWriter& w, std::vector<HugeVector<Entry>>& chunks) {
    using Row = decltype(Entry::row);
    using Value = decltype(Entry::value);
    const size_t nColumns = static_cast<size_t>(w.lastColumn);
    std::vector<uint64_t> start(nColumns + 2, 0);
    for (const auto& chunk : chunks)
        for (const Entry& e : chunk) ++start[static_cast<size_t>(e.col) + 1];
    for (size_t c = 1; c <= nColumns; ++c) start[c + 1] += start[c];
    HugeVector<std::pair<Row, Value>> sorted(static_cast<size_t>(w.heldCount));
    {
        std::vector<uint64_t> next(start.begin(), start.end() - 1);
        for (auto& chunk : chunks) {
            for (const Entry& e : chunk) sorted[next[static_cast<size_t>(e.col)]++] = {e.row, e.value};
            HugeVector<Entry>().swap(chunk);
        }
        chunks.clear();
    }

    std::vector<char> block(1 << 16);
    char* p = block.data();
    char* const flushAt = block.data() + block.size() - 96;
    for (size_t c = 1; c <= nColumns; ++c) {
        auto first = sorted.begin() + static_cast<int64_t>(start[c]);
        auto last = sorted.begin() + static_cast<int64_t>(start[c + 1]);
        if (first == last) continue;
        if (!std::is_sorted(first, last, [](const auto& a, const auto& b) { return a.first < b.first; }))
            std::sort(first, last);
        // " col " is the same on every line of the column
        char columnText[24] = {};
        const size_t columnLength = formatColumnText(columnText, static_cast<int64_t>(c));
        for (auto it = first; it != last; ++it) {
            p = appendDecimal(p, static_cast<int64_t>(it->first));
            std::memcpy(p, columnText, sizeof columnText);  // room: flushAt keeps 96 bytes
            p = appendDecimal(p + columnLength, static_cast<int64_t>(it->second));
            *p++ = '\n';
            if (p >= flushAt) {
                fwrite_unlocked(block.data(), 1, static_cast<size_t>(p - block.data()), w.file);
                p = block.data();
            }
        }
    }
    fwrite_unlocked(block.data(), 1, static_cast<size_t>(p - block.data()), w.file);
}

}  // namespace

static void writeHeldColumns(MtxWriter& w) {
    if (w.wide) writeByColumn(w, w.heldWide);
    else writeByColumn(w, w.held);
    w.heldCount = 0;
    w.lastColumn = 0;
    w.wide = false;
}

void writeMtxSizeLine(MtxWriter& w, int64_t rows, int64_t cols, int64_t entries) {
    if (w.columnOrder) writeHeldColumns(w);
    std::string size = std::to_string(rows) + " " + std::to_string(cols) + " " + std::to_string(entries);
    if (size.size() > kSizeLineWidth)
        stopRun("matrix " + w.path + " is too large for its size line (" + size + ")");
    std::fflush(w.file);
    std::fseek(w.file, kSizeLineOffset, SEEK_SET);
    std::fputs(size.c_str(), w.file);
    std::fseek(w.file, 0, SEEK_END);
}

void closeMtx(MtxWriter& w) {
    if (w.file) closeText(w.file, w.path);
    w.file = nullptr;
}

MtxEntry parseMtxEntryLine(const std::string& line, const std::string& path, int64_t lineNumber) {
    auto fields = splitWhitespace(line);
    auto where = [&] { return path + " line " + std::to_string(lineNumber); };
    if (fields.size() < 3)
        stopRun("malformed matrix entry in " + where() + ": expected row, column and value, got \"" +
                line + "\"");
    MtxEntry e;
    int64_t* slots[3] = {&e.row, &e.col, &e.value};
    for (int i = 0; i < 3; ++i) {
        auto v = parseInt64(fields[i]);
        if (!v) stopRun("invalid integer in " + where() + ": " + fields[i]);
        *slots[i] = *v;
    }
    return e;
}

SparseMtx readMtx(const std::string& path) {
    FILE* file = openTextForReading(path);
    SparseMtx mtx;
    std::string line;
    if (!readTextLine(file, mtx.header) || !readTextLine(file, mtx.dims))
        stopRun("matrix file " + path + " has no header and size line");
    // The size line's entry count only sizes the first allocation.
    auto fields = splitWhitespace(mtx.dims);
    if (fields.size() >= 3)
        if (auto declared = parseInt64(fields[2]); declared && *declared > 0)
            mtx.lines.reserve(static_cast<size_t>(std::min<int64_t>(*declared, int64_t{1} << 28)));
    MtxEntryReader reader = startMtxEntries(file, path);
    MtxEntry e;
    while (nextMtxEntry(reader, e)) mtx.lines.push_back(e);
    endMtxEntries(reader);
    std::fclose(file);
    return mtx;
}

int compareMtxRow(const MtxEntry& a, const MtxEntry& b) {
    if (a.col < b.col) return -1;
    if (a.col > b.col) return 1;
    return a.row < b.row ? -1 : 1;
}

void sortWriteMtx(SparseMtx& mtx, const std::string& path) {
    FILE* file = openTextForWriting(path);
    // Writers never repeat a (row, column) pair, so the order is total and an
    // in-place sort gives the same file as a stable one without a second copy.
    std::sort(mtx.lines.begin(), mtx.lines.end(),
              [](const MtxEntry& a, const MtxEntry& b) { return compareMtxRow(a, b) < 0; });
    std::fprintf(file, "%s\n%s\n", mtx.header.c_str(), mtx.dims.c_str());
    for (const auto& e : mtx.lines) writeEntryLine(file, e.row, e.col, e.value);
    closeText(file, path);
}

MtxSize parseMtxSizeLine(const std::string& line, const std::string& path) {
    auto fields = splitWhitespace(line);
    if (fields.size() < 3)
        stopRun("malformed size line in " + path + " line 2: expected rows, columns and entries, got \"" +
                line + "\"");
    MtxSize size;
    int64_t* slots[3] = {&size.rows, &size.cols, &size.entries};
    for (int i = 0; i < 3; ++i) {
        auto v = parseInt64(fields[i]);
        if (!v || *v < 0) stopRun("invalid integer in " + path + " line 2: " + fields[i]);
        *slots[i] = *v;
    }
    return size;
}

void requireEntriesFitFile(FILE* stream, const MtxSize& size, const std::string& path) {
    struct stat info;
    const long at = std::ftell(stream);
    if (at < 0 || fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int64_t bytesLeft = static_cast<int64_t>(info.st_size) - at;
    if (size.entries > bytesLeft / 6)
        stopRun("the size line of " + path + " (line 2) declares " + std::to_string(size.entries) +
                " entries, more than its " + std::to_string(bytesLeft) +
                " bytes of entry lines can hold: the size line is wrong or the file is cut short");
}

void requireDeclaredEntries(int64_t entriesRead, const MtxSize& size, const std::string& path) {
    if (entriesRead != size.entries)
        stopRun("the size line of " + path + " (line 2) declares " + std::to_string(size.entries) +
                " entries, but the file holds " + std::to_string(entriesRead) +
                ": the file is cut short or its size line is wrong");
}

void readGtMtxToSeq(FILE* stream, std::vector<std::vector<uint8_t>>& target, bool bySnp,
                    const std::string& path, int64_t firstLineNumber) {
    MtxEntryReader reader = startMtxEntries(stream, path, firstLineNumber);
    MtxEntry e;
    while (nextMtxEntry(reader, e)) {
        if (e.value != 1 && e.value != 2)
            stopRun("mtx file geno is not 1 or 2 in " + path + " line " + std::to_string(reader.lineNumber) + ": " +
                    currentMtxLine(reader));
        int64_t outer = bySnp ? e.row - 1 : e.col - 1;
        int64_t inner = bySnp ? e.col - 1 : e.row - 1;
        if (outer < 0 || inner < 0 || outer >= static_cast<int64_t>(target.size()) ||
            inner >= static_cast<int64_t>(target[outer].size()))
            stopRun("matrix entry outside the size line in " + path + " line " +
                    std::to_string(reader.lineNumber) + ": " + currentMtxLine(reader));
        target[outer][inner] = static_cast<uint8_t>(e.value);
    }
    endMtxEntries(reader);
}

uint8_t toBinaryGeno(int64_t g, const std::string& coding, const std::string& where) {
    const std::string at = where.empty() ? where : " in " + where;
    if (coding == "01") {
        if (g == 1) return 2;
        if (g == 0) return 1;
        if (g == -1) return 0;
        stopRun("mtx file geno is not 0,1 or -1" + at);
    }
    if (g == 1) return 1;
    if (g == 2) return 2;
    stopRun("mtx file geno is not 1 or 2" + at);
}

void writeSnpAnnotHeader(FILE* file) { std::fputs("POS\tREF\tALT\n", file); }

void writeSnpAnnotLine(FILE* file, int64_t pos, const std::string& ref, const std::string& alt) {
    char number[24];
    fwrite_unlocked(number, 1, static_cast<size_t>(appendDecimal(number, pos) - number), file);
    putc_unlocked('\t', file);
    fwrite_unlocked(ref.data(), 1, ref.size(), file);
    putc_unlocked('\t', file);
    fwrite_unlocked(alt.data(), 1, alt.size(), file);
    putc_unlocked('\n', file);
}
