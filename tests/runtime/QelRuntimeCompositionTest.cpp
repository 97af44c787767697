// The runtime support library driving the small test composition in this process: events fired
// from several threads, node exclusion, dropped frames, pause, published inputs, the stop
// sequence with the main loop pumping, and the registry back to where it started.

#include "QelTestComposition.h"

#include "runtime/QelRuntimeEntry.h"
#include "support/heap/QelHeap.h"
#include "support/heap/QelRuntimeState.hh"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"
#include <json-c/json.h>
#include <string>
#include <thread>
#include <vector>
#include <zmq.h>

#if defined(__SANITIZE_THREAD__)
// libzmq is not built for the thread sanitizer: its lock-free message pipes between the
// publishing and the receiving thread look like races to it.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so.5\nrace:libzmq.so.5\n";
}
#endif

namespace {

using namespace std::chrono_literals;

// Waits (pumping the main loop, as main does) until the condition holds or ten seconds passed.
template <typename Condition> bool pumpUntil(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + 120s;
    // The condition is tested before the loop is turned, so one that already holds returns at once
    // without processing events.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Parts of the stop sequence are carried out on the main thread, so merely sleeping here
        // would leave them waiting.
        QelEventLoop_processEvent(1);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

size_t finishedCount()
{
    QelTestObserver &observer = QelTestComposition_observer();
    std::lock_guard<std::mutex> lock(observer.mutex);
    // The container is keyed by event id, so this counts distinct events; repeated reports for one
    // event do not raise it.
    return observer.finished.size();
}

size_t startedCount()
{
    QelTestObserver &observer = QelTestComposition_observer();
    std::lock_guard<std::mutex> lock(observer.mutex);
    return observer.started.size();
}

// Also true when nothing has been started, so callers fire first and wait afterwards. An accepted
// event is already counted as started when the firing call returns.
bool everyStartedEventFinished()
{
    QelTestObserver &observer = QelTestComposition_observer();
    std::lock_guard<std::mutex> lock(observer.mutex);
    return observer.finished.size() >= observer.started.size();
}

// Reads through a composition state of its own, which it frees again. Form 1 gives the value as
// the setters take it, form 0 a summary in which a string has no quotes. A null result becomes
// "(null)", since a std::string cannot be built from a null pointer.
std::string portValue(const char *port, int form)
{
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    char *text = qelGetInputPortString(state, port, form);
    qelFreeCompositionState(state);
    std::string result = text ? text : "(null)";
    free(text);
    return result;
}

// Globals, because the fini callback takes no arguments through which a test could pass its
// counters.
std::atomic<int> finiCallbackCalls{0};
// The clean-up count as the callback found it; 1 means that clean-up had run before the callback.
std::atomic<int> cleanupsSeenByFiniCallback{0};
void countFiniCallback()
{
    ++finiCallbackCalls;
    cleanupsSeenByFiniCallback = QelTestComposition_observer().cleanupCount.load();
}

// Runs the composition inside the test process with a ZeroMQ context the fixture owns. A non-null
// runtime means the composition still has to be shut down, which TearDown then does for tests that
// did not do it themselves.
class RuntimeComposition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QelTestComposition_observer().reset();
        qeltest::countHeapValuesFromHere();
        zmqContext = zmq_ctx_new();
    }

    void TearDown() override
    {
        if (runtime)
            stopWhilePumping();
        // zmq_ctx_term blocks while a socket of the context is open, so the subscriber is closed
        // first, and the composition is stopped before both.
        if (subscriber)
            zmq_close(subscriber);
        zmq_ctx_term(zmqContext);
    }

    void start(bool paused, const char *telemetryAddress = nullptr)
    {
        runtime = new QelRuntimeState;
        // A null name yields a handle to the running program, into which the test composition is
        // linked. Closing it later only drops a reference.
        void *executable = dlopen(nullptr, RTLD_NOW);
        ASSERT_NE(executable, nullptr);
        // The context is shared with the subscriber because inproc addresses connect only sockets
        // of the same context.
        qelInitInProcess(zmqContext, nullptr, telemetryAddress, paused, 0, -1, false, "", executable, runtime, false);
        dlclose(executable);
        ASSERT_TRUE(qelIsCompositionStarted());
        ASSERT_EQ(qelRuntimeState, runtime);
        if (telemetryAddress)
        {
            subscriber = zmq_socket(zmqContext, ZMQ_SUB);
            ASSERT_EQ(zmq_connect(subscriber, telemetryAddress), 0);
            ASSERT_EQ(zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0), 0);
            // The timeout is what ends the loops that drain telemetry: receive returns false after
            // 100 ms of silence instead of blocking for good.
            int timeout = 100;
            zmq_setsockopt(subscriber, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
            // The subscription reaches the publisher asynchronously: wait for a report of an
            // event fired for the purpose.
            bool connected = false;
            // Each attempt fires one event and then reads until the socket falls silent. This
            // works for a paused start too, since paused events are also reported finished.
            for (int attempt = 0; attempt < 50 && !connected; ++attempt)
            {
                Top__QelTestComposition__Button__pressed();
                std::string topic, body;
                while (receive(&topic, &body))
                    connected = connected || topic == "eventFinished";
            }
            ASSERT_TRUE(connected);
            // Lets the probe events finish, so that they do not disturb counts the test takes
            // afterwards.
            ASSERT_TRUE(pumpUntil(everyStartedEventFinished));
        }
    }

    // Reads one report, sent as a topic frame followed by a body frame. False means that nothing
    // came before the timeout.
    bool receive(std::string *topic, std::string *body)
    {
        char buffer[4096];
        int size = zmq_recv(subscriber, buffer, sizeof buffer, 0);
        if (size < 0)
            return false;
        // zmq_recv returns the full size of the message even if it was cut to fit, so the length
        // is limited to what the buffer holds.
        topic->assign(buffer, std::min<size_t>(size, sizeof buffer));
        size = zmq_recv(subscriber, buffer, sizeof buffer, 0);
        if (size < 0)
            return false;
        body->assign(buffer, std::min<size_t>(size, sizeof buffer));
        return true;
    }

    // Stops from another thread, as a node or the runner link would, while this (main) thread
    // turns the event loop the way main does.
    void stopWhilePumping()
    {
        std::thread stopper([] { qelStopComposition(nullptr); });
        EXPECT_TRUE(pumpUntil([] { return qelIsCurrentCompositionStopped(); }));
        // Joined even if the wait above failed, because destroying a joinable thread would end the
        // process.
        stopper.join();
        EXPECT_EQ(qelFini(), runtime);
        qelFiniRuntimeState(runtime);
        // Keeps TearDown from shutting the same runtime down again.
        runtime = nullptr;
        EXPECT_EQ(qelRuntimeState, nullptr);
        QelTestObserver &observer = QelTestComposition_observer();
        EXPECT_TRUE(observer.triggerStopReachedMainThread);
        EXPECT_TRUE(observer.instanceFiniReachedMainThread);
        // Exactly one clean-up, also for tests that had already asked for a stop before calling
        // this.
        EXPECT_EQ(observer.cleanupCount, 1);
    }

    void *zmqContext = nullptr;
    void *subscriber = nullptr;
    QelRuntimeState *runtime = nullptr;
};

TEST_F(RuntimeComposition, TenThousandEventsFromFourThreadsFinishExactlyOnceEachWithNodesNeverShared)
{
    start(false);
    constexpr int threadCount = 4, firingsPerThread = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < firingsPerThread; ++i)
            {
                // Adding the thread number puts neighbouring threads out of step, so button
                // presses and ticks are fired against each other. Each thread fires 1250 of both.
                if ((i + t) % 2)
                    Top__QelTestComposition__Button__pressed();
                else
                    Top__QelTestComposition__Ticker__tick(i);
            }
        });
    for (auto &thread : threads)
        thread.join();
    ASSERT_TRUE(pumpUntil(everyStartedEventFinished));

    QelTestObserver &observer = QelTestComposition_observer();
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        // Every firing either became an event or was dropped at the ticker's semaphore.
        EXPECT_EQ(observer.started.size() + observer.droppedTicks, size_t(threadCount * firingsPerThread));
        // Only ticks can be dropped, so the 5000 button presses are the least that must have
        // started.
        EXPECT_GE(observer.started.size(), size_t(threadCount * firingsPerThread / 2));
        EXPECT_EQ(observer.finished.size(), observer.started.size());
        // Equal sizes alone would not reveal an event reported twice or an unknown id, so each
        // entry is checked as well.
        for (const auto &[eventId, reports] : observer.finished)
        {
            EXPECT_EQ(reports, 1) << "event " << eventId;
            EXPECT_TRUE(observer.started.count(eventId)) << "event " << eventId;
        }
    }
    EXPECT_EQ(observer.overlaps, 0u);
    EXPECT_EQ(observer.joinBeforeBothUpstream, 0u);
    EXPECT_GT(observer.joinExecutions, 0u);
}

TEST_F(RuntimeComposition, SemaphoreGuardedTriggerDropsWhileItsWorkerIsHeldAndReportsThem)
{
    start(false, "inproc://drops");
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    // Another event holds "Left", so the accepted frame's worker waits for its node claim
    // while the frame keeps the ticker's semaphore.
    const unsigned long holder = qelGetNextEventId(state);
    qelLockNode(state, 4, holder);
    size_t startedBefore = startedCount();
    Top__QelTestComposition__Ticker__tick(1.0);
    // Tick 1 was accepted and is stuck behind the lock, so ticks 2 to 6 find the semaphore taken
    // and account for the five drops.
    for (int i = 2; i <= 6; ++i)
        Top__QelTestComposition__Ticker__tick(i);
    EXPECT_EQ(QelTestComposition_observer().droppedTicks, 5u);
    EXPECT_EQ(startedCount(), startedBefore + 1);

    int droppedReports = 0;
    std::string topic, body;
    // The count is tested first, so the loop ends with the fifth report and does not wait out
    // another timeout.
    while (droppedReports < 5 && receive(&topic, &body))
        if (topic == "eventDropped")
        {
            ++droppedReports;
            EXPECT_EQ(body, "{\"port\":\"Ticker:tick\"}");
        }
    EXPECT_EQ(droppedReports, 5);

    // Releases the claim so the waiting worker can run; until then its event could not finish.
    qelUnlockNode(state, 4);
    ASSERT_TRUE(pumpUntil(everyStartedEventFinished));
    // Only the accepted frame's value reached the trigger port.
    EXPECT_DOUBLE_EQ(atof(portValue("Ticker:tick", 1).c_str()), 1.0);
    qelFreeCompositionState(state);

    // With the worker free again, the next frame is accepted.
    Top__QelTestComposition__Ticker__tick(7.0);
    EXPECT_EQ(QelTestComposition_observer().droppedTicks, 5u);
    ASSERT_TRUE(pumpUntil(everyStartedEventFinished));
}

TEST_F(RuntimeComposition, PausedCompositionReportsEventsFinishedWithoutRunningNodes)
{
    start(true, "inproc://paused");
    // Taken after the start, because connecting the subscriber has already fired events.
    size_t before = startedCount();
    uint64_t executionsAtSetUp = QelTestComposition_observer().nodeExecutions;  // set-up's data-only run
    for (int i = 0; i < 20; ++i)
        Top__QelTestComposition__Button__pressed();
    firePublishedInputPortEvent(nullptr, 0);
    ASSERT_TRUE(pumpUntil(everyStartedEventFinished));
    // Twenty button presses plus one published-input event that names no inputs.
    EXPECT_EQ(startedCount(), before + 21);
    EXPECT_EQ(QelTestComposition_observer().nodeExecutions, executionsAtSetUp);

    // The paused published-input event freed every node it claimed.
    std::string topic, body;
    while (receive(&topic, &body))
        EXPECT_NE(topic, "nodeExecutionStarted");

    runtime->unpause();
    // This event needs the nodes the paused events had claimed, so it could not finish if one of
    // them were still held.
    Top__QelTestComposition__Button__pressed();
    ASSERT_TRUE(pumpUntil(everyStartedEventFinished));
    EXPECT_GT(QelTestComposition_observer().nodeExecutions, executionsAtSetUp);
    bool sawNodeTelemetry = false;
    while (receive(&topic, &body))
        sawNodeTelemetry = sawNodeTelemetry || (topic == "nodeExecutionStarted" && body == "{\"node\":\"Left\"}");
    EXPECT_TRUE(sawNodeTelemetry);
}

TEST_F(RuntimeComposition, PublishedInputsAreSetAsDataAndCarriedByTheirEvent)
{
    start(false);
    EXPECT_EQ(portValue("Right:in", 1), "1.0");  // the default, carried at set-up without an event
    // Values are passed as JSON text, which is why the label carries its own quotes.
    setPublishedInputPortValue("Speed", "3");
    setPublishedInputPortValue("Label", "\"abc\"");
    // An unknown name is ignored when set and reads back as null further down.
    setPublishedInputPortValue("NoSuchInput", "4");
    char *speed = getPublishedInputPortValue("Speed", 1);
    ASSERT_NE(speed, nullptr);
    EXPECT_DOUBLE_EQ(atof(speed), 3.0);
    free(speed);
    char *label = getPublishedInputPortValue("Label", 0);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label, "abc");
    free(label);
    EXPECT_EQ(getPublishedInputPortValue("NoSuchInput", 1), nullptr);
    // The values have reached the connected ports although no event has been fired yet.
    EXPECT_DOUBLE_EQ(atof(portValue("Right:in", 1).c_str()), 3.0);
    EXPECT_EQ(portValue("Join:label", 0), "abc");

    uint64_t executionsBefore = QelTestComposition_observer().nodeExecutions;
    const char *names[] = {"Speed"};
    firePublishedInputPortEvent(names, 1);
    ASSERT_TRUE(pumpUntil(everyStartedEventFinished));
    // PublishedInputs, Right and Join ran for it.
    EXPECT_EQ(QelTestComposition_observer().nodeExecutions, executionsBefore + 3);
    // Right turned its input of 3 into the 3.5 that arrives at Join, so the event carried the
    // value set above.
    EXPECT_DOUBLE_EQ(atof(portValue("Join:b", 1).c_str()), 3.5);
}

TEST_F(RuntimeComposition, FiniCallbacksRunOnceAfterCleanUpAndDisabledTerminationHoldsTheStop)
{
    finiCallbackCalls = 0;
    start(false);
    qelAddCompositionFiniCallback(nullptr, countFiniCallback);
    // Holds back only the last step: clean-up and the fini callback still run, but the composition
    // does not count as stopped until termination is enabled again.
    qelDisableTermination(nullptr);
    // Joined before the loop is pumped, so the stop call has to return without waiting for the
    // main thread.
    std::thread([] { qelStopComposition(nullptr); }).join();
    ASSERT_TRUE(pumpUntil([] { return finiCallbackCalls.load() == 1; }));
    EXPECT_EQ(cleanupsSeenByFiniCallback, 1);
    EXPECT_FALSE(qelIsCurrentCompositionStopped());
    qelEnableTermination(nullptr);
    // Checked without pumping in between, so enabling termination must itself complete the held
    // stop.
    EXPECT_TRUE(qelIsCurrentCompositionStopped());
    qelStopComposition(nullptr);  // a second stop does nothing
    // Asks for yet another stop and shuts the runtime down; neither may run the callback or the
    // clean-up again.
    stopWhilePumping();
    EXPECT_EQ(finiCallbackCalls, 1);
}

TEST_F(RuntimeComposition, StopAskedForDuringStartIsCarriedOutOnceStarted)
{
    QelTestComposition_stopAtTriggerStart(true);
    start(false);
    QelTestComposition_stopAtTriggerStart(false);
    // The request made while triggers were starting is remembered, and start still saw the
    // composition as started. The stop itself completes once the loop is pumped.
    EXPECT_TRUE(runtime->persistentState->isStopRequested());
    EXPECT_TRUE(pumpUntil([] { return qelIsCurrentCompositionStopped(); }));
    EXPECT_EQ(QelTestComposition_observer().cleanupCount, 1);
}

TEST_F(RuntimeComposition, NodeThatStopsTheCompositionInsideItsEventDoesNotDeadlock)
{
    start(false);
    // Join now asks for the stop from within an event that has not finished. If the call waited
    // for running events there, it would wait for itself.
    QelTestComposition_stopFromJoin(true);
    for (int i = 0; i < 10; ++i)
        Top__QelTestComposition__Button__pressed();
    EXPECT_TRUE(pumpUntil([] { return qelIsCurrentCompositionStopped(); }));
    QelTestComposition_stopFromJoin(false);
    // Events accepted before the triggers stopped still ran to their end.
    EXPECT_TRUE(everyStartedEventFinished());
}

TEST(RuntimeEntry, ExportedFunctionsWithoutARuntimeStateDoNothing)
{
    // Holds only if earlier tests shut their runtime down completely, since the pointer is shared
    // by the whole process.
    ASSERT_EQ(qelRuntimeState, nullptr);
    EXPECT_EQ(qelGetRunnerPid(nullptr), -1);
    qelStopComposition(nullptr);
    qelAddCompositionFiniCallback(nullptr, countFiniCallback);
    qelDisableTermination(nullptr);
    qelEnableTermination(nullptr);
    EXPECT_FALSE(qelIsCompositionStarted());
    char *directory = qelGetWorkingDirectory(nullptr);
    // With no state to ask, the working directory falls back to that of the process. Both strings
    // are allocated and freed here.
    char *current = getcwd(nullptr, 0);
    ASSERT_NE(directory, nullptr);
    EXPECT_STREQ(directory, current);
    free(directory);
    free(current);
}

TEST(RuntimeEntry, GivenRuntimeStateIsUsedWithoutInstallingSignalHandlers)
{
    uint64_t liveAtStart = QelHeap_getLiveCount();
    QelTestComposition_observer().reset();
    struct sigaction before = {};
    // A null new action only reads the current handler, so the comparison after init shows whether
    // it was replaced.
    sigaction(SIGTERM, nullptr, &before);
    auto *runtime = new QelRuntimeState;
    void *executable = dlopen(nullptr, RTLD_NOW);
    // Without a ZeroMQ context or addresses, the composition runs with no control or telemetry.
    // The pid 1234 and "/tmp" are merely stored and read back below.
    qelInitInProcess(nullptr, nullptr, nullptr, false, 1234, -1, false, "/tmp", executable, runtime, false);
    dlclose(executable);
    EXPECT_EQ(qelRuntimeState, runtime);
    EXPECT_EQ(qelGetRunnerPid(nullptr), 1234);
    char *directory = qelGetWorkingDirectory(nullptr);
    EXPECT_STREQ(directory, "/tmp");
    free(directory);
    struct sigaction after = {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    std::thread([] { qelStopComposition(nullptr); }).join();
    EXPECT_TRUE(pumpUntil([] { return qelIsCurrentCompositionStopped(); }));
    qelFini();
    qelFiniRuntimeState(runtime);
    // Compared only after both fini calls, as values are still alive until the runtime state has
    // been torn down.
    EXPECT_EQ(QelHeap_getLiveCount(), liveAtStart);
}

TEST(RuntimeEntry, InitFailureLeavesTheCompositionUnstarted)
{
    uint64_t liveAtStart = QelHeap_getLiveCount();
    QelTestComposition_observer().reset();
    auto *runtime = new QelRuntimeState;
    void *executable = dlopen(nullptr, RTLD_NOW);
    // Not an address ZeroMQ can bind: init throws, the message is logged, nothing starts.
    qelInitInProcess(nullptr, "nonsense://", nullptr, false, 0, -1, false, "", executable, runtime, false);
    dlclose(executable);
    EXPECT_FALSE(qelIsCompositionStarted());
    // The failure comes before set-up, so no part of the composition has run and there is nothing
    // to stop.
    EXPECT_EQ(QelTestComposition_observer().setupCount, 0);
    EXPECT_EQ(qelCopyCompositionStateFromThreadLocalStorage(), nullptr);
    // The fini calls are made after a failed init as well, and the live count must return to where
    // it began.
    qelFini();
    qelFiniRuntimeState(runtime);
    EXPECT_EQ(QelHeap_getLiveCount(), liveAtStart);
}

}  // namespace
