#include "core/work_pool.h"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/errors.h"

namespace {

struct WorkPool {
    std::mutex lock;
    std::condition_variable changed;  // a task was queued or finished, or the pool stops
    std::deque<PoolTask> urgent, normal;
    std::vector<std::thread> workers;
    std::atomic<bool> cancelled{false};
    bool stopping = false;
};

thread_local int thisWorker = -1;  // -1 off the pool's workers

WorkPool& pool() {
    static WorkPool* thePool = new WorkPool;  // never destroyed: workers may outlive static destruction
    return *thePool;
}

// Takes the next task under the lock; false when there is none.
bool takeTask(WorkPool& p, PoolTask& task, bool urgentOnly = false) {
    std::deque<PoolTask>& queue = !p.urgent.empty() || urgentOnly ? p.urgent : p.normal;
    if (queue.empty()) return false;
    task = std::move(queue.front());
    queue.pop_front();
    return true;
}

void runTask(WorkPool& p, PoolTask& task, int worker) {
    try {
        task(worker);
    } catch (const PartStopped&) {
        // a task that waited on others while the run stops ends there
    }
    task = nullptr;
    std::lock_guard<std::mutex> guard(p.lock);
    p.changed.notify_all();
}

void workerLoop(int worker) {
    WorkPool& p = pool();
    thisWorker = worker;
    for (;;) {
        PoolTask task;
        {
            std::unique_lock<std::mutex> guard(p.lock);
            p.changed.wait(guard, [&] { return p.stopping || !p.urgent.empty() || !p.normal.empty(); });
            if (!takeTask(p, task)) return;  // stopping with nothing left
        }
        runTask(p, task, worker);
    }
}

}  // namespace

void startWorkPool(int threads) {
    WorkPool& p = pool();
    p.cancelled = false;
    p.stopping = false;
    for (int i = 0; i < threads; ++i) p.workers.emplace_back(workerLoop, i);
    setBeforeStop(stopWorkPool);
}

int workPoolThreads() { return static_cast<int>(pool().workers.size()); }

int currentWorker() { return thisWorker >= 0 ? thisWorker : workPoolThreads(); }

void submitTask(PoolTask task, bool urgent) {
    WorkPool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    (urgent ? p.urgent : p.normal).push_back(std::move(task));
    p.changed.notify_all();
}

void helpUntil(const std::atomic<bool>& done, bool urgentOnly) {
    WorkPool& p = pool();
    const int self = currentWorker();
    // A worker waiting inside a task takes only urgent ones: short leaves
    // that start no waiting of their own.
    urgentOnly = (urgentOnly || thisWorker >= 0) && workPoolThreads() > 0;
    while (!done.load(std::memory_order_acquire)) {
        PoolTask task;
        {
            std::unique_lock<std::mutex> guard(p.lock);
            if (done.load(std::memory_order_acquire)) return;
            // The run stops and what it waits for may never be run: the
            // waiting task ends (only a task can wait while the main thread stops).
            if (p.stopping && thisWorker >= 0) throw PartStopped{};
            if (!takeTask(p, task, urgentOnly)) {
                p.changed.wait(guard);
                continue;
            }
        }
        runTask(p, task, self);
    }
}

void waitForResult(const std::atomic<bool>& done) {
    if (thisWorker >= 0 || workPoolThreads() == 0) return helpUntil(done, true);
    WorkPool& p = pool();
    const size_t workers = static_cast<size_t>(workPoolThreads());
    for (;;) {
        PoolTask task;
        {
            std::unique_lock<std::mutex> guard(p.lock);
            // A task is taken only while more are queued than the workers
            // can start: the workers then have at least one more each, and
            // this thread is back before they run out.
            p.changed.wait(guard, [&] { return done.load(std::memory_order_acquire) || p.urgent.size() > workers; });
            if (done.load(std::memory_order_acquire)) return;
            takeTask(p, task, true);
        }
        runTask(p, task, workPoolThreads());
    }
}

namespace {

// Shared with the queued tasks of one pipeline, which may outlive its call:
// once abandoned they skip their work, and the call returns only when none
// is in the middle of it.
struct PipelineState {
    explicit PipelineState(size_t count) : done(count) {}
    std::deque<std::atomic<bool>> done;
    std::atomic<bool> stopped{false};  // an item was cut short by the run's stop
    std::mutex lock;
    std::condition_variable idle;
    bool abandoned = false;
    int running = 0;
};

// Counts an item out of the running ones however its work ends.
struct RunningItem {
    PipelineState& state;
    ~RunningItem() {
        std::lock_guard<std::mutex> guard(state.lock);
        if (--state.running == 0) state.idle.notify_all();
    }
};

void abandonPipeline(PipelineState& state) {
    std::unique_lock<std::mutex> guard(state.lock);
    state.abandoned = true;
    state.idle.wait(guard, [&] { return state.running == 0; });
}

}  // namespace

void pipelineInOrder(size_t count, size_t ahead, const std::function<void(size_t)>& work,
                     const std::function<bool(size_t)>& consume) {
    auto state = std::make_shared<PipelineState>(count);
    const std::function<void(size_t)>* workOf = &work;
    size_t submitted = 0;
    const auto submitUpTo = [&](size_t limit) {
        for (; submitted < std::min(limit, count); ++submitted) {
            const size_t i = submitted;
            submitTask(
                [state, workOf, i](int) {
                    {
                        std::lock_guard<std::mutex> guard(state->lock);
                        if (state->abandoned) return;
                        ++state->running;
                    }
                    RunningItem item{*state};
                    try {
                        (*workOf)(i);
                    } catch (const PartStopped&) {
                        // waited inside on a pool that stops: the run ends
                        state->stopped.store(true);
                    }
                    state->done[i].store(true, std::memory_order_release);
                },
                true);
        }
    };
    ahead = std::max<size_t>(ahead, 1);
    try {
        submitUpTo(ahead);
        for (size_t i = 0; i < count; ++i) {
            helpUntil(state->done[i], true);
            if (state->stopped.load()) throw PartStopped{};
            if (!consume(i)) break;
            submitUpTo(i + 1 + ahead);
        }
    } catch (...) {
        abandonPipeline(*state);
        throw;
    }
    abandonPipeline(*state);
}

size_t workRanges(int64_t items, int64_t smallest) {
    const int64_t byThreads = 4 * (int64_t{workPoolThreads()} + 1);
    return static_cast<size_t>(std::max<int64_t>(std::min(byThreads, items / std::max<int64_t>(smallest, 1)), 1));
}

void parallelFor(size_t count, const std::function<void(size_t)>& work) {
    pipelineInOrder(count, count, work, [](size_t) { return true; });
}

bool workCancelled() { return pool().cancelled.load(std::memory_order_relaxed); }

void stopWorkPool() {
    WorkPool& p = pool();
    p.cancelled = true;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.stopping = true;
        p.urgent.clear();
        p.normal.clear();
        p.changed.notify_all();
    }
    for (std::thread& worker : p.workers)
        if (worker.joinable()) worker.join();
    p.workers.clear();
    p.cancelled = false;
    setBeforeStop(nullptr);
}
