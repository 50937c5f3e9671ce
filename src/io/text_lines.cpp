#include "io/text_lines.h"

#include <sys/stat.h>

#include <algorithm>

TextLines readAllText(FILE* stream) {
    TextLines t;
    // Sized from the file when it is a regular one: one allocation, no copies.
    size_t expected = 0;
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode)) {
        const long at = std::ftell(stream);
        if (at >= 0 && info.st_size > at) expected = static_cast<size_t>(info.st_size - at);
    }
    t.text.resize(std::max<size_t>(expected + 1, 1 << 12));
    size_t filled = 0;
    for (;;) {
        if (filled == t.text.size()) t.text.resize(t.text.size() * 2);
        const size_t got = std::fread(&t.text[filled], 1, t.text.size() - filled, stream);
        if (got == 0) break;
        filled += got;
    }
    t.text.resize(filled);
    return t;
}

bool nextTextLine(TextLines& t, std::string_view& line) {
    if (t.next >= t.text.size()) return false;
    const std::string_view rest = std::string_view(t.text).substr(t.next);
    const size_t newline = rest.find('\n');
    if (newline == std::string_view::npos) {
        line = rest;
        t.next = t.text.size();
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    line = rest.substr(0, newline);
    t.next += newline + 1;
    return true;
}

size_t firstFields(std::string_view line, std::string_view* fields, size_t max) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t n = 0, i = 0;
    while (n < max) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) break;
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        fields[n++] = line.substr(start, i - start);
    }
    return n;
}

void putTextUntilNul(std::string_view text, FILE* file) {
    const size_t end = text.find('\0');
    fwrite_unlocked(text.data(), 1, end == std::string_view::npos ? text.size() : end, file);
}
