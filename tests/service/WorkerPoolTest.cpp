/*
 * Checks how many jobs the pool runs at once, the order it starts them in and how it shuts down,
 * without relying on sleeps. Jobs park in a Gate: a test waits until the workers are held, opens
 * the gate, and reads the results only after drain() has returned.
 */
#include "service/WorkerPool.h"
#include "support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

using test::Gate;

TEST(WorkerPool, RunsAsManyJobsAtOnceAsItHasThreadsAndQueuesTheRest) {
    Gate gate;
    std::atomic<int> done{0};
    WorkerPool pool(4);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            gate.enterAndWait();
            ++done;
        }));
    }
    // Four jobs now hold all four threads, so six are queued. None has counted yet, because the
    // increment comes after the gate.
    ASSERT_TRUE(gate.waitInside(4));
    EXPECT_EQ(done.load(), 0);
    gate.open();
    pool.drain();
    EXPECT_EQ(done.load(), 10);
    EXPECT_EQ(gate.peak(), 4);
}

TEST(WorkerPool, StartsQueuedJobsInSubmissionOrder) {
    std::mutex mutex;
    std::vector<int> order;
    Gate gate;
    WorkerPool pool(1);
    // Holding the only worker first means all twenty jobs are queued before one can start.
    ASSERT_TRUE(pool.submit([&] { gate.enterAndWait(); }));
    ASSERT_TRUE(gate.waitInside(1));
    for (int i = 0; i < 20; ++i) {
        // i is captured by value, since the job runs after the loop variable has moved on.
        ASSERT_TRUE(pool.submit([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        }));
    }
    gate.open();
    pool.drain();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
}

TEST(WorkerPool, DrainRunsEveryQueuedJobThenRefusesNewOnes) {
    std::atomic<int> done{0};
    Gate gate;
    WorkerPool pool(2);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            gate.enterAndWait();
            ++done;
        }));
    }
    ASSERT_TRUE(gate.waitInside(2));
    gate.open();
    pool.drain();
    EXPECT_EQ(done.load(), 6);
    EXPECT_FALSE(pool.submit([&] { ++done; }));
    pool.drain();
    EXPECT_EQ(done.load(), 6);
}

}  // namespace
}  // namespace vantrel
