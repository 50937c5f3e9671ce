/*
 * Keeps a running SNP count on one stderr line. A meter comes from startProgress, advanceProgress
 * is called once per record, and endProgress wipes the line; when stderr is no terminal, only the
 * count changes.
 */
#include "core/progress.h"

#include <unistd.h>

#include <cstdio>

ProgressMeter startProgress(const std::string& label, int64_t total) {
    ProgressMeter meter;
    meter.enabled = isatty(fileno(stderr)) != 0;
    meter.label = label;
    meter.total = total;
    meter.started = meter.lastShown = std::chrono::steady_clock::now();
    return meter;
}

std::string progressText(const ProgressMeter& meter, double seconds) {
    char text[256];
    const double rate = seconds > 0 ? meter.done / seconds : 0.0;
    if (meter.total > 0)
        std::snprintf(text, sizeof text, "%s: %lld/%lld SNPs (%.0f/s)", meter.label.c_str(),
                      static_cast<long long>(meter.done), static_cast<long long>(meter.total), rate);
    else
        std::snprintf(text, sizeof text, "%s: %lld SNPs (%.0f/s)", meter.label.c_str(),
                      static_cast<long long>(meter.done), rate);
    return text;
}

void advanceProgress(ProgressMeter& meter) {
    ++meter.done;
    // The clock is read only at every 256th record, which keeps the usual call to an increment and
    // a test.
    if (!meter.enabled || (meter.done & 255) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - meter.lastShown < std::chrono::milliseconds(250)) return;
    meter.lastShown = now;
    const double seconds = std::chrono::duration<double>(now - meter.started).count();
    // Erasing to the line's end keeps a shorter text from leaving old characters behind.
    std::fprintf(stderr, "\r\033[K%s", progressText(meter, seconds).c_str());
    std::fflush(stderr);
}

void endProgress(ProgressMeter& meter) {
    if (!meter.enabled) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    // Later advances only count, and a second end does nothing.
    meter.enabled = false;
}
