// What a phase run left under its output prefix, as the companions find and
// read it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The chromosomes C with a file <prefix>C<suffix>, sorted by name.
std::vector<std::string> chromosomesWithFiles(const std::string& prefix, const std::string& suffix);

// "row col value" as phase writes a matrix entry: three numbers of at most
// nine digits separated by single blanks. False for anything else, which
// takes the careful path of the reader.
bool plainMtxEntry(std::string_view line, int64_t (&fields)[3]);
