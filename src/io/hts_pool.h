// One htslib thread pool that every reader of a run decompresses with, so
// that --threads N means N threads in all, however many files are open.
#pragma once
#include <htslib/hts.h>
#include <htslib/thread_pool.h>

#include <cstdint>

struct HtsPool {
    htsThreadPool pool = {nullptr, 0};
};
// No pool when threads is 0 or less.
HtsPool startHtsPool(int64_t threads);
// Decompresses the file's blocks on the pool; call before the first read.
void useHtsPool(htsFile* file, HtsPool& pool);
// After every file that uses it is closed.
void endHtsPool(HtsPool& pool);
