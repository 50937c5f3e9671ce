// Progress of a long chromosome pass, shown in place on a terminal only, so
// logs and captured stderr stay exactly as they are.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

struct ProgressMeter {
    bool enabled = false;
    std::string label;
    int64_t total = 0;  // 0 when unknown
    int64_t done = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastShown;
};

// Enabled only when stderr is a terminal.
ProgressMeter startProgress(const std::string& label, int64_t total);
// Counts one more record; redraws at most a few times a second.
void advanceProgress(ProgressMeter& meter);
// Clears the line.
void endProgress(ProgressMeter& meter);
// The text shown, for a number done and seconds elapsed.
std::string progressText(const ProgressMeter& meter, double seconds);
