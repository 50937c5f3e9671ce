// Ending a run: every failure names what is at fault on stderr and leaves
// with a non-zero status.
#pragma once
#include <string>
#include <vector>

// Writes the message and a line feed to stderr, exits with the status.
[[noreturn]] void stopRun(const std::string& message, int status = 1);

// "cannot open file stream: " + path, without a line end, then status 1.
[[noreturn]] void stopCannotOpen(const std::string& path);

// Where every stop ends: exits with the status. Alone in its file, so that
// the parser fuzz targets can put in one that returns to them instead.
[[noreturn]] void endRun(int status);

// From then on a failed allocation on any thread ends the process with a
// message naming the program and status 1, its temporary outputs removed,
// instead of an abort.
void stopWhenMemoryRunsOut(const char* program);
// For the top level of a program: the same stop for an allocation failure
// that reached it as an exception.
[[noreturn]] void stopOutOfMemory();
// What that stop runs before it ends the process (the outputs' temporaries
// removed): without a lock or an allocation.
void setOutOfMemoryCleanup(void (*cleanup)());

// One line to stderr starting with "warning: "; the run goes on.
void warn(const std::string& message);

// A diagnostic line (text with its line end) to stderr; the run goes on.
void printDiagnostic(const std::string& text, bool flushStdoutFirst = false);

// Text for stdout; flushOutput flushes stdout. Both go to the log, in
// order with the rest, while a log is capturing.
void printOutput(const std::string& text);
void flushOutput();

// What a part of the run that works beside others would have printed, and
// how it stopped, kept to be printed later in the order of a one-thread run.
struct MessageLog {
    struct Line {
        bool flushStdoutFirst = false;
        bool toStderr = true;
        std::string text;
    };
    std::vector<Line> lines;
    bool stopped = false;
    int status = 0;
    std::string stopText;  // the stop's message as printed
};
// Thrown by stopRun while a log is capturing: the part ends there.
struct PartStopped {};

// While alive, the calling thread's warnings, diagnostics and stops go to
// the log instead of the streams.
struct CaptureMessages {
    explicit CaptureMessages(MessageLog& log);
    ~CaptureMessages();
    MessageLog* previous;
};
bool capturingMessages();

// Prints the lines as they would have been printed; a stopped part then
// stops the run with its message and status.
void replayMessages(const MessageLog& log);

// Called by the main thread before a stop exits the process: the run's
// worker threads are stopped first.
void setBeforeStop(void (*beforeStop)());
