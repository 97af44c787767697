// Scheduling of trigger and chain workers, and node locks.
// A chain worker waits until every upstream chain it lists, for the same event, has returned
// its threads, also chains not scheduled yet. A chain that becomes ready while one of the
// composition's workers runs (the usual case: a trigger worker or a chain worker schedules its
// followers) is not handed to a thread of its own: it goes onto the composition's ready list,
// and the worker runs its own event's ready chains itself once it has returned. Most chains
// take far less time than a hand-off to another thread, which on an idle machine is a wake-up
// of tens of microseconds, so the worker's own thread is the fastest place for them. A chain
// the worker has not reached within helperDelay (it is held up in a long node, or blocked) is
// taken by a helper: while the list is not empty one helper job is always on its way to the
// global queue, due when the oldest ready chain has waited helperDelay, so branches that are
// truly parallel still run side by side, and a blocked worker never keeps the others waiting:
// the global queue grows when its jobs wait. Workers run through a small trampoline so the
// runtime knows when the last one has really finished (stop waits for that). Node locks belong
// to events: all-or-nothing claims under nodeLocksMutex, freed from any thread.
// Locks: nodeLocksMutex, chainsMutex, readyMutex, workersMutex (never nested here); the worker
// count is atomic. Depends on the dispatch layer.

#include "QelRuntimeInternal.hh"

#include "QelHeap.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

struct WorkerCall
{
    QelCompositionContext *composition;
    dispatch_function_t worker;
    void *context;
    unsigned long eventId;
};

// The composition whose worker runs on this thread, if any: the chains it makes ready go onto
// the composition's ready list instead of to threads of their own.
thread_local QelCompositionContext *runningFor = nullptr;

void workerStarted(QelCompositionContext *composition)
{
    composition->runningWorkers.fetch_add(1, std::memory_order_relaxed);
}

void workerFinished(QelCompositionContext *composition)
{
    if (composition->runningWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        std::lock_guard<std::mutex> lock(composition->workersMutex);
        composition->workersIdle.notify_all();
    }
}

dispatch_queue_t globalQueue()
{
    return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
}

// How long a ready chain waits for its own event's worker before a helper may take it: about
// two hand-offs.
constexpr int64_t helperDelayNs = 50000;

void runHelper(void *composition);

// Whether a helper is to be offered (readyMutex held): not while one is on its way, nor for an
// empty list; otherwise one is, due when the oldest ready chain has waited helperDelayNs, and
// helpersOffered is raised for it.
bool claimHelperOffer(QelCompositionContext *composition, dispatch_time_t *due)
{
    if (composition->helpersOffered > 0 || composition->readyChains.empty())
        return false;
    ++composition->helpersOffered;
    *due = dispatch_time(composition->readyChains.front().readyAt, helperDelayNs);
    return true;
}

// helpersOffered was raised for it under readyMutex; the helper counts as a running worker. A
// due time already past runs it at once.
void offerHelper(QelCompositionContext *composition, dispatch_time_t due)
{
    workerStarted(composition);
    dispatch_after_f(due, globalQueue(), composition, runHelper);
}

// Takes the next ready chain: of the given event, or, for a helper (eventId 0), the oldest once
// it is due. Offers the next helper when chains remain and none is on its way.
bool takeReady(QelCompositionContext *composition, unsigned long eventId, qel::ReadyChain *chain)
{
    bool taken = false, offer = false;
    dispatch_time_t due = 0;
    {
        std::lock_guard<std::mutex> lock(composition->readyMutex);
        std::deque<qel::ReadyChain> &ready = composition->readyChains;
        auto it = eventId == 0 ? ready.begin()
                               : std::find_if(ready.begin(), ready.end(),
                                              [eventId](const qel::ReadyChain &c) { return c.eventId == eventId; });
        // The list is in the order chains became ready: when the oldest is not due, none is.
        if (it != ready.end() &&
            (eventId != 0 || dispatch_time(it->readyAt, helperDelayNs) <= dispatch_time(DISPATCH_TIME_NOW, 0)))
        {
            *chain = *it;
            ready.erase(it);
            taken = true;
        }
        offer = claimHelperOffer(composition, &due);
    }
    if (offer)
        offerHelper(composition, due);
    return taken;
}

// Runs a worker on this thread, then the ready chains it left (of its own event unless
// eventId is 0, as for a helper); the worker's count is returned last, so the composition
// outlives the loop.
void runHere(QelCompositionContext *composition, dispatch_function_t worker, void *context, unsigned long eventId)
{
    QelCompositionContext *outer = runningFor;
    runningFor = composition;
    if (worker)
        worker(context);
    qel::ReadyChain chain;
    while (takeReady(composition, eventId, &chain))
    {
        chain.worker(chain.context);
        workerFinished(composition);
    }
    runningFor = outer;
    workerFinished(composition);
}

void runWorker(void *call)
{
    const WorkerCall workerCall = *static_cast<WorkerCall *>(call);
    delete static_cast<WorkerCall *>(call);
    runHere(workerCall.composition, workerCall.worker, workerCall.context, workerCall.eventId);
}

void runHelper(void *pointer)
{
    auto *composition = static_cast<QelCompositionContext *>(pointer);
    {
        std::lock_guard<std::mutex> lock(composition->readyMutex);
        --composition->helpersOffered;
    }
    runHere(composition, nullptr, nullptr, 0);
}

// Hands a worker to its queue, or to the ready list when it is a chain for the global queue
// and one of the composition's workers runs on this thread; the worker count was raised when
// it was scheduled.
void dispatchWorker(QelCompositionContext *composition, dispatch_queue_t queue, void *context,
                    dispatch_function_t worker, unsigned long eventId)
{
    if (runningFor == composition && queue == globalQueue())
    {
        bool offer = false;
        dispatch_time_t due = 0;
        {
            std::lock_guard<std::mutex> lock(composition->readyMutex);
            composition->readyChains.push_back(
                qel::ReadyChain{eventId, worker, context, dispatch_time(DISPATCH_TIME_NOW, 0)});
            offer = claimHelperOffer(composition, &due);
        }
        if (offer)
            offerHelper(composition, due);
        return;
    }
    dispatch_async_f(queue, new WorkerCall{composition, worker, context, eventId}, runWorker);
}

bool upstreamFinished(const qel::EventChains &event, const std::vector<unsigned long> &upstream)
{
    for (unsigned long chain : upstream)
        if (chain >= event.finished.size() || !event.finished[chain])
            return false;
    return true;
}

bool nodesAvailable(const std::vector<unsigned long> &owners, const unsigned long *nodeIndices, unsigned long count,
                    unsigned long eventId)
{
    for (unsigned long i = 0; i < count; ++i)
    {
        unsigned long node = nodeIndices[i];
        if (node < owners.size() && owners[node] != 0 && owners[node] != eventId)
            return false;
    }
    return true;
}

void lockNodes(QelCompositionState *compositionState, const unsigned long *nodeIndices, unsigned long count,
               unsigned long eventId)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context || !nodeIndices || count == 0)
        return;
    std::unique_lock<std::mutex> lock(context->nodeLocksMutex);
    for (unsigned long i = 0; i < count; ++i)
        if (nodeIndices[i] >= context->nodeOwners.size())
            QEL_LOG("Error: node %lu is not a node of this composition; not locked.", nodeIndices[i]);
    // All or nothing: an event never holds some nodes of a claim while waiting for the rest,
    // so two claims cannot wait for each other.
    context->nodeReleased.wait(lock, [&] { return nodesAvailable(context->nodeOwners, nodeIndices, count, eventId); });
    for (unsigned long i = 0; i < count; ++i)
        if (nodeIndices[i] < context->nodeOwners.size())
            context->nodeOwners[nodeIndices[i]] = eventId;
}

void unlockNodes(QelCompositionState *compositionState, const unsigned long *nodeIndices, unsigned long count)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context || !nodeIndices || count == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(context->nodeLocksMutex);
        for (unsigned long i = 0; i < count; ++i)
            if (nodeIndices[i] < context->nodeOwners.size())
                context->nodeOwners[nodeIndices[i]] = 0;
    }
    context->nodeReleased.notify_all();
}

}  // namespace

void QelCompositionContext::waitForWorkers()
{
    std::unique_lock<std::mutex> lock(workersMutex);
    while (runningWorkers > 0)
    {
        if (!workersIdle.wait_for(lock, std::chrono::seconds(5), [this] { return runningWorkers == 0; }))
            QEL_LOG("Still waiting for %zu trigger and chain workers to finish.", runningWorkers.load());
    }
}

extern "C" {

void qelScheduleTriggerWorker(QelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                              dispatch_function_t workerFunction, int minThreadsNeeded, int maxThreadsNeeded,
                              unsigned long eventId, unsigned long chainCount)
{
    QelCompositionContext *composition = qelGetCompositionContext(compositionState);
    if (!composition || !queue || !workerFunction)
    {
        QEL_LOG("Error: trigger worker for event %lu not scheduled (no composition, queue or worker).", eventId);
        return;
    }
    if (chainCount > 0)
    {
        std::lock_guard<std::mutex> lock(composition->chainsMutex);
        composition->eventChains[eventId].chainCount = chainCount;
    }
    workerStarted(composition);
    dispatchWorker(composition, queue, context, workerFunction, eventId);
}

void qelScheduleChainWorker(QelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                            dispatch_function_t workerFunction, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex, unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount)
{
    std::vector<unsigned long> upstream;
    if (upstreamChainIndices)
        upstream.assign(upstreamChainIndices, upstreamChainIndices + upstreamChainIndicesCount);
    free(upstreamChainIndices);

    QelCompositionContext *composition = qelGetCompositionContext(compositionState);
    if (!composition || !queue || !workerFunction)
    {
        QEL_LOG("Error: chain %lu of event %lu not scheduled (no composition, queue or worker).", chainIndex, eventId);
        return;
    }
    workerStarted(composition);
    {
        std::lock_guard<std::mutex> lock(composition->chainsMutex);
        qel::EventChains &event = composition->eventChains[eventId];
        if (!upstreamFinished(event, upstream))
        {
            event.waiting.push_back(qel::WaitingChain{chainIndex, std::move(upstream), queue, context, workerFunction});
            return;
        }
    }
    dispatchWorker(composition, queue, context, workerFunction, eventId);
}

void qelGrantThreadsToChain(QelCompositionState *compositionState, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex)
{
    // The inline chain runs on the trigger worker's thread: the worker's threads pass to it,
    // and the chain returns them. The global queue grows as it needs, so there is no budget
    // to draw from.
}

void qelReturnThreadsForTriggerWorker(QelCompositionState *compositionState, unsigned long eventId)
{
    QelCompositionContext *composition = qelGetCompositionContext(compositionState);
    if (!composition)
        return;
    std::lock_guard<std::mutex> lock(composition->chainsMutex);
    auto it = composition->eventChains.find(eventId);
    if (it != composition->eventChains.end() && it->second.waiting.empty())
        composition->eventChains.erase(it);
}

void qelReturnThreadsForChainWorker(QelCompositionState *compositionState, unsigned long eventId,
                                    unsigned long chainIndex)
{
    QelCompositionContext *composition = qelGetCompositionContext(compositionState);
    if (!composition)
        return;
    std::vector<qel::WaitingChain> ready;
    {
        std::lock_guard<std::mutex> lock(composition->chainsMutex);
        qel::EventChains &event = composition->eventChains[eventId];
        if (chainIndex >= event.finished.size())
            event.finished.resize(chainIndex + 1, false);
        if (!event.finished[chainIndex])
        {
            event.finished[chainIndex] = true;
            ++event.finishedCount;
        }
        for (auto it = event.waiting.begin(); it != event.waiting.end();)
        {
            if (upstreamFinished(event, it->upstream))
            {
                ready.push_back(std::move(*it));
                it = event.waiting.erase(it);
            }
            else
            {
                ++it;
            }
        }
        if (event.chainCount > 0 && event.finishedCount >= event.chainCount && event.waiting.empty())
            composition->eventChains.erase(eventId);
    }
    for (const qel::WaitingChain &chain : ready)
        dispatchWorker(composition, chain.queue, chain.context, chain.worker, eventId);
}

void qelLockNode(QelCompositionState *compositionState, unsigned long nodeIndex, unsigned long eventId)
{
    lockNodes(compositionState, &nodeIndex, 1, eventId);
}

void qelLockNodes(QelCompositionState *compositionState, const unsigned long *nodeIndices, unsigned long nodeCount,
                  unsigned long eventId)
{
    lockNodes(compositionState, nodeIndices, nodeCount, eventId);
}

void qelUnlockNode(QelCompositionState *compositionState, unsigned long nodeIndex)
{
    unlockNodes(compositionState, &nodeIndex, 1);
}

void qelUnlockNodes(QelCompositionState *compositionState, const unsigned long *nodeIndices, unsigned long nodeCount)
{
    unlockNodes(compositionState, nodeIndices, nodeCount);
}

}  // extern "C"
