// Node locks, chain scheduling, executing events, composition states and contexts of the runtime
// support library, on a runtime state that runs no composition of its own.

#include "QelHeap.h"
#include "QelRuntime.h"
#include "QelRuntimeInternal.hh"
#include "QelRuntimeState.hh"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives the runtime's C functions from plain threads and dispatch queues, against a composition
// state with four nodes made by the callbacks below. The fixture registers those callbacks and the
// port metadata, then initialises the contexts, which is when nodes are made and declared values
// stored; teardown undoes this in the opposite order. The tests look up contexts, claim nodes
// under event ids and schedule chains, and judge blocking by whether a future becomes ready in
// time. The last three tests work without the fixture, on states they create and free themselves.
constexpr unsigned long nodeCount = 4;

// Per node: port 0 event only, port 1 an 8-byte text reference (type 2), port 2 a trigger.
std::atomic<int> releasedPorts{0};
std::mutex storedMutex;  // guards stored
std::vector<std::string> stored;

// Builds one node in the layout given above. An index past the last node yields null. The port
// array is not freed here after it is set on the node. For index 2 the trigger's label becomes
// "org.qel.test.composition.Node2:fired", which the first test reads back from the trigger queue.
QelNodeContext *makeNode(unsigned long nodeIndex)
{
    if (nodeIndex >= nodeCount)
        return nullptr;
    QelNodeContext *node = qelCreateNodeContext(nodeIndex == 0, false, 0);
    auto **ports = static_cast<QelPortContext **>(malloc(3 * sizeof(QelPortContext *)));
    ports[0] = qelCreatePortContext(nullptr, false, "");
    // The eight bytes hold one char pointer. They start zeroed so that getValue sees a null text,
    // not garbage, until setValue has stored something.
    ports[1] = qelCreatePortContext(calloc(1, 8), false, "");
    std::string label = "org.qel.test.composition.Node" + std::to_string(nodeIndex) + ":fired";
    ports[2] = qelCreatePortContext(nullptr, true, label.c_str());
    qelSetNodeContextPortContexts(node, ports, 3);
    return node;
}

// Returns void because ASSERT_NE leaves the function with a bare return. With storeNewValue false,
// neither the cell nor the stored list changes.
void setValue(QelCompositionState *state, const char *portIdentifier, const char *value, bool, bool, bool, bool,
              bool storeNewValue)
{
    auto **data = static_cast<char **>(qelGetDataForPort(state, portIdentifier));
    ASSERT_NE(data, nullptr);
    if (storeNewValue)
    {
        *data = strdup(value);
        // Puts the strdup'd text under reference counting with free as its destructor. The retain
        // on the next line is the reference that releaseData later gives up.
        QelRegisterF(*data, free, nullptr, 0, nullptr, nullptr);
        QelRetain(*data);
        std::lock_guard<std::mutex> lock(storedMutex);
        stored.push_back(std::string(portIdentifier) + "=" + value);
    }
}

// Hands out a fresh copy, so the caller frees the result and the port keeps its own text. Null
// means that the port has no data cell or that its cell is still empty.
char *getValue(QelCompositionState *state, const char *portIdentifier, int valueForm, bool)
{
    auto **data = static_cast<char **>(qelGetDataForPort(state, portIdentifier));
    return data && *data ? strdup(*data) : nullptr;
}

// Drops the reference taken in setValue and counts the call. It releases the text the cell points
// to, not the cell itself.
void releaseData(void *data, unsigned long typeIndex)
{
    ++releasedPorts;
    QelRelease(*static_cast<char **>(data));
}

class RuntimeScheduling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both this counter and the stored list are globals that outlive a test, so they are reset
        // before the initialisation below fills them again.
        releasedPorts = 0;
        stored.clear();
        runtime = new QelRuntimeState;
        state = qelCreateCompositionState(runtime, "Top");
        for (unsigned long n = 0; n < nodeCount; ++n)
        {
            std::string node = "Node" + std::to_string(n);
            qelAddNodeMetadata(state, node.c_str(), makeNode, setValue, getValue, nullptr, releaseData);
            qelAddPortMetadata(state, (node + ":refresh").c_str(), "refresh", QEL_EVENT_ONLY_TYPE_INDEX, "");
            // Only node 1 declares a text, and its quotation marks are part of the value. The
            // other three nodes declare an empty one.
            qelAddPortMetadata(state, (node + ":value").c_str(), "value", 2, n == 1 ? "\"one\"" : "");
            qelAddPortMetadata(state, (node + ":fired").c_str(), "fired", QEL_EVENT_ONLY_TYPE_INDEX, "");
        }
        // Must follow the metadata loop, because the node and value callbacks it runs are the ones
        // registered there.
        qelInitContextForTopLevelComposition(state, true, 0);
    }

    // The contexts go first, while the state can still find them through the runtime; the runtime
    // is deleted last because the state points to it. After the test that finishes the contexts
    // itself, the first call here is a second one on the same state.
    void TearDown() override
    {
        qelFiniContextForTopLevelComposition(state);
        qelFreeCompositionState(state);
        delete runtime;
    }

    // Runs the call on a thread of its own; the future is ready once the call returned.
    std::future<void> inThread(std::function<void()> call) { return std::async(std::launch::async, std::move(call)); }

    // The ceiling matters only when a call hangs. A future from std::async also waits in its
    // destructor, so each test has to free the nodes its threads wait for before the futures go
    // out of scope.
    static bool returnsSoon(std::future<void> &future) { return future.wait_for(2s) == std::future_status::ready; }
    // A call that is rightly blocked cannot return however slow the machine is, so load does not
    // make this check fail. The wait does cost its full 100 ms each time it succeeds.
    static bool staysBlocked(std::future<void> &future)
    {
        return future.wait_for(100ms) == std::future_status::timeout;
    }

    QelRuntimeState *runtime = nullptr;
    QelCompositionState *state = nullptr;
};

TEST_F(RuntimeScheduling, ContextsHoldDeclaredValuesAndTriggerPortsOwnQueueAndSemaphore)
{
    // Every data port got its declared value through the callback; an empty text still stores.
    EXPECT_EQ(stored.size(), nodeCount);
    // The caller owns the returned text, hence the free below. The quotation marks come back
    // because the callbacks store and copy the declared text unchanged.
    char *one = qelGetInputPortString(state, "Node1:value", 1);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one, "\"one\"");
    free(one);

    // One row for each kind of port: data, event only and trigger, then a name that was not
    // registered. The unknown name is expected to give the event-only type, ULONG_MAX as its node
    // and no data, so a caller cannot tell it from an event-only port by type alone.
    struct Case
    {
        const char *port;
        unsigned long typeIndex;
        unsigned long nodeIndex;
        bool hasData;
    } cases[] = {
        {"Node2:value", 2, 2, true},
        {"Node3:refresh", QEL_EVENT_ONLY_TYPE_INDEX, 3, false},
        {"Node0:fired", QEL_EVENT_ONLY_TYPE_INDEX, 0, false},
        {"Nowhere:value", QEL_EVENT_ONLY_TYPE_INDEX, ULONG_MAX, false},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(qelGetTypeIndexForPort(state, c.port), c.typeIndex) << c.port;
        EXPECT_EQ(qelGetNodeIndexForPort(state, c.port), c.nodeIndex) << c.port;
        EXPECT_EQ(qelGetDataForPort(state, c.port) != nullptr, c.hasData) << c.port;
    }
    EXPECT_EQ(qelGetInputPortString(state, "Nowhere:value", 1), nullptr);

    QelPortContext *trigger = qelGetNodeContextPortContext(qelGetNodeContext(state, 2), 2);
    EXPECT_STREQ(dispatch_queue_get_label(qelGetPortContextTriggerQueue(trigger)),
                 "org.qel.test.composition.Node2:fired");
    dispatch_semaphore_t semaphore = qelGetPortContextTriggerSemaphore(trigger);
    // Waiting with DISPATCH_TIME_NOW does not block: zero means a count was taken, nonzero that
    // none was left. The semaphore therefore starts with exactly one.
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    // Puts back the count taken above. libdispatch aborts when a semaphore is disposed of with a
    // lower count than it was created with.
    dispatch_semaphore_signal(semaphore);
    QelPortContext *plain = qelGetNodeContextPortContext(qelGetNodeContext(state, 2), 1);
    EXPECT_EQ(qelGetPortContextTriggerQueue(plain), nullptr);
    EXPECT_EQ(qelGetPortContextTriggerSemaphore(plain), nullptr);

    // Both indices are one past the end: nodes run from 0 to 3 and each node's ports from 0 to 2.
    // The answer is null in both cases.
    EXPECT_EQ(qelGetNodeContext(state, nodeCount), nullptr);
    EXPECT_EQ(qelGetNodeContextPortContext(qelGetNodeContext(state, 0), 3), nullptr);
}

TEST_F(RuntimeScheduling, EventsAndInstanceCellsBelongToTheNodeContext)
{
    QelNodeContext *node = qelGetNodeContext(state, 0);
    qelSetPortContextEvent(qelGetNodeContextPortContext(node, 0), true);
    qelSetPortContextEvent(qelGetNodeContextPortContext(node, 1), true);
    // One reset clears the flag on the event-only port and on the data port alike, so no port has
    // to be cleared by itself.
    qelResetNodeContextEvents(node);
    EXPECT_FALSE(qelGetPortContextEvent(qelGetNodeContextPortContext(node, 0)));
    EXPECT_FALSE(qelGetPortContextEvent(qelGetNodeContextPortContext(node, 1)));

    // Cells handed over are freed with the context (leak checkers would see them otherwise);
    // a replaced cell is freed at once.
    qelSetNodeContextInstanceData(node, malloc(8));
    void *second = malloc(8);
    qelSetNodeContextInstanceData(node, second);
    EXPECT_EQ(qelGetNodeContextInstanceData(node), second);
}

TEST_F(RuntimeScheduling, FiniReleasesEveryDataPortOnce)
{
    qelFiniContextForTopLevelComposition(state);
    // Four and not twelve: each node has three ports, but only its value port holds data to
    // release.
    EXPECT_EQ(releasedPorts, static_cast<int>(nodeCount));
    // The state outlives its contexts, and lookups on it answer null from here on.
    EXPECT_EQ(qelGetNodeContext(state, 0), nullptr);
    EXPECT_EQ(qelGetDataForPort(state, "Node1:value"), nullptr);
}

TEST_F(RuntimeScheduling, LockNodesTakesAllOrNone)
{
    // With node 1 held by event 100, the claim of nodes 0 and 1 by event 200 has to wait although
    // node 0 is free.
    qelLockNode(state, 1, 100);
    unsigned long both[] = {0, 1};
    auto waiting = inThread([&] { qelLockNodes(state, both, 2, 200); });
    EXPECT_TRUE(staysBlocked(waiting));
    // The waiting claim holds none of its nodes: another event takes node 0 meanwhile.
    auto other = inThread([&] {
        qelLockNode(state, 0, 300);
        qelUnlockNode(state, 0);
    });
    // Would fail if the waiting claim had kept node 0 while it waited for node 1.
    EXPECT_TRUE(returnsSoon(other));
    qelUnlockNode(state, 1);
    EXPECT_TRUE(returnsSoon(waiting));
    // The claim was made on another thread, yet it is released here: a node is held by an event,
    // not by a thread.
    qelUnlockNodes(state, both, 2);
}

TEST_F(RuntimeScheduling, NodeHeldByTheSameEventIsGrantedAndOneUnlockFreesItFromAnyThread)
{
    unsigned long set[] = {2, 3};
    qelLockNodes(state, set, 2, 7);
    auto sameEvent = inThread([&] {
        qelLockNode(state, 2, 7);
        qelLockNodes(state, set, 2, 7);
    });
    // Both claims come from another thread while the nodes are held, and are granted only because
    // they carry the same event id, 7.
    EXPECT_TRUE(returnsSoon(sameEvent));

    auto otherEvent = inThread([&] { qelLockNode(state, 2, 8); });
    EXPECT_TRUE(staysBlocked(otherEvent));
    // Claimed three times by event 7, freed by one unlock from yet another thread.
    inThread([&] { qelUnlockNode(state, 2); }).wait();
    EXPECT_TRUE(returnsSoon(otherEvent));
    // Node 2 now belongs to event 8, while node 3 is still held by event 7 from the first claim.
    // Unlocking names only the node, so both are freed the same way.
    qelUnlockNode(state, 2);
    qelUnlockNode(state, 3);
}

// Four threads make 500 claims each on the same four nodes, the odd ones in ascending and the even
// ones in descending order. Taking nodes one at a time in the given order could leave two threads
// each holding what the other needs.
TEST_F(RuntimeScheduling, ClaimsInOppositeOrdersNeverDeadlock)
{
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            unsigned long forward[] = {0, 1, 2, 3};
            unsigned long backward[] = {3, 2, 1, 0};
            for (int i = 0; i < 500; ++i)
            {
                // Each round needs an id of its own. Threads sharing one would be granted the
                // nodes together, as the same event, and would not compete.
                unsigned long event = qelGetNextEventId(state);
                unsigned long *set = (t % 2) ? forward : backward;
                qelLockNodes(state, set, 4, event);
                qelUnlockNodes(state, set, 4);
            }
            ++done;
        });
    // A deadlock would show up as a join that does not return, not as a failed expectation.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(done, 4);
}

// A chain worker that records its index and returns its threads, as the composition's do.
struct ChainRun
{
    QelCompositionState *state;
    unsigned long eventId;
    unsigned long chain;
    // This mutex and the order list belong to the test body, so the test must not end before its
    // chains have finished with them.
    std::mutex *mutex;
    std::vector<unsigned long> *order;
    // Null when the test does not wait for this chain. Otherwise it is set once, after the chain
    // has returned its threads.
    std::promise<void> *returned;
};

// Takes over the ChainRun made with new for this one call and deletes it at the end. The index is
// recorded before the threads are returned, because the return is what lets downstream chains
// start; the other way round, a downstream chain could record itself first.
void runChain(void *context)
{
    auto *run = static_cast<ChainRun *>(context);
    {
        std::lock_guard<std::mutex> lock(*run->mutex);
        run->order->push_back(run->chain);
    }
    qelReturnThreadsForChainWorker(run->state, run->eventId, run->chain);
    if (run->returned)
        run->returned->set_value();
    delete run;
}

// The list is allocated with malloc and handed to qelScheduleChainWorker; no test frees it
// afterwards. An empty list may be a null pointer, which is harmless beside a count of zero.
unsigned long *upstreamList(std::initializer_list<unsigned long> chains)
{
    auto *list = static_cast<unsigned long *>(malloc(chains.size() * sizeof(unsigned long)));
    std::copy(chains.begin(), chains.end(), list);
    return list;
}

TEST_F(RuntimeScheduling, ChainWaitsForEveryUpstreamChainIncludingOnesNotYetScheduled)
{
    std::mutex mutex;
    std::vector<unsigned long> order;
    std::promise<void> joined;
    dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    const unsigned long event = qelGetNextEventId(state);

    // Chain 2 joins chains 0 and 1; it is scheduled before either of them exists.
    qelScheduleChainWorker(state, global, new ChainRun{state, event, 2, &mutex, &order, &joined}, runChain, 1, 1, event,
                           2, upstreamList({0, 1}), 2);
    // Gives a chain that started too early time to record itself. When chain 2 waits as it should,
    // the list stays empty however long this takes.
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(order.empty());
    }
    // The same chain indices of another event do not count.
    const unsigned long otherEvent = qelGetNextEventId(state);
    // Returns chains 0 and 1 under a different event id. If upstream chains were matched by index
    // alone, chain 2 would start here.
    qelReturnThreadsForChainWorker(state, otherEvent, 0);
    qelReturnThreadsForChainWorker(state, otherEvent, 1);

    // Chain 1 is not scheduled as a worker at all. It is granted threads here and returns them
    // further down from the test's own thread, as a chain run inline would.
    qelGrantThreadsToChain(state, 1, 1, event, 1);
    qelScheduleChainWorker(state, global, new ChainRun{state, event, 0, &mutex, &order, nullptr}, runChain, 1, 1, event,
                           0, upstreamList({}), 0);
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Chain 0 has finished, but chain 2 still lacks chain 1, so one finished upstream chain
        // out of two is not enough.
        EXPECT_EQ(order, std::vector<unsigned long>{0});
    }
    qelReturnThreadsForChainWorker(state, event, 1);  // the inline chain
    ASSERT_EQ(joined.get_future().wait_for(2s), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    // Chain 1 is absent because it did not go through runChain, which is what adds to the list.
    EXPECT_EQ(order, (std::vector<unsigned long>{0, 2}));
}

TEST_F(RuntimeScheduling, ChainWhoseUpstreamAlreadyFinishedRunsAtOnce)
{
    std::mutex mutex;
    std::vector<unsigned long> order;
    std::promise<void> ran;
    const unsigned long event = qelGetNextEventId(state);
    // Chain 0 is neither scheduled nor granted threads first; returning its threads is enough to
    // count it as finished for this event. Chain 1, scheduled afterwards, must not wait for a
    // signal that has already passed.
    qelReturnThreadsForChainWorker(state, event, 0);
    qelScheduleChainWorker(state, dispatch_get_global_queue(0, 0), new ChainRun{state, event, 1, &mutex, &order, &ran},
                           runChain, 1, 1, event, 1, upstreamList({0}), 1);
    EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
}

// A trigger worker's chains run on its own thread once it returns, or on a helper: a chain that
// blocks does not keep its ready sibling from running, and every chain runs exactly once.
struct Siblings
{
    QelCompositionState *state;
    unsigned long eventId;
    // The first promise frees the blocking chain, the second tells the test that the blocking
    // chain is through.
    std::promise<void> siblingRan, blockerDone;
    std::atomic<int> runs{0};
};

// Stands for a chain that cannot finish until its sibling has run. If both could use only one
// thread, it would hold that thread for the whole 20 seconds.
void blockingChain(void *context)
{
    auto *s = static_cast<Siblings *>(context);
    ++s->runs;
    // Waits for the sibling, with a ceiling only for a run that hangs.
    s->siblingRan.get_future().wait_for(20s);
    qelReturnThreadsForChainWorker(s->state, s->eventId, 0);
    s->blockerDone.set_value();
}

void siblingChain(void *context)
{
    auto *s = static_cast<Siblings *>(context);
    ++s->runs;
    // Set before the threads are returned, so the blocking chain can finish while this function is
    // still using the shared object.
    s->siblingRan.set_value();
    qelReturnThreadsForChainWorker(s->state, s->eventId, 1);
}

// Schedules the blocking chain first, so that running the chains strictly in order on one thread
// would hold up the sibling. Neither has upstream chains, so both are ready at once. They share
// the one object, and for that reason neither deletes it.
void schedulingTrigger(void *context)
{
    auto *s = static_cast<Siblings *>(context);
    dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    qelScheduleChainWorker(s->state, global, s, blockingChain, 1, 1, s->eventId, 0, upstreamList({}), 0);
    qelScheduleChainWorker(s->state, global, s, siblingChain, 1, 1, s->eventId, 1, upstreamList({}), 0);
}

TEST_F(RuntimeScheduling, AChainThatBlocksLetsItsReadySiblingRun)
{
    Siblings siblings{state, qelGetNextEventId(state)};
    std::future<void> done = siblings.blockerDone.get_future();
    dispatch_queue_t queue = dispatch_queue_create("test.trigger", DISPATCH_QUEUE_SERIAL);
    qelScheduleTriggerWorker(state, queue, &siblings, schedulingTrigger, 1, 1, siblings.eventId, 2);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    // The promise only shows that the blocking chain is through; the sibling may still be
    // returning its threads. This wait comes before the run count is read and before the local
    // object goes out of scope.
    qelGetCompositionContext(state)->waitForWorkers();
    EXPECT_EQ(siblings.runs, 2);
    dispatch_release(queue);
}

TEST_F(RuntimeScheduling, ExecutingEventBelongsToTheThreadThatStartedIt)
{
    QelCompositionContext *context = qelGetCompositionContext(state);
    ASSERT_NE(context, nullptr);
    unsigned long started = qelGetNextEventId(state);
    qelStartedExecutingEvent(context, started);

    unsigned long seenElsewhere = 0;
    // Joined at once, so reading seenElsewhere below cannot race with the write. The other thread
    // must get an id that is neither zero nor the one recorded here.
    std::thread([&] { seenElsewhere = qelGetOneExecutingEvent(context); }).join();
    EXPECT_NE(seenElsewhere, started);
    EXPECT_NE(seenElsewhere, 0ul);

    // This thread still finds its own event: the request from the other thread did not use up the
    // record.
    EXPECT_EQ(qelGetOneExecutingEvent(context), started);
    // Taken once; the record is empty again, so a second ask gets an event of its own.
    unsigned long again = qelGetOneExecutingEvent(context);
    EXPECT_NE(again, started);
    EXPECT_GT(again, started);
    qelSpunOffExecutingEvent(context, again);
}

TEST(RuntimeCompositionState, ThreadStorageNestsAndCopiesAreIndependent)
{
    QelRuntimeState runtime;
    EXPECT_EQ(qelCopyCompositionStateFromThreadLocalStorage(), nullptr);
    QelCompositionState *outer = qelCreateCompositionState(&runtime, "");
    QelCompositionState *inner = qelCreateCompositionState(&runtime, "Top");
    qelAddCompositionStateToThreadLocalStorage(outer);
    qelAddCompositionStateToThreadLocalStorage(inner);

    QelCompositionState *copy = qelCopyCompositionStateFromThreadLocalStorage();
    ASSERT_NE(copy, nullptr);
    // A separate block with the same content: the runtime pointer, the identifier text and the
    // unique id all match those of the state added last.
    EXPECT_NE(copy, inner);
    EXPECT_EQ(copy->runtimeState, &runtime);
    EXPECT_STREQ(copy->compositionIdentifier, "Top");
    EXPECT_EQ(qelGetCompositionUniqueIdentifier(copy), qelGetCompositionUniqueIdentifier(inner));
    EXPECT_NE(qelGetCompositionUniqueIdentifier(copy), qelGetCompositionUniqueIdentifier(outer));
    free(copy);  // one block: plain free releases the identifier too

    // A new thread starts with nothing stored, although this thread has two states stored at that
    // moment.
    std::thread([] { EXPECT_EQ(qelCopyCompositionStateFromThreadLocalStorage(), nullptr); }).join();

    // Takes off the state added last, so the next copy comes from the outer one. Removing does not
    // free a state; both are freed at the end of the test.
    qelRemoveCompositionStateFromThreadLocalStorage();
    copy = qelCopyCompositionStateFromThreadLocalStorage();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->compositionIdentifier, "");
    qelFreeCompositionState(copy);
    qelRemoveCompositionStateFromThreadLocalStorage();
    EXPECT_EQ(qelCopyCompositionStateFromThreadLocalStorage(), nullptr);
    qelFreeCompositionState(inner);
    qelFreeCompositionState(outer);
}

// With a null runtime, lookups answer null or false, and locking returns at once instead of
// waiting. Event ids still differ from call to call, so handing them out does not depend on the
// runtime.
TEST(RuntimeCompositionState, CallsWithoutARuntimeStateAreHarmless)
{
    QelCompositionState *state = qelCreateCompositionState(nullptr, "Top");
    EXPECT_EQ(qelGetCompositionContext(state), nullptr);
    EXPECT_EQ(qelGetNodeContext(state, 0), nullptr);
    EXPECT_FALSE(qelIsPaused(state));
    EXPECT_FALSE(qelShouldSendPortDataTelemetry(state, "A:b"));
    unsigned long nodes[] = {0};
    qelLockNodes(state, nodes, 1, 1);
    qelUnlockNodes(state, nodes, 1);
    qelSendEventFinished(state, 1);
    EXPECT_NE(qelGetNextEventId(state), qelGetNextEventId(state));
    qelFreeCompositionState(state);
}

TEST(RuntimeWorkerContexts, TriggerWorkerContextTakesTheCopiesWithIt)
{
    // Taken before the state is created, so the final comparison covers the state and both worker
    // contexts.
    uint64_t before = QelHeap_getLiveCount();
    QelCompositionState *state = qelCreateCompositionState(nullptr, "Top");
    auto *value = static_cast<double *>(malloc(sizeof(double)));
    *value = 0.5;
    auto *eventId = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *eventId = 42;
    auto *context = static_cast<QelTriggerWorkerContext *>(qelCreateTriggerWorkerContext(state, value, eventId));
    // The context keeps the pointer itself and not a copy of the state, so the state is freed only
    // after the contexts.
    EXPECT_EQ(context->compositionState, state);
    EXPECT_EQ(*static_cast<double *>(context->dataCopy), 0.5);
    EXPECT_EQ(*context->eventIdCopy, 42ul);
    qelFreeTriggerWorkerContext(context);  // frees value and id with it

    auto *published = static_cast<QelPublishedInputWorkerContext *>(
        qelCreatePublishedInputWorkerContext(state, "PublishedInputs:Lobes", "5", true));
    EXPECT_STREQ(published->inputPortIdentifier, "PublishedInputs:Lobes");
    EXPECT_STREQ(published->valueAsString, "5");
    EXPECT_EQ(published->isCompositionRunning, 1);
    // The two texts get no free of their own; this one call is all the test does to release the
    // context.
    free(published);
    qelFreeCompositionState(state);
    EXPECT_EQ(QelHeap_getLiveCount(), before);
}

}  // namespace
