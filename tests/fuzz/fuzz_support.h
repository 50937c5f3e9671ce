// Shared by the parser fuzz targets: stops return to the target instead of
// ending the process, and inputs become streams or files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Thrown by the fuzz targets' endRun: a refused input, which is fine.
struct RunStopped {
    int status;
};

// Runs one parse; a stop (a refused input) is an ordinary outcome.
template <class Parse>
void parseOrStop(Parse parse) {
    try {
        parse();
    } catch (const RunStopped&) {
    }
}

// The bytes as a read-only stream in memory; nullptr for no bytes.
FILE* memoryStream(const uint8_t* data, size_t size);
// The bytes in a file of this process under TMPDIR (or /tmp), rewritten on
// each call; its path.
std::string scratchFile(const uint8_t* data, size_t size, const char* name);
