#include "io/matrix_files.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"
#include "io/text_files.h"

MtxWriter startMtxOn(FILE* file, const std::string& path) {
    MtxWriter w{file, path};
    std::fprintf(file, "%s\n%s\n", kMtxHeader, std::string(kSizeLineWidth, ' ').c_str());
    return w;
}

MtxWriter startMtx(const std::string& path) { return startMtxOn(openTextForWriting(path), path); }

void writeMtxSizeLine(MtxWriter& w, int64_t rows, int64_t cols, int64_t entries) {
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
    int64_t lineNumber = 2;
    while (readTextLine(file, line)) {
        ++lineNumber;
        mtx.lines.push_back(parseMtxEntryLine(line, path, lineNumber));
    }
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
    for (const auto& e : mtx.lines)
        std::fprintf(file, "%lld %lld %lld\n", static_cast<long long>(e.row),
                     static_cast<long long>(e.col), static_cast<long long>(e.value));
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

void readGtMtxToSeq(FILE* stream, std::vector<std::vector<uint8_t>>& target, bool bySnp,
                    const std::string& path, int64_t firstLineNumber) {
    std::string line;
    int64_t lineNumber = firstLineNumber - 1;
    while (readTextLine(stream, line)) {
        ++lineNumber;
        MtxEntry e = parseMtxEntryLine(line, path, lineNumber);
        if (e.value != 1 && e.value != 2) stopRun("mtx file geno is not 1 or 2");
        int64_t outer = bySnp ? e.row - 1 : e.col - 1;
        int64_t inner = bySnp ? e.col - 1 : e.row - 1;
        if (outer < 0 || inner < 0 || outer >= static_cast<int64_t>(target.size()) ||
            inner >= static_cast<int64_t>(target[outer].size()))
            stopRun("matrix entry outside the size line in " + path + " line " +
                    std::to_string(lineNumber) + ": " + line);
        target[outer][inner] = static_cast<uint8_t>(e.value);
    }
}

uint8_t toBinaryGeno(int64_t g, const std::string& coding) {
    if (coding == "01") {
        if (g == 1) return 2;
        if (g == 0) return 1;
        if (g == -1) return 0;
        stopRun("mtx file geno is not 0,1 or -1");
    }
    if (g == 1) return 1;
    if (g == 2) return 2;
    stopRun("mtx file geno is not 1 or 2");
}

void writeSnpAnnotHeader(FILE* file) { std::fputs("POS\tREF\tALT\n", file); }

void writeSnpAnnotLine(FILE* file, int64_t pos, const std::string& ref, const std::string& alt) {
    std::fprintf(file, "%lld\t%s\t%s\n", static_cast<long long>(pos), ref.c_str(), alt.c_str());
}
