/*
 * Sends warnings, diagnostics, output and stops to the real streams or, while the calling thread
 * has a log installed, into that log. CaptureMessages installs the log, and replayMessages later
 * puts its lines through the same choice, so a replay inside another capture lands in the outer
 * log. Running out of memory takes a path of its own that ignores the log.
 */
#include "core/errors.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>


namespace {
thread_local MessageLog* capturing = nullptr;
void (*runBeforeStop)() = nullptr;

[[noreturn]] void stopWithText(const std::string& text, int status) {
    if (capturing) {
        capturing->stopped = true;
        capturing->status = status;
        capturing->stopText = text;
        // Unwinds this part only. The process ends later, when replayMessages meets the recorded
        // stop with no log capturing.
        throw PartStopped{};
    }
    // The pool's hook joins the workers here, so none still runs while std::exit destroys static
    // objects.
    if (runBeforeStop) runBeforeStop();
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    endRun(status);
}
}  // namespace

namespace {
const char* programName = "meioscan";
void (*cleanupWhenOutOfMemory)() = nullptr;

// Runs inside operator new on whatever thread failed: no allocation, no lock
// (another thread may hold stdout's or the outputs' table's), no exit
// handlers (other threads still run).
[[noreturn]] void outOfMemory() {
    // Kept as separate pieces because joining them would allocate.
    const char* parts[] = {programName, ": out of memory: an allocation failed; the run needs more memory "
                                        "than the system gives it (free memory or lower --threads)\n"};
    for (const char* part : parts) {
        const ssize_t ignored = write(STDERR_FILENO, part, std::strlen(part));
        (void)ignored;
    }
    if (cleanupWhenOutOfMemory) cleanupWhenOutOfMemory();
    _exit(1);
}
}  // namespace

void stopWhenMemoryRunsOut(const char* program) {
    // The pointer is kept, not the text, so it must stay valid until the run ends.
    programName = program;
    // Since the handler never returns, a failing operator new ends the process instead of throwing
    // std::bad_alloc.
    std::set_new_handler(outOfMemory);
}

void stopOutOfMemory() { outOfMemory(); }

void setOutOfMemoryCleanup(void (*cleanup)()) { cleanupWhenOutOfMemory = cleanup; }

void stopRun(const std::string& message, int status) { stopWithText(message + "\n", status); }

void stopCannotOpen(const std::string& path) { stopWithText("cannot open file stream: " + path, 1); }

void warn(const std::string& message) {
    if (capturing) {
        capturing->lines.push_back({true, true, "warning: " + message + "\n"});
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "warning: %s\n", message.c_str());
}

void printDiagnostic(const std::string& text, bool flushStdoutFirst) {
    if (capturing) {
        capturing->lines.push_back({flushStdoutFirst, true, text});
        return;
    }
    if (flushStdoutFirst) std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
}

void printOutput(const std::string& text) {
    if (capturing) {
        capturing->lines.push_back({false, false, text});
        return;
    }
    std::fputs(text.c_str(), stdout);
}

void flushOutput() {
    if (capturing) {
        // An empty line that carries only the flush: replay flushes stdout, then writes nothing.
        capturing->lines.push_back({true, false, std::string()});
        return;
    }
    std::fflush(stdout);
}

// The former log is remembered so that captures nest; they must end in reverse order, on the
// thread that began them.
CaptureMessages::CaptureMessages(MessageLog& log) : previous(capturing) { capturing = &log; }
CaptureMessages::~CaptureMessages() { capturing = previous; }
bool capturingMessages() { return capturing != nullptr; }

void replayMessages(const MessageLog& log) {
    for (const MessageLog::Line& line : log.lines) {
        if (capturing) {
            capturing->lines.push_back(line);
            continue;
        }
        if (line.flushStdoutFirst) std::fflush(stdout);
        std::fputs(line.text.c_str(), line.toStderr ? stderr : stdout);
    }
    // Comes after the lines, so what the part printed before its stop still appears first.
    if (log.stopped) stopWithText(log.stopText, log.status);
}

void setBeforeStop(void (*beforeStop)()) { runBeforeStop = beforeStop; }
