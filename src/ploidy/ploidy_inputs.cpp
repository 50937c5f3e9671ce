/*
 * Loads the files of one chromosome into a ChromCounts and refuses them when they do not fit
 * together. The checks build on each other: the barcode count fixes the matrix columns, the matrix
 * rows fix the length of the annotation, and the annotation fixes the rows of the phased table.
 * Only then are the two matrices read side by side, each pair of entries becoming reads on
 * haplotype A or B, grouped by cell. Because of those checks the entry loop can index by row and
 * cell without testing again. Problems are thrown as PloidyInputError, with the open files closed
 * by their InputFile owners.
 */
#include "ploidy/ploidy_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "io/prefix_files.h"
#include "io/text_lines.h"

namespace {

// Shared by chromFiles and findCountedChromosomes, so that the name searched for is also the name
// opened.
const std::string kTotalSuffix = "_totalMtx.mtx";

// Owns the stream for the length of a read, so a throw from a check in the middle of a file still
// closes it. Copying is disabled because two owners would close the same stream twice. Once
// constructed, `file` is not null.
struct InputFile {
    FILE* file = nullptr;
    std::string path;
    explicit InputFile(const std::string& name) : path(name) {
        file = std::fopen(name.c_str(), "r");
        if (!file) throw PloidyInputError("cannot open " + name + ": " + std::strerror(errno));
    }
    ~InputFile() {
        if (file) std::fclose(file);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // fread stops at a read error as at the end: tell them apart.
    void requireReadToEnd() const {
        if (std::ferror(file)) throw PloidyInputError("error reading " + path);
    }
};

// Keeps messages short when a line is huge: 80 bytes are shown whole, 81 bytes as the first 80 and
// "...".
std::string shown(std::string_view line) {
    constexpr size_t kShown = 80;
    return std::string(line.substr(0, kShown)) + (line.size() > kShown ? "..." : "");
}

[[noreturn]] void badLine(const std::string& path, int64_t lineNumber, const std::string& what,
                          std::string_view line) {
    throw PloidyInputError(path + " line " + std::to_string(lineNumber) + ": " + what + ": " + shown(line));
}

// The whole field must be a number: "12x", "+5", an empty field and a value beyond 64 bits all
// give false. `value` may already be changed then ("12x" leaves 12), so use it only after true.
bool parseInteger(std::string_view field, int64_t& value) {
    const char* end = field.data() + field.size();
    auto [p, ec] = std::from_chars(field.data(), end, value);
    return ec == std::errc() && p == end;
}

// The fields of a line split at tabs and blanks.
size_t fieldsOf(std::string_view line, std::string_view* fields, size_t max) { return firstFields(line, fields, max); }

struct MtxReading {
    InputFile in;
    TextLines lines;
    int64_t rows = 0, cols = 0, entries = 0, lineNumber = 2;
    explicit MtxReading(const std::string& path) : in(path) {
        lines = startTextLines(in.file, path);
        std::string_view line;
        if (!nextTextLine(lines, line) || line.substr(0, 14) != "%%MatrixMarket")
            throw PloidyInputError(path + " line 1: not a Matrix Market file (no %%MatrixMarket header)");
        // The size line must follow the header directly. A "%" comment line in between is taken
        // for it and fails the check for three counts.
        if (!nextTextLine(lines, line)) throw PloidyInputError(path + " line 2: the size line is missing");
        std::string_view f[3];
        if (fieldsOf(line, f, 3) != 3 || !parseInteger(f[0], rows) || !parseInteger(f[1], cols) ||
            !parseInteger(f[2], entries) || rows < 0 || cols < 0 || entries < 0)
            badLine(path, 2, "the size line needs three counts (rows, columns, entries)", line);
    }
    // False at the end of the entries.
    bool next(int64_t (&entry)[3]) {
        std::string_view line;
        if (!nextTextLine(lines, line)) {
            in.requireReadToEnd();
            return false;
        }
        ++lineNumber;
        // One slot more than an entry has, so that a fourth field changes the count and the line
        // is refused. The same trick is used for the phased table and the cells table.
        std::string_view f[4];
        if (!plainMtxEntry(line, entry) &&
            (fieldsOf(line, f, 4) != 3 || !parseInteger(f[0], entry[0]) || !parseInteger(f[1], entry[1]) ||
             !parseInteger(f[2], entry[2])))
            badLine(in.path, lineNumber, "an entry needs three integers (row, column, value)", line);
        // Applies to both ways of parsing. Indexes count from 1, so 0 is refused, and the caller
        // can subtract 1 and index its arrays directly.
        if (entry[0] < 1 || entry[0] > rows || entry[1] < 1 || entry[1] > cols || entry[2] < 0)
            badLine(in.path, lineNumber,
                    "entry outside the size line (" + std::to_string(rows) + " rows, " + std::to_string(cols) +
                        " columns) or a negative count",
                    line);
        return true;
    }
};

// Position r of the result belongs to matrix row r + 1, which is why the line count must equal
// `rows`. Positions are limited to 32 bits because HaplotypeCall stores them that way.
std::vector<int64_t> readPositions(const std::string& path, int64_t rows, const std::string& mtxPath) {
    InputFile in(path);
    TextLines lines = startTextLines(in.file, path);
    std::string_view line;
    if (!nextTextLine(lines, line)) throw PloidyInputError(path + " line 1: the header line is missing");
    std::vector<int64_t> positions;
    positions.reserve(static_cast<size_t>(std::max<int64_t>(rows, 0)));
    int64_t lineNumber = 1;
    while (nextTextLine(lines, line)) {
        ++lineNumber;
        std::string_view f[1];
        int64_t pos;
        if (fieldsOf(line, f, 1) != 1 || !parseInteger(f[0], pos) || pos < 1 || pos > int64_t{UINT32_MAX})
            badLine(path, lineNumber, "POS is not a position", line);
        // Equal neighbours pass: 100, 100, 105 is accepted, a following 104 is not. The ascending
        // order lets the caller take the first and last entries as the span and sort calls by
        // position.
        if (!positions.empty() && pos < positions.back())
            badLine(path, lineNumber, "position below the previous line's " + std::to_string(positions.back()), line);
        positions.push_back(pos);
    }
    // Comes before the count check, since a read error that cuts the table short would otherwise
    // be reported as files of different runs.
    in.requireReadToEnd();
    if (static_cast<int64_t>(positions.size()) != rows)
        throw PloidyInputError(path + " has " + std::to_string(positions.size()) + " data lines, but " + mtxPath +
                               " has " + std::to_string(rows) + " rows: files of different runs");
    return positions;
}

// Per SNP row: 0 = haplotype A carries REF, 1 = ALT, -1 = unphased.
std::vector<int8_t> readPhases(const std::string& path, const std::vector<int64_t>& positions,
                               const std::string& annotPath) {
    InputFile in(path);
    TextLines lines = startTextLines(in.file, path);
    std::string_view line;
    if (!nextTextLine(lines, line)) throw PloidyInputError(path + " line 1: the header line is missing");
    std::vector<int8_t> phases;
    phases.reserve(positions.size());
    int64_t lineNumber = 1;
    while (nextTextLine(lines, line)) {
        ++lineNumber;
        std::string_view f[5];
        int64_t pos, phase;
        if (fieldsOf(line, f, 5) != 4 || !parseInteger(f[0], pos) || !parseInteger(f[3], phase) || phase < -1 ||
            phase > 1)
            badLine(path, lineNumber, "needs POS REF ALT Phase (-1, 0 or 1)", line);
        const size_t row = phases.size();
        if (row >= positions.size() || positions[row] != pos)
            badLine(path, lineNumber,
                    row >= positions.size() ? "more rows than " + annotPath + " has"
                                            : "POS differs from line " + std::to_string(row + 2) + " of " +
                                                  annotPath + " (" + std::to_string(positions[row]) + ")",
                    line);
        phases.push_back(static_cast<int8_t>(phase));
    }
    in.requireReadToEnd();
    // Only too few rows can still be found here; one too many was refused in the loop.
    if (phases.size() != positions.size())
        throw PloidyInputError(path + " has " + std::to_string(phases.size()) + " data lines, but " + annotPath +
                               " has " + std::to_string(positions.size()) + ": files of different runs");
    return phases;
}

// Returns one flag per cell, indexed by the cell number in the first column.
std::vector<char> readFlags(const std::string& path, int64_t cells) {
    InputFile in(path);
    TextLines lines = startTextLines(in.file, path);
    std::string_view line;
    std::string_view f[7];
    if (!nextTextLine(lines, line) || fieldsOf(line, f, 7) != 6 || f[0] != "cell" || f[5] != "flag")
        throw PloidyInputError(path + " line 1: not a cells table of meioscan-linkphase (cell ... flag)");
    std::vector<char> flagged;
    int64_t lineNumber = 1;
    while (nextTextLine(lines, line)) {
        ++lineNumber;
        int64_t cell, flag;
        if (fieldsOf(line, f, 7) != 6 || !parseInteger(f[0], cell) || !parseInteger(f[5], flag) ||
            (flag != 0 && flag != 1))
            badLine(path, lineNumber, "needs six fields, a cell index and a flag 0 or 1", line);
        // The table must list cells 0, 1, 2 and so on without gaps, repeats or reordering. After
        // cells 0 and 1, a line for cell 3 is refused with "cell 2 expected".
        if (cell != static_cast<int64_t>(flagged.size()))
            badLine(path, lineNumber, "cell " + std::to_string(flagged.size()) + " expected", line);
        flagged.push_back(static_cast<char>(flag));
    }
    in.requireReadToEnd();
    if (static_cast<int64_t>(flagged.size()) != cells)
        throw PloidyInputError(path + " lists " + std::to_string(flagged.size()) + " cells, the barcode list " +
                               std::to_string(cells) + ": another cell list");
    return flagged;
}

}  // namespace

// Prefixes are joined without a separator: "run_" and "chr1" give "run_chr1_totalMtx.mtx", so a
// directory prefix must end in its slash.
ChromFiles chromFiles(const std::string& phasePrefix, const std::string& linkPrefix, const std::string& chrom) {
    ChromFiles f;
    f.totalMtx = phasePrefix + chrom + kTotalSuffix;
    f.altMtx = phasePrefix + chrom + "_altMtx.mtx";
    f.snpAnnot = phasePrefix + chrom + "_snpAnnot.txt";
    f.phasedTable = linkPrefix + chrom + "_phased_snpAnnot.txt";
    f.cellTable = linkPrefix + chrom + "_linkphase_cells.tsv";
    return f;
}

// Keeps both matrices open and advances them in step, so neither is held in memory as a whole.
// Calls are stored directly while the entries arrive sorted by cell and SNP; the first one out of
// order switches to gathering and sorting.
ChromCounts readChromCounts(const std::string& chrom, const ChromFiles& files, int64_t listedCells) {
    ChromCounts out;
    out.chrom = chrom;
    MtxReading total(files.totalMtx), alt(files.altMtx);
    if (total.rows != alt.rows || total.cols != alt.cols || total.entries != alt.entries)
        throw PloidyInputError(files.altMtx + " line 2: size line differs from that of " + files.totalMtx +
                               ": matrices of different runs");
    if (total.cols != listedCells)
        throw PloidyInputError(files.totalMtx + " line 2: " + std::to_string(total.cols) +
                               " columns, but the barcode list has " + std::to_string(listedCells) +
                               " cells: matrices of another barcode list");
    // Has its own exception type so that a caller can tell an empty chromosome from bad files. It
    // also has to precede positions.front() and back(), which need at least one element.
    if (total.rows == 0) throw EmptyChromosome(files.totalMtx + " line 2: chromosome " + chrom + " has no SNPs");
    out.nSnps = total.rows;
    const std::vector<int64_t> positions = readPositions(files.snpAnnot, total.rows, files.totalMtx);
    const std::vector<int8_t> phases = readPhases(files.phasedTable, positions, files.snpAnnot);
    out.flagged = readFlags(files.cellTable, listedCells);
    out.firstPos = positions.front();
    out.lastPos = positions.back();

    const size_t cells = static_cast<size_t>(listedCells);
    out.reads.assign(cells, 0);
    // Until the last loop this holds counts, not offsets: the calls of cell c are counted at c +
    // 1.
    out.callStart.assign(cells + 1, 0);
    // phase writes by cell, SNPs ascending: calls go straight into place,
    // counted per cell. Entries in any other order are gathered with their
    // cell and sorted at the end.
    struct Placed {
        uint32_t cell;
        HaplotypeCall call;
    };
    HugeVector<Placed> placed;
    bool ordered = true;
    // 0 is also the index of the first cell and row, so the tests below look at whether calls is
    // empty before comparing with these.
    size_t lastCell = 0, lastRow = 0;
    // Not beyond what the file can hold: an entry line takes at least six bytes.
    struct stat info;
    // The declared entry count alone could ask for far too much memory: a file of 600 bytes
    // reserves at most 100 calls whatever its size line says. Input that is not a regular file has
    // no such size, and the vector simply grows.
    if (fstat(fileno(total.in.file), &info) == 0 && S_ISREG(info.st_mode))
        out.calls.reserve(static_cast<size_t>(std::min<int64_t>(total.entries, info.st_size / 6)));
    int64_t t[3], a[3], read = 0;
    for (;;) {
        const bool more = total.next(t);
        // Both matrices must end at the same entry; `more` tells which one ran out first.
        if (more != alt.next(a))
            throw PloidyInputError(files.altMtx + ": holds " + (more ? "fewer" : "more") + " entries than " +
                                   files.totalMtx + ": matrices of different runs");
        if (!more) break;
        ++read;
        // Entries must come in the same order in both files. ALT reads above the total would make
        // the REF count below negative.
        if (t[0] != a[0] || t[1] != a[1] || a[2] > t[2])
            throw PloidyInputError(files.altMtx + " line " + std::to_string(alt.lineNumber) +
                                   ": does not match line " + std::to_string(total.lineNumber) + " of " +
                                   files.totalMtx + " (another SNP or cell, or more ALT reads than reads)");
        const size_t cell = static_cast<size_t>(t[1] - 1), row = static_cast<size_t>(t[0] - 1);
        // Summed before the filter below, so reads at unphased SNPs count towards the cell's depth
        // although they give no call.
        out.reads[cell] += t[2];
        if (phases[row] < 0 || t[2] == 0) continue;
        // Capped before the cast, since 65536 would otherwise wrap to 0. A depth of 9 with 2 ALT
        // reads gives 7 REF and 2 ALT; phase 0 puts 7 on A and 2 on B, phase 1 puts 2 on A and 7
        // on B.
        const uint16_t refReads = static_cast<uint16_t>(std::min<int64_t>(t[2] - a[2], UINT16_MAX));
        const uint16_t altReads = static_cast<uint16_t>(std::min<int64_t>(a[2], UINT16_MAX));
        // Phase 0: haplotype A carries REF.
        const HaplotypeCall call = phases[row] == 0
                                       ? HaplotypeCall{static_cast<uint32_t>(positions[row]), refReads, altReads}
                                       : HaplotypeCall{static_cast<uint32_t>(positions[row]), altReads, refReads};
        if (ordered) {
            if (!out.calls.empty() && cell == lastCell && row == lastRow)
                throw PloidyInputError(files.totalMtx + " line " + std::to_string(total.lineNumber) + ": row " +
                                       std::to_string(row + 1) + " column " + std::to_string(cell + 1) +
                                       " given twice");
            // Cell first, then row: (0, 4), (0, 9), (1, 2) are appended as they come, while a
            // following (0, 12) goes back to an earlier cell and ends the ordered mode for good.
            if (out.calls.empty() || cell > lastCell || (cell == lastCell && row > lastRow)) {
                out.calls.push_back(call);
                ++out.callStart[cell + 1];
                lastCell = cell;
                lastRow = row;
                continue;
            }
            ordered = false;
            placed.reserve(out.calls.capacity());
            // Stored calls do not carry their cell, so it is recovered from the counts: 2, 0 and 1
            // calls for cells 0 to 2 label the three calls 0, 0 and 2.
            size_t k = 0;
            for (size_t c = 0; c < cells; ++c)
                for (uint64_t n = out.callStart[c + 1]; n; --n) placed.push_back({uint32_t(c), out.calls[k++]});
            // Swapping with an empty vector gives the memory back before `placed` grows further;
            // clear() would keep it.
            HugeVector<HaplotypeCall>().swap(out.calls);
        }
        placed.push_back({uint32_t(cell), call});
    }
    // `read` also counts the entries that gave no call, so it can be compared with the declared
    // number.
    if (read != total.entries)
        throw PloidyInputError(files.totalMtx + ": the size line declares " + std::to_string(total.entries) +
                               " entries, the file holds " + std::to_string(read) + " (truncated?)");
    if (!ordered) {
        // Neighbouring SNPs may share a position, and calls with equal cell and position then keep
        // their order in the file.
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) {
            return x.cell != y.cell ? x.cell < y.cell : x.call.pos < y.call.pos;
        });
        // The counts of the ordered part are still in here, and those calls are in `placed` too;
        // without the reset they would be counted twice.
        std::fill(out.callStart.begin(), out.callStart.end(), 0);
        out.calls.reserve(placed.size());
        for (const Placed& p : placed) {
            ++out.callStart[p.cell + 1];
            out.calls.push_back(p.call);
        }
    }
    // Turns counts into offsets for either mode. With 2, 0 and 1 calls, 0 2 0 1 becomes 0 2 2 3,
    // and cell 1 gets the empty range from 2 to 2.
    for (size_t c = 0; c < cells; ++c) out.callStart[c + 1] += out.callStart[c];
    return out;
}

std::vector<std::string> findCountedChromosomes(const std::string& phasePrefix) {
    return chromosomesWithFiles(phasePrefix, kTotalSuffix);
}

// A chromosome without a line is simply absent from the result. For start 100 and end 200 the
// bases are 101 to 200, and the stored midpoint is 150 + 0.5 = 150.5.
std::map<std::string, double> readCentromeres(const std::string& path, const std::vector<std::string>& known) {
    InputFile in(path);
    TextLines lines = startTextLines(in.file, path);
    const std::set<std::string> knownSet(known.begin(), known.end());
    std::map<std::string, double> middle;
    std::string_view line;
    int64_t lineNumber = 0;
    while (nextTextLine(lines, line)) {
        // Counted before the skip, so that messages give the line's place in the file even after
        // comments and empty lines.
        ++lineNumber;
        if (line.empty() || line[0] == '#' || line.substr(0, 5) == "track" || line.substr(0, 7) == "browser")
            continue;
        std::string_view f[3];
        int64_t start, end;
        if (fieldsOf(line, f, 3) != 3 || !parseInteger(f[1], start) || !parseInteger(f[2], end) || start < 0)
            badLine(path, lineNumber, "a centromere needs chrom, start and end", line);
        if (end <= start) badLine(path, lineNumber, "the end is not after the start", line);
        const std::string chrom(f[0]);
        // A name outside `known` stops the read instead of being ignored, so a different spelling
        // such as "1" for "chr1" does not go unnoticed.
        if (!knownSet.count(chrom))
            badLine(path, lineNumber, "chromosome " + chrom + " has no phase outputs in this run", line);
        if (middle.count(chrom)) badLine(path, lineNumber, "chromosome " + chrom + " given twice", line);
        // BED counts from 0: base b (1-based) is [b - 1, b).
        middle[chrom] = (static_cast<double>(start) + static_cast<double>(end)) / 2.0 + 0.5;
    }
    in.requireReadToEnd();
    return middle;
}
