#include "core/errors.h"

#include <cstdio>
#include <cstdlib>

void stopRun(const std::string& message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(status);
}

void stopCannotOpen(const std::string& path) {
    std::fflush(stdout);
    std::fprintf(stderr, "cannot open file stream: %s", path.c_str());
    std::fflush(stderr);
    std::exit(1);
}

void warn(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "warning: %s\n", message.c_str());
}
