/*
 * Walks a stream through one block, where the bytes from next up to filled are read but not yet
 * walked. nextTextLine hands out views into that block and refills it when no newline is left. A
 * refill moves or overwrites the bytes, and textLinesAtEnd can cause one too, so text needed after
 * either call must be copied first.
 */
#include "io/text_lines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace {

constexpr size_t kBlockSize = size_t{1} << 16;

// Reads more of the file behind the unwalked bytes; false at its end.
bool fillTextBlock(TextLines& t) {
    if (!t.file || t.atEnd) return false;
    const size_t left = t.filled - t.next;
    std::memmove(t.block.data(), t.block.data() + t.next, left);
    t.next = 0;
    t.filled = left;
    // Without the growth, a line filling all 65536 bytes would leave fread no room, and its 0
    // would pass for the end of the file.
    if (t.filled == t.block.size()) t.block.resize(t.block.size() * 2);  // a very long line
    const size_t got = std::fread(t.block.data() + t.filled, 1, t.block.size() - t.filled, t.file);
    if (got == 0 && std::ferror(t.file))
        stopRun("error reading " + (t.path.empty() ? std::string("a text file") : t.path) + ": " +
                std::strerror(errno));
    t.filled += got;
    if (got == 0) t.atEnd = true;
    return got > 0;
}

}  // namespace

TextLines startTextLines(FILE* stream, const std::string& path) {
    TextLines t;
    t.file = stream;
    t.path = path;
    t.block.resize(kBlockSize);
    return t;
}

TextLines startRepeatableLines(FILE* stream, const std::string& path) {
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode)) return startTextLines(stream, path);
    TextLines t = startTextLines(stream, path);
    // Nothing is walked yet, so next stays 0 and each fill appends, growing the block. With file
    // then null, a restart only has to reset next.
    while (fillTextBlock(t)) {
    }
    t.file = nullptr;
    return t;
}

void restartTextLines(TextLines& t) {
    t.next = 0;
    // Text held whole keeps its filled count, as it cannot be read again.
    if (!t.file) return;
    std::fseek(t.file, 0, SEEK_SET);
    std::clearerr(t.file);
    t.filled = 0;
    t.atEnd = false;
}

bool nextTextLine(TextLines& t, std::string_view& line) {
    for (;;) {
        const char* start = t.block.data() + t.next;
        const size_t left = t.filled - t.next;
        if (const auto* newline = static_cast<const char*>(std::memchr(start, '\n', left))) {
            line = std::string_view(start, static_cast<size_t>(newline - start));
            t.next += line.size() + 1;
            return true;
        }
        if (fillTextBlock(t)) continue;
        // The last line, without a newline; the fill may have moved it.
        if (t.next == t.filled) return false;
        line = std::string_view(t.block.data() + t.next, t.filled - t.next);
        t.next = t.filled;
        if (line.back() == '\r') line.remove_suffix(1);
        return true;
    }
}

// After the first line of "a\n" this is true; after that of "a\n\n" it is false, since an empty
// line is left.
bool textLinesAtEnd(TextLines& t) {
    while (t.next == t.filled)
        if (!fillTextBlock(t)) return true;
    return false;
}

// Runs of blanks separate once and leading ones are skipped. A result equal to max can mean more
// fields follow, so a caller wanting exactly four asks for five.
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

// The unlocked write needs a stream that no other thread uses meanwhile.
void putTextUntilNul(std::string_view text, FILE* file) {
    const size_t end = text.find('\0');
    fwrite_unlocked(text.data(), 1, end == std::string_view::npos ? text.size() : end, file);
}
