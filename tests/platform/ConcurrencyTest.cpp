/*
 * Checks two ways for threads to work together: operations queued for the main thread, and a lock
 * granted only at a given condition value. A worker queues and the main thread drains; then a
 * waiter sleeps until the main thread unlocks with its value.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ConditionLock.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueLoop.h"

TEST(MainQueue, RunsOperationsFromOtherThreadsInOrderOnTheMainThread) {
    ASSERT_TRUE(platform::isMainThread());
    std::vector<int> seen;
    std::vector<bool> onMain;
    std::thread worker([&] {
        EXPECT_FALSE(platform::isMainThread());
        for (int i = 0; i < 100; ++i)
            platform::addMainQueueOperation([&, i] {
                // The vectors need no lock: the operations run in the drain below, after the
                // worker has been joined.
                seen.push_back(i);
                onMain.push_back(platform::isMainThread());
            });
    });
    worker.join();
    ASSERT_TRUE(platform::waitForMainQueueOperation(1000));
    EXPECT_EQ(platform::drainMainQueue(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(std::count(onMain.begin(), onMain.end(), true), 100);
    EXPECT_FALSE(platform::waitForMainQueueOperation(10));
}

TEST(ConditionLock, HandshakeWakesTheWaiterOnlyOnItsCondition) {
    platform::ConditionLock lock(0);
    std::atomic<bool> woke{false};
    lock.lockWhenCondition(0);  // the main thread holds it while "the download runs"
    std::thread waiter([&] {
        lock.lockWhenCondition(1);
        woke = true;
        lock.unlockWithCondition(0);
    });
    // Gives the waiter time to block, so that a wrong early wake-up would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke);
    lock.unlockWithCondition(1);
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(lock.condition(), 0);
}
