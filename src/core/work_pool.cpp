#include "core/work_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"

namespace {

// However large a pipeline asks its look-ahead, no more items than this per
// thread that can run at once wait.
constexpr size_t kMostAheadPerThread = 4;

std::atomic<bool> runCancelled{false};
int failStartAfter = -1;

thread_local const WorkPool* workersPool = nullptr;  // the pool whose worker this thread is
// Pipelines this thread is inside (running an item or consuming): a
// pipeline started now is nested that deep.
thread_local int nestingDepth = 0;

// One item between its start and its consumption.
struct ItemSlot {
    bool done = false;
    MessageLog log;
    std::exception_ptr error;
};

struct Pipeline {
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    size_t started = 0;  // items [0, started) are taken
    size_t limit = 0;  // items below it may be taken
    int depth = 0;
    int running = 0;
    bool abandoned = false;
    std::vector<ItemSlot> slots;  // item i in slots[i % size]
};

size_t readyItems(const Pipeline& p) {
    if (p.abandoned) return 0;
    return std::min(p.limit, p.count) - p.started;
}

}  // namespace

struct WorkPool {
    int threads = 0;
    int parallelism = 1;
    std::mutex lock;
    // Idle workers wait for items to be ready; waits for items for an item
    // done or ready. Separate, so that an item done wakes no idle worker.
    std::condition_variable itemsReady;
    std::condition_variable changed;
    std::vector<Pipeline*> active;  // in the order started
    std::vector<std::thread> workers;
    int idle = 0;  // workers waiting for an item
    // Workers running items, but for those blocked in a wait: no more than
    // parallelism take new items at once, so that threads beyond the
    // processors stand by for those that wait.
    int working = 0;
    bool stopping = false;
};

namespace {

std::mutex livePoolsLock;
std::vector<WorkPool*> livePools;

// Before a stop on the main thread exits: the workers end first.
void stopLivePools() {
    std::vector<WorkPool*> pools;
    {
        std::lock_guard<std::mutex> guard(livePoolsLock);
        pools = livePools;
    }
    for (WorkPool* pool : pools) stopWorkPool(pool);
}

// The ready pipeline nested deepest below `above` (the first started of
// those as deep); null when none.
Pipeline* deepestReady(WorkPool& pool, int above) {
    Pipeline* best = nullptr;
    for (Pipeline* p : pool.active)
        if (p->depth > above && readyItems(*p) > 0 && (!best || p->depth > best->depth)) best = p;
    return best;
}

// Takes the pipeline's next item and runs it; the lock is let go meanwhile.
void runNextItem(WorkPool& pool, Pipeline& p, std::unique_lock<std::mutex>& guard) {
    const size_t item = p.started++;
    ++p.running;
    ItemSlot& slot = p.slots[item % p.slots.size()];
    guard.unlock();
    const int outerDepth = nestingDepth;
    nestingDepth = p.depth + 1;
    try {
        CaptureMessages capture(slot.log);
        (*p.work)(item);
    } catch (...) {
        slot.error = std::current_exception();
    }
    nestingDepth = outerDepth;
    guard.lock();
    slot.done = true;
    --p.running;
    pool.changed.notify_all();
}

// Idle workers that may take an item now.
size_t startableWorkers(const WorkPool& pool) {
    return static_cast<size_t>(std::max(0, std::min(pool.idle, pool.parallelism - pool.working)));
}

// `ready` more items can be taken: as many idle workers as may start are
// woken, and the waits, which may take them too.
void announceReady(WorkPool& pool, size_t ready) {
    for (size_t k = std::min(ready, startableWorkers(pool)); k > 0; --k) pool.itemsReady.notify_one();
    pool.changed.notify_all();
}

bool anyReady(const WorkPool& pool) {
    for (const Pipeline* p : pool.active)
        if (readyItems(*p) > 0) return true;
    return false;
}

void workerLoop(WorkPool* pool) {
    workersPool = pool;
    std::unique_lock<std::mutex> guard(pool->lock);
    for (;;) {
        if (pool->stopping) return;
        Pipeline* p = pool->working < pool->parallelism ? deepestReady(*pool, -1) : nullptr;
        if (!p) {
            ++pool->idle;
            pool->itemsReady.wait(guard);
            --pool->idle;
            continue;
        }
        ++pool->working;
        runNextItem(*pool, *p, guard);
        --pool->working;
    }
}

// Until item `item` of p is done, runs what the rules for waits allow.
void waitForItem(WorkPool& pool, Pipeline& p, size_t item, std::unique_lock<std::mutex>& guard) {
    for (;;) {
        if (p.slots[item % p.slots.size()].done) return;
        // The run stops: the item may never run. Only a worker can wait
        // here then (the main thread stops the pool); its item ends.
        if (pool.stopping) throw PartStopped{};
        const size_t ready = readyItems(p);
        const size_t startable = startableWorkers(pool);
        if (ready > 0 && (p.started <= item || ready > startable)) {
            runNextItem(pool, p, guard);
            continue;
        }
        if (startable == 0)
            if (Pipeline* deeper = deepestReady(pool, p.depth)) {
                runNextItem(pool, *deeper, guard);
                continue;
            }
        // A worker blocked here leaves its place to one standing by.
        const bool worker = workersPool == &pool;
        if (worker) {
            --pool.working;
            if (anyReady(pool) && startableWorkers(pool) > 0) pool.itemsReady.notify_one();
        }
        pool.changed.wait(guard);
        if (worker) ++pool.working;
    }
}

// No item starts from now on; returns once none is running.
void endPipeline(WorkPool& pool, Pipeline& p) {
    std::unique_lock<std::mutex> guard(pool.lock);
    p.abandoned = true;
    pool.changed.wait(guard, [&] { return p.running == 0; });
    pool.active.erase(std::find(pool.active.begin(), pool.active.end(), &p));
    pool.changed.notify_all();
}

}  // namespace

WorkPool* startWorkPool(int threads) {
    WorkPool* pool = new WorkPool;
    pool->threads = std::max(threads, 0);
    cpu_set_t usable;
    const int processors = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    pool->parallelism = std::max(1, std::min(pool->threads + 1, processors));
    {
        std::lock_guard<std::mutex> guard(livePoolsLock);
        livePools.push_back(pool);
    }
    setBeforeStop(stopLivePools);
    for (int i = 0; i < pool->threads; ++i) {
        try {
            if (failStartAfter >= 0 && i >= failStartAfter)
                throw std::system_error(EAGAIN, std::generic_category());
            pool->workers.emplace_back(workerLoop, pool);
        } catch (const std::system_error& e) {
            stopRun("cannot start worker thread " + std::to_string(i + 1) + " of " + std::to_string(threads) +
                    " (--threads " + std::to_string(threads) + "): " + e.code().message());
        }
    }
    return pool;
}

void stopWorkPool(WorkPool* pool) {
    if (!pool) return;
    {
        std::lock_guard<std::mutex> guard(livePoolsLock);
        const auto at = std::find(livePools.begin(), livePools.end(), pool);
        if (at == livePools.end()) return;  // stopped already
        livePools.erase(at);
        if (livePools.empty()) setBeforeStop(nullptr);
    }
    runCancelled = true;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->stopping = true;
        pool->itemsReady.notify_all();
        pool->changed.notify_all();
    }
    for (std::thread& worker : pool->workers)
        if (worker.joinable()) worker.join();
    runCancelled = false;
    delete pool;
}

int poolWorkers(const WorkPool* pool) { return pool ? pool->threads : 0; }

int poolParallelism(const WorkPool* pool) { return pool ? pool->parallelism : 1; }

void pipelineInOrder(WorkPool* pool, size_t count, size_t ahead, const std::function<void(size_t)>& work,
                     const std::function<bool(size_t)>& consume) {
    if (count == 0) return;
    if (poolWorkers(pool) == 0) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            if (!consume(i)) return;
        }
        return;
    }
    ahead = std::clamp<size_t>(ahead, 1, kMostAheadPerThread * static_cast<size_t>(poolParallelism(pool)));
    Pipeline p;
    p.work = &work;
    p.count = count;
    p.depth = nestingDepth;
    p.slots.resize(std::min(count, ahead + 1));
    p.limit = std::min(count, ahead + 1);
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->active.push_back(&p);
        announceReady(*pool, p.limit);
    }
    const int outerDepth = nestingDepth;
    nestingDepth = p.depth + 1;
    try {
        for (size_t i = 0; i < count; ++i) {
            ItemSlot finished;
            {
                std::unique_lock<std::mutex> guard(pool->lock);
                waitForItem(*pool, p, i, guard);
                ItemSlot& slot = p.slots[i % p.slots.size()];
                finished = std::move(slot);
                slot = ItemSlot();
            }
            replayMessages(finished.log);
            if (finished.error) std::rethrow_exception(finished.error);
            if (!consume(i)) break;
            std::lock_guard<std::mutex> guard(pool->lock);
            const size_t before = std::min(p.limit, count);
            p.limit = std::min(count, i + 2 + ahead);
            if (p.limit > before) announceReady(*pool, p.limit - before);
        }
    } catch (...) {
        nestingDepth = outerDepth;
        endPipeline(*pool, p);
        throw;
    }
    nestingDepth = outerDepth;
    endPipeline(*pool, p);
}

void parallelFor(WorkPool* pool, size_t count, const std::function<void(size_t)>& work) {
    pipelineInOrder(pool, count, count, work, [](size_t) { return true; });
}

size_t workRanges(const WorkPool* pool, int64_t items, int64_t smallest) {
    const int64_t byThreads = 4 * int64_t{poolParallelism(pool)};
    return static_cast<size_t>(std::max<int64_t>(std::min(byThreads, items / std::max<int64_t>(smallest, 1)), 1));
}

bool workCancelled() { return runCancelled.load(std::memory_order_relaxed); }

void failWorkerStartAfter(int started) { failStartAfter = started; }
