/*
 * Checks reference counting through the counts that retain and release return, the number of live
 * blocks and a global tally of destroy calls. Blocks come from malloc, are registered at count 0
 * with a destroy function, and are destroyed when a release brings the count back to 0. Tests that
 * read the tally reset it first, and the live number is compared with its value at the start of
 * the test.
 */
#include "QelHeap.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::atomic<int> destroyed{0};

void countingFree(void *pointer)
{
    destroyed.fetch_add(1);
    free(pointer);
}

// A destroy function that releases another value, as lists and scene objects do.
void *childOfParent = nullptr;
// Releases from inside a release. A heap holding a non-recursive lock during the destroy call
// would hang here.
void releaseChildThenFree(void *pointer)
{
    QelRelease(childOfParent);
    countingFree(pointer);
}

}  // namespace

TEST(QelHeap, RetainedOnceIsDestroyedByOneRelease)
{
    destroyed = 0;
    uint64_t before = QelHeap_getLiveCount();
    void *block = malloc(8);
    ASSERT_EQ(QelRegister(block, countingFree), 0);
    EXPECT_EQ(QelHeap_getLiveCount(), before + 1);
    EXPECT_EQ(QelRetain(block), 1);
    EXPECT_EQ(QelRetain(block), 2);
    EXPECT_EQ(QelRelease(block), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(QelRelease(block), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(QelHeap_getLiveCount(), before);
}

TEST(QelHeap, NullAndUnregisteredAddressesAreIgnored)
{
    int local = 0;
    EXPECT_EQ(QelRetain(nullptr), -1);
    EXPECT_EQ(QelRelease(nullptr), -1);
    EXPECT_EQ(QelRetain(&local), -1);
    EXPECT_EQ(QelRelease(&local), -1);
    EXPECT_FALSE(QelHeap_isLive(&local, nullptr));
}

TEST(QelHeap, SingletonsSurviveEveryRelease)
{
    static int singleton;
    uint64_t before = QelHeap_getLiveCount();
    ASSERT_EQ(QelRegisterSingleton(&singleton), 0);
    QelRetain(&singleton);
    QelRelease(&singleton);
    // One release more than there were retains, and the singleton must still be live.
    QelRelease(&singleton);
    EXPECT_TRUE(QelHeap_isLive(&singleton, nullptr));
    EXPECT_EQ(QelHeap_getLiveCount(), before);
}

TEST(QelHeap, DestroyMayReleaseOtherValues)
{
    destroyed = 0;
    void *child = malloc(8);
    void *parent = malloc(8);
    QelRegister(child, countingFree);
    QelRegister(parent, releaseChildThenFree);
    // This one reference stands for the parent's hold on the child, so releasing the parent
    // destroys both.
    QelRetain(child);
    childOfParent = child;
    QelRetain(parent);
    QelRelease(parent);
    EXPECT_EQ(destroyed, 2);
}

TEST(QelHeap, LivenessChecksTheDestroyFunction)
{
    void *block = malloc(8);
    QelRegister(block, countingFree);
    EXPECT_TRUE(QelHeap_isLive(block, countingFree));
    // The block is live, but free is not the function it was registered with, so the answer is no.
    EXPECT_FALSE(QelHeap_isLive(block, free));
    EXPECT_FALSE(QelHeap_retainIfLive(block, free));
    // Success takes a reference, raising the count to 1, and the release below destroys the block.
    EXPECT_TRUE(QelHeap_retainIfLive(block, countingFree));
    QelRelease(block);
    EXPECT_FALSE(QelHeap_isLive(block, countingFree));
}

TEST(QelHeap, ConcurrentRetainReleaseDestroysEachBlockOnce)
{
    destroyed = 0;
    uint64_t before = QelHeap_getLiveCount();
    constexpr int blockCount = 2000;
    std::vector<void *> blocks(blockCount);
    for (auto &block : blocks)
    {
        block = malloc(16);
        QelRegister(block, countingFree);
        // Keeps the count at 1 or more while the threads run, so their paired calls cannot reach 0
        // early.
        QelRetain(block);  // the test's own reference
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (void *block : blocks)
                {
                    QelRetain(block);
                    QelRelease(block);
                }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(destroyed, 0);
    for (void *block : blocks)
        QelRelease(block);
    EXPECT_EQ(destroyed, blockCount);
    EXPECT_EQ(QelHeap_getLiveCount(), before);
}
