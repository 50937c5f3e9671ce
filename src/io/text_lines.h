// Text files walked line by line through one small block, with the line
// rules of readTextLine: lines end at '\n'; a last line without one loses a
// trailing '\r'. Lines and fields are views into the block: no string per
// line or field, and no memory that grows with the file.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct TextLines {
    FILE* file = nullptr;  // nullptr: the whole text is in block
    std::string path;      // names the file when reading it fails
    std::vector<char> block;
    size_t next = 0;    // first byte not yet walked
    size_t filled = 0;  // bytes of block holding text
    bool atEnd = false;
};

// Walks the rest of the stream. A read error stops the run naming path: it
// must not pass for the end of the file.
TextLines startTextLines(FILE* stream, const std::string& path = "");
// As startTextLines, for a walk that restartTextLines can repeat from the
// start of the file: a file that cannot seek back is held whole.
TextLines startRepeatableLines(FILE* stream, const std::string& path = "");
void restartTextLines(TextLines& lines);

// The view is valid until the next call.
bool nextTextLine(TextLines& lines, std::string_view& line);
bool textLinesAtEnd(TextLines& lines);

// The first fields of a line separated as splitWhitespace separates them
// (blanks, tabs, '\r', '\n'); stores at most `max` and returns how many it stored.
size_t firstFields(std::string_view line, std::string_view* fields, size_t max);

// Writes text as fputs would: up to a NUL byte.
void putTextUntilNul(std::string_view text, FILE* file);
