// The engine's set-up, clean-up and instance life cycle: instance init and fini, trigger start
// and stop over the stateful nodes, and the binding of the trigger functions.
// Threads: the runtime's caller. Trigger start and stop hold every node lock while they call
// the classes; trigger stop waits for the scheduled trigger workers after unlocking.
// Depends on the runtime calls, dispatch and the description.
#include <stdlib.h>

#include <atomic>

#include <poll.h>
#include <unistd.h>

#include "composition/engine/QelEngineInternal.h"
#include "composition/engine/QelEngineStartOrder.h"

using namespace QelCompositionTables;

namespace {

// Runs work that waits on node locks. On the main thread it runs on the global queue while
// the main queue keeps draining, because a chain holding those locks may be waiting
// synchronously on the main thread; blocking the main thread there would wait forever.
template <typename Work> void runWithoutBlockingMainThread(Work work)
{
    if (!QelDispatch_isMainThread())
    {
        work();
        return;
    }
    struct Job
    {
        Work *work;
        std::atomic<bool> done{false};
    } job;
    job.work = &work;
    dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &job, [](void *pointer) {
        Job *running = static_cast<Job *>(pointer);
        (*running->work)();
        running->done.store(true, std::memory_order_release);
    });
    const int descriptor = QelDispatch_getMainQueueDescriptor();
    while (!job.done.load(std::memory_order_acquire))
    {
        if (descriptor >= 0)
        {
            struct pollfd wait = {descriptor, POLLIN, 0};
            poll(&wait, 1, 5);
        }
        else
        {
            usleep(1000);
        }
        QelDispatch_drainMainQueue();
    }
}

// Calls into a stateful node's class with its instance cell; whatever the call leaves in the
// cell is retained, what was there before released.
template <typename Call> void callWithCell(QelCompositionState *state, unsigned nodeIndex, Call call)
{
    QelNodeContext *node = qelGetNodeContext(state, nodeIndex);
    void **cell = static_cast<void **>(qelGetNodeContextInstanceData(node));
    void *remembered = cell ? *cell : nullptr;
    qelAddCompositionStateToThreadLocalStorage(state);
    call(cell);
    qelRemoveCompositionStateFromThreadLocalStorage();
    QelRetain(cell ? *cell : nullptr);
    QelRelease(remembered);
}

QelCompositionState *makeTopState()
{
    return qelCreateCompositionState(qelRuntimeState, "Top");
}

void lockAll(const Description &d, QelCompositionState *state)
{
    qelLockNodes(state, const_cast<unsigned long *>(d.allNodes), d.nodeCount, qelGetNextEventId(state));
}
void unlockAll(const Description &d, QelCompositionState *state)
{
    qelUnlockNodes(state, const_cast<unsigned long *>(d.allNodes), d.nodeCount);
}

}  // namespace

namespace QelEngine {

void nodeInstanceInit(const Description &d, QelCompositionState *state)
{
    for (unsigned s = 0; s < d.statefulCount; ++s)
    {
        const StatefulNode &stateful = d.statefulNodes[s];
        json_object *nodeState = nullptr;
        if (!qelIsNodeBeingAddedOrReplaced(state, d.nodes[stateful.node].identifier, &nodeState))
        {
            json_object_put(nodeState);  // the slot is the caller's to release either way
            continue;
        }
        QelNodeContext *node = qelGetNodeContext(state, stateful.node);
        qelAddCompositionStateToThreadLocalStorage(state);
        void *instance = stateful.instanceInit();
        qelRemoveCompositionStateFromThreadLocalStorage();
        void **cell = static_cast<void **>(malloc(sizeof(void *)));
        *cell = instance;
        qelSetNodeContextInstanceData(node, cell);
        QelRetain(*static_cast<void **>(qelGetNodeContextInstanceData(node)));
        json_object_put(nodeState);
    }
}

void nodeInstanceFini(const Description &d, QelCompositionState *state)
{
    for (unsigned s = 0; s < d.statefulCount; ++s)
    {
        const StatefulNode &stateful = d.statefulNodes[s];
        json_object *nodeState = nullptr;
        if (!qelIsNodeBeingRemovedOrReplaced(state, d.nodes[stateful.node].identifier, &nodeState))
        {
            json_object_put(nodeState);
            continue;
        }
        QelNodeContext *node = qelGetNodeContext(state, stateful.node);
        void **cell = static_cast<void **>(qelGetNodeContextInstanceData(node));
        if (cell)
        {
            void *remembered = *cell;
            if (stateful.instanceFini)
            {
                qelAddCompositionStateToThreadLocalStorage(state);
                stateful.instanceFini(cell);
                qelRemoveCompositionStateFromThreadLocalStorage();
                QelRetain(*cell);
                QelRelease(remembered);
            }
            QelRelease(*cell);
            // The instance may be gone now: an event arriving after fini must not reach it.
            *cell = nullptr;
        }
        json_object_put(nodeState);
    }
}

void nodeInstanceTriggerStart(const Description &d, QelCompositionState *state)
{
    qelSetUnpausedHandler(state, QelEngineStartOrder::unpaused);
    lockAll(d, state);
    QelEngineStartOrder::beginTriggerStart();
    for (unsigned i = 0; i < d.triggerStartCount; ++i)
    {
        const StatefulNode &stateful = d.statefulNodes[d.triggerStartOrder[i]];
        QelPortContext *triggerPort =
            qelGetNodeContextPortContext(qelGetNodeContext(state, stateful.node), stateful.triggerPort);
        const void *trigger = qelGetPortContextTriggerFunction(triggerPort);
        callWithCell(state, stateful.node, [&](void **cell) { stateful.triggerStart(cell, trigger); });
    }
    QelEngineStartOrder::endTriggerStart();
    unlockAll(d, state);
}

void nodeInstanceTriggerStop(const Description &d, QelCompositionState *state)
{
    runWithoutBlockingMainThread([&d, state] {
        lockAll(d, state);
        for (unsigned i = 0; i < d.triggerStopCount; ++i)
        {
            const StatefulNode &stateful = d.statefulNodes[d.triggerStopOrder[i]];
            callWithCell(state, stateful.node, [&](void **cell) { stateful.triggerStop(cell); });
        }
        unlockAll(d, state);
        // Start events held for an unpause that will not come now would keep the wait below
        // waiting for ever.
        QelEngineStartOrder::finishHeld();
        dispatch_group_wait(qelGetTriggerWorkersScheduled(state), DISPATCH_TIME_FOREVER);
        lockAll(d, state);
        unlockAll(d, state);
    });
}

void setup(const Description &d)
{
    QelCompositionState *state = makeTopState();
    addNodeMetadata(d, state);
    qelInitContextForTopLevelComposition(state, true, 0);
    for (unsigned i = 0; i < d.publishedInputCount; ++i)
    {
        const PublishedInput &input = d.publishedInputs[d.publishedInputDefaultsOrder[i]];
        setPublishedInputPortValue(d, state, input.name, input.defaultValue, false);
    }
    performDataOnlyTransmissions(d, state);
    for (unsigned i = 0; i < d.triggerCount; ++i)
    {
        const Trigger &trigger = d.triggers[d.bindingOrder[i]];
        QelPortContext *triggerPort =
            qelGetNodeContextPortContext(qelGetNodeContext(state, trigger.node), trigger.port);
        qelSetPortContextTriggerFunction(triggerPort, trigger.function);
    }
    qelFreeCompositionState(state);
}

void cleanup(const Description &)
{
    QelCompositionState *state = makeTopState();
    qelFiniContextForTopLevelComposition(state);
    qelFreeCompositionState(state);
}

void instanceInit(const Description &d)
{
    QelCompositionState *state = makeTopState();
    nodeInstanceInit(d, state);
    qelFreeCompositionState(state);
}

void instanceFini(const Description &d)
{
    QelCompositionState *state = makeTopState();
    nodeInstanceFini(d, state);
    qelFreeCompositionState(state);
}

void instanceTriggerStart(const Description &d)
{
    QelCompositionState *state = makeTopState();
    nodeInstanceTriggerStart(d, state);
    qelFreeCompositionState(state);
}

void instanceTriggerStop(const Description &d)
{
    QelCompositionState *state = makeTopState();
    nodeInstanceTriggerStop(d, state);
    qelFreeCompositionState(state);
}

}  // namespace QelEngine
