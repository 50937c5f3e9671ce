/*
 * Creates, attaches and destroys a shared htslib thread pool; a null inner pool means none, and
 * attaching it does nothing.
 */
#include "io/hts_pool.h"

#include "core/errors.h"

HtsPool startHtsPool(int64_t threads) {
    HtsPool pool;
    if (threads <= 0) return pool;
    pool.pool.pool = hts_tpool_init(static_cast<int>(threads));
    if (!pool.pool.pool) stopRun("error setting number of threads");
    return pool;
}

void useHtsPool(htsFile* file, HtsPool& pool) {
    if (file && pool.pool.pool && hts_set_thread_pool(file, &pool.pool) != 0)
        stopRun("error setting number of threads");
}

void endHtsPool(HtsPool& pool) {
    if (pool.pool.pool) hts_tpool_destroy(pool.pool.pool);
    // Clearing the pointer keeps a second call from destroying the pool again.
    pool = HtsPool{};
}
