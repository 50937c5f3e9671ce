// Ending a run: every failure names what is at fault on stderr and leaves
// with a non-zero status.
#pragma once
#include <string>

// Writes the message and a line feed to stderr, exits with the status.
[[noreturn]] void stopRun(const std::string& message, int status = 1);

// "cannot open file stream: " + path, without a line end, then status 1.
[[noreturn]] void stopCannotOpen(const std::string& path);

// One line to stderr starting with "warning: "; the run goes on.
void warn(const std::string& message);
