// A small text file held whole in memory and walked line by line, with the
// line rules of readTextLine: lines end at '\n'; a last line without one
// loses a trailing '\r'. Fields are views into the text: no string per field.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

struct TextLines {
    std::string text;
    size_t next = 0;  // first byte not yet walked
};

// The rest of the stream.
TextLines readAllText(FILE* stream);
bool nextTextLine(TextLines& lines, std::string_view& line);
inline bool textLinesAtEnd(const TextLines& lines) { return lines.next >= lines.text.size(); }

// The first fields of a line separated as splitWhitespace separates them
// (blanks, tabs, '\r', '\n'); stores at most `max` and returns how many it stored.
size_t firstFields(std::string_view line, std::string_view* fields, size_t max);

// Writes text as fputs would: up to a NUL byte.
void putTextUntilNul(std::string_view text, FILE* file);
