// Scheduling of trigger and chain workers, and node locks.
// A chain worker waits until every upstream chain it lists, for the same event, has returned
// its threads, also chains not scheduled yet; workers run through a small trampoline so the
// runtime knows when the last one has really finished (stop waits for that). A chain worker on
// the global queue runs the last chain its return made ready itself, after it returns; only
// the other ready chains are handed to further workers. Node locks belong
// to events: all-or-nothing claims under nodeLocksMutex, freed from any thread.
// Locks: nodeLocksMutex, chainsMutex, workersMutex (never nested here). Depends on the dispatch layer.

#include "QelRuntimeInternal.hh"

#include "QelHeap.h"

#include <chrono>
#include <cstdlib>

namespace {

struct WorkerCall
{
    QelCompositionContext *composition;
    dispatch_function_t worker;
    void *context;
};

// A chain worker running on the global queue leaves here the one chain its return made ready
// that it runs itself once it has returned, instead of handing it to another worker and
// ending: the chain waited for nothing else and this thread would otherwise go idle.
thread_local bool runningOnGlobalQueue = false;
thread_local WorkerCall *continuation = nullptr;

void workerStarted(QelCompositionContext *composition)
{
    std::lock_guard<std::mutex> lock(composition->workersMutex);
    ++composition->runningWorkers;
}

void workerFinished(QelCompositionContext *composition)
{
    std::lock_guard<std::mutex> lock(composition->workersMutex);
    if (composition->runningWorkers > 0 && --composition->runningWorkers == 0)
        composition->workersIdle.notify_all();
}

void runWorker(void *call)
{
    auto *workerCall = static_cast<WorkerCall *>(call);
    workerCall->worker(workerCall->context);
    QelCompositionContext *composition = workerCall->composition;
    delete workerCall;
    workerFinished(composition);
}

void runGlobalWorker(void *call)
{
    runningOnGlobalQueue = true;
    for (auto *workerCall = static_cast<WorkerCall *>(call); workerCall;)
    {
        runWorker(workerCall);
        workerCall = continuation;
        continuation = nullptr;
    }
    runningOnGlobalQueue = false;
}

dispatch_queue_t globalQueue()
{
    return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
}

// Hands a worker to its queue; the worker count was raised when it was scheduled.
void dispatchWorker(QelCompositionContext *composition, dispatch_queue_t queue, void *context,
                    dispatch_function_t worker)
{
    dispatch_async_f(queue, new WorkerCall{composition, worker, context},
                     queue == globalQueue() ? runGlobalWorker : runWorker);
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
            QEL_LOG("Still waiting for %zu trigger and chain workers to finish.", runningWorkers);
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
    dispatchWorker(composition, queue, context, workerFunction);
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
    dispatchWorker(composition, queue, context, workerFunction);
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
    // The others go to workers of their own first, so they start while this thread goes on.
    const qel::WaitingChain *keep = nullptr;
    if (runningOnGlobalQueue && !continuation && !ready.empty() && ready.back().queue == globalQueue())
        keep = &ready.back();
    for (const qel::WaitingChain &chain : ready)
        if (&chain != keep)
            dispatchWorker(composition, chain.queue, chain.context, chain.worker);
    if (keep)
        continuation = new WorkerCall{composition, keep->worker, keep->context};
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
