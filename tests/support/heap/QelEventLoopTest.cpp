// The main thread's event loop: main-queue blocks, registered descriptors, buffered input,
// waiting without spinning, and the stop signal.

#include "QelEventLoop.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Passed as the context of both callbacks: recordCall fills in what happened, and answerPending
// uses up pendingAnswers.
struct Seen
{
    int calls = 0;
    int descriptor = -1;
    bool onMainThread = false;
    int pendingAnswers = 0;  // how many times the pending check answers true
};

// Reading resets the eventfd counter, so the descriptor stops being readable and the next turn
// does not call again. With the counter at 0 the non-blocking read just fails, which lets the
// buffered-input test use this callback as well.
void recordCall(int descriptor, void *context)
{
    auto *seen = static_cast<Seen *>(context);
    ++seen->calls;
    seen->descriptor = descriptor;
    seen->onMainThread = QelDispatch_isMainThread();
    uint64_t value;
    ssize_t ignored = read(descriptor, &value, sizeof value);
    (void)ignored;
}

// Answers true a set number of times and then false, like a buffer running empty.
bool answerPending(int, void *context)
{
    auto *seen = static_cast<Seen *>(context);
    if (seen->pendingAnswers == 0)
        return false;
    --seen->pendingAnswers;
    return true;
}

void signalDescriptor(int descriptor)
{
    // An eventfd takes exactly eight bytes and adds them to its counter, hence the 64-bit type.
    uint64_t one = 1;
    ssize_t ignored = write(descriptor, &one, sizeof one);
    (void)ignored;
}

TEST(EventLoop, RunsMainQueueBlocksOnTheMainThread)
{
    ASSERT_TRUE(QelDispatch_isMainThread());
    std::atomic<bool> ranOnMain{false};
    // The thread only queues the block and is joined before the loop turns, so the block has to be
    // run by the loop below.
    std::thread([&] {
        dispatch_async(dispatch_get_main_queue(), [&] { ranOnMain = QelDispatch_isMainThread(); });
    }).join();
    // A turn may end without having run the block, so several are allowed; the limit stops the
    // test when it does not arrive.
    for (int i = 0; i < 50 && !ranOnMain; ++i)
        QelEventLoop_processEvent(0);
    EXPECT_TRUE(ranOnMain);
}

TEST(EventLoop, CallsARegisteredDescriptorWhenReadableUntilItIsRemoved)
{
    int descriptor = eventfd(0, EFD_NONBLOCK);
    Seen seen;
    ASSERT_TRUE(QelEventLoop_addDescriptor(descriptor, recordCall, nullptr, &seen));
    // A second registration of the same descriptor is refused, as are a negative descriptor and a
    // missing callback.
    EXPECT_FALSE(QelEventLoop_addDescriptor(descriptor, recordCall, nullptr, &seen));
    EXPECT_FALSE(QelEventLoop_addDescriptor(-1, recordCall, nullptr, &seen));
    EXPECT_FALSE(QelEventLoop_addDescriptor(descriptor + 1000, nullptr, nullptr, &seen));

    QelEventLoop_processEvent(1);
    EXPECT_EQ(seen.calls, 0);
    std::thread([descriptor] { signalDescriptor(descriptor); }).join();
    QelEventLoop_processEvent(0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.descriptor, descriptor);
    EXPECT_TRUE(seen.onMainThread);

    QelEventLoop_removeDescriptor(descriptor);
    // The descriptor is readable again, so only the removal can explain that the count stays at 1.
    signalDescriptor(descriptor);
    QelEventLoop_processEvent(1);
    EXPECT_EQ(seen.calls, 1);
    close(descriptor);
}

TEST(EventLoop, BufferedInputIsHandledWithoutWaitingForTheDescriptor)
{
    int descriptor = eventfd(0, EFD_NONBLOCK);
    Seen seen;
    // Nothing is written to this eventfd, so the pending answer is the sole cause of the call. The
    // first turn uses it up and calls once; the second gets false and leaves the count at 1.
    seen.pendingAnswers = 1;
    ASSERT_TRUE(QelEventLoop_addDescriptor(descriptor, recordCall, answerPending, &seen));
    QelEventLoop_processEvent(1);
    EXPECT_EQ(seen.calls, 1);
    QelEventLoop_processEvent(1);
    EXPECT_EQ(seen.calls, 1);
    QelEventLoop_removeDescriptor(descriptor);
    close(descriptor);
}

TEST(EventLoop, WaitsInsteadOfSpinningWhenThereIsNothingToDo)
{
    // Work done earlier leaves nothing behind that would wake the loop again.
    std::atomic<bool> ran{false};
    dispatch_async(dispatch_get_main_queue(), [&] { ran = true; });
    while (!ran)
        QelEventLoop_processEvent(0);
    QelEventLoop_wake();
    QelEventLoop_processEvent(0);
    // A spinning loop would turn thousands of times in this span; a waiting one a handful.
    int turns = 0;
    auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end)
    {
        QelEventLoop_processEvent(0);
        ++turns;
    }
    // At most 20 turns in 300 ms means an idle turn lasts 15 ms or more on average.
    EXPECT_LE(turns, 20);
}

TEST(EventLoop, WakeEndsAWait)
{
    std::atomic<bool> returned{false};
    // Wakes repeatedly because a single wake could come before the wait has begun. The flag must
    // be set before the join, or the thread would not end.
    std::thread waker([&] {
        while (!returned)
        {
            QelEventLoop_wake();
            std::this_thread::sleep_for(1ms);
        }
    });
    QelEventLoop_processEvent(0);
    returned = true;
    waker.join();
    QelEventLoop_processEvent(1);  // the wake-up left over is consumed, not kept
}

std::atomic<int> stopRequests{0};
std::atomic<bool> stopOnMainThread{false};
// The context is the counter's own address, which shows that the pointer given to setStopHandler
// arrives unchanged.
void requestStop(void *context)
{
    ++stopRequests;
    stopOnMainThread = QelDispatch_isMainThread();
    EXPECT_EQ(context, &stopRequests);
}

TEST(EventLoop, TerminationSignalAsksTheStopHandlerOnceOnTheMainThread)
{
    for (int number : {SIGTERM, SIGINT})
    {
        stopRequests = 0;
        QelEventLoop_setStopHandler(requestStop, &stopRequests);
        // Installed anew in each round, since a delivered signal leaves its handling at the
        // default, as checked below.
        QelEventLoop_installSignalHandlers();
        // raise signals the calling thread, so the signal arrives off the main thread and the
        // request still has to cross over to it.
        std::thread([number] { raise(number); }).join();
        for (int i = 0; i < 50 && stopRequests == 0; ++i)
            QelEventLoop_processEvent(0);
        EXPECT_EQ(stopRequests, 1);
        EXPECT_TRUE(stopOnMainThread);
        // A second signal would end the process the default way.
        struct sigaction current = {};
        sigaction(number, nullptr, &current);
        EXPECT_EQ(current.sa_handler, SIG_DFL);
        QelEventLoop_processEvent(1);
        EXPECT_EQ(stopRequests, 1);
    }
    // Clears the handler so that it does not stay set for later tests.
    QelEventLoop_setStopHandler(nullptr, nullptr);
}

TEST(EventLoop, InteractiveAttributeMakesASerialQueue)
{
    dispatch_queue_t queue =
        dispatch_queue_create("org.qel.test.interactive", QelEventLoop_getDispatchInteractiveAttribute());
    std::atomic<int> order{0};
    int first = -1, second = -1;
    dispatch_async(queue, [&] { first = order++; });
    // dispatch_sync returns after its block has run, and on a serial queue that is after the
    // earlier one. Both plain ints can then be read without a race, and the order is 0, then 1.
    dispatch_sync(queue, [&] { second = order++; });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    dispatch_release(queue);
    QelEventLoop_disableAppNap();
}

}  // namespace
