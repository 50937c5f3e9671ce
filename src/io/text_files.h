// Opening and line-reading plain text files with the run's error reporting.
#pragma once
#include <cstdio>
#include <string>

// Both stop with "cannot open file stream: <path>" and status 1 on failure.
// Output files get a large buffer: nothing is flushed per line.
FILE* openTextForWriting(const std::string& path);
FILE* openTextForReading(const std::string& path);
void closeText(FILE* file, const std::string& path);  // stops when the data cannot be written

// Reads one line without its line end; false at the end of the file.
bool readTextLine(FILE* file, std::string& line);
