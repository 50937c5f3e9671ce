// The in-order pipeline on the work pool: every item's result consumed in
// order whatever the threads, an early end leaves no task running on state
// the caller lets go, and a stop in consume leaves the pool usable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/work_pool.h"

namespace {

struct PoolForTest {
    explicit PoolForTest(int threads) { startWorkPool(threads); }
    ~PoolForTest() { stopWorkPool(); }
};

}  // namespace

TEST(PipelineInOrder, ConsumesInOrderAndEndsEarly) {
    for (const int threads : {0, 1, 3, 8}) {
        SCOPED_TRACE(threads);
        PoolForTest pool(threads);
        // Later items finish first: consume still sees them in order.
        const size_t count = 200;
        std::vector<size_t> result(count, 0);
        std::vector<size_t> consumed;
        pipelineInOrder(
            count, 5,
            [&](size_t i) {
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                result[i] = i * i;
            },
            [&](size_t i) {
                EXPECT_EQ(result[i], i * i);
                consumed.push_back(i);
                return true;
            });
        ASSERT_EQ(consumed.size(), count);
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(consumed[i], i);

        // Ending at item 10: at most `ahead` items beyond it were started,
        // and none is still running once the call returns.
        auto started = std::make_unique<std::atomic<int>>(0);
        auto running = std::make_unique<std::atomic<int>>(0);
        size_t last = 0;
        pipelineInOrder(
            count, 4,
            [&](size_t) {
                ++*started;
                ++*running;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                --*running;
            },
            [&](size_t i) {
                last = i;
                return i < 10;
            });
        EXPECT_EQ(last, 10u);
        EXPECT_EQ(running->load(), 0);
        EXPECT_LE(started->load(), 10 + 1 + 4);
        started.reset();  // a task left in the queue must not touch it
        running.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(PipelineInOrder, ThrowFromConsumeWaitsForRunningWork) {
    PoolForTest pool(4);
    std::atomic<int> running{0};
    EXPECT_THROW(pipelineInOrder(
                     50, 8,
                     [&](size_t) {
                         ++running;
                         std::this_thread::sleep_for(std::chrono::microseconds(300));
                         --running;
                     },
                     [&](size_t i) -> bool {
                         if (i == 3) throw 42;
                         return true;
                     }),
                 int);
    EXPECT_EQ(running.load(), 0);
    // Nested pipelines on the same pool still run to the end.
    std::atomic<int> sum{0};
    pipelineInOrder(
        3, 3,
        [&](size_t outer) {
            pipelineInOrder(
                10, 2, [&](size_t inner) { sum += static_cast<int>(outer * 10 + inner); },
                [](size_t) { return true; });
        },
        [](size_t) { return true; });
    EXPECT_EQ(sum.load(), 435);
}

// The run stops while items wait on nested items: the waits end with the
// stop, the task that started them sees it, and the workers are joined.
TEST(PipelineInOrder, StopWhileItemsWaitOnNestedItems) {
    startWorkPool(3);
    std::atomic<bool> rootStopped{false};
    std::atomic<int> outerRunning{0};
    submitTask(
        [&](int) {
            try {
                pipelineInOrder(
                    2, 2,
                    [&](size_t) {
                        // both outer items at once: one waits on a thread other than the root's
                        ++outerRunning;
                        while (outerRunning < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        pipelineInOrder(
                            6, 6, [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); },
                            [](size_t) { return true; });
                    },
                    [](size_t) { return true; });
            } catch (const PartStopped&) {
                rootStopped = true;
            }
        },
        false);
    while (outerRunning < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopWorkPool();
    EXPECT_TRUE(rootStopped.load());
}
