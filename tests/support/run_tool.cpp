/*
 * Runs command lines for the tests and prepares the files that the commands read. runMeioscan
 * quotes its words and passes the line to runCommand, which sends the output to two scratch files,
 * reads them back and removes them. The BAM and VCF writers finish and close the data file before
 * they index it, and throw std::runtime_error when a step fails.
 */
#include "support/run_tool.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/tbx.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string readFile(const std::string& path) {
    // A path that cannot be opened gives an empty string and no error, so a caller that must tell
    // a missing file from an empty one needs fileExists.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> listFolder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory iterator has no defined order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string freshTestDir(const std::string& name) {
    fs::path dir = fs::path(MEIOSCAN_BUILD_DIR) / "test-work" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string sourcePath(const std::string& relative) {
    return (fs::path(MEIOSCAN_SOURCE_DIR) / relative).string();
}

ToolResult runCommand(const std::string& commandLine) {
    static int counter = 0;
    fs::path dir = fs::path(MEIOSCAN_BUILD_DIR) / "test-work" / "capture";
    fs::create_directories(dir);
    // The process id keeps test programs that run at the same time apart, the counter the calls
    // within one program.
    std::string stem = (dir / (std::to_string(::getpid()) + "_" + std::to_string(counter++))).string();
    // The redirections are appended as text, so in a pipeline or a list they bind to the last
    // command alone.
    std::string full = commandLine + " >" + shellQuote(stem + ".out") + " 2>" + shellQuote(stem + ".err");
    int raw = std::system(full.c_str());
    ToolResult r;
    // A shell ended by a signal has no exit status and gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(stem + ".out");
    r.err = readFile(stem + ".err");
    fs::remove(stem + ".out");
    fs::remove(stem + ".err");
    return r;
}

ToolResult runMeioscan(const std::vector<std::string>& words) {
    std::string line = shellQuote(MEIOSCAN_BIN);
    for (const auto& w : words) line += " " + shellQuote(w);
    return runCommand(line);
}

void writeIndexedBam(const std::string& samText, const std::string& bamPath) {
    std::string samPath = bamPath + ".sam";
    writeFile(samPath, samText);
    samFile* in = sam_open(samPath.c_str(), "r");
    if (!in) throw std::runtime_error("cannot read " + samPath);
    sam_hdr_t* header = sam_hdr_read(in);
    samFile* out = sam_open(bamPath.c_str(), "wb");
    if (!header || !out || sam_hdr_write(out, header) < 0) throw std::runtime_error("cannot write " + bamPath);
    bam1_t* rec = bam_init1();
    int status;
    while ((status = sam_read1(in, header, rec)) >= 0)
        if (sam_write1(out, header, rec) < 0) throw std::runtime_error("cannot write a record");
    // sam_read1 returns -1 at the end of the file and a lower value on an error, so this tells a
    // complete copy from a broken one.
    if (status < -1) throw std::runtime_error("bad SAM text in " + samPath);
    bam_destroy1(rec);
    // Closing writes the last compressed block, so it has to come before the indexing.
    sam_close(out);
    sam_hdr_destroy(header);
    sam_close(in);
    if (sam_index_build(bamPath.c_str(), 0) < 0) throw std::runtime_error("cannot index " + bamPath + " (unsorted?)");
}

void writeIndexedVcf(const std::string& vcfText, const std::string& vcfGzPath) {
    BGZF* out = bgzf_open(vcfGzPath.c_str(), "w");
    if (!out || bgzf_write(out, vcfText.data(), vcfText.size()) < 0 || bgzf_close(out) < 0)
        throw std::runtime_error("cannot write " + vcfGzPath);
    if (tbx_index_build(vcfGzPath.c_str(), 0, &tbx_conf_vcf) < 0)
        throw std::runtime_error("cannot index " + vcfGzPath);
}
