// Tests of the trigger set: no duplicates, firing in address order, removal waiting for a
// running fire, and operations from many threads.
#include "library/QelTriggerSet/QelTriggerSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Each test builds its own set, fires it and checks what the triggers left behind. The plain
// triggers report through record into the shared calls list, and takeCalls empties that list, so a
// test calls it before the fire it wants to measure and again afterwards to collect the result.
// The slow and counting triggers use atomics instead, because they run while other threads are
// watching or firing.
typedef QelTriggerSet<int, void *> IntTriggerSet;

std::mutex callsLock;  // guards calls
std::vector<std::pair<int, int>> calls;  // (which trigger, value)

void record(int which, int value)
{
    std::lock_guard<std::mutex> guard(callsLock);
    calls.emplace_back(which, value);
}
void triggerA(int value)
{
    record(1, value);
}
void triggerB(int value)
{
    record(2, value);
}
void triggerC(int value)
{
    record(3, value);
}

// Swaps the list out under the lock, so reading and clearing are one step and the next fire starts
// from an empty list.
std::vector<std::pair<int, int>> takeCalls()
{
    std::lock_guard<std::mutex> guard(callsLock);
    std::vector<std::pair<int, int>> taken;
    taken.swap(calls);
    return taken;
}

TEST(TriggerSet, EmptySetFiresNothing)
{
    IntTriggerSet set;
    takeCalls();
    set.fire(5);
    EXPECT_TRUE(takeCalls().empty());
    EXPECT_EQ(set.size(), 0);
}

TEST(TriggerSet, AddingTwiceAndRemovingOnceLeavesItEmpty)
{
    IntTriggerSet set;
    set.addTrigger(triggerA);
    set.addTrigger(triggerA);
    EXPECT_EQ(set.size(), 1);
    set.removeTrigger(triggerA);
    EXPECT_EQ(set.size(), 0);
    set.removeTrigger(triggerB);  // absent: nothing changes
    takeCalls();
    set.fire(1);
    EXPECT_TRUE(takeCalls().empty());
}

TEST(TriggerSet, FiresEachTriggerOnceInAddressOrder)
{
    // Where the three functions lie in memory is settled at link or load time, so the expected
    // order is computed by sorting rather than written down.
    std::vector<std::pair<uintptr_t, int>> byAddress = {
        {reinterpret_cast<uintptr_t>(triggerA), 1},
        {reinterpret_cast<uintptr_t>(triggerB), 2},
        {reinterpret_cast<uintptr_t>(triggerC), 3},
    };
    std::sort(byAddress.begin(), byAddress.end());
    IntTriggerSet set;
    set.addTrigger(triggerC);
    set.addTrigger(triggerA);
    set.addTrigger(triggerB);
    takeCalls();
    set.fire(42);
    std::vector<std::pair<int, int>> fired = takeCalls();
    ASSERT_EQ(fired.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(fired[i].first, byAddress[i].second);
        EXPECT_EQ(fired[i].second, 42);
    }
    set.removeTrigger(triggerB);
    set.fire(7);
    fired = takeCalls();
    ASSERT_EQ(fired.size(), 2u);
    for (const auto &call : fired)
        EXPECT_NE(call.first, 2);
}

std::atomic<bool> inSlowTrigger{false};
std::atomic<bool> slowTriggerDone{false};
void slowTrigger(int)
{
    inSlowTrigger = true;
    std::this_thread::sleep_for(200ms);
    slowTriggerDone = true;
}

TEST(TriggerSet, RemoveWaitsForARunningFire)
{
    IntTriggerSet set;
    set.addTrigger(slowTrigger);
    std::thread firing([&] { set.fire(1); });
    // Waits until the trigger is running, so the remove below falls inside its 200 ms sleep.
    // Without this the remove could come first, and slowTriggerDone would still be false.
    while (!inSlowTrigger)
        std::this_thread::yield();
    set.removeTrigger(slowTrigger);
    // Once remove returns, the fire that was running has finished and no later one calls it.
    EXPECT_TRUE(slowTriggerDone);
    EXPECT_EQ(set.size(), 0);
    // The thread uses set by reference, so it must end before set goes out of scope.
    firing.join();
}

std::atomic<int> concurrentCalls{0};
void countingTrigger(int)
{
    ++concurrentCalls;
}

TEST(TriggerSet, OperationsFromManyThreadsAreSerialised)
{
    IntTriggerSet set;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                // The four odd threads add the same trigger 800 times in all while the even ones
                // fire, yet the size must end at 1.
                if (t % 2)
                    set.addTrigger(countingTrigger);
                else
                    set.fire(i);
                (void)set.size();
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(set.size(), 1);
    // How often the racing fires called the trigger depends on timing, so the count restarts
    // before one fire with a known result.
    concurrentCalls = 0;
    set.fire(0);
    EXPECT_EQ(concurrentCalls, 1);
}

}  // namespace
