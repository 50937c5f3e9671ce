// The run's own worker threads: --threads N starts N of them beside the main
// thread. Tasks run in the order given, urgent ones (work the main thread
// waits for to write its outputs) before the others; the main thread works
// on them too while it waits, so with N = 0 everything runs on it, in order.
#pragma once
#include <atomic>
#include <functional>

// The worker index a task gets: 0..N-1 for the workers, N for the main thread.
using PoolTask = std::function<void(int worker)>;

void startWorkPool(int threads);
int workPoolThreads();  // N
// The calling thread's worker index: N off the workers (the main thread).
int currentWorker();
void submitTask(PoolTask task, bool urgent);
// Runs queued tasks on the calling thread until done is set: urgent ones
// only when urgentOnly or called from a task, and there are workers to run
// the others. Throws PartStopped in a task when the pool stops meanwhile.
void helpUntil(const std::atomic<bool>& done, bool urgentOnly = false);
// Waits until done is set, off the workers while there are workers taking
// an urgent task only while more are queued than the workers can start: the
// caller has work of its own for each result in turn (merging counted parts
// in order), which would otherwise wait behind a task it took last.
// Elsewhere as helpUntil(done, true).
void waitForResult(const std::atomic<bool>& done);
// Runs work(0) .. work(count - 1) as urgent tasks, at most ahead of them
// beyond the one consumed, and consume(i) on the calling thread in order as
// each is done. consume returning false ends it there: the rest are not
// started. Works on the calling thread alone when the pool has no workers.
void pipelineInOrder(size_t count, size_t ahead, const std::function<void(size_t)>& work,
                     const std::function<bool(size_t)>& consume);
// How many ranges to cut items into for parallelFor: a few per thread, each
// of at least about smallest items; 1 for fewer items.
size_t workRanges(int64_t items, int64_t smallest);
// work(0) .. work(count - 1) side by side, returning once all are done.
void parallelFor(size_t count, const std::function<void(size_t)>& work);
// Set when the run stops: long tasks end early.
bool workCancelled();
// Lets the running tasks end and joins the workers (also before a stop exits).
void stopWorkPool();
