// The in-order pipeline on a run's pool: every item's result consumed in
// order whatever the threads, never more started than the look-ahead allows,
// an early end leaves no item running on state the caller lets go, what an
// item throws or prints reaches the consuming thread at its place, nested
// pipelines finish at any thread count, and a worker the system refuses
// ends the run with a message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/work_pool.h"

TEST(PipelineInOrder, ConsumesInOrderAndBoundsTheItemsAhead) {
    for (const int threads : {0, 1, 3, 8}) {
        SCOPED_TRACE(threads);
        RunPool pool(startWorkPool(threads));
        // Later items finish first: consume still sees them in order, and
        // no more than `ahead` beyond the one consumed have started.
        const size_t count = 200, ahead = 5;
        std::vector<size_t> result(count, 0);
        std::vector<size_t> consumed;
        std::atomic<size_t> started{0};
        pipelineInOrder(
            pool.get(), count, ahead,
            [&](size_t i) {
                ++started;
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                result[i] = i * i;
            },
            [&](size_t i) {
                EXPECT_EQ(result[i], i * i);
                EXPECT_LE(started.load(), i + 1 + ahead);
                consumed.push_back(i);
                return true;
            });
        ASSERT_EQ(consumed.size(), count);
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(consumed[i], i);

        // Ending at item 10: none is still running once the call returns,
        // and no item starts afterwards on the state it let go.
        auto running = std::make_unique<std::atomic<int>>(0);
        started = 0;
        size_t last = 0;
        pipelineInOrder(
            pool.get(), count, 4,
            [&](size_t) {
                ++started;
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
        EXPECT_LE(started.load(), 10u + 1 + 4);
        running.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// An item throws on a worker while others wait, in the item and in nested
// pipelines: the consuming thread gets that exception at the item's place,
// after the items before it were consumed, with nothing left running; the
// pool goes on serving.
TEST(PipelineInOrder, ExceptionOfAWorkerReachesTheConsumerInOrder) {
    for (const int threads : {0, 1, 4, 16}) {
        SCOPED_TRACE(threads);
        RunPool pool(startWorkPool(threads));
        std::atomic<int> running{0};
        std::vector<size_t> consumed;
        try {
            pipelineInOrder(
                pool.get(), 40, 8,
                [&](size_t i) {
                    ++running;
                    // a nested pipeline waits on others' items meanwhile
                    pipelineInOrder(
                        pool.get(), 6, 2,
                        [&](size_t) { std::this_thread::sleep_for(std::chrono::microseconds(i == 5 ? 2000 : 100)); },
                        [](size_t) { return true; });
                    --running;
                    if (i == 5 || i == 9) throw std::runtime_error("item " + std::to_string(i));
                },
                [&](size_t i) {
                    consumed.push_back(i);
                    return true;
                });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 5");
        }
        EXPECT_EQ(consumed, (std::vector<size_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(running.load(), 0);

        // a throw from consume ends it the same way
        EXPECT_THROW(pipelineInOrder(
                         pool.get(), 50, 8, [](size_t) { std::this_thread::sleep_for(std::chrono::microseconds(50)); },
                         [](size_t i) -> bool {
                             if (i == 3) throw 42;
                             return true;
                         }),
                     int);
        std::atomic<int> sum{0};
        parallelFor(pool.get(), 10, [&](size_t i) { sum += static_cast<int>(i); });
        EXPECT_EQ(sum.load(), 45);
    }
}

// What items print comes out in item order, on the consuming thread, and a
// stop inside an item is the consumer's at that place.
TEST(PipelineInOrder, MessagesOfItemsArePrintedInOrder) {
    RunPool pool(startWorkPool(4));
    MessageLog log;
    {
        CaptureMessages capture(log);
        try {
            pipelineInOrder(
                pool.get(), 12, 6,
                [&](size_t i) {
                    std::this_thread::sleep_for(std::chrono::microseconds((12 - i) * 100));
                    printOutput("item " + std::to_string(i) + "\n");
                    if (i == 7) stopRun("stopped at " + std::to_string(i));
                },
                [&](size_t i) {
                    printOutput("consumed " + std::to_string(i) + "\n");
                    return true;
                });
            ADD_FAILURE() << "no stop";
        } catch (const PartStopped&) {
        }
    }
    std::string text;
    for (const MessageLog::Line& line : log.lines) text += line.text;
    std::string expected;
    for (int i = 0; i < 7; ++i) expected += "item " + std::to_string(i) + "\nconsumed " + std::to_string(i) + "\n";
    expected += "item 7\n";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(log.stopped);
    EXPECT_EQ(log.stopText, "stopped at 7\n");
}

// Pipelines three deep inside every item, more of them than threads: every
// wait finishes, at any number of workers.
TEST(PipelineInOrder, NestedPipelinesFinishAtAnyThreadCount) {
    for (const int threads : {1, 2, 7, 32}) {
        SCOPED_TRACE(threads);
        RunPool pool(startWorkPool(threads));
        std::atomic<int> leaves{0};
        pipelineInOrder(
            pool.get(), 24, 24,
            [&](size_t) {
                parallelFor(pool.get(), 5, [&](size_t) {
                    pipelineInOrder(
                        pool.get(), 4, 1, [&](size_t) { ++leaves; }, [](size_t) { return true; });
                });
            },
            [](size_t) { return true; });
        EXPECT_EQ(leaves.load(), 24 * 5 * 4);
    }
}

// The run stops on the main thread while items wait on nested items on the
// workers: the waits end, the workers are joined, and the run exits with
// the stop's message and status.
TEST(WorkPoolDeathTest, AStopWhileItemsWaitOnNestedItemsEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            RunPool pool(startWorkPool(3));
            std::atomic<int> outerRunning{0};
            pipelineInOrder(
                pool.get(), 3, 3,
                [&](size_t i) {
                    if (i == 0) return;
                    ++outerRunning;
                    pipelineInOrder(
                        pool.get(), 6, 6, [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); },
                        [](size_t) { return true; });
                },
                [&](size_t) {
                    while (outerRunning < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    stopRun("stopped while items wait");
                    return true;
                });
        },
        ::testing::ExitedWithCode(1), "stopped while items wait");
}

TEST(WorkPoolDeathTest, AWorkerThatCannotStartEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            failWorkerStartAfter(5);
            startWorkPool(12);
        },
        ::testing::ExitedWithCode(1), "cannot start worker thread 6 of 12 \\(--threads 12\\): Resource temporarily unavailable");
}
