// Tests of the dispatch layer: queue ordering and exclusion, sync inline rules, pool growth,
// the main queue's event-loop side, semaphores, groups, once and timer sources.
// Runs under AddressSanitizer and ThreadSanitizer in CI; every wait has a time limit so a
// fault shows as a failure rather than a hang.
#include "platform/dispatch/QelDispatch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The deadline counts from the moment of the call, so build it right where the wait starts. One
// stored early would already have used up part of its time.
dispatch_time_t inMilliseconds(int64_t ms)
{
    // The cast keeps the product signed, as the offset of dispatch_time is: 30 ms becomes
    // 30,000,000 ns, and a negative argument would give a point in the past.
    return dispatch_time(DISPATCH_TIME_NOW, ms * (int64_t)NSEC_PER_MSEC);
}

// Turns the main queue the way the event loop does until the condition holds or time runs out.
template <typename Condition> bool pumpMainQueueUntil(Condition condition, int timeoutMs = 5000)
{
    // A steady clock keeps the limit true even if the wall clock is set while the test runs.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before the deadline, so one that already holds returns true without
    // polling or draining, and one met by the last drain still counts as success.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pollfd fd{QelDispatch_getMainQueueDescriptor(), POLLIN, 0};
        // The 10 ms limit matters when a worker changes the condition without posting to the main
        // queue, since nothing then makes the descriptor readable. A timeout or an interrupted
        // poll simply goes round again.
        if (poll(&fd, 1, 10) > 0)
            QelDispatch_drainMainQueue();
    }
    return true;
}

TEST(QelDispatchSerialQueue, RunsManyAsyncBlocksInSubmissionOrderOneAtATime)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.serial", DISPATCH_QUEUE_SERIAL);
    std::vector<int> order;  // touched only by the queue's blocks
    // Counts the blocks between their entry and exit. fetch_add returns the value before the
    // addition, so anything but 0 means that another block was still inside.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int count = 5000;
    // Each block copies i because the loop moves on before it runs. The other captures are
    // references, which hold because the sync below waits for all 5000 blocks.
    for (int i = 0; i < count; ++i)
        dispatch_async(queue, [&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    // A sync block runs after every block queued before it.
    size_t seen = 0;
    // The size is read on the queue itself, after the last push. Once this returns no block is
    // left, so the test thread may read the vector without a lock.
    dispatch_sync(queue, [&] { seen = order.size(); });
    EXPECT_EQ(seen, (size_t)count);
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_STREQ(dispatch_queue_get_label(queue), "org.qel.test.serial");
    EXPECT_STREQ(dispatch_queue_get_label(nullptr), "");
    dispatch_release(queue);
}

TEST(QelDispatchSerialQueue, SyncRunsOnTheCallingThreadSerialisedWithAsyncWork)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.sync", DISPATCH_QUEUE_SERIAL);
    // Starting at 0, the semaphore parks the async block and keeps the queue busy. Without it that
    // block could be over before the sync arrives, and the order would prove nothing.
    dispatch_semaphore_t hold = dispatch_semaphore_create(0);
    std::atomic<bool> asyncFinished{false};
    dispatch_async(queue, [&] {
        dispatch_semaphore_wait(hold, inMilliseconds(5000));
        asyncFinished = true;
    });
    std::thread releaser([&] {
        // The pause gives the test thread time to reach dispatch_sync while the queue is still
        // held.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dispatch_semaphore_signal(hold);
    });
    // Plain variables are enough here: the sync block has finished before dispatch_sync returns,
    // and only then are they read.
    std::thread::id ranOn;
    bool sawAsyncFinished = false;
    dispatch_sync(queue, [&] {
        ranOn = std::this_thread::get_id();
        sawAsyncFinished = asyncFinished;
        EXPECT_TRUE(QelDispatch_isCurrentQueue(queue));
    });
    releaser.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(sawAsyncFinished);
    // Being on a queue lasts only as long as the block. The same question asked on the same thread
    // after the sync must give the opposite answer.
    EXPECT_FALSE(QelDispatch_isCurrentQueue(queue));
    dispatch_release(hold);
    dispatch_release(queue);
}

TEST(QelDispatchSerialQueue, SyncOntoTheCurrentQueueRunsInline)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.inline", DISPATCH_QUEUE_SERIAL);
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    std::atomic<int> steps{0};
    dispatch_async(queue, [&] {
        // The running block already holds the queue, so a queued inner block would wait for the
        // outer one while the outer waits for it. Stock libdispatch deadlocks in this case; this
        // layer has to run the block in place.
        dispatch_sync(queue, [&] { steps += 1; });
        steps += 10;
        // Signalled last, so the waiting thread sees both additions: 1 + 10 = 11. A sum of 10
        // would mean that the inner block had not run before dispatch_sync returned.
        dispatch_semaphore_signal(done);
    });
    ASSERT_EQ(dispatch_semaphore_wait(done, inMilliseconds(5000)), 0);
    EXPECT_EQ(steps.load(), 11);

    // And from a sync block, on the calling thread.
    int nested = 0;
    // Both levels run on the test thread, so a plain int will do. This covers a queue held through
    // sync, where the block above held it through async.
    dispatch_sync(queue, [&] { dispatch_sync(queue, [&] { ++nested; }); });
    EXPECT_EQ(nested, 1);
    dispatch_release(done);
    dispatch_release(queue);
}

TEST(QelDispatchSerialQueue, NestedSyncThroughAnotherQueueBackToTheFirstRunsInline)
{
    dispatch_queue_t a = dispatch_queue_create("org.qel.test.a", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t b = dispatch_queue_create("org.qel.test.b", DISPATCH_QUEUE_SERIAL);
    dispatch_queue_t c = dispatch_queue_create("org.qel.test.c", DISPATCH_QUEUE_SERIAL);
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    // Needs no lock: all pushes come from syncs nested in one async block, so they follow one
    // another, and the semaphore orders them before the final read.
    std::vector<std::string> trail;
    dispatch_async(a, [&] {
        dispatch_sync(b, [&] {
            trail.push_back("b");
            dispatch_sync(c, [&] {
                trail.push_back("c");
                // Inside c the thread still holds a and b as well. The check must look through the
                // whole chain of nested syncs, not just at the innermost queue.
                EXPECT_TRUE(QelDispatch_isCurrentQueue(a));
                EXPECT_TRUE(QelDispatch_isCurrentQueue(b));
                // Neither queue can become free until this block returns, so waiting for a or b
                // here would never end. Both blocks must run in place, in the order written.
                dispatch_sync(a, [&] { trail.push_back("a"); });
                dispatch_sync(b, [&] { trail.push_back("b again"); });
            });
        });
        // The outer sync has returned, so b must no longer count as held, although this block is
        // still running on a.
        EXPECT_FALSE(QelDispatch_isCurrentQueue(b));
        dispatch_semaphore_signal(done);
    });
    ASSERT_EQ(dispatch_semaphore_wait(done, inMilliseconds(5000)), 0);
    EXPECT_EQ(trail, (std::vector<std::string>{"b", "c", "a", "b again"}));
    // b and c were handed back: they still take work.
    int later = 0;
    // A queue that was not given up after the nested syncs would block here. Each call returns
    // only once its block has run, so the plain counter is enough.
    dispatch_sync(b, [&] { ++later; });
    dispatch_sync(c, [&] { ++later; });
    EXPECT_EQ(later, 2);
    dispatch_release(done);
    dispatch_release(a);
    dispatch_release(b);
    dispatch_release(c);
}

// Blocks on four serial queues, from several threads, that sync onto higher-numbered queues and
// back onto queues they already hold: every queue still runs one block at a time and every
// block runs exactly once.
TEST(QelDispatchSerialQueue, MixedAsyncAndNestedSyncKeepEachQueueExclusive)
{
    constexpr int queueCount = 4, blocksPerThread = 400, threadCount = 4;
    dispatch_queue_t queues[queueCount];
    std::atomic<int> inside[queueCount];
    for (int q = 0; q < queueCount; ++q)
    {
        queues[q] = dispatch_queue_create("org.qel.test.mixed", DISPATCH_QUEUE_SERIAL);
        inside[q] = 0;
    }
    std::atomic<int> overlaps{0}, ran{0};
    dispatch_group_t group = dispatch_group_create();
    // Marks a block as running on queue q. An earlier value other than 0 means two blocks were on
    // that queue at once.
    auto enter = [&](int q) {
        if (inside[q].fetch_add(1) != 0)
            ++overlaps;
    };
    auto leave = [&](int q) { inside[q].fetch_sub(1); };
    std::vector<std::thread> producers;
    for (int t = 0; t < threadCount; ++t)
        producers.emplace_back([&, t] {
            // Fixed seeds, one per thread, give the same sequence of choices in every run; only
            // the interleaving of the threads differs.
            unsigned seed = 12345u + (unsigned)t;
            // A linear congruential generator. Unsigned overflow wraps by definition, and the
            // result uses bits 16 to 30 because the low bits of such a generator repeat after
            // short periods.
            auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
            for (int i = 0; i < blocksPerThread; ++i)
            {
                int first = (int)(next() % queueCount);
                // second is always greater than first, so new queues are only ever taken in
                // ascending order and no two blocks can wait for each other in a circle. It runs
                // from first + 1 to first + 4, and values of 4 or more mean no nested sync: with
                // first = 2 only second = 3 nests, and with first = 3 nothing does.
                int second = first + 1 + (int)(next() % queueCount);
                bool viaSync = next() % 3 == 0;
                // first and second are copied because an async block outlives this loop step. What
                // is captured by reference belongs to the test and lives until the group has been
                // waited for.
                auto block = [&, first, second] {
                    enter(first);
                    if (second < queueCount)
                        dispatch_sync(queues[second], [&, first, second] {
                            enter(second);
                            dispatch_sync(queues[first], [] {});  // held already: inline
                            leave(second);
                        });
                    leave(first);
                    ++ran;
                };
                // About one block in three runs through sync and has finished when the call
                // returns. The others are counted by the group.
                if (viaSync)
                    dispatch_sync(queues[first], block);
                else
                    dispatch_group_async(group, queues[first], block);
            }
        });
    // Joining first makes sure that every dispatch_group_async call has been made. Before that the
    // group could be empty for a moment and the wait could return too early.
    for (auto &producer : producers)
        producer.join();
    ASSERT_EQ(dispatch_group_wait(group, inMilliseconds(10000)), 0);
    // 4 threads with 400 blocks each give 1600. A lost block lowers the number and one run twice
    // raises it.
    EXPECT_EQ(ran.load(), threadCount * blocksPerThread);
    EXPECT_EQ(overlaps.load(), 0);
    for (dispatch_queue_t queue : queues)
        dispatch_release(queue);
    dispatch_release(group);
}

TEST(QelDispatchSerialQueue, StaysAliveWhilePendingBlocksRemainAfterRelease)
{
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    std::atomic<int> ran{0};
    {
        dispatch_queue_t queue = dispatch_queue_create("org.qel.test.released", DISPATCH_QUEUE_SERIAL);
        for (int i = 0; i < 100; ++i)
            dispatch_async(queue, [&] { ++ran; });
        // On a serial queue this block runs after the 100 before it, so its signal also means that
        // their increments are done.
        dispatch_async(queue, [&] { dispatch_semaphore_signal(done); });
        // Drops the creator's reference while blocks may still be pending. From here on the queue
        // has to be kept alive by its own unfinished work.
        dispatch_release(queue);
    }
    ASSERT_EQ(dispatch_semaphore_wait(done, inMilliseconds(5000)), 0);
    EXPECT_EQ(ran.load(), 100);
    dispatch_release(done);
}

TEST(QelDispatchSerialQueue, SuspendHoldsBackBlocksUntilResume)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.suspend", DISPATCH_QUEUE_SERIAL);
    dispatch_semaphore_t ran = dispatch_semaphore_create(0);
    // Suspending before the submit leaves no moment in which the block could start.
    dispatch_suspend(queue);
    dispatch_async(queue, [&] { dispatch_semaphore_signal(ran); });
    // A result other than 0 means that the wait timed out. A failed wait takes nothing, so the
    // signal sent after the resume is still there for the second wait.
    EXPECT_NE(dispatch_semaphore_wait(ran, inMilliseconds(50)), 0);
    // Balances the suspend above; libdispatch does not allow the last release of a queue that is
    // still suspended.
    dispatch_resume(queue);
    EXPECT_EQ(dispatch_semaphore_wait(ran, inMilliseconds(5000)), 0);
    dispatch_release(ran);
    dispatch_release(queue);
}

TEST(QelDispatchConcurrentQueue, BarrierWaitsForRunningBlocksAndHoldsBackLaterOnes)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.concurrent", DISPATCH_QUEUE_CONCURRENT);
    std::atomic<int> readers{0}, maxReaders{0}, writersInside{0};
    std::atomic<bool> barrierOverlapped{false};
    std::atomic<int> finishedBeforeBarrier{0}, startedAfterBarrier{0};
    dispatch_group_t group = dispatch_group_create();
    // Makes a block that remembers which side of the barrier it was submitted on. The counters it
    // captures by reference are the test's own, so they stay valid after this call returns.
    auto reader = [&](bool beforeBarrier) {
        return [&, beforeBarrier] {
            int now = ++readers;
            // Raises the maximum without a lock. A failed exchange reloads seen: with now = 3 and
            // seen = 1, if another thread stores 4 first, seen becomes 4 and the loop ends with
            // the larger value kept.
            int seen = maxReaders.load();
            while (now > seen && !maxReaders.compare_exchange_weak(seen, now))
            {}
            if (writersInside.load() != 0)
                barrierOverlapped = true;
            // Keeps each reader inside long enough for others to join it, which the check on
            // maxReaders needs, and gives the barrier running blocks to wait for.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (beforeBarrier)
                ++finishedBeforeBarrier;
            else
                ++startedAfterBarrier;
            // Lowered after the finished count, so a barrier that sees no readers also sees all
            // their results counted.
            --readers;
        };
    };
    for (int i = 0; i < 8; ++i)
        dispatch_group_async(group, queue, reader(true));
    // Written by the barrier and read only after the group wait, hence plain ints. A value of -1
    // left over would show that the barrier never ran.
    int finishedSeenByBarrier = -1, afterSeenByBarrier = -1, readersSeenByBarrier = -1;
    // The barrier is entered into the group by hand, and before it is submitted, so the group
    // cannot run empty while the barrier is pending.
    dispatch_group_enter(group);
    dispatch_barrier_async(queue, [&] {
        ++writersInside;
        readersSeenByBarrier = readers.load();
        finishedSeenByBarrier = finishedBeforeBarrier.load();
        // Longer than the 2 ms a reader sleeps. A reader wrongly let in during the barrier would
        // get as far as its count, and the next line would see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        afterSeenByBarrier = startedAfterBarrier.load();
        --writersInside;
        dispatch_group_leave(group);
    });
    for (int i = 0; i < 8; ++i)
        dispatch_group_async(group, queue, reader(false));
    ASSERT_EQ(dispatch_group_wait(group, inMilliseconds(5000)), 0);
    EXPECT_EQ(readersSeenByBarrier, 0);
    EXPECT_EQ(finishedSeenByBarrier, 8);
    EXPECT_EQ(afterSeenByBarrier, 0);
    EXPECT_FALSE(barrierOverlapped);
    // The sleeping readers have to overlap at least once. A queue that behaved like a serial one
    // would pass the barrier checks above but leave this maximum at 1.
    EXPECT_GT(maxReaders.load(), 1) << "blocks of a concurrent queue ran one at a time";

    // A barrier sync runs on the caller, alone.
    std::atomic<bool> syncAlone{true};
    for (int i = 0; i < 4; ++i)
        dispatch_async(queue, [&] {
            ++readers;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --readers;
        });
    // The barrier has to wait for the four blocks just submitted. As no group tracks them, this is
    // also what ensures that they are done with the local counters.
    dispatch_barrier_sync(queue, [&] { syncAlone = readers.load() == 0; });
    EXPECT_TRUE(syncAlone);
    // A second barrier straight after the first returns only if the first one handed the queue
    // back.
    dispatch_barrier_sync(queue, [] {});
    dispatch_release(group);
    dispatch_release(queue);
}

// Readers and barriers, async and sync, from several threads: a barrier never shares the queue
// and every block runs once.
TEST(QelDispatchConcurrentQueue, MixedReadersAndBarriersFromManyThreadsStayExclusive)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.mixed-concurrent", DISPATCH_QUEUE_CONCURRENT);
    dispatch_group_t group = dispatch_group_create();
    std::atomic<int> readers{0}, barriers{0}, violations{0}, ran{0};
    // The reader raises its own count before it looks for a barrier, and a barrier does the
    // reverse. With sequentially consistent atomics at least one side of an overlapping pair must
    // then see the other.
    auto reader = [&] {
        ++readers;
        if (barriers.load() != 0)
            ++violations;
        --readers;
        ++ran;
    };
    auto barrier = [&] {
        // The first half catches two barriers at once, the second a reader still running when the
        // barrier began.
        if (barriers.fetch_add(1) != 0 || readers.load() != 0)
            ++violations;
        // Yielding gives a reader wrongly let in during the barrier a chance to start, which the
        // second look at the count would catch.
        std::this_thread::yield();
        if (readers.load() != 0)
            ++violations;
        barriers.fetch_sub(1);
        ++ran;
    };
    constexpr int perThread = 300, threadCount = 4;
    std::vector<std::thread> producers;
    for (int t = 0; t < threadCount; ++t)
        producers.emplace_back([&, t] {
            // Adding t shifts each thread's cycle, so different kinds of work meet. Every six
            // steps hold one barrier sync, one barrier async, one plain sync and three group
            // blocks.
            for (int i = 0; i < perThread; ++i)
                switch ((i + t) % 6)
                {
                case 0: dispatch_barrier_sync(queue, barrier); break;
                case 1:
                    dispatch_group_enter(group);
                    // The wrapper leaves the group only after barrier() has counted its run, so
                    // the total is complete once the group is empty.
                    dispatch_barrier_async(queue, [&] {
                        barrier();
                        dispatch_group_leave(group);
                    });
                    break;
                case 2: dispatch_sync(queue, reader); break;
                default: dispatch_group_async(group, queue, reader);
                }
        });
    for (auto &producer : producers)
        producer.join();
    ASSERT_EQ(dispatch_group_wait(group, inMilliseconds(10000)), 0);
    EXPECT_EQ(ran.load(), perThread * threadCount);
    EXPECT_EQ(violations.load(), 0);
    dispatch_release(group);
    dispatch_release(queue);
}

TEST(QelDispatchGlobalQueue, GrowsItsPoolWhileEveryBlockWaitsOnTheLastOne)
{
    // 63 blocks wait for the 64th, which can only run if all 64 have a thread at the same time. A
    // pool with a fixed smaller size would leave the last one queued until the waits time out.
    constexpr int count = 64;
    dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    // Both priorities must give the very same queue object.
    EXPECT_EQ(global, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
    dispatch_semaphore_t gate = dispatch_semaphore_create(0);
    dispatch_group_t group = dispatch_group_create();
    std::atomic<int> arrived{0};
    std::atomic<int> timedOut{0};
    for (int i = 0; i < count; ++i)
        dispatch_group_async(group, global, [&] {
            // The increment returns the new value, so exactly one block sees 64 and becomes the
            // one that opens the gate.
            if (++arrived == count)
            {
                // One signal for each of the 63 blocks that wait; the opener itself takes none.
                for (int j = 0; j < count - 1; ++j)
                    dispatch_semaphore_signal(gate);
                return;
            }
            // This limit is shorter than the 15 s of the group wait below, so a pool that fails to
            // grow shows up as counted timeouts, with the blocks finished before the test's locals
            // go away.
            if (dispatch_semaphore_wait(gate, inMilliseconds(10000)) != 0)
                ++timedOut;
        });
    ASSERT_EQ(dispatch_group_wait(group, inMilliseconds(15000)), 0);
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(arrived.load(), count);
    dispatch_release(group);
    dispatch_release(gate);
}

TEST(QelDispatchGlobalQueue, SyncRunsInlineOnTheCaller)
{
    dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    std::thread::id ranOn;
    // The block must run on the calling thread and still count as being on the global queue while
    // it does.
    dispatch_sync(global, [&] {
        ranOn = std::this_thread::get_id();
        EXPECT_TRUE(QelDispatch_isCurrentQueue(global));
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Asked while static initialisers run, as other modules' initialisers may.
const bool mainThreadKnownDuringStaticInitialisation = QelDispatch_isMainThread();

TEST(QelDispatchMainQueue, BlocksRunOnlyWhenTheEventLoopDrainsOnTheMainThread)
{
    EXPECT_TRUE(mainThreadKnownDuringStaticInitialisation);
    ASSERT_TRUE(QelDispatch_isMainThread()) << "the test runner's thread ran the static initialisers";
    dispatch_queue_t main = dispatch_get_main_queue();
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{true};
    std::thread poster([&] {
        EXPECT_FALSE(QelDispatch_isMainThread());
        for (int i = 0; i < 3; ++i)
            dispatch_async(main, [&] {
                // Each block combines its result with the earlier ones, so a single failure stays
                // visible after all three have run.
                onMain = onMain && QelDispatch_isMainThread() && QelDispatch_isCurrentQueue(main);
                ++ran;
            });
    });
    // After the join all three blocks are certainly queued. The short sleep that follows gives a
    // worker thread the chance to run them by mistake.
    poster.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran.load(), 0) << "main-queue blocks ran without the event loop";
    pollfd fd{QelDispatch_getMainQueueDescriptor(), POLLIN, 0};
    // poll returns the number of ready descriptors, not of blocks, so three queued blocks still
    // give 1. The drain returns how many blocks it ran.
    ASSERT_EQ(poll(&fd, 1, 1000), 1);
    EXPECT_EQ(QelDispatch_drainMainQueue(), 3u);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_TRUE(onMain);
    // With a timeout of 0 poll only reports the present state. A descriptor left readable would
    // make an event loop spin without any work to do.
    fd.revents = 0;
    EXPECT_EQ(poll(&fd, 1, 0), 0) << "the descriptor stays readable after draining";
    EXPECT_EQ(QelDispatch_drainMainQueue(), 0u);
}

TEST(QelDispatchMainQueue, SyncFromAWorkerRunsOnTheMainThreadAndInlineOnIt)
{
    dispatch_queue_t main = dispatch_get_main_queue();
    std::atomic<bool> workerDone{false};
    std::atomic<bool> ranOnMain{false};
    dispatch_async(dispatch_get_global_queue(0, 0), [&] {
        // The worker stays blocked here until the main thread drains its queue. That is why the
        // test pumps below: a plain wait on the main thread would leave both sides waiting.
        dispatch_sync(main, [&] { ranOnMain = QelDispatch_isMainThread(); });
        // Set after the sync has returned, so once the pump sees it, ranOnMain has been written as
        // well.
        workerDone = true;
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return workerDone.load(); }));
    EXPECT_TRUE(ranOnMain);

    int inlineRuns = 0;
    // Nothing drains the main queue at this point, so a block that was queued instead of run in
    // place would never finish.
    dispatch_sync(main, [&] { ++inlineRuns; });
    EXPECT_EQ(inlineRuns, 1);

    // A serial queue's sync from the main thread, syncing back to main, stays inline.
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.main-nested", DISPATCH_QUEUE_SERIAL);
    // The outer sync runs its block on the calling thread, which is still the main thread. Queuing
    // the inner block would make that thread wait for itself.
    dispatch_sync(queue, [&] { dispatch_sync(main, [&] { ++inlineRuns; }); });
    EXPECT_EQ(inlineRuns, 2);
    dispatch_release(queue);
}

TEST(QelDispatchSemaphore, TryAndTimeoutFailWithoutTakingAndSignalWakesAWaiter)
{
    // The count starts at 1 and the first wait takes it to 0. The next two waits fail and must
    // leave it at 0.
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(dispatch_semaphore_wait(semaphore, inMilliseconds(30)), 0);
    // The wait asks for 30 ms, and the check leaves 5 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    // Had a failed wait left itself registered, this signal would report a woken waiter or be used
    // up by it, and the next wait would fail.
    EXPECT_EQ(dispatch_semaphore_signal(semaphore), 0) << "nobody was waiting";
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);

    std::atomic<long> waitResult{-1};
    std::thread waiter([&] { waitResult = dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER); });
    long woke = 0;
    for (int i = 0; i < 500 && !woke; ++i)
    {  // until the waiter is waiting
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The result is nonzero only when the signal woke a waiter. A zero means that the count
        // went up to 1 instead, and the wait below takes it back before the next try.
        woke = dispatch_semaphore_signal(semaphore);
        if (!woke)
            EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    }
    waiter.join();
    EXPECT_NE(woke, 0);
    EXPECT_EQ(waitResult.load(), 0);
    // A negative starting count is refused with null.
    EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
    dispatch_release(semaphore);
}

TEST(QelDispatchSemaphore, TimeoutsRacingSignalsNeitherLoseNorInventCounts)
{
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);
    constexpr int signals = 4000;
    std::atomic<bool> signalling{true};
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 6; ++t)
        waiters.emplace_back([&] {
            // The 20 microsecond limit keeps expiring while signals arrive. A signal that meets a
            // waiter just giving up must either be taken by it or stay in the count.
            while (signalling.load())
                if (dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, 20 * (int64_t)NSEC_PER_USEC)) ==
                    0)
                    ++taken;
        });
    for (int i = 0; i < signals; ++i)
    {
        dispatch_semaphore_signal(semaphore);
        // The pause after every 64th signal lets the waiters use up the count and run into their
        // timeouts, so both outcomes keep occurring.
        if (i % 64 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    signalling = false;
    for (auto &waiter : waiters)
        waiter.join();
    // Collects what was signalled but not taken before the waiters stopped. Both parts together
    // must make 4000: fewer would be a lost signal, more an invented one.
    while (dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW) == 0)
        ++taken;
    EXPECT_EQ(taken.load(), signals);
    dispatch_release(semaphore);
}

TEST(QelDispatchTime, AddsOffsetsAndKeepsForeverAndThePast)
{
    dispatch_time_t now = dispatch_time(DISPATCH_TIME_NOW, 0);
    EXPECT_GT(now, 0u);
    // Forever must absorb any offset; adding to its all-ones value would wrap round to a small
    // number.
    EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
    EXPECT_EQ(dispatch_time(now, 1000), now + 1000);
    // A huge but finite offset has to stay a finite deadline, below the value that stands for
    // forever.
    EXPECT_LT(dispatch_time(now, INT64_MAX), DISPATCH_TIME_FOREVER);
    EXPECT_GT(dispatch_time(now, INT64_MIN), DISPATCH_TIME_NOW) << "far past must not read as now";
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);
    // A deadline one second ago must fail at once on an empty semaphore, not wrap round into a
    // long wait.
    EXPECT_NE(dispatch_semaphore_wait(semaphore, dispatch_time(now, -(int64_t)NSEC_PER_SEC)), 0);
    dispatch_release(semaphore);
}

TEST(QelDispatchGroup, WaitReturnsWhenEmptyAndNotifyRunsOnceAfterTheLastLeave)
{
    dispatch_group_t group = dispatch_group_create();
    EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0) << "an empty group";
    dispatch_queue_t serial = dispatch_queue_create("org.qel.test.group", DISPATCH_QUEUE_SERIAL);
    std::atomic<int> done{0};
    std::atomic<int> notified{0};
    std::atomic<int> doneWhenNotified{-1};
    dispatch_semaphore_t notifiedSignal = dispatch_semaphore_create(0);
    dispatch_group_enter(group);  // held until the notify is installed
    // Odd numbers go to the serial queue and even ones to the global queue, ten each, so the group
    // has to count across queues.
    for (int i = 0; i < 20; ++i)
        dispatch_group_async(group, i % 2 ? serial : dispatch_get_global_queue(0, 0), [&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++done;
        });
    dispatch_group_notify(group, serial, [&] {
        doneWhenNotified = done.load();
        ++notified;
        dispatch_semaphore_signal(notifiedSignal);
    });
    // Even if all 20 blocks are done within these 20 ms, the manual enter keeps the group from
    // being empty.
    EXPECT_NE(dispatch_group_wait(group, inMilliseconds(20)), 0) << "still entered";
    dispatch_group_leave(group);
    EXPECT_EQ(dispatch_group_wait(group, inMilliseconds(5000)), 0);
    EXPECT_EQ(done.load(), 20);
    // The group wait may return before the notify block has run on its queue, so that block needs
    // a signal of its own.
    ASSERT_EQ(dispatch_semaphore_wait(notifiedSignal, inMilliseconds(5000)), 0);
    EXPECT_EQ(doneWhenNotified.load(), 20);
    // A notify on an empty group runs at once; the earlier one does not run again.
    dispatch_group_notify(group, serial, [&] {
        ++notified;
        dispatch_semaphore_signal(notifiedSignal);
    });
    ASSERT_EQ(dispatch_semaphore_wait(notifiedSignal, inMilliseconds(5000)), 0);
    // One run from each notify. A 3 would mean that the group had kept the first block and run it
    // again.
    EXPECT_EQ(notified.load(), 2);
    dispatch_release(notifiedSignal);
    dispatch_release(serial);
    dispatch_release(group);
}

TEST(QelDispatchOnce, RunsTheFunctionOnceWhileOtherCallersWaitForIt)
{
    // dispatch_once needs a predicate that starts at zero. This one is shared by all eight threads
    // and outlives them, because they are joined before it goes out of scope.
    dispatch_once_t predicate = 0;
    std::atomic<int> calls{0};
    std::atomic<int> sawUnfinished{0};
    std::atomic<bool> finished{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            dispatch_once(&predicate, [&] {
                ++calls;
                // Keeps the first caller inside while the others arrive, so that they really have
                // to wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                finished = true;
            });
            // Returning from dispatch_once promises that the function has finished, also to the
            // threads that did not run it.
            if (!finished)
                ++sawUnfinished;
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(sawUnfinished.load(), 0);
}

TEST(QelDispatchAfter, RunsTheBlockOnTheQueueNoEarlierThanAsked)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.after", DISPATCH_QUEUE_SERIAL);
    dispatch_semaphore_t ran = dispatch_semaphore_create(0);
    // Taken before the deadline is worked out, so the measured time cannot come out shorter than
    // the real delay.
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point at;
    std::atomic<bool> onQueue{false};
    dispatch_after(inMilliseconds(30), queue, [&] {
        // A plain variable is enough: it is written before the signal and read after the wait that
        // takes it.
        at = std::chrono::steady_clock::now();
        onQueue = QelDispatch_isCurrentQueue(queue);
        dispatch_semaphore_signal(ran);
    });
    dispatch_release(queue);  // the pending block keeps it alive
    ASSERT_EQ(dispatch_semaphore_wait(ran, inMilliseconds(5000)), 0);
    EXPECT_GE(at - start, std::chrono::milliseconds(29));
    EXPECT_TRUE(onQueue);
    dispatch_release(ran);
}

TEST(QelDispatchTimer, FiresRepeatedlyOnItsQueueAndNoHandlerStartsAfterCancel)
{
    dispatch_queue_t queue = dispatch_queue_create("org.qel.test.timer", DISPATCH_QUEUE_SERIAL);
    dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue);
    ASSERT_NE(timer, nullptr);
    std::atomic<int> fires{0};
    std::atomic<bool> onQueue{true};
    dispatch_semaphore_t thirdFire = dispatch_semaphore_create(0);
    dispatch_source_set_event_handler(timer, [&] {
        onQueue = onQueue && QelDispatch_isCurrentQueue(queue);
        // Only the third fire signals, so later ones leave no extra counts behind.
        if (++fires == 3)
            dispatch_semaphore_signal(thirdFire);
    });
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 5 * NSEC_PER_MSEC, 0);
    // The start time is already due and four intervals of 5 ms pass, so only the suspended state
    // can hold the handler back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fires.load(), 0) << "a new source is suspended";
    dispatch_resume(timer);
    ASSERT_EQ(dispatch_semaphore_wait(thirdFire, inMilliseconds(5000)), 0);
    EXPECT_TRUE(onQueue);

    dispatch_source_cancel(timer);
    EXPECT_NE(dispatch_source_testcancel(timer), 0);
    // Any handler already running ends with the queue's current block; none starts after.
    dispatch_sync(queue, [] {});
    // Sampled after the empty sync; before it, a handler already running at the cancel could still
    // raise the count. The 30 ms that follow would hold six more fires.
    int afterCancel = fires.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(fires.load(), afterCancel);
    dispatch_release(timer);
    dispatch_release(thirdFire);
    dispatch_release(queue);
}

TEST(QelDispatchTimer, SuspendStopsFiresResumeRestartsAndContextReachesTheHandler)
{
    dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, nullptr);
    // The handler is a plain function pointer and cannot capture, so what it touches has to be
    // static. Statics survive when the test is repeated in one process, hence the reset.
    static std::atomic<int> fires{0};
    fires = 0;
    int marker = 0;
    static std::atomic<void *> contextSeen{nullptr};
    dispatch_set_context(timer, &marker);
    dispatch_source_set_event_handler_f(timer, [](void *context) {
        // Stored before the count goes up, so a test that has seen a fire also finds the context
        // set.
        contextSeen = context;
        ++fires;
    });
    dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, 0), 2 * NSEC_PER_MSEC, 0);
    dispatch_resume(timer);
    for (int i = 0; i < 500 && fires.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(fires.load(), 2);
    EXPECT_EQ(contextSeen.load(), &marker);
    dispatch_suspend(timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a handler already queued may finish
    // The count is sampled only after the pause, so a handler that was queued before the suspend
    // is not mistaken for a fire during it.
    int suspendedAt = fires.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fires.load(), suspendedAt);
    dispatch_resume(timer);
    // Two further fires are required, because a single one could be a fire held over from the
    // suspension and would not show that the timer repeats again.
    for (int i = 0; i < 500 && fires.load() < suspendedAt + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(fires.load(), suspendedAt + 2);
    dispatch_source_cancel(timer);
    dispatch_release(timer);
    // A source without a type is refused with null.
    EXPECT_EQ(dispatch_source_create(nullptr, 0, 0, nullptr), nullptr);
}

TEST(QelDispatchTimer, HandlersOfOneSourceNeverOverlapOnTheGlobalQueue)
{
    dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_global_queue(0, 0));
    std::atomic<int> inside{0}, overlaps{0}, fires{0};
    dispatch_source_set_event_handler(timer, [&] {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        // Several 1 ms ticks fall due during each 4 ms run, and the global queue has threads free
        // to take them. Only the source itself can keep its handlers apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));  // longer than the interval
        inside.fetch_sub(1);
        ++fires;
    });
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, NSEC_PER_MSEC, 0);
    dispatch_resume(timer);
    for (int i = 0; i < 1000 && fires.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dispatch_source_cancel(timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a handler that had begun finishes
    // The handler uses the test's local counters, so the test waits for it to be out before going
    // on.
    while (inside.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(fires.load(), 5);
    EXPECT_EQ(overlaps.load(), 0);
    int afterCancel = fires.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_EQ(fires.load(), afterCancel);
    dispatch_release(timer);
}

TEST(QelDispatchTimer, OneShotTimerFiresOnce)
{
    dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, nullptr);
    std::atomic<int> fires{0};
    dispatch_source_set_event_handler(timer, [&] { ++fires; });
    // An interval of forever means no second fire; only the start time, 5 ms from now, counts.
    dispatch_source_set_timer(timer, inMilliseconds(5), DISPATCH_TIME_FOREVER, 0);
    dispatch_resume(timer);
    for (int i = 0; i < 500 && fires.load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Six times the start delay, so a timer that wrongly repeated at that pace would be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(fires.load(), 1);
    dispatch_source_cancel(timer);
    dispatch_release(timer);
}

}  // namespace
