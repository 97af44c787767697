// The recording runtime stand-in (see the header). Node locks: one mutex and condition over
// the owner table. Chains: one mutex over the per-event table of finished and waiting chains.
// Records: one mutex. Lock order: none is held while another is taken.
#include "QelFakeRuntime.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

// Stands in for the composition runtime: it stores node and port metadata, builds contexts from
// it, runs workers on dispatch queues, arbitrates node locks and records telemetry that tests wait
// on and read. startComposition brings a composition up and stopComposition takes it down in
// reverse, waiting for scheduled workers before the contexts are freed. In between, a trigger
// worker runs as soon as it is scheduled, while a chain worker is held back until its upstream
// chains in the same event have returned their threads. Finishing an event updates the counters
// and wakes waitForEvents. Metadata, contexts, locks and records are global, so one composition
// runs at a time and reset comes between tests.
struct QelPortContext
{
    void *data;
    bool event;
    bool isTrigger;
    dispatch_queue_t queue;
    dispatch_semaphore_t semaphore;
    // Atomic because it can be replaced while a worker on another thread reads it.
    std::atomic<const void *> triggerFunction{nullptr};
};

// Owns the ports array, the port contexts in it and the instance data. The array and the instance
// data are given back with free, so they have to come from malloc or be null.
struct QelNodeContext
{
    bool hasInstanceData;
    QelPortContext **ports;
    size_t portCount;
    void *instanceData;
};

struct QelCompositionContext
{
    int unused;
};

extern "C" {
// Non-null but not a readable address: it can be passed on and compared, not followed.
void *qelRuntimeState = reinterpret_cast<void *>(0x1);
}

namespace {

// A node's position in nodeMetas is its node index, which also selects its entry in contexts and
// lockOwners. Its ports lie together in portMetas from firstPort on.
struct NodeMeta
{
    std::string identifier;
    QelCreateContextForNodeFunction create;
    QelSetPortValueFunction set;
    QelGetPortValueFunction get;
    QelFireTriggerPortEventFunction fire;
    QelReleasePortDataFunction release;
    unsigned firstPort;
    unsigned portCount;
};
// The position in portMetas is the global port number; index counts within the node that node
// points to.
struct PortMeta
{
    std::string identifier, name, initial;
    unsigned long typeIndex;
    unsigned node, index;
};

std::mutex metaMutex;  // guards metadata and contexts while they are built and ended
std::vector<NodeMeta> nodeMetas;
std::vector<PortMeta> portMetas;
std::unordered_map<std::string, unsigned> portByIdentifier;
std::vector<QelNodeContext *> contexts;
QelCompositionContext compositionContext;

// Starts at 1 because 0 means an unlocked node in lockOwners and no event in
// qelGetOneExecutingEvent. reset leaves it running, so ids from an earlier test do not come back.
std::atomic<unsigned long> nextEventId{1};
std::atomic<bool> paused{false};
std::atomic<void (*)(void)> unpausedHandler{nullptr};
dispatch_group_t triggerWorkers = nullptr;

std::mutex lockMutex;  // guards lockOwners
std::condition_variable lockChanged;
// Holds the id of the event that owns each node, or 0 when it is free. Node indices must stay
// below 64.
unsigned long lockOwners[64];

// What it takes to start a chain later, on whichever thread returns the last upstream chain.
struct PendingChain
{
    unsigned long chain;
    std::vector<unsigned long> upstream;
    void *context;
    dispatch_function_t worker;
    dispatch_queue_t queue;
};
// Chain indices mean something just within one event, so each event has its own table. Finished
// chains stay listed, because a downstream chain may be scheduled after its upstream has already
// returned.
struct EventChains
{
    std::set<unsigned long> finished;
    std::vector<PendingChain> pending;
};
std::mutex chainMutex;  // guards eventChains
// Never destroyed: a worker of the last test may still return its threads while the process exits.
std::map<unsigned long, EventChains> &eventChains = *new std::map<unsigned long, EventChains>;

std::mutex recordMutex;  // guards the records below
std::condition_variable recordChanged;
std::vector<QelFakeRuntime::Telemetry> records;
// An entry of "*" stands for all ports.
std::set<std::string> wantedPorts;
// Empty means that all nodes are reported.
std::set<std::string> reportedNodes;
bool recording = false;
std::vector<std::string> callLog;
unsigned long finishedEvents = 0;
unsigned long nodesStarted = 0;
unsigned long dropped = 0;
std::map<unsigned long, int> finishedById;
bool keeping = true;
// Ordered, so the first element is the lowest id.
std::set<unsigned long> executingEvents;

// Mirrors recording and is read without the lock, so runs that record no calls avoid locking for
// each runtime call.
std::atomic<bool> recordingCalls{false};
std::atomic<bool> keepingFast{true};  // mirrors keeping, read without the lock
std::atomic<bool> anyPortWanted{false};  // whether wantedPorts is non-empty
std::atomic<bool> inlineScheduling{false};
// Workers scheduled and not yet returned, so the end of a composition can wait for them as
// the runtime does before it frees contexts.
std::mutex workersMutex;  // guards workersInFlight
std::condition_variable workersIdle;
unsigned long workersInFlight = 0;
// Dispatch passes a single pointer, so the worker and its context travel together and runJob can
// count the worker's return.
struct Job
{
    dispatch_function_t worker;
    void *context;
};
// The count drops last, since waitForWorkers may return at zero and let the contexts be freed. A
// worker that schedules another raises the count before its own share is taken off: it goes 1, 2,
// 1, without touching 0 in between.
void runJob(void *jobPointer)
{
    Job *job = static_cast<Job *>(jobPointer);
    job->worker(job->context);
    delete job;
    std::lock_guard<std::mutex> guard(workersMutex);
    if (--workersInFlight == 0)
        workersIdle.notify_all();
}
void run(dispatch_queue_t queue, void *context, dispatch_function_t worker)
{
    // Inline workers have returned by the time run does, so they are not counted. A worker that
    // schedules more work runs it nested on the same stack.
    if (inlineScheduling)
    {
        worker(context);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(workersMutex);
        // Counted before the dispatch. Otherwise a quick worker could finish first and take the
        // unsigned count below zero.
        ++workersInFlight;
    }
    dispatch_async_f(queue, new Job{worker, context}, runJob);
}
// Has no timeout. A dispatched worker must not call it, as its own job is still counted and the
// wait would not end.
void waitForWorkers()
{
    std::unique_lock<std::mutex> guard(workersMutex);
    workersIdle.wait(guard, [] { return workersInFlight == 0; });
}
// A number of 0 or more is appended to the name, so "qelLockNode:" with 3 is logged as
// "qelLockNode:3"; a negative one is left out.
void logCall(const char *name, long number = -1)
{
    if (!recordingCalls)
        return;
    std::lock_guard<std::mutex> guard(recordMutex);
    // Checked again under the lock, since recording may have been turned off after the quick test
    // above.
    if (recording)
        callLog.push_back(number < 0 ? std::string(name) : std::string(name) + std::to_string(number));
}
void logCall(const std::string &name)
{
    logCall(name.c_str());
}
// The counters move whether or not telemetry is kept, so waitForEvents works in both modes.
void record(QelFakeRuntime::Telemetry t)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    if (t.kind == QelFakeRuntime::Telemetry::EventFinished)
    {
        ++finishedEvents;
        // A count above 1 shows an event that was reported finished more than once.
        ++finishedById[t.eventId];
        executingEvents.erase(t.eventId);
    }
    if (t.kind == QelFakeRuntime::Telemetry::NodeStarted)
        ++nodesStarted;
    if (t.kind == QelFakeRuntime::Telemetry::EventDropped)
        ++dropped;
    if (recording)
        callLog.push_back("telemetry:" + t.name);
    // The move comes last, because the steps above still read the kind, name and event id.
    if (keeping)
        records.push_back(std::move(t));
    recordChanged.notify_all();
}

// The caller holds lockMutex. A node already held by the same event passes too, so an event can
// lock it twice, but locks are not counted and the first unlock frees the node.
bool ownable(unsigned long node, unsigned long eventId)
{
    return lockOwners[node] == 0 || lockOwners[node] == eventId;
}

}  // namespace

namespace QelFakeRuntime {

void reset()
{
    // Workers of the previous composition still use the tables cleared below, so they have to
    // return first.
    waitForWorkers();
    std::lock_guard<std::mutex> guard(metaMutex);
    nodeMetas.clear();
    portMetas.clear();
    portByIdentifier.clear();
    // Forgets the pointers without freeing them; the contexts themselves are freed when the
    // composition is stopped.
    contexts.clear();
    paused = false;
    // Made at the first reset and then kept, so before that the group is null.
    if (!triggerWorkers)
        triggerWorkers = dispatch_group_create();
    {
        std::lock_guard<std::mutex> l(lockMutex);
        std::fill(std::begin(lockOwners), std::end(lockOwners), 0);
    }
    {
        std::lock_guard<std::mutex> c(chainMutex);
        eventChains.clear();
    }
    std::lock_guard<std::mutex> r(recordMutex);
    records.clear();
    wantedPorts.clear();
    anyPortWanted = false;
    keepingFast = true;
    reportedNodes.clear();
    callLog.clear();
    recording = false;
    finishedEvents = 0;
    nodesStarted = 0;
    dropped = 0;
    finishedById.clear();
    keeping = true;
    recordingCalls = false;
    inlineScheduling = false;
    executingEvents.clear();
}

void setPortDataWanted(std::set<std::string> ports)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    wantedPorts = std::move(ports);
    // Changed under the same lock as the set, so the quick flag follows its latest contents.
    anyPortWanted = !wantedPorts.empty();
}
void setPaused(bool p)
{
    // The exchange returns the previous state, so the handler runs just on the step from paused to
    // running. A second setPaused(false) in a row does nothing.
    if (!paused.exchange(p) || p)
        return;
    if (void (*handler)(void) = unpausedHandler.load())
        handler();
}
void setReportedNodes(std::set<std::string> nodes)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    reportedNodes = std::move(nodes);
}
std::vector<Telemetry> telemetry()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return records;
}
// Drops the kept records but not the counters or the call log, so totals still run from the last
// reset.
void clearTelemetry()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    records.clear();
}
void setInlineScheduling(bool on)
{
    inlineScheduling = on;
}
void keepTelemetry(bool on)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    // Two flags for one setting: record() tests the first under the lock, the send functions test
    // the second without it.
    keeping = on;
    keepingFast = on;
}
unsigned long droppedEventCount()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return dropped;
}
std::map<unsigned long, int> finishedReportsPerEvent()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return finishedById;
}
unsigned long nodesStartedCount()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return nodesStarted;
}
// Turning it on starts an empty log. Turning it off keeps the log for calls() to return.
void recordCalls(bool on)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    recording = on;
    recordingCalls = on;
    if (on)
        callLog.clear();
}
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return callLog;
}
// The count is the total since reset, not the number still to come: after 5 finished events, pass
// 7 to wait for two more. Returns at once if the total is already reached, and false when the time
// runs out first.
bool waitForEvents(unsigned long count, double timeoutSeconds)
{
    std::unique_lock<std::mutex> guard(recordMutex);
    return recordChanged.wait_for(guard, std::chrono::duration<double>(timeoutSeconds),
                                  [&] { return finishedEvents >= count; });
}
unsigned long finishedEventCount()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return finishedEvents;
}
unsigned long lockOwner(unsigned nodeIndex)
{
    std::lock_guard<std::mutex> guard(lockMutex);
    return lockOwners[nodeIndex];
}
// The lookup ignores its state argument, so a temporary one will do. The pointer still belongs to
// the port, and it is null for an unknown port or before the contexts exist.
void *portData(const char *portIdentifier)
{
    QelCompositionState state{nullptr, "Top"};
    return qelGetDataForPort(&state, portIdentifier);
}
// False for an unknown port. For a known one the contexts must exist, so call it between start and
// stop.
bool portEvent(const char *portIdentifier)
{
    auto it = portByIdentifier.find(portIdentifier);
    if (it == portByIdentifier.end())
        return false;
    const PortMeta &p = portMetas[it->second];
    return contexts[p.node]->ports[p.index]->event;
}
unsigned long typeIndex(const char *portIdentifier)
{
    QelCompositionState state{nullptr, "Top"};
    return qelGetTypeIndexForPort(&state, portIdentifier);
}
std::string initialValue(const char *portIdentifier)
{
    auto it = portByIdentifier.find(portIdentifier);
    return it == portByIdentifier.end() ? std::string("<none>") : portMetas[it->second].initial;
}
unsigned portCount()
{
    return static_cast<unsigned>(portMetas.size());
}
unsigned nodeCount()
{
    return static_cast<unsigned>(nodeMetas.size());
}
// Ports are numbered in the order they were added, across all nodes; the number must be below
// portCount().
std::string portName(unsigned globalPort)
{
    return portMetas[globalPort].name;
}
std::string portIdentifierAt(unsigned globalPort)
{
    return portMetas[globalPort].identifier;
}

}  // namespace QelFakeRuntime

extern "C" {
void qelSetup(void);
void qelInstanceInit(void);
void qelInstanceTriggerStart(void);
void qelInstanceTriggerStop(void);
void qelInstanceFini(void);
void qelCleanup(void);
}

// The order is fixed: setup, then instances, then triggers.
void QelFakeRuntime::startComposition()
{
    qelSetup();
    qelInstanceInit();
    qelInstanceTriggerStart();
}
// Takes the steps of startComposition back in reverse, so triggers stop before the instances they
// would run are finished.
void QelFakeRuntime::stopComposition()
{
    qelInstanceTriggerStop();
    qelInstanceFini();
    qelCleanup();
}

extern "C" {

// The identifier is stored right behind the struct in the same block ("Top" adds 4 bytes with its
// terminator), so one free releases both and the caller's string need not outlive the call. A null
// identifier becomes an empty one.
QelCompositionState *qelCreateCompositionState(void *runtimeState, const char *compositionIdentifier)
{
    const char *identifier = compositionIdentifier ? compositionIdentifier : "";
    size_t length = strlen(identifier) + 1;
    char *block = static_cast<char *>(malloc(sizeof(QelCompositionState) + length));
    QelCompositionState *state = reinterpret_cast<QelCompositionState *>(block);
    memcpy(block + sizeof(QelCompositionState), identifier, length);
    state->runtimeState = runtimeState;
    state->compositionIdentifier = block + sizeof(QelCompositionState);
    return state;
}
void qelFreeCompositionState(QelCompositionState *state)
{
    free(state);
}

// One stack for each thread: adds and removes pair up, last in first out, and nested calls leave
// the outer state in place.
thread_local std::vector<const QelCompositionState *> threadStates;
void qelAddCompositionStateToThreadLocalStorage(const QelCompositionState *state)
{
    threadStates.push_back(state);
}
void qelRemoveCompositionStateFromThreadLocalStorage(void)
{
    if (!threadStates.empty())
        threadStates.pop_back();
}
QelCompositionContext *qelGetCompositionContext(const QelCompositionState *)
{
    return &compositionContext;
}

void qelAddNodeMetadata(QelCompositionState *, const char *nodeIdentifier, QelCreateContextForNodeFunction create,
                        QelSetPortValueFunction set, QelGetPortValueFunction get, QelFireTriggerPortEventFunction fire,
                        QelReleasePortDataFunction release)
{
    // Tested here as well as in logCall, to avoid building the string when calls are not recorded.
    if (recordingCalls)
        logCall(std::string("qelAddNodeMetadata:") + nodeIdentifier);
    // Ports added after this belong to this node until the next node is added, so its first port
    // is the present end of portMetas.
    nodeMetas.push_back({nodeIdentifier, create, set, get, fire, release, static_cast<unsigned>(portMetas.size()), 0});
}
// Needs a node added before it. If the first node has 4 ports, the third port of the second node
// gets global number 6, node 1 and index 2.
void qelAddPortMetadata(QelCompositionState *, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue)
{
    if (recordingCalls)
        logCall(std::string("qelAddPortMetadata:") + portIdentifier);
    NodeMeta &node = nodeMetas.back();
    portByIdentifier[portIdentifier] = static_cast<unsigned>(portMetas.size());
    portMetas.push_back({portIdentifier, portName, initialValue ? initialValue : "", typeIndex,
                         static_cast<unsigned>(nodeMetas.size() - 1), node.portCount});
    ++node.portCount;
}

void qelInitContextForTopLevelComposition(QelCompositionState *state, bool, unsigned long)
{
    logCall("qelInitContextForTopLevelComposition");
    // Contexts are created in node order, so that contexts[n] matches nodeMetas[n], and all of
    // them exist before the first initial value is set.
    for (unsigned n = 0; n < nodeMetas.size(); ++n)
        contexts.push_back(nodeMetas[n].create(n));
    // Passes the stored text to the node's own setter. Ports with a type index of 18 or more get
    // no initial value.
    for (const PortMeta &p : portMetas)
        if (p.typeIndex < 18)
            nodeMetas[p.node].set(state, p.identifier.c_str(), p.initial.c_str(), false, false, false, false, true);
}

void qelFiniContextForTopLevelComposition(QelCompositionState *)
{
    logCall("qelFiniContextForTopLevelComposition");
    // A worker may still be using port data, so nothing is released until the last one has
    // returned.
    waitForWorkers();
    // Release gives up what the data refers to, which needs the node's own function and the port's
    // type. The storage itself is freed in the second pass.
    for (const PortMeta &p : portMetas)
    {
        QelPortContext *port = contexts[p.node]->ports[p.index];
        if (port->data)
            nodeMetas[p.node].release(port->data, p.typeIndex);
    }
    for (QelNodeContext *node : contexts)
    {
        for (size_t i = 0; i < node->portCount; ++i)
        {
            QelPortContext *port = node->ports[i];
            free(port->data);
            // Queues and semaphores exist for trigger ports alone.
            if (port->queue)
                dispatch_release(port->queue);
            // Dispatch stops the process when a semaphore is destroyed below its starting value,
            // so each worker that waited on it must have signalled it by now.
            if (port->semaphore)
                dispatch_release(port->semaphore);
            delete port;
        }
        free(node->ports);
        free(node->instanceData);
        delete node;
    }
    // Emptied so that later lookups find no context and return null instead of reading freed
    // memory.
    contexts.clear();
}

void *qelGetDataForPort(QelCompositionState *, const char *portIdentifier)
{
    auto it = portByIdentifier.find(portIdentifier ? portIdentifier : "");
    if (it == portByIdentifier.end())
        return nullptr;
    const PortMeta &p = portMetas[it->second];
    // Metadata is there before the contexts are created and after they are freed; a port then has
    // no data.
    if (p.node >= contexts.size())
        return nullptr;
    return contexts[p.node]->ports[p.index]->data;
}
unsigned long qelGetTypeIndexForPort(QelCompositionState *, const char *portIdentifier)
{
    auto it = portByIdentifier.find(portIdentifier ? portIdentifier : "");
    // An unknown port gets 18, the lowest index that also gets no initial value at start.
    return it == portByIdentifier.end() ? 18 : portMetas[it->second].typeIndex;
}
unsigned long qelGetNodeIndexForPort(QelCompositionState *, const char *portIdentifier)
{
    auto it = portByIdentifier.find(portIdentifier ? portIdentifier : "");
    // All bits set marks an unknown port, since 0 is a valid node index.
    return it == portByIdentifier.end() ? ~0ul : portMetas[it->second].node;
}
char *qelGetInputPortString(QelCompositionState *state, const char *portIdentifier, int serializationType)
{
    auto it = portByIdentifier.find(portIdentifier ? portIdentifier : "");
    if (it == portByIdentifier.end())
        return nullptr;
    return nodeMetas[portMetas[it->second].node].get(state, portIdentifier, serializationType, true);
}

QelNodeContext *qelCreateNodeContext(bool hasInstanceData, bool, unsigned long)
{
    QelNodeContext *node = new QelNodeContext{hasInstanceData, nullptr, 0, nullptr};
    return node;
}
// Takes over the data, which is later given back with free. A trigger port also gets a serial
// queue and a semaphore starting at 1: the first wait passes and the next one blocks until a
// signal. Other ports leave the label unused and have neither.
QelPortContext *qelCreatePortContext(void *data, bool isTrigger, const char *label)
{
    QelPortContext *port = new QelPortContext;
    port->data = data;
    port->event = false;
    port->isTrigger = isTrigger;
    port->queue = isTrigger ? dispatch_queue_create(label, nullptr) : nullptr;
    port->semaphore = isTrigger ? dispatch_semaphore_create(1) : nullptr;
    return port;
}
void qelSetNodeContextPortContexts(QelNodeContext *node, QelPortContext **ports, unsigned long count)
{
    node->ports = ports;
    node->portCount = count;
}
QelNodeContext *qelGetNodeContext(QelCompositionState *, unsigned long nodeIndex)
{
    return nodeIndex < contexts.size() ? contexts[nodeIndex] : nullptr;
}
QelPortContext *qelGetNodeContextPortContext(QelNodeContext *node, unsigned long index)
{
    return node && index < node->portCount ? node->ports[index] : nullptr;
}
void *qelGetPortContextData(QelPortContext *port)
{
    return port ? port->data : nullptr;
}
bool qelGetPortContextEvent(QelPortContext *port)
{
    return port && port->event;
}
void qelSetPortContextEvent(QelPortContext *port, bool event)
{
    if (port)
        port->event = event;
}
// Clears the event flags and leaves the data, so the next event starts from the last values with
// no port marked as hit.
void qelResetNodeContextEvents(QelNodeContext *node)
{
    for (size_t i = 0; i < node->portCount; ++i)
        node->ports[i]->event = false;
}
void *qelGetNodeContextInstanceData(QelNodeContext *node)
{
    return node ? node->instanceData : nullptr;
}
void qelSetNodeContextInstanceData(QelNodeContext *node, void *data)
{
    logCall("qelSetNodeContextInstanceData");
    node->instanceData = data;
}
const void *qelGetPortContextTriggerFunction(QelPortContext *port)
{
    return port ? port->triggerFunction.load() : nullptr;
}
void qelSetPortContextTriggerFunction(QelPortContext *port, const void *function)
{
    logCall("qelSetPortContextTriggerFunction");
    port->triggerFunction = function;
}
dispatch_queue_t qelGetPortContextTriggerQueue(QelPortContext *port)
{
    return port->queue;
}
dispatch_semaphore_t qelGetPortContextTriggerSemaphore(QelPortContext *port)
{
    return port->semaphore;
}

// The out parameter gets a new empty JSON object even when the answer is false, so the caller has
// one to put back after each call.
static bool reported(const char *nodeIdentifier, struct json_object **nodeState)
{
    *nodeState = json_object_new_object();
    std::lock_guard<std::mutex> guard(recordMutex);
    return reportedNodes.empty() || reportedNodes.count(nodeIdentifier);
}
bool qelIsNodeBeingAddedOrReplaced(QelCompositionState *, const char *nodeIdentifier, struct json_object **nodeState)
{
    return reported(nodeIdentifier, nodeState);
}
bool qelIsNodeBeingRemovedOrReplaced(QelCompositionState *, const char *nodeIdentifier, struct json_object **nodeState)
{
    return reported(nodeIdentifier, nodeState);
}

unsigned long qelGetNextEventId(QelCompositionState *)
{
    // An atomic increment, so two triggers firing together still get different ids.
    return nextEventId++;
}
// The id stays in the set until the event's finished report removes it in record().
void qelStartedExecutingEvent(QelCompositionContext *, unsigned long eventId)
{
    logCall("qelStartedExecutingEvent");
    std::lock_guard<std::mutex> guard(recordMutex);
    executingEvents.insert(eventId);
}
void qelSpunOffExecutingEvent(QelCompositionContext *, unsigned long)
{
    logCall("qelSpunOffExecutingEvent");
}
unsigned long qelGetOneExecutingEvent(QelCompositionContext *)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    // Ids rise, so the first one is the event that got its id earliest; 0 means none is executing.
    return executingEvents.empty() ? 0 : *executingEvents.begin();
}
bool qelIsPaused(QelCompositionState *)
{
    return paused;
}
void qelSetUnpausedHandler(QelCompositionState *, void (*handler)(void))
{
    unpausedHandler = handler;
}
dispatch_group_t qelGetTriggerWorkersScheduled(QelCompositionState *)
{
    return triggerWorkers;
}

// Takes over both copies: qelFreeTriggerWorkerContext frees them with the context, so each must
// come from malloc or be null.
void *qelCreateTriggerWorkerContext(QelCompositionState *state, void *dataCopy, unsigned long *eventIdCopy)
{
    QelTriggerWorkerContext *context = static_cast<QelTriggerWorkerContext *>(malloc(sizeof(QelTriggerWorkerContext)));
    context->compositionState = state;
    context->dataCopy = dataCopy;
    context->eventIdCopy = eventIdCopy;
    return context;
}
void qelFreeTriggerWorkerContext(void *contextPointer)
{
    QelTriggerWorkerContext *context = static_cast<QelTriggerWorkerContext *>(contextPointer);
    free(context->dataCopy);
    free(context->eventIdCopy);
    free(context);
}
// Keeps the pointers without copying the strings, so both must stay valid until the worker is done
// with them.
void *qelCreatePublishedInputWorkerContext(QelCompositionState *state, const char *portIdentifier, const char *value,
                                           bool running)
{
    QelPublishedInputWorkerContext *context =
        static_cast<QelPublishedInputWorkerContext *>(malloc(sizeof(QelPublishedInputWorkerContext)));
    context->compositionState = state;
    context->inputPortIdentifier = portIdentifier;
    context->valueAsString = value;
    context->isCompositionRunning = running;
    return context;
}

void qelScheduleTriggerWorker(QelCompositionState *, dispatch_queue_t queue, void *context, dispatch_function_t worker,
                              int, int, unsigned long, unsigned long)
{
    logCall("qelScheduleTriggerWorker");
    run(queue, context, worker);
}

void qelScheduleChainWorker(QelCompositionState *, dispatch_queue_t queue, void *context, dispatch_function_t worker,
                            int, int, unsigned long eventId, unsigned long chainIndex, unsigned long *upstream,
                            unsigned long upstreamCount)
{
    // The chain index is part of the log entry, so a test can check the order in which chains were
    // scheduled.
    logCall("qelScheduleChainWorker:", static_cast<long>(chainIndex));
    PendingChain chain{chainIndex, std::vector<unsigned long>(upstream, upstream + upstreamCount), context, worker,
                       queue};
    // The callee owns the array. It can go now, because the chain has its own copy in the vector.
    free(upstream);
    bool ready;
    {
        // The test and the append share one lock. If an upstream chain could return between them,
        // this chain would be queued after the last wake-up and stay pending.
        std::lock_guard<std::mutex> guard(chainMutex);
        EventChains &event = eventChains[eventId];
        // True for an empty list as well, so a chain with no upstream starts at once.
        ready = std::all_of(chain.upstream.begin(), chain.upstream.end(),
                            [&](unsigned long u) { return event.finished.count(u) > 0; });
        if (!ready)
            event.pending.push_back(std::move(chain));
    }
    // Started after the lock is let go: with inline scheduling the worker runs right here and
    // takes chainMutex itself when it returns its threads.
    if (ready)
        run(queue, context, worker);
}

// Threads are not rationed here, so granting and returning them leaves a log entry; a chain's
// return also marks it finished.
void qelGrantThreadsToChain(QelCompositionState *, int, int, unsigned long, unsigned long chainIndex)
{
    logCall("qelGrantThreadsToChain:", static_cast<long>(chainIndex));
}
void qelReturnThreadsForTriggerWorker(QelCompositionState *, unsigned long)
{
    logCall("qelReturnThreadsForTriggerWorker");
}
// Marks the chain finished and starts those that waited for it. If chain 3 needs 1 and 2, the
// return of 1 leaves it pending and the return of 2 starts it. Ready chains are gathered under the
// lock and run after it, since an inline worker comes back into this function.
void qelReturnThreadsForChainWorker(QelCompositionState *, unsigned long eventId, unsigned long chainIndex)
{
    logCall("qelReturnThreadsForChainWorker:", static_cast<long>(chainIndex));
    std::vector<PendingChain> ready;
    {
        std::lock_guard<std::mutex> guard(chainMutex);
        EventChains &event = eventChains[eventId];
        event.finished.insert(chainIndex);
        for (auto it = event.pending.begin(); it != event.pending.end();)
        {
            if (std::all_of(it->upstream.begin(), it->upstream.end(),
                            [&](unsigned long u) { return event.finished.count(u) > 0; }))
            {
                ready.push_back(std::move(*it));
                // erase gives the element after the removed one, so the loop moves on by itself in
                // this branch.
                it = event.pending.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (PendingChain &chain : ready)
        run(chain.queue, chain.context, chain.worker);
}

// Blocks with no timeout until the node is free or already held by this event.
void qelLockNode(QelCompositionState *, unsigned long nodeIndex, unsigned long eventId)
{
    logCall("qelLockNode:", static_cast<long>(nodeIndex));
    std::unique_lock<std::mutex> guard(lockMutex);
    lockChanged.wait(guard, [&] { return ownable(nodeIndex, eventId); });
    lockOwners[nodeIndex] = eventId;
}
void qelLockNodes(QelCompositionState *, const unsigned long *nodeIndices, unsigned long count, unsigned long eventId)
{
    logCall("qelLockNodes:", static_cast<long>(count));
    std::unique_lock<std::mutex> guard(lockMutex);
    // Takes all the nodes or none, and holds none of this call's nodes while it waits. Two events
    // asking for nodes 1 and 2 in opposite order therefore cannot each hold one and wait for the
    // other.
    lockChanged.wait(guard, [&] {
        for (unsigned long i = 0; i < count; ++i)
            if (!ownable(nodeIndices[i], eventId))
                return false;
        return true;
    });
    for (unsigned long i = 0; i < count; ++i)
        lockOwners[nodeIndices[i]] = eventId;
}
// Frees the node whoever holds it, so the caller must be the owner.
void qelUnlockNode(QelCompositionState *, unsigned long nodeIndex)
{
    logCall("qelUnlockNode:", static_cast<long>(nodeIndex));
    std::lock_guard<std::mutex> guard(lockMutex);
    lockOwners[nodeIndex] = 0;
    // Wakes all waiters, because they share one condition but wait for different nodes; waking a
    // single one could pick a thread that still cannot go on.
    lockChanged.notify_all();
}
void qelUnlockNodes(QelCompositionState *, const unsigned long *nodeIndices, unsigned long count)
{
    logCall("qelUnlockNodes:", static_cast<long>(count));
    std::lock_guard<std::mutex> guard(lockMutex);
    for (unsigned long i = 0; i < count; ++i)
        lockOwners[nodeIndices[i]] = 0;
    lockChanged.notify_all();
}

using QelFakeRuntime::Telemetry;
// While telemetry is not kept, only what the counters need is recorded, as a runtime without a
// telemetry address would send nothing.
void qelSendNodeExecutionStarted(QelCompositionState *, const char *node)
{
    // Counts the node without building a record. Waiters are not woken, as they look at finished
    // events alone.
    if (!keepingFast)
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        ++nodesStarted;
        return;
    }
    record({Telemetry::NodeStarted, node});
}
void qelSendNodeExecutionFinished(QelCompositionState *, const char *node)
{
    // No counter depends on this report, so it can be dropped whole when telemetry is not kept.
    if (keepingFast)
        record({Telemetry::NodeFinished, node});
}
void qelSendInputPortsUpdated(QelCompositionState *, const char *port, bool event, bool data, const char *summary)
{
    if (!keepingFast)
        return;
    // The null test is stored apart from the text, so a missing summary can be told from an empty
    // one.
    record({Telemetry::InputUpdated, port, event, data, summary != nullptr, summary ? summary : ""});
}
void qelSendOutputPortsUpdated(QelCompositionState *, const char *port, bool event, bool data, const char *summary)
{
    if (!keepingFast)
        return;
    record({Telemetry::OutputUpdated, port, event, data, summary != nullptr, summary ? summary : ""});
}
void qelSendPublishedOutputPortsUpdated(QelCompositionState *, const char *port, bool data, const char *summary)
{
    record({Telemetry::PublishedOutputUpdated, port, false, data, summary != nullptr, summary ? summary : ""});
}
// Goes through record() even when telemetry is not kept, because waitForEvents and the count for
// each event depend on it.
void qelSendEventFinished(QelCompositionState *, unsigned long eventId)
{
    Telemetry t{Telemetry::EventFinished, "PublishedOutputs"};
    t.eventId = eventId;
    record(t);
}
void qelSendEventDropped(QelCompositionState *, const char *port)
{
    record({Telemetry::EventDropped, port});
}
bool qelShouldSendPortDataTelemetry(QelCompositionState *, const char *port)
{
    // The common case of no wanted ports is answered without the lock.
    if (!anyPortWanted)
        return false;
    std::lock_guard<std::mutex> guard(recordMutex);
    return wantedPorts.count("*") || wantedPorts.count(port);
}

}  // extern "C"
