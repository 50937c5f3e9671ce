/*
 * Lets a fuzz target feed raw bytes to the parsers inside one process, as a stream or a file, and
 * turns a stop into an exception.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>

#include "core/errors.h"

// Must not return: the throw unwinds to parseOrStop, and the process lives on for the next input.
void endRun(int status) { throw RunStopped{status}; }

FILE* memoryStream(const uint8_t* data, size_t size) {
    // fmemopen may refuse a size of zero, so no bytes become a stream that is at its end at once.
    if (size == 0) return std::fopen("/dev/null", "r");
    return fmemopen(const_cast<uint8_t*>(data), size, "r");
}

std::string scratchFile(const uint8_t* data, size_t size, const char* name) {
    const char* folder = std::getenv("TMPDIR");
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/meioscan-fuzz-" +
                             std::to_string(getpid()) + "-" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}
