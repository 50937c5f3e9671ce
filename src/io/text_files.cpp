/*
 * Wraps output and input files in buffered stdio streams. An output starts as a temporary from
 * createOutputFile and reaches outputClosed only after closeText has seen every write and the
 * close succeed.
 */
#include "io/text_files.h"

#include "core/errors.h"
#include "io/output_files.h"

FILE* openTextForWriting(const std::string& path) {
    std::string tempPath;
    const int fd = createOutputFile(path, tempPath);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!file) stopCannotOpen(path);
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    return file;
}

FILE* openTextForReading(const std::string& path) {
    FILE* file = std::fopen(outputReadPath(path).c_str(), "r");
    if (!file) stopCannotOpen(path);
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    return file;
}

void closeText(FILE* file, const std::string& path) {
    // The error flag has to be read before fclose ends the stream; fclose itself reports a failure
    // to write the last buffered bytes.
    bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0) failed = true;
    if (failed) stopRun("error writing " + path);
    outputClosed(path);
}

bool readTextLine(FILE* file, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = getc_unlocked(file)) != EOF) {
        any = true;
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    // Reached only at the end of the file, so a line ended by "\r\n" keeps its '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}
