/*
 * Finds which chromosomes have files under a prefix by cutting the names in its folder, and parses
 * simple matrix lines in place, without building strings.
 */
#include "io/prefix_files.h"

#include <dirent.h>

#include <algorithm>

std::vector<std::string> chromosomesWithFiles(const std::string& prefix, const std::string& suffix) {
    // "out/run_" splits into folder "out/" and name start "run_"; a prefix without a slash
    // searches the current folder.
    const size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::vector<std::string> chroms;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return chroms;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test comes first so that prefix and suffix cannot overlap and the subtraction
        // below cannot wrap; a name with nothing between them is passed over.
        if (name.size() <= start.size() + suffix.size() || name.compare(0, start.size(), start) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        chroms.push_back(name.substr(start.size(), name.size() - start.size() - suffix.size()));
    }
    closedir(dir);
    // readdir promises no order. The sort compares bytes, so "10" comes before "2".
    std::sort(chroms.begin(), chroms.end());
    return chroms;
}

bool plainMtxEntry(std::string_view line, int64_t (&fields)[3]) {
    const char* p = line.data();
    const char* const end = p + line.size();
    for (int f = 0; f < 3; ++f) {
        const char* const start = p;
        int64_t v = 0;
        // (a tenth digit ends the plain path before the value can overflow)
        while (p < end && p - start < 10 && static_cast<unsigned>(*p - '0') < 10u) v = v * 10 + (*p++ - '0');
        // A false result can leave fields partly set: "12 7 x" has already stored 12 and 7.
        if (p == start || p - start > 9) return false;
        fields[f] = v;
        if (f < 2) {
            if (p == end || *p != ' ') return false;
            ++p;
        }
    }
    return p == end;
}
