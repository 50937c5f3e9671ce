// Helpers for tests that run the real binaries and compare whole files.
#pragma once
#include <string>
#include <vector>

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command line through /bin/sh, capturing stdout and stderr.
ToolResult runCommand(const std::string& commandLine);
// Runs the meioscan binary with the given (shell-quoted here) words.
ToolResult runMeioscan(const std::vector<std::string>& words);

std::string shellQuote(const std::string& word);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// The names in a folder, sorted: what a run left there.
std::vector<std::string> listFolder(const std::string& dir);
// The lines of a text, without their line feeds.
std::vector<std::string> splitLines(const std::string& text);
// A fresh empty directory under the build tree for one test.
std::string freshTestDir(const std::string& name);
std::string sourcePath(const std::string& relative);

// Builds a BAM (sorted, indexed) from SAM text and a bgzipped, tabix-indexed
// VCF from VCF text, through htslib.
void writeIndexedBam(const std::string& samText, const std::string& bamPath);
void writeIndexedVcf(const std::string& vcfText, const std::string& vcfGzPath);
