// Composition states and their per-thread stack, node and port metadata, node and port
// contexts, lookups by port identifier, event ids and the record of executing events.
// Leaves scheduling, node locks and telemetry to QelScheduling.cpp and QelTelemetry.cpp.
// Threads: any; executingEventsMutex guards the executing-events record, the metadata is
// changed only at set-up and clean-up (see QelRuntimeInternal.hh).
// Depends on the dispatch layer (trigger queues and semaphores) and json-c.

#include "QelRuntimeInternal.hh"

#include "QelHeap.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <json-c/json.h>

namespace {

// Composition states pushed by the calling thread, innermost last. Borrowed pointers.
thread_local std::vector<const QelCompositionState *> threadCompositionStates;

}  // namespace

namespace qel {

// The void pointer in the state must really be a QelRuntimeState, since the cast can't check it. A
// null state or a state without a runtime gives null, and the functions below that look up the
// context rely on that to do nothing or return a fallback.
RuntimeImplBase *runtimeFor(const QelCompositionState *compositionState)
{
    if (!compositionState || !compositionState->runtimeState)
        return nullptr;
    auto *runtimeState = static_cast<QelRuntimeState *>(compositionState->runtimeState);
    return runtimeState->getRuntimeBase();
}

}  // namespace qel

QelCompositionContext::QelCompositionContext()
{
    // The group belongs to the object, not to one run: clear() leaves it alone, so it stays valid
    // when the metadata is cleared and declared again.
    triggerWorkersScheduled = dispatch_group_create();
}

QelCompositionContext::~QelCompositionContext()
{
    clear();
    if (triggerWorkersScheduled)
        dispatch_release(triggerWorkersScheduled);
}

// Looks the identifier up in the map, which holds positions in the ports vector. The result points
// into that vector, so declaring another port or calling clear() can leave it dangling.
const qel::PortMetadata *QelCompositionContext::findPort(const char *portIdentifier) const
{
    if (!portIdentifier)
        return nullptr;
    auto it = portsByIdentifier.find(std::string_view(portIdentifier));
    return it == portsByIdentifier.end() ? nullptr : &ports[it->second];
}

// Frees the cells and contexts but not what a port's value refers to;
// qelFiniContextForTopLevelComposition must have called releasePortData for that first. The
// mutexes are taken one after another, never nested, so no lock order arises here.
void QelCompositionContext::clear()
{
    for (QelNodeContext *nodeContext : nodeContexts)
    {
        // A slot stays null when a node's context couldn't be made.
        if (!nodeContext)
            continue;
        for (unsigned long i = 0; i < nodeContext->portContextCount; ++i)
        {
            QelPortContext *portContext = nodeContext->portContexts[i];
            if (!portContext)
                continue;
            // Plain free, so the cell must come from malloc, and releasePortData must leave the
            // cell itself alone or it would be freed twice.
            free(portContext->data);
            if (portContext->triggerQueue)
                dispatch_release(portContext->triggerQueue);
            if (portContext->triggerSemaphore)
                dispatch_release(portContext->triggerSemaphore);
            delete portContext;
        }
        // The array and the instance cell are malloc blocks, while the port and node contexts were
        // made with new; each needs its matching release. The array goes last because the loop
        // above reads it.
        free(nodeContext->portContexts);
        free(nodeContext->instanceDataCell);
        delete nodeContext;
    }
    // These containers refer to one another by index, so they are emptied together; a leftover map
    // entry would point past the end of ports.
    nodeContexts.clear();
    nodes.clear();
    ports.clear();
    portsByIdentifier.clear();
    {
        std::lock_guard<std::mutex> lock(nodeLocksMutex);
        nodeOwners.clear();
    }
    {
        std::lock_guard<std::mutex> lock(chainsMutex);
        eventChains.clear();
    }
    {
        std::lock_guard<std::mutex> lock(executingEventsMutex);
        executingEvents.clear();
    }
}

extern "C" {

// The identifier is copied, so the caller's string may go away afterwards; runtimeState is only
// borrowed. The caller owns the result. For "main" the block is the struct plus 4 + 1 bytes. A
// null identifier is stored as an empty string.
QelCompositionState *qelCreateCompositionState(void *runtimeState, const char *compositionIdentifier)
{
    const char *identifier = compositionIdentifier ? compositionIdentifier : "";
    size_t length = strlen(identifier);
    // One block, so that the registry's plain free (trigger functions register states with it)
    // frees the identifier too.
    auto *state = static_cast<QelCompositionState *>(malloc(sizeof(QelCompositionState) + length + 1));
    if (!state)
        return nullptr;
    // The first byte after the struct; chars need no alignment, so no padding is necessary.
    char *identifierCopy = reinterpret_cast<char *>(state + 1);
    memcpy(identifierCopy, identifier, length + 1);
    state->runtimeState = runtimeState;
    state->compositionIdentifier = identifierCopy;
    return state;
}

// The identifier lies in the same block and must not be freed separately. The runtime state is not
// touched.
void qelFreeCompositionState(QelCompositionState *compositionState)
{
    free(compositionState);
}

// The state must outlive its place on the stack, and each push needs a removal on the same thread,
// because every thread has a stack of its own.
void qelAddCompositionStateToThreadLocalStorage(const QelCompositionState *compositionState)
{
    threadCompositionStates.push_back(compositionState);
}

void qelRemoveCompositionStateFromThreadLocalStorage(void)
{
    // pop_back on an empty vector is undefined, so an unmatched removal is logged and ignored.
    if (threadCompositionStates.empty())
    {
        QEL_LOG("Error: no composition state to remove from this thread.");
        return;
    }
    threadCompositionStates.pop_back();
}

// Copies the innermost state into a new block which the caller must free with
// qelFreeCompositionState. The copy survives the removal of the original from the stack but shares
// its runtime state.
QelCompositionState *qelCopyCompositionStateFromThreadLocalStorage(void)
{
    if (threadCompositionStates.empty() || !threadCompositionStates.back())
        return nullptr;
    const QelCompositionState *current = threadCompositionStates.back();
    return qelCreateCompositionState(current->runtimeState, current->compositionIdentifier);
}

// Because an address goes into the hash, the result has meaning only within one run of the process
// and must not be stored. A null state gives 0.
uint64_t qelGetCompositionUniqueIdentifier(const QelCompositionState *compositionState)
{
    if (!compositionState)
        return 0;
    // FNV-1a over the runtime state's address and the identifier: equal for every state of one
    // composition, different between compositions and runtime states.
    uint64_t hash = 1469598103934665603ull;
    // Continues from the current hash, so the order of the two calls is part of the result: first
    // the address, with its fixed size, then the identifier without its terminator.
    auto mix = [&hash](const unsigned char *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i)
        {
            hash ^= bytes[i];
            // Unsigned overflow is well defined and intended here: the product is kept modulo
            // 2^64.
            hash *= 1099511628211ull;
        }
    };
    uintptr_t runtime = reinterpret_cast<uintptr_t>(compositionState->runtimeState);
    mix(reinterpret_cast<const unsigned char *>(&runtime), sizeof runtime);
    const char *identifier = compositionState->compositionIdentifier ? compositionState->compositionIdentifier : "";
    mix(reinterpret_cast<const unsigned char *>(identifier), strlen(identifier));
    return hash;
}

// The context is part of the runtime, so the pointer is borrowed and ends with it.
QelCompositionContext *qelGetCompositionContext(const QelCompositionState *compositionState)
{
    qel::RuntimeImplBase *runtime = qel::runtimeFor(compositionState);
    return runtime ? &runtime->composition : nullptr;
}

// The order of calls fixes the node's index, which createContextForNode later receives and which
// ports store. Declare a node, then all its ports, before the next node. Its port count starts at
// 0 and grows with each port.
void qelAddNodeMetadata(QelCompositionState *compositionState, const char *nodeIdentifier,
                        QelCreateContextForNodeFunction createContextForNode, QelSetPortValueFunction setPortValue,
                        QelGetPortValueFunction getPortValue, QelFireTriggerPortEventFunction fireTriggerPortEvent,
                        QelReleasePortDataFunction releasePortData)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context)
        return;
    context->nodes.push_back(qel::NodeMetadata{nodeIdentifier ? nodeIdentifier : "", createContextForNode, setPortValue,
                                               getPortValue, fireTriggerPortEvent, releasePortData, 0});
}

// A port joins the node declared last. With node 0 owning a and b and node 1 owning c, the node
// and port indices are (0, 0), (0, 1) and (1, 0), while the positions in ports are 0, 1 and 2. The
// port index must match the port's place in the array given to qelSetNodeContextPortContexts.
void qelAddPortMetadata(QelCompositionState *compositionState, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context)
        return;
    if (context->nodes.empty())
    {
        QEL_LOG("Error: port '%s' was declared before any node.", portIdentifier ? portIdentifier : "");
        return;
    }
    unsigned long nodeIndex = context->nodes.size() - 1;
    qel::NodeMetadata &node = context->nodes.back();
    std::string identifier = portIdentifier ? portIdentifier : "";
    // Tested before anything changes, so the first declaration stays in force and the rejected one
    // uses up no port index.
    if (context->portsByIdentifier.count(identifier))
    {
        QEL_LOG("Error: port '%s' was declared twice.", identifier.c_str());
        return;
    }
    // The size is read before the push below, which makes it the position the new entry will get.
    context->portsByIdentifier.emplace(identifier, context->ports.size());
    context->ports.push_back(qel::PortMetadata{identifier, portName ? portName : "", typeIndex,
                                               initialValue ? initialValue : "", nodeIndex, node.portCount});
    ++node.portCount;
}

// Runs after all metadata is declared, in a fixed order: node contexts, node owners, then initial
// values, since setPortValue needs the data cells to exist. Contexts of an earlier run must have
// been cleared already, because assign drops the old pointers without freeing them.
void qelInitContextForTopLevelComposition(QelCompositionState *compositionState, bool isInitialization,
                                          unsigned long publishedOutputPortCount)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context)
        return;
    size_t nodeCount = context->nodes.size();
    context->nodeContexts.assign(nodeCount, nullptr);
    for (size_t i = 0; i < nodeCount; ++i)
    {
        const qel::NodeMetadata &node = context->nodes[i];
        if (node.createContextForNode)
            context->nodeContexts[i] = node.createContextForNode(i);
        // A failure is logged but doesn't stop the start: the slot stays null and
        // qelGetDataForPort then returns null for that node's ports, so the loop below skips them.
        if (!context->nodeContexts[i])
            QEL_LOG("Error: no context was made for node %zu ('%s').", i, node.identifier.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(context->nodeLocksMutex);
        context->nodeOwners.assign(nodeCount, 0);
    }
    // Every data port starts with its declared value; an empty text gives the type's default.
    for (const qel::PortMetadata &port : context->ports)
    {
        if (port.typeIndex == QEL_EVENT_ONLY_TYPE_INDEX)
            continue;
        const qel::NodeMetadata &node = context->nodes[port.nodeIndex];
        if (!node.setPortValue || !qelGetDataForPort(compositionState, port.identifier.c_str()))
            continue;
        node.setPortValue(compositionState, port.identifier.c_str(), port.initialValue.c_str(), false, false, false,
                          false, true);
    }
}

// Ends what qelInitContextForTopLevelComposition began. Values are released while the metadata and
// cells can still be looked up; only then does clear() free them. The metadata goes too, so nodes
// and ports must be declared again before another start.
void qelFiniContextForTopLevelComposition(QelCompositionState *compositionState)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context)
        return;
    for (const qel::PortMetadata &port : context->ports)
    {
        if (port.typeIndex == QEL_EVENT_ONLY_TYPE_INDEX)
            continue;
        const qel::NodeMetadata &node = context->nodes[port.nodeIndex];
        void *data = qelGetDataForPort(compositionState, port.identifier.c_str());
        if (data && node.releasePortData)
            node.releasePortData(data, port.typeIndex);
    }
    context->clear();
}

// Goes from identifier to metadata, node context, port context and finally the cell. It returns
// the borrowed cell, not the value in it, and null as soon as one step fails.
void *qelGetDataForPort(QelCompositionState *compositionState, const char *portIdentifier)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context)
        return nullptr;
    const qel::PortMetadata *port = context->findPort(portIdentifier);
    // Metadata exists before the contexts do, so between declaration and set-up a valid node index
    // can still lie beyond the end of nodeContexts.
    if (!port || port->nodeIndex >= context->nodeContexts.size())
        return nullptr;
    QelNodeContext *nodeContext = context->nodeContexts[port->nodeIndex];
    QelPortContext *portContext = qelGetNodeContextPortContext(nodeContext, port->portIndex);
    return portContext ? portContext->data : nullptr;
}

// An unknown port gives the same answer as an event-only port, so callers can't tell the two apart
// from this result.
unsigned long qelGetTypeIndexForPort(QelCompositionState *compositionState, const char *portIdentifier)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    const qel::PortMetadata *port = context ? context->findPort(portIdentifier) : nullptr;
    return port ? port->typeIndex : QEL_EVENT_ONLY_TYPE_INDEX;
}

// Since 0 is a real node index, ULONG_MAX marks an unknown port. Passed on to qelGetNodeContext,
// it fails the bounds check there and gives null.
unsigned long qelGetNodeIndexForPort(QelCompositionState *compositionState, const char *portIdentifier)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    const qel::PortMetadata *port = context ? context->findPort(portIdentifier) : nullptr;
    return port ? port->nodeIndex : ULONG_MAX;
}

// The text is made by the getter of the node that owns the port. Null means an unknown port or a
// node without a getter.
char *qelGetInputPortString(QelCompositionState *compositionState, const char *portIdentifier, int valueForm)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    const qel::PortMetadata *port = context ? context->findPort(portIdentifier) : nullptr;
    if (!port)
        return nullptr;
    const qel::NodeMetadata &node = context->nodes[port->nodeIndex];
    if (!node.getPortValue)
        return nullptr;
    return node.getPortValue(compositionState, portIdentifier, valueForm, true);
}

// Made with new, to match the delete in clear(). The context reaches the composition when a node's
// createContextForNode returns it; its ports are attached with qelSetNodeContextPortContexts.
QelNodeContext *qelCreateNodeContext(bool hasInstanceData, bool isComposition, unsigned long outputEventCount)
{
    auto *nodeContext = new QelNodeContext;
    nodeContext->hasInstanceData = hasInstanceData;
    nodeContext->isComposition = isComposition;
    nodeContext->outputEventCount = outputEventCount;
    return nodeContext;
}

// Takes over data, which clear() later passes to free. Only trigger ports get a queue and a
// semaphore.
QelPortContext *qelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueLabel)
{
    auto *portContext = new QelPortContext;
    portContext->data = data;
    portContext->isTrigger = isTrigger;
    if (isTrigger)
    {
        // A serial queue runs the port's blocks one at a time, in the order they were submitted.
        portContext->triggerQueue =
            dispatch_queue_create(triggerQueueLabel ? triggerQueueLabel : "", DISPATCH_QUEUE_SERIAL);
        // With a count of 1 the first wait passes and a second one blocks until a signal, so one
        // holder at a time gets through.
        portContext->triggerSemaphore = dispatch_semaphore_create(1);
    }
    return portContext;
}

// Takes over the array, which must come from malloc. When another array replaces it, only the old
// array is freed, not the port contexts it pointed to.
void qelSetNodeContextPortContexts(QelNodeContext *nodeContext, QelPortContext **portContexts,
                                   unsigned long portContextCount)
{
    if (!nodeContext)
        return;
    // Passing the same array again, say with a new count, must not free it.
    if (nodeContext->portContexts && nodeContext->portContexts != portContexts)
        free(nodeContext->portContexts);
    nodeContext->portContexts = portContexts;
    // A null array forces the count to 0, so loops and bounds checks that use the count never read
    // through it.
    nodeContext->portContextCount = portContexts ? portContextCount : 0;
}

QelNodeContext *qelGetNodeContext(QelCompositionState *compositionState, unsigned long nodeIndex)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    if (!context || nodeIndex >= context->nodeContexts.size())
        return nullptr;
    return context->nodeContexts[nodeIndex];
}

// The index counts within this node, not over the whole composition. Even an index in range can
// give null, as slots may be empty.
QelPortContext *qelGetNodeContextPortContext(QelNodeContext *nodeContext, unsigned long portIndex)
{
    if (!nodeContext || portIndex >= nodeContext->portContextCount)
        return nullptr;
    return nodeContext->portContexts[portIndex];
}

void *qelGetPortContextData(QelPortContext *portContext)
{
    return portContext ? portContext->data : nullptr;
}

bool qelGetPortContextEvent(QelPortContext *portContext)
{
    return portContext && portContext->event;
}

void qelSetPortContextEvent(QelPortContext *portContext, bool event)
{
    if (portContext)
        portContext->event = event;
}

// Clears only the event flags; the data and trigger functions of the ports stay as they are.
void qelResetNodeContextEvents(QelNodeContext *nodeContext)
{
    if (!nodeContext)
        return;
    for (unsigned long i = 0; i < nodeContext->portContextCount; ++i)
        if (nodeContext->portContexts[i])
            nodeContext->portContexts[i]->event = false;
}

void *qelGetNodeContextInstanceData(QelNodeContext *nodeContext)
{
    return nodeContext ? nodeContext->instanceDataCell : nullptr;
}

// Takes over the cell, which must come from malloc. Setting the same cell again keeps it, and null
// frees the old one. Only the cell is freed, not what its contents may point to.
void qelSetNodeContextInstanceData(QelNodeContext *nodeContext, void *instanceDataCell)
{
    if (!nodeContext)
        return;
    // A new cell replaces the old one, which nobody else keeps.
    if (nodeContext->instanceDataCell && nodeContext->instanceDataCell != instanceDataCell)
        free(nodeContext->instanceDataCell);
    nodeContext->instanceDataCell = instanceDataCell;
}

const void *qelGetPortContextTriggerFunction(QelPortContext *portContext)
{
    return portContext ? portContext->triggerFunction.load(std::memory_order_acquire) : nullptr;
}

// The release store pairs with the acquire load in qelGetPortContextTriggerFunction: a thread that
// sees the new pointer also sees everything written before it was stored.
void qelSetPortContextTriggerFunction(QelPortContext *portContext, const void *triggerFunction)
{
    if (portContext)
        portContext->triggerFunction.store(triggerFunction, std::memory_order_release);
}

dispatch_queue_t qelGetPortContextTriggerQueue(QelPortContext *portContext)
{
    return portContext ? portContext->triggerQueue : nullptr;
}

dispatch_semaphore_t qelGetPortContextTriggerSemaphore(QelPortContext *portContext)
{
    return portContext ? portContext->triggerSemaphore : nullptr;
}

// This system runs one composition that is never edited while it runs: every start makes every
// node's instance afresh and every stop ends it, with nothing saved in between.
bool qelIsNodeBeingAddedOrReplaced(QelCompositionState *compositionState, const char *nodeIdentifier,
                                   struct json_object **nodeState)
{
    // The out parameter is optional. Null tells the caller that there is no saved state to
    // restore.
    if (nodeState)
        *nodeState = nullptr;
    return true;
}

bool qelIsNodeBeingRemovedOrReplaced(QelCompositionState *compositionState, const char *nodeIdentifier,
                                     struct json_object **nodeState)
{
    if (nodeState)
        *nodeState = nullptr;
    return true;
}

// Ids come from the runtime's counter, or from one shared by all callers without a runtime, so ids
// from different counters can be equal.
unsigned long qelGetNextEventId(QelCompositionState *compositionState)
{
    static std::atomic<unsigned long> eventIdsWithoutRuntime{0};
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    std::atomic<unsigned long> &counter = context ? context->lastEventId : eventIdsWithoutRuntime;
    // fetch_add returns the value before the addition, so a counter at 0 yields id 1. Relaxed
    // order is enough, because the ids need only be distinct and publish no other data.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Ids are kept per thread, as a stack. This must run on the thread that later calls
// qelGetOneExecutingEvent, or the id won't be found there.
void qelStartedExecutingEvent(QelCompositionContext *compositionContext, unsigned long eventId)
{
    if (!compositionContext)
        return;
    std::lock_guard<std::mutex> lock(compositionContext->executingEventsMutex);
    compositionContext->executingEvents[std::this_thread::get_id()].push_back(eventId);
}

void qelSpunOffExecutingEvent(QelCompositionContext *compositionContext, unsigned long eventId)
{
    // A spun-off event starts fresh and finishes on its own; nothing waits for it, so only its
    // number is kept (for diagnostics).
    if (compositionContext)
        compositionContext->spunOffEventCount.fetch_add(1, std::memory_order_relaxed);
}

// Takes the calling thread's latest id off its stack: after 5 and 6 were started, calls return 6,
// then 5, then a fresh id. It removes what it returns, so call it once per started event.
unsigned long qelGetOneExecutingEvent(QelCompositionContext *compositionContext)
{
    if (!compositionContext)
        return 0;
    {
        std::lock_guard<std::mutex> lock(compositionContext->executingEventsMutex);
        auto it = compositionContext->executingEvents.find(std::this_thread::get_id());
        if (it != compositionContext->executingEvents.end() && !it->second.empty())
        {
            unsigned long eventId = it->second.back();
            it->second.pop_back();
            // An emptied entry is erased, so the map doesn't keep growing as threads come and go.
            if (it->second.empty())
                compositionContext->executingEvents.erase(it);
            return eventId;
        }
    }
    // A firing that no caller started (the published-input trigger fired again from outside):
    // it becomes an event of its own rather than borrowing another thread's.
    return compositionContext->lastEventId.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Without a runtime the answer is false. The relaxed load reads the flag alone and orders no other
// memory.
bool qelIsPaused(QelCompositionState *compositionState)
{
    qel::RuntimeImplBase *runtime = qel::runtimeFor(compositionState);
    return runtime && runtime->paused.load(std::memory_order_relaxed);
}

// There is one slot per runtime, so a new handler replaces the one before.
void qelSetUnpausedHandler(QelCompositionState *compositionState, void (*handler)(void))
{
    if (qel::RuntimeImplBase *runtime = qel::runtimeFor(compositionState))
        runtime->unpausedHandler.store(handler);
}

// The group is borrowed; the context's destructor releases it.
dispatch_group_t qelGetTriggerWorkersScheduled(QelCompositionState *compositionState)
{
    QelCompositionContext *context = qelGetCompositionContext(compositionState);
    return context ? context->triggerWorkersScheduled : nullptr;
}

// Takes over dataCopy and eventIdCopy, which must come from malloc as qelFreeTriggerWorkerContext
// frees them. The composition state is not freed with them and needs its own release.
void *qelCreateTriggerWorkerContext(QelCompositionState *compositionState, void *dataCopy, unsigned long *eventIdCopy)
{
    auto *context = static_cast<QelTriggerWorkerContext *>(malloc(sizeof(QelTriggerWorkerContext)));
    context->compositionState = compositionState;
    context->dataCopy = dataCopy;
    context->eventIdCopy = eventIdCopy;
    return context;
}

void qelFreeTriggerWorkerContext(void *triggerWorkerContext)
{
    auto *context = static_cast<QelTriggerWorkerContext *>(triggerWorkerContext);
    if (!context)
        return;
    free(context->dataCopy);
    free(context->eventIdCopy);
    free(context);
}

// Keeps the two string pointers without copying the texts, so both must stay valid until the
// worker has finished with them.
void *qelCreatePublishedInputWorkerContext(QelCompositionState *compositionState, const char *inputPortIdentifier,
                                           const char *valueAsString, bool isCompositionRunning)
{
    auto *context = static_cast<QelPublishedInputWorkerContext *>(malloc(sizeof(QelPublishedInputWorkerContext)));
    context->compositionState = compositionState;
    context->inputPortIdentifier = inputPortIdentifier;
    context->valueAsString = valueAsString;
    context->isCompositionRunning = isCompositionRunning ? 1 : 0;
    return context;
}

}  // extern "C"
