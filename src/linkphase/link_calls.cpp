/*
 * Loads a genotype matrix and its SNP table into one compact structure, the calls grouped by cell
 * with SNPs ascending, and refuses malformed input with a LinkInputError naming the file.
 * readLinkCalls reads the matrix first, because its row count is what the SNP table is checked
 * against. Entries already in order are appended directly; the first one out of order moves
 * everything to a list that is sorted at the end. Until sumCellStarts runs, cellStart holds counts
 * per cell, not offsets.
 */
#include "linkphase/link_calls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "io/prefix_files.h"
#include "io/text_lines.h"

namespace {

// Closes the file on every way out, including a throw. Pass it by reference: a copy would close
// the same FILE twice.
struct InputFile {
    FILE* file = nullptr;
    std::string path;
    ~InputFile() {
        if (file) std::fclose(file);
    }
};

void openInput(InputFile& in, const std::string& path) {
    in.path = path;
    in.file = std::fopen(path.c_str(), "r");
    if (!in.file) throw LinkInputError("cannot open " + path + ": " + std::strerror(errno));
}

// fread stops at a read error as at the end: tell them apart.
void requireReadToEnd(const InputFile& in) {
    if (std::ferror(in.file)) throw LinkInputError("error reading " + in.path);
}

std::string lineText(std::string_view line) {
    constexpr size_t kShown = 80;
    std::string text(line.substr(0, kShown));
    if (line.size() > kShown) text += "...";
    return text;
}

// Declared noreturn because callers go on to use the values whose parsing they have just tested.
[[noreturn]] void badLine(const std::string& path, int64_t lineNumber, const std::string& what,
                          std::string_view line) {
    throw LinkInputError(path + " line " + std::to_string(lineNumber) + ": " + what + ": " + lineText(line));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next whitespace-separated decimal integer of the line from `at`; false
// when there is none or the field holds anything else.
bool nextInteger(std::string_view line, size_t& at, int64_t& value) {
    while (at < line.size() && isBlank(line[at])) ++at;
    // On success at stands just behind the number, so repeated calls read successive fields and
    // readSnpPositions can inspect the rest of the line.
    if (at == line.size()) return false;
    bool negative = false;
    if (line[at] == '-' || line[at] == '+') negative = line[at++] == '-';
    const size_t digitsStart = at;
    uint64_t v = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        // Eighteen digits stay below 10^18, so neither v nor its signed copy can overflow. Leading
        // zeros count towards the limit.
        if (at - digitsStart >= 18) return false;  // beyond any size a matrix can have
        v = v * 10 + static_cast<uint64_t>(line[at++] - '0');
    }
    // Refuses a lone sign and a field such as 12x or 1.5, where the digits end before the field
    // does.
    if (at == digitsStart || (at < line.size() && !isBlank(line[at]))) return false;
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}


struct CellCall {
    uint32_t cell;
    uint32_t call;
};

// Counts per cell (cellStart[k + 1] for the k-th cell with a call) made into
// the starts of the cells' calls.
void sumCellStarts(LinkCalls& m) {
    // Counts 0, 2, 3 become 0, 2, 5: the first cell owns calls 0 and 1, the second 2 to 4. Running
    // this twice would corrupt the starts.
    for (size_t k = 1; k < m.cellStart.size(); ++k) m.cellStart[k] += m.cellStart[k - 1];
    m.nCells = static_cast<int64_t>(m.cellColumn.size());
}

// Calls given in any order: by cell, then SNP, one per cell and SNP.
void sortCalls(LinkCalls& m, std::vector<CellCall>& list, const std::string& path) {
    // The allele is left out of the order, so two entries for one cell and SNP end up adjacent
    // even when their alleles differ, and the loop below finds them by looking one back.
    std::stable_sort(list.begin(), list.end(), [](const CellCall& a, const CellCall& b) {
        return a.cell != b.cell ? a.cell < b.cell : callSnp(a.call) < callSnp(b.call);
    });
    m.cellStart.assign(1, 0);
    m.cellColumn.clear();
    m.calls.clear();
    m.calls.reserve(list.size());
    for (size_t k = 0; k < list.size(); ++k) {
        if (k && list[k].cell == list[k - 1].cell && callSnp(list[k].call) == callSnp(list[k - 1].call))
            throw LinkInputError(path + ": row " + std::to_string(callSnp(list[k].call) + 1) + " column " +
                                 std::to_string(list[k].cell + 1) + " is given twice");
        // The first call of a cell opens its slot. Columns without calls get none, so nCells can
        // be smaller than nColumns, and cellColumn leads from a slot back to the 0-based matrix
        // column.
        if (k == 0 || list[k].cell != list[k - 1].cell) {
            m.cellColumn.push_back(list[k].cell);
            m.cellStart.push_back(0);
        }
        ++m.cellStart.back();
        m.calls.push_back(list[k].call);
    }
    sumCellStarts(m);
}

void readMatrix(LinkCalls& m, const std::string& path) {
    InputFile in;
    openInput(in, path);
    TextLines lines = startTextLines(in.file, path);
    std::string_view line;
    if (!nextTextLine(lines, line) || line.substr(0, 14) != "%%MatrixMarket")
        throw LinkInputError(path + " line 1: not a Matrix Market file (no %%MatrixMarket header)");
    // The size line has to be the second line; further lines starting with % are not skipped.
    if (!nextTextLine(lines, line)) throw LinkInputError(path + " line 2: the size line is missing");
    int64_t size[3];
    size_t at = 0;
    for (int64_t& field : size)
        if (!nextInteger(line, at, field) || field < 0)
            badLine(path, 2, "the size line needs three counts (rows, columns, entries)", line);
    const int64_t rows = size[0], cols = size[1], entries = size[2];
    if (cols == 0) throw LinkInputError(path + " line 2: the matrix has no cells (0 columns)");
    // A call packs SNP and allele into 32 bits, and 2^31 rows times two alleles is all they can
    // tell apart. The column index has to fit uint32_t as well.
    if (rows >= (int64_t{1} << 31) || cols > int64_t{0xffffffff})
        throw LinkInputError(path + " line 2: the matrix is too large (" + std::to_string(rows) + " rows, " +
                             std::to_string(cols) + " columns)");
    m.nSnps = rows;
    m.nColumns = cols;

    // Memory follows the entries, not the size line: only the cells with a
    // call get a slot, and the reserve is bounded by the bytes the entry
    // lines can hold (six per entry at least).
    struct stat info;
    // Stands in for the size when the input is not a regular file, such as a pipe.
    int64_t entryBytes = int64_t{1} << 30;
    if (fstat(fileno(in.file), &info) == 0 && S_ISREG(info.st_mode)) entryBytes = static_cast<int64_t>(info.st_size);
    // The shortest entry line, "1 1 1" with its newline, takes six bytes, so a 600-byte file can
    // declare at most 100 entries.
    if (entries > entryBytes / 6)
        throw LinkInputError(path + " line 2: the size line declares " + std::to_string(entries) +
                             " entries, more than the file's " + std::to_string(entryBytes) +
                             " bytes can hold: the size line is wrong or the file is cut short");
    m.cellStart.assign(1, 0);
    m.cellColumn.clear();
    // The cap of 2^26 limits only this first reservation; push_back grows the vector past it.
    m.calls.reserve(static_cast<size_t>(std::min<int64_t>(entries, int64_t{1} << 26)));
    // phase writes by cell, SNPs ascending: those go straight into place.
    std::vector<CellCall> unordered;
    bool ordered = true;
    int64_t lastCell = -1, lastSnp = -1, lineNumber = 2, read = 0;
    while (nextTextLine(lines, line)) {
        ++lineNumber;
        int64_t fields[3];
        // A line plainMtxEntry does not accept is read again from its start by nextInteger, which
        // also allows tabs, repeated blanks and signs.
        if (!plainMtxEntry(line, fields)) {
            at = 0;
            if (!nextInteger(line, at, fields[0]) || !nextInteger(line, at, fields[1]) ||
                !nextInteger(line, at, fields[2]))
                badLine(path, lineNumber, "an entry needs three integers (row, column, value)", line);
        }
        const int64_t row = fields[0], col = fields[1], value = fields[2];
        if (row < 1 || row > rows || col < 1 || col > cols)
            badLine(path, lineNumber, "entry outside the size line (" + std::to_string(rows) + " rows, " +
                                          std::to_string(cols) + " columns)",
                    line);
        if (value != 1 && value != 2) badLine(path, lineNumber, "genotype is not 1 or 2", line);
        ++read;
        const int64_t cell = col - 1, snp = row - 1;
        // Genotype 1 becomes allele 0 (REF) and 2 becomes allele 1 (ALT).
        const uint32_t call = packCall(static_cast<uint32_t>(snp), static_cast<uint32_t>(value - 1));
        if (ordered) {
            // While the order holds, an equal pair can only be the entry just before. After the
            // switch to the list, duplicates are left to sortCalls.
            if (cell == lastCell && snp == lastSnp)
                badLine(path, lineNumber, "row and column given twice", line);
            if (cell > lastCell || (cell == lastCell && snp > lastSnp)) {
                if (cell > lastCell) {
                    m.cellColumn.push_back(static_cast<uint32_t>(cell));
                    m.cellStart.push_back(0);
                }
                ++m.cellStart.back();
                m.calls.push_back(call);
                lastCell = cell;
                lastSnp = snp;
                continue;
            }
            // From here on every entry goes to the list, starting with this one, which the
            // push_back after this block adds.
            ordered = false;
            unordered.reserve(m.calls.size() + 1);
            size_t k = 0;
            // cellStart still holds counts here, so n runs down one cell's calls while k moves on
            // through all of them.
            for (size_t c = 0; c < m.cellColumn.size(); ++c)
                for (uint64_t n = m.cellStart[c + 1]; n; --n) unordered.push_back({m.cellColumn[c], m.calls[k++]});
            // Swapping with an empty vector frees the memory, which clear() would keep, before the
            // list grows further.
            HugeVector<uint32_t>().swap(m.calls);
        }
        unordered.push_back({static_cast<uint32_t>(cell), call});
    }
    // Comes before the count check, or a read error would be reported as a truncated file.
    requireReadToEnd(in);
    if (read != entries)
        throw LinkInputError(path + ": the size line declares " + std::to_string(entries) + " entries, the file holds " +
                             std::to_string(read) + (read < entries ? " (truncated?)" : ""));
    if (!ordered) {
        sortCalls(m, unordered, path);
        return;
    }
    sumCellStarts(m);
}

}  // namespace

std::vector<int64_t> readSnpPositions(const std::string& snpAnnotPath, int64_t expectedRows,
                                      const std::string& gtMtxPath) {
    InputFile in;
    openInput(in, snpAnnotPath);
    TextLines lines = startTextLines(in.file, snpAnnotPath);
    std::string_view line;
    if (!nextTextLine(lines, line)) throw LinkInputError(snpAnnotPath + " line 1: the header line is missing");
    std::vector<int64_t> positions;
    // expectedRows comes from the size line and may far exceed the lines present, so the first
    // reservation is capped.
    positions.reserve(static_cast<size_t>(std::min<int64_t>(expectedRows, int64_t{1} << 20)));
    int64_t lineNumber = 1;
    while (nextTextLine(lines, line)) {
        ++lineNumber;
        int64_t pos;
        size_t at = 0;
        if (!nextInteger(line, at, pos) || pos < 0) badLine(snpAnnotPath, lineNumber, "POS is not a position", line);
        // The phased table repeats POS, REF and ALT: a line without the two
        // bases would give rows that every later step refuses.
        std::string_view rest = line.substr(at);
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
        // rest begins at the tab after POS. For a tab, A, a tab and G, refEnd is 2 and ALT starts
        // at 3. refEnd 1 means an empty REF, and a third tab a surplus column.
        const size_t refEnd = rest.size() > 1 ? rest.find('\t', 1) : std::string_view::npos;
        if (rest.empty() || rest[0] != '\t' || refEnd == std::string_view::npos || refEnd == 1 ||
            refEnd + 1 >= rest.size() || rest.find('\t', refEnd + 1) != std::string_view::npos)
            badLine(snpAnnotPath, lineNumber, "a line needs POS, REF and ALT, separated by tabs", line);
        // Equal positions pass. A decrease would give decodeCellPaths a negative distance, and
        // with it a reward for staying on a side.
        if (!positions.empty() && pos < positions.back())
            badLine(snpAnnotPath, lineNumber,
                    "position below the previous line's " + std::to_string(positions.back()), line);
        positions.push_back(pos);
    }
    requireReadToEnd(in);
    // Matrix rows and data lines are matched by order alone, so a differing count would attach
    // calls to the wrong positions.
    if (static_cast<int64_t>(positions.size()) != expectedRows)
        throw LinkInputError(snpAnnotPath + " has " + std::to_string(positions.size()) + " data lines, but " +
                             gtMtxPath + " has " + std::to_string(expectedRows) + " rows");
    return positions;
}

LinkCalls readLinkCalls(const std::string& gtMtxPath, const std::string& snpAnnotPath) {
    LinkCalls m;
    readMatrix(m, gtMtxPath);
    m.positions = readSnpPositions(snpAnnotPath, m.nSnps, gtMtxPath);
    return m;
}
