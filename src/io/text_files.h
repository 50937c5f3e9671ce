// Opening and line-reading plain text files with the run's error reporting.
#pragma once
#include <cstdio>
#include <string>

// Both stop with "cannot open file stream: <path>" and status 1 on failure.
// Output files get a large buffer: nothing is flushed per line. They are
// written under a temporary name that closeText renames into place (see
// io/output_files.h); reading one of the run's own outputs finds it there.
FILE* openTextForWriting(const std::string& path);
FILE* openTextForReading(const std::string& path);
// Closes an output; stops when the data cannot be written.
void closeText(FILE* file, const std::string& path);

// Reads one line without its line end; false at the end of the file.
bool readTextLine(FILE* file, std::string& line);
