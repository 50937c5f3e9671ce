// A run's worker threads and the one way work is spread over them: an
// in-order pipeline ("compute ahead, consume in order").
//
// A run starts one pool (--threads N: N workers beside the calling thread)
// and hands it to the stages that spread work; a null pool, or one of no
// workers, runs everything on the calling thread, in order.
//
// pipelineInOrder(pool, count, ahead, work, consume) runs work(i) on any
// thread and consume(i) on the calling thread, in order of i, as each is
// done. At most `ahead` items beyond the one consumed are started (and never
// more than four per thread that can run at once), so what waits in memory
// is bounded by the threads, not by the work. Pipelines nest: work(i) and
// consume(i) may run pipelines of their own on the same pool.
//
// Who runs what: an idle worker takes the next item of the most deeply
// nested pipeline that has one ready, while fewer workers are at work than
// threads can run at once (a worker blocked in a wait is not at work: one
// standing by takes its place). A thread waiting for its pipeline's next
// item runs that item itself when no one has started it, other items of
// its pipeline while more are ready than idle workers may take, and, when
// none may, items of pipelines nested deeper than its own. A wait thus only
// ever runs work nested below it: no wait can close a cycle, at any number
// of threads.
//
// With workers, what work(i) prints (warnings, messages, a stop) is kept and
// printed on the consuming thread before consume(i), and an exception it
// throws is carried there (std::exception_ptr) and thrown again at that
// point: a run prints, stops and fails exactly as with no workers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct WorkPool;

// Starts `threads` workers. A thread the system refuses to start stops the
// run with a message and status 1.
WorkPool* startWorkPool(int threads);
// Lets the items running end and joins the workers; null is ignored.
void stopWorkPool(WorkPool* pool);
// Stops the pool when it goes out of scope.
struct PoolDeleter {
    void operator()(WorkPool* pool) const { stopWorkPool(pool); }
};
using RunPool = std::unique_ptr<WorkPool, PoolDeleter>;

int poolWorkers(const WorkPool* pool);  // N; 0 for null
// How many of the pool's threads (the calling one counted) can run at once:
// N + 1, but no more than the processors this process may use. Work is cut
// and looked ahead by it: threads beyond the processors add no speed, and
// would only add pieces and memory.
int poolParallelism(const WorkPool* pool);

void pipelineInOrder(WorkPool* pool, size_t count, size_t ahead, const std::function<void(size_t)>& work,
                     const std::function<bool(size_t)>& consume);
// work(0) .. work(count - 1) side by side, returning once all are done.
void parallelFor(WorkPool* pool, size_t count, const std::function<void(size_t)>& work);
// How many ranges to cut items into for parallelFor: a few per thread, each
// of at least about smallest items; 1 for fewer items.
size_t workRanges(const WorkPool* pool, int64_t items, int64_t smallest);

// Set once the run stops: long items end early.
bool workCancelled();

// Tests: the worker after `started` ones fails to start, as when the system
// refuses a thread; negative for none.
void failWorkerStartAfter(int started);
