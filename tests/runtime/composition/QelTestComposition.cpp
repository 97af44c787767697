// A small composition for the runtime's tests, in the shape of the generated composition module:
// metadata, contexts, trigger functions and workers, chains, execute and transmit steps, port
// values at the runtime boundary and published inputs, all through the runtime support library.
// Threads: trigger workers on the trigger queues, chains on the global queue; port data is touched
// only under node locks, the observer under its own mutex. Depends on the runtime support library.

#include "QelTestComposition.h"

#include "runtime/QelRuntimeEntry.h"
#include "support/heap/QelHeap.h"
#include "support/heap/QelRuntime.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <json-c/json.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// ---- Types ----------------------------------------------------------------------------------------

enum : unsigned long { Integer = 0, Real = 1, Text = 2, EventOnly = QEL_EVENT_ONLY_TYPE_INDEX };

char *textMake(const char *utf8)
{
    if (!utf8)
        return nullptr;
    char *text = strdup(utf8);
    QelRegisterF(text, free, nullptr, 0, nullptr, nullptr);
    return text;
}

// makeFromString, write, retain.
void storeFromString(unsigned long type, void *data, const char *valueText)
{
    json_object *json = valueText ? json_tokener_parse(valueText) : nullptr;
    switch (type) {
    case Integer:
        *static_cast<int64_t *>(data) = json ? json_object_get_int64(json) : 0;
        break;
    case Real:
        *static_cast<double *>(data) = json ? json_object_get_double(json) : 0;
        break;
    case Text: {
        char *text = json_object_is_type(json, json_type_string) ? textMake(json_object_get_string(json)) : nullptr;
        *static_cast<char **>(data) = text;
        QelRetain(text);
        break;
    }
    default:
        break;
    }
    json_object_put(json);
}

char *valueString(unsigned long type, const void *data)
{
    json_object *json = nullptr;
    switch (type) {
    case Integer:
        json = json_object_new_int64(*static_cast<const int64_t *>(data));
        break;
    case Real:
        json = json_object_new_double(*static_cast<const double *>(data));
        break;
    case Text: {
        const char *text = *static_cast<char *const *>(data);
        json = text ? json_object_new_string(text) : nullptr;
        break;
    }
    default:
        return nullptr;
    }
    char *result = strdup(json ? json_object_to_json_string_ext(json, 0) : "null");
    json_object_put(json);
    return result;
}

char *summary(unsigned long type, const void *data)
{
    char buffer[64];
    switch (type) {
    case Integer:
        snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(*static_cast<const int64_t *>(data)));
        return strdup(buffer);
    case Real:
        snprintf(buffer, sizeof buffer, "%g", *static_cast<const double *>(data));
        return strdup(buffer);
    case Text: {
        const char *text = *static_cast<char *const *>(data);
        return strdup(text ? text : "(no text)");
    }
    default:
        return nullptr;
    }
}

void releaseValue(unsigned long type, void *data)
{
    if (type == Text)
        QelRelease(*static_cast<char **>(data));
}

// A data cable's copy: retain the new value before releasing the old.
void copyValue(unsigned long type, const void *from, void *to)
{
    if (type == Text) {
        char *old = *static_cast<char **>(to);
        *static_cast<char **>(to) = *static_cast<char *const *>(from);
        QelRetain(*static_cast<char **>(to));
        QelRelease(old);
    } else if (type != EventOnly) {
        memcpy(to, from, 8);
    }
}

// ---- Description ----------------------------------------------------------------------------------

struct PortDecl {
    const char *name;
    unsigned long type;
    const char *initialValue;
    bool isOutput;
};

struct NodeDecl {
    const char *identifier;
    std::vector<PortDecl> ports;
    long triggerPort;  // -1: none
    bool stateful;
};

enum Node : unsigned long { Ticker, Button, PublishedInputs, PublishedInputsTrigger, Left, Mid, Right, Join, PublishedOutputs };

const std::vector<NodeDecl> nodes = {
    {"Ticker", {{"refresh", EventOnly, "", false}, {"tick", Real, "", true}}, 1, false},
    {"Button", {{"refresh", EventOnly, "", false}, {"pressed", EventOnly, "", true}}, 1, false},
    {"PublishedInputs",
     {{"refresh", EventOnly, "", false},
      {"Label", Text, "", false},
      {"Speed", Real, "", false},
      {"LabelOut", Text, "", true},
      {"SpeedOut", Real, "", true}},
     -1,
     false},
    {"PublishedInputsTrigger",
     {{"refresh", EventOnly, "", false}, {"fire", EventOnly, "", false}, {"spunOff", EventOnly, "", true}},
     2,
     false},
    {"Left", {{"refresh", EventOnly, "", false}, {"time", Real, "0", false}, {"out", Real, "", true}}, -1, false},
    {"Mid", {{"refresh", EventOnly, "", false}, {"time", Real, "0", false}, {"out", Real, "", true}}, -1, false},
    {"Right", {{"refresh", EventOnly, "", false}, {"in", Real, "0.25", false}, {"out", Real, "", true}}, -1, false},
    {"Join",
     {{"refresh", EventOnly, "", false},
      {"a", Real, "0", false},
      {"b", Real, "0", false},
      {"label", Text, "\"none\"", false},
      {"sum", Real, "", true}},
     -1,
     true},
    {"PublishedOutputs", {{"refresh", EventOnly, "", false}, {"gather", EventOnly, "", false}}, -1, false},
};

const std::vector<std::vector<std::string>> &portIdentifiers()
{
    static const std::vector<std::vector<std::string>> identifiers = [] {
        std::vector<std::vector<std::string>> all;
        for (const NodeDecl &node : nodes) {
            std::vector<std::string> ids;
            for (const PortDecl &port : node.ports)
                ids.push_back(std::string(node.identifier) + ":" + port.name);
            all.push_back(ids);
        }
        return all;
    }();
    return identifiers;
}

const char *portId(unsigned long node, unsigned long port)
{
    return portIdentifiers()[node][port].c_str();
}

struct Cable {
    unsigned long fromNode, fromPort, toNode, toPort;
    bool data;
};

// Event and data cables leaving each node's outputs, in order.
const std::vector<Cable> cables = {
    {Left, 2, Join, 1, true},
    {Mid, 2, Right, 1, true},
    {Right, 2, Join, 2, true},
    {Join, 4, PublishedOutputs, 1, false},
    {PublishedInputs, 3, Join, 3, true},
    {PublishedInputs, 4, Right, 1, true},
};

constexpr int beforeInline = -1;

struct ChainDecl {
    std::vector<unsigned long> nodes;
    std::vector<unsigned long> upstream;
    int scheduledBy;  // beforeInline, or the chain whose worker schedules it
    std::vector<unsigned long> thenLocks;
};

struct TriggerDecl {
    unsigned long node, port, type;
    bool semaphore, publishedInput;
    std::vector<unsigned long> claims;
    std::vector<Cable> deliveries;
    std::vector<ChainDecl> chains;
    unsigned long inlineChain;
    dispatch_function_t worker;
};

void tickWorker(void *context);
void buttonWorker(void *context);
void publishedInputWorker(void *context);

const std::vector<unsigned long> publishedEventSet = {PublishedInputs, PublishedInputsTrigger, Right, Join, PublishedOutputs};
const std::vector<unsigned long> allNodes = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// Join waits for Left (chain 0) and Right (chain 2); chain 0 schedules Join as soon as Left is
// done, possibly before Right's chain has been scheduled at all.
const TriggerDecl tickTrigger = {
    Ticker, 1, Real, true, false, {Ticker, Left, Mid, Right, Join, PublishedOutputs},
    {{Ticker, 1, Left, 1, true}, {Ticker, 1, Mid, 1, true}},
    {{{Left}, {}, beforeInline, {Join}},
     {{Mid}, {}, 1, {Right}},
     {{Right}, {1}, 1, {Join}},
     {{Join}, {0, 2}, 0, {PublishedOutputs}},
     {{PublishedOutputs}, {3}, 3, {}}},
    1, tickWorker};

const TriggerDecl buttonTrigger = {
    Button, 1, EventOnly, false, false, {Button, Left, Join, PublishedOutputs},
    {{Button, 1, Left, 0, false}},
    {{{Left}, {}, 0, {Join}}, {{Join}, {0}, 0, {PublishedOutputs}}, {{PublishedOutputs}, {1}, 1, {}}},
    0, buttonWorker};

const TriggerDecl publishedInputTrigger = {
    PublishedInputsTrigger, 2, EventOnly, false, true, {}, {},
    {{{PublishedInputs}, {}, 0, {Right, Join}},
     {{Right}, {0}, 0, {Join}},
     {{Join}, {0, 1}, 0, {PublishedOutputs}},
     {{PublishedOutputs}, {2}, 2, {}}},
    0, publishedInputWorker};

// ---- Observer and instance data -----------------------------------------------------------------

QelTestObserver observer;
std::atomic<unsigned long> insideNode[9];
std::mutex eventKindsMutex;  // guards eventKinds
std::unordered_map<unsigned long, const TriggerDecl *> eventKinds;

void recordStarted(unsigned long eventId, const TriggerDecl *trigger)
{
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        observer.started.insert(eventId);
    }
    std::lock_guard<std::mutex> lock(eventKindsMutex);
    eventKinds[eventId] = trigger;
}

const TriggerDecl *kindOf(unsigned long eventId)
{
    std::lock_guard<std::mutex> lock(eventKindsMutex);
    auto it = eventKinds.find(eventId);
    return it == eventKinds.end() ? nullptr : it->second;
}

void recordFinished(QelCompositionState *state, unsigned long eventId)
{
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        ++observer.finished[eventId];
    }
    qelSendEventFinished(state, eventId);
}

struct JoinInstance {
    uint64_t executions;
};

void destroyJoinInstance(void *instance)
{
    free(instance);
}

std::atomic<bool> tickerRunning{false};
std::atomic<bool> stopAtTriggerStart{false};
std::atomic<bool> stopFromJoin{false};
std::thread tickerThread;

QelCompositionState *makeTopState()
{
    return qelCreateCompositionState(qelRuntimeState, qelTopLevelCompositionIdentifier);
}

QelPortContext *portContext(QelCompositionState *state, unsigned long node, unsigned long port)
{
    return qelGetNodeContextPortContext(qelGetNodeContext(state, node), port);
}

void *portData(QelCompositionState *state, unsigned long node, unsigned long port)
{
    return qelGetPortContextData(portContext(state, node, port));
}

// ---- Execute and transmit ------------------------------------------------------------------------

bool executeNode(QelCompositionState *state, unsigned long node, unsigned long eventId)
{
    const NodeDecl &decl = nodes[node];
    QelNodeContext *nodeContext = qelGetNodeContext(state, node);
    bool anyEvent = false;
    for (unsigned long p = 0; p < decl.ports.size(); ++p)
        if (!decl.ports[p].isOutput && qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, p)))
            anyEvent = true;

    if (node == PublishedOutputs) {
        recordFinished(state, eventId);
        return anyEvent;
    }
    if (!anyEvent)
        return false;

    unsigned long expected = 0;
    if (!insideNode[node].compare_exchange_strong(expected, eventId))
        ++observer.overlaps;
    ++observer.nodeExecutions;
    qelSendNodeExecutionStarted(state, decl.identifier);
    qelAddCompositionStateToThreadLocalStorage(state);

    auto real = [&](unsigned long port) -> double & { return *static_cast<double *>(portData(state, node, port)); };
    auto event = [&](unsigned long port) { return qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, port)); };
    auto setEvent = [&](unsigned long port, bool value) {
        qelSetPortContextEvent(qelGetNodeContextPortContext(nodeContext, port), value);
    };
    switch (node) {
    case Left:
        real(2) = real(1) + 1;
        break;
    case Mid:
        real(2) = real(1) * 2;
        break;
    case Right:
        real(2) = real(1) + 0.5;
        break;
    case Join: {
        real(4) = real(1) + real(2);
        ++observer.joinExecutions;
        if (kindOf(eventId) == &tickTrigger && !(event(1) && event(2)))
            ++observer.joinBeforeBothUpstream;
        auto *cell = static_cast<void **>(qelGetNodeContextInstanceData(nodeContext));
        if (cell && *cell)
            ++static_cast<JoinInstance *>(*cell)->executions;
        if (stopFromJoin)
            qelStopComposition(nullptr);
        break;
    }
    case PublishedInputs:
        for (unsigned long p = 1; p <= 2; ++p)
            if (event(p)) {
                copyValue(decl.ports[p].type, portData(state, node, p), portData(state, node, p + 2));
                setEvent(p + 2, true);
            }
        break;
    default:
        break;
    }
    // Give other events every chance to meet this one here if the node locks let them.
    for (int i = 0; i < 3; ++i)
        std::this_thread::yield();

    qelRemoveCompositionStateFromThreadLocalStorage();
    if (node != PublishedInputs) {
        bool passed = false;
        for (unsigned long p = 0; p < decl.ports.size(); ++p)
            if (!decl.ports[p].isOutput && event(p))
                passed = true;
        for (unsigned long p = 0; p < decl.ports.size(); ++p)
            if (decl.ports[p].isOutput)
                setEvent(p, passed);
    } else if (event(0)) {
        setEvent(3, true);
        setEvent(4, true);
    }
    insideNode[node].store(0);
    qelSendNodeExecutionFinished(state, decl.identifier);
    return true;
}

// withEvents false: the data-only refresh of consumers (no events, input telemetry only).
void transmitOutputs(QelCompositionState *state, unsigned long node, bool withEvents)
{
    const NodeDecl &decl = nodes[node];
    for (unsigned long p = 0; p < decl.ports.size(); ++p) {
        if (!decl.ports[p].isOutput)
            continue;
        QelPortContext *output = portContext(state, node, p);
        if (withEvents && !qelGetPortContextEvent(output))
            continue;
        bool anyWants = qelShouldSendPortDataTelemetry(state, portId(node, p));
        std::vector<std::pair<const Cable *, bool>> served;
        for (const Cable &cable : cables)
            if (cable.fromNode == node && cable.fromPort == p) {
                bool wants = qelShouldSendPortDataTelemetry(state, portId(cable.toNode, cable.toPort));
                served.push_back({&cable, wants});
                anyWants = anyWants || wants;
            }
        char *text = anyWants ? summary(decl.ports[p].type, qelGetPortContextData(output)) : nullptr;
        if (withEvents)
            qelSendOutputPortsUpdated(state, portId(node, p), true, text != nullptr, text);
        for (auto [cable, wants] : served) {
            QelPortContext *input = portContext(state, cable->toNode, cable->toPort);
            if (cable->data)
                copyValue(decl.ports[p].type, qelGetPortContextData(output), qelGetPortContextData(input));
            if (withEvents)
                qelSetPortContextEvent(input, true);
            qelSendInputPortsUpdated(state, portId(cable->toNode, cable->toPort), withEvents, cable->data && wants,
                                     cable->data && wants ? text : nullptr);
        }
        free(text);
    }
}

void transmitNode(QelCompositionState *state, unsigned long node, bool ran)
{
    if (!ran)
        return;
    if (node == PublishedOutputs) {
        if (qelGetPortContextEvent(portContext(state, node, 0)))
            qelSendPublishedOutputPortsUpdated(state, "refresh", false, nullptr);
    } else {
        transmitOutputs(state, node, true);
    }
    qelResetNodeContextEvents(qelGetNodeContext(state, node));
}

// ---- Chains -----------------------------------------------------------------------------------------

struct ChainWorkerContext {
    QelCompositionState *state;
    unsigned long *eventIdCell;
};

void freeChainWorkerContext(void *context)
{
    auto *chainContext = static_cast<ChainWorkerContext *>(context);
    QelRelease(chainContext->state);
    free(chainContext->eventIdCell);
    free(chainContext);
}

struct ChainCall {
    ChainWorkerContext *context;
    const TriggerDecl *trigger;
    unsigned long chain;
};

void chainWorker(void *call);

void scheduleChain(ChainWorkerContext *context, const TriggerDecl *trigger, unsigned long chain)
{
    const ChainDecl &decl = trigger->chains[chain];
    QelRetain(context);
    auto *upstream = static_cast<unsigned long *>(malloc(decl.upstream.size() * sizeof(unsigned long)));
    for (size_t i = 0; i < decl.upstream.size(); ++i)
        upstream[i] = decl.upstream[i];
    auto *call = static_cast<ChainCall *>(malloc(sizeof(ChainCall)));
    *call = ChainCall{context, trigger, chain};
    qelScheduleChainWorker(context->state, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), call, chainWorker,
                           1, 1, *context->eventIdCell, chain, upstream, decl.upstream.size());
}

void walkChain(QelCompositionState *state, unsigned long eventId, const ChainDecl &chain)
{
    for (size_t i = 0; i < chain.nodes.size(); ++i) {
        unsigned long node = chain.nodes[i];
        bool ran = executeNode(state, node, eventId);
        if (i + 1 < chain.nodes.size())
            qelLockNode(state, chain.nodes[i + 1], eventId);
        else if (!chain.thenLocks.empty())
            qelLockNodes(state, chain.thenLocks.data(), chain.thenLocks.size(), eventId);
        transmitNode(state, node, ran);
        qelUnlockNode(state, node);
    }
}

void scheduleChainsOf(ChainWorkerContext *context, const TriggerDecl *trigger, int scheduler)
{
    for (unsigned long c = 0; c < trigger->chains.size(); ++c)
        if (trigger->chains[c].scheduledBy == scheduler && c != trigger->inlineChain)
            scheduleChain(context, trigger, c);
}

void chainWorker(void *callPointer)
{
    ChainCall call = *static_cast<ChainCall *>(callPointer);
    free(callPointer);
    QelCompositionState *state = call.context->state;
    unsigned long eventId = *call.context->eventIdCell;
    walkChain(state, eventId, call.trigger->chains[call.chain]);
    scheduleChainsOf(call.context, call.trigger, static_cast<int>(call.chain));
    qelReturnThreadsForChainWorker(state, eventId, call.chain);
    QelRelease(call.context);
}

// ---- Triggers -------------------------------------------------------------------------------------

void fireTrigger(const TriggerDecl &trigger, const double *value)
{
    QelCompositionState *state = makeTopState();
    QelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
    QelRetain(state);
    QelPortContext *port = portContext(state, trigger.node, trigger.port);
    if (trigger.semaphore && dispatch_semaphore_wait(qelGetPortContextTriggerSemaphore(port), DISPATCH_TIME_NOW) != 0) {
        ++observer.droppedTicks;
        qelSendEventDropped(state, portId(trigger.node, trigger.port));
        QelRelease(state);
        return;
    }
    dispatch_group_enter(qelGetTriggerWorkersScheduled(state));
    unsigned long eventId = trigger.publishedInput ? qelGetOneExecutingEvent(qelGetCompositionContext(state))
                                                   : qelGetNextEventId(state);
    if (!trigger.publishedInput)
        recordStarted(eventId, &trigger);
    double *copy = nullptr;
    if (value) {
        copy = static_cast<double *>(malloc(sizeof(double)));
        *copy = *value;
    }
    auto *idCell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *idCell = eventId;
    void *context = qelCreateTriggerWorkerContext(state, copy, idCell);
    qelScheduleTriggerWorker(state, qelGetPortContextTriggerQueue(port), context, trigger.worker, 1,
                             static_cast<int>(trigger.chains.size()), eventId, trigger.chains.size());
}

void runTriggerWorker(const TriggerDecl &trigger, void *workerContext)
{
    auto *context = static_cast<QelTriggerWorkerContext *>(workerContext);
    QelCompositionState *state = context->compositionState;
    unsigned long eventId = *context->eventIdCopy;
    dispatch_group_t group = qelGetTriggerWorkersScheduled(state);
    QelPortContext *port = portContext(state, trigger.node, trigger.port);

    if (qelIsPaused(state)) {
        if (trigger.publishedInput) {
            recordFinished(state, eventId);
            qelUnlockNodes(state, publishedEventSet.data(), publishedEventSet.size());
        } else {
            qelLockNode(state, PublishedOutputs, qelGetNextEventId(state));
            recordFinished(state, eventId);
            qelUnlockNode(state, PublishedOutputs);
        }
        if (trigger.semaphore)
            dispatch_semaphore_signal(qelGetPortContextTriggerSemaphore(port));
        dispatch_group_leave(group);
        qelReturnThreadsForTriggerWorker(state, eventId);
    } else {
        if (!trigger.claims.empty())
            qelLockNodes(state, trigger.claims.data(), trigger.claims.size(), eventId);
        if (context->dataCopy)
            memcpy(qelGetPortContextData(port), context->dataCopy, sizeof(double));
        std::vector<bool> wants;
        bool anyWants = false;
        for (const Cable &delivery : trigger.deliveries) {
            wants.push_back(delivery.data && qelShouldSendPortDataTelemetry(state, portId(delivery.toNode, delivery.toPort)));
            anyWants = anyWants || wants.back();
        }
        if (trigger.type != EventOnly)
            anyWants = qelShouldSendPortDataTelemetry(state, portId(trigger.node, trigger.port)) || anyWants;
        char *text = anyWants && trigger.type != EventOnly ? summary(trigger.type, qelGetPortContextData(port)) : nullptr;
        if (!trigger.publishedInput)
            qelSendOutputPortsUpdated(state, portId(trigger.node, trigger.port), true, text != nullptr, text);
        for (size_t d = 0; d < trigger.deliveries.size(); ++d) {
            const Cable &delivery = trigger.deliveries[d];
            QelPortContext *input = portContext(state, delivery.toNode, delivery.toPort);
            if (delivery.data)
                copyValue(trigger.type, qelGetPortContextData(port), qelGetPortContextData(input));
            qelSetPortContextEvent(input, true);
            qelSendInputPortsUpdated(state, portId(delivery.toNode, delivery.toPort), true, wants[d],
                                     wants[d] ? text : nullptr);
        }
        free(text);
        qelUnlockNode(state, trigger.node);
        if (trigger.semaphore)
            dispatch_semaphore_signal(qelGetPortContextTriggerSemaphore(port));
        dispatch_group_leave(group);

        auto *chainContext = static_cast<ChainWorkerContext *>(malloc(sizeof(ChainWorkerContext)));
        chainContext->state = state;
        chainContext->eventIdCell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
        *chainContext->eventIdCell = eventId;
        QelRegisterF(chainContext, freeChainWorkerContext, nullptr, 0, nullptr, nullptr);
        QelRetain(state);
        QelRetain(chainContext);
        qelGrantThreadsToChain(state, 1, 1, eventId, trigger.inlineChain);
        scheduleChainsOf(chainContext, &trigger, beforeInline);
        walkChain(state, eventId, trigger.chains[trigger.inlineChain]);
        scheduleChainsOf(chainContext, &trigger, static_cast<int>(trigger.inlineChain));
        qelReturnThreadsForChainWorker(state, eventId, trigger.inlineChain);
        QelRelease(chainContext);
    }
    qelFreeTriggerWorkerContext(context);
    QelRelease(state);
}

void tickWorker(void *context)
{
    runTriggerWorker(tickTrigger, context);
}

void buttonWorker(void *context)
{
    runTriggerWorker(buttonTrigger, context);
}

void publishedInputWorker(void *context)
{
    runTriggerWorker(publishedInputTrigger, context);
}

// ---- Runtime-boundary callbacks ----------------------------------------------------------------

QelNodeContext *createContextForNode(unsigned long nodeIndex)
{
    if (nodeIndex >= nodes.size())
        return nullptr;
    const NodeDecl &decl = nodes[nodeIndex];
    QelNodeContext *nodeContext = qelCreateNodeContext(decl.stateful, false, 0);
    auto **ports = static_cast<QelPortContext **>(malloc(decl.ports.size() * sizeof(QelPortContext *)));
    for (size_t p = 0; p < decl.ports.size(); ++p) {
        // Zeroed, so releasing a buffer that was never stored into releases NULL.
        void *buffer = decl.ports[p].type == EventOnly ? nullptr : calloc(1, 8);
        bool isTrigger = decl.triggerPort == static_cast<long>(p);
        std::string label = isTrigger ? std::string("org.qel.test.composition.") + portId(nodeIndex, p) : "";
        ports[p] = qelCreatePortContext(buffer, isTrigger, label.c_str());
    }
    qelSetNodeContextPortContexts(nodeContext, ports, decl.ports.size());
    return nodeContext;
}

void refreshPublishedInputConsumers(QelCompositionState *state)
{
    static const unsigned long consumers[] = {Right, Join};
    qelLockNodes(state, consumers, 2, qelGetNextEventId(state));
    qelSetPortContextEvent(portContext(state, PublishedInputs, 1), true);
    qelSetPortContextEvent(portContext(state, PublishedInputs, 2), true);
    executeNode(state, PublishedInputs, 0);
    transmitOutputs(state, PublishedInputs, false);
    qelResetNodeContextEvents(qelGetNodeContext(state, PublishedInputs));
    qelUnlockNodes(state, consumers, 2);
}

void setPortValue(QelCompositionState *state, const char *portIdentifier, const char *valueAsString, bool lockNode,
                  bool updateDownstream, bool sendTelemetry, bool releaseOldValue, bool storeNewValue)
{
    void *data = qelGetDataForPort(state, portIdentifier);
    if (!data)
        return;
    unsigned long type = qelGetTypeIndexForPort(state, portIdentifier);
    unsigned long node = qelGetNodeIndexForPort(state, portIdentifier);
    if (lockNode)
        qelLockNode(state, node, qelGetNextEventId(state));
    char old[8];
    memcpy(old, data, 8);
    char *text = nullptr;
    if (storeNewValue) {
        storeFromString(type, data, valueAsString);
        if (sendTelemetry)
            text = summary(type, data);
    }
    if (releaseOldValue)
        releaseValue(type, old);
    if (updateDownstream && node == PublishedInputs)
        refreshPublishedInputConsumers(state);
    if (lockNode)
        qelUnlockNode(state, node);
    if (sendTelemetry)
        qelSendInputPortsUpdated(state, portIdentifier, false, true, text);
    free(text);
}

char *getPortValue(QelCompositionState *state, const char *portIdentifier, int valueForm, bool lockNode)
{
    void *data = qelGetDataForPort(state, portIdentifier);
    if (!data)
        return nullptr;
    unsigned long type = qelGetTypeIndexForPort(state, portIdentifier);
    unsigned long node = qelGetNodeIndexForPort(state, portIdentifier);
    if (lockNode)
        qelLockNode(state, node, qelGetNextEventId(state));
    char *text = valueForm == 0 ? summary(type, data) : valueString(type, data);
    if (lockNode)
        qelUnlockNode(state, node);
    return text;
}

void fireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier)
{
    if (strcmp(portIdentifier, portId(Ticker, 1)) == 0) {
        qelLockNode(state, Ticker, qelGetNextEventId(state));
        double time = *static_cast<double *>(portData(state, Ticker, 1));
        Top__QelTestComposition__Ticker__tick(time);
        qelUnlockNode(state, Ticker);
    } else if (strcmp(portIdentifier, portId(Button, 1)) == 0) {
        Top__QelTestComposition__Button__pressed();
    } else if (strcmp(portIdentifier, portId(PublishedInputsTrigger, 2)) == 0) {
        // Fired from outside, the published-input trigger starts its event the sound way.
        firePublishedInputPortEvent(nullptr, 0);
    }
}

void releasePortData(void *data, unsigned long typeIndex)
{
    releaseValue(typeIndex, data);
}

void setWorker(void *context)
{
    QelPublishedInputWorkerContext worker = *static_cast<QelPublishedInputWorkerContext *>(context);
    free(context);
    bool running = worker.isCompositionRunning;
    setPortValue(worker.compositionState, worker.inputPortIdentifier, worker.valueAsString, running, running, running,
                 true, true);
}

const char *const publishedNames[] = {"Label", "Speed"};

long publishedPort(const char *name)
{
    for (long i = 0; i < 2; ++i)
        if (name && strcmp(name, publishedNames[i]) == 0)
            return i + 1;
    return -1;
}

void setPublishedInput(QelCompositionState *state, const char *name, const char *valueAsString, bool running)
{
    long port = publishedPort(name);
    if (port < 0)
        return;
    void *context = qelCreatePublishedInputWorkerContext(state, portId(PublishedInputs, port), valueAsString, running);
    dispatch_sync_f(qelGetPortContextTriggerQueue(portContext(state, PublishedInputsTrigger, 2)), context, setWorker);
}

void tickerLoop(int milliseconds)
{
    auto start = std::chrono::steady_clock::now();
    while (tickerRunning.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        Top__QelTestComposition__Ticker__tick(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void syncWithMainThread(std::atomic<bool> &reached)
{
    dispatch_sync(dispatch_get_main_queue(), [&reached] { reached = QelDispatch_isMainThread(); });
}

}  // namespace

void QelTestObserver::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    started.clear();
    finished.clear();
    droppedTicks = 0;
    overlaps = 0;
    nodeExecutions = 0;
    joinExecutions = 0;
    joinBeforeBothUpstream = 0;
    triggerStopReachedMainThread = false;
    instanceFiniReachedMainThread = false;
    setupCount = 0;
    cleanupCount = 0;
}

QelTestObserver &QelTestComposition_observer()
{
    return observer;
}

void QelTestComposition_stopAtTriggerStart(bool enabled)
{
    stopAtTriggerStart = enabled;
}

void QelTestComposition_stopFromJoin(bool enabled)
{
    stopFromJoin = enabled;
}

extern "C" {

void Top__QelTestComposition__Ticker__tick(double time)
{
    fireTrigger(tickTrigger, &time);
}

void Top__QelTestComposition__Button__pressed(void)
{
    fireTrigger(buttonTrigger, nullptr);
}

void Top__QelTestComposition__PublishedInputsTrigger__spunOff(void)
{
    fireTrigger(publishedInputTrigger, nullptr);
}

void qelSetup(void)
{
    QelCompositionState *state = makeTopState();
    ++observer.setupCount;
    for (unsigned long n = 0; n < nodes.size(); ++n) {
        qelAddNodeMetadata(state, nodes[n].identifier, createContextForNode, setPortValue, getPortValue,
                           fireTriggerPortEvent, releasePortData);
        for (unsigned long p = 0; p < nodes[n].ports.size(); ++p)
            qelAddPortMetadata(state, portId(n, p), nodes[n].ports[p].name, nodes[n].ports[p].type,
                               nodes[n].ports[p].initialValue);
    }
    qelInitContextForTopLevelComposition(state, true, 0);
    setPublishedInput(state, "Label", "\"hello\"", false);
    setPublishedInput(state, "Speed", "1", false);
    // Data-only transmissions: the defaults reach the consumers without events.
    qelSetPortContextEvent(portContext(state, PublishedInputs, 1), true);
    qelSetPortContextEvent(portContext(state, PublishedInputs, 2), true);
    executeNode(state, PublishedInputs, 0);
    transmitOutputs(state, PublishedInputs, false);
    qelResetNodeContextEvents(qelGetNodeContext(state, PublishedInputs));

    qelSetPortContextTriggerFunction(portContext(state, Ticker, 1),
                                     reinterpret_cast<const void *>(Top__QelTestComposition__Ticker__tick));
    qelSetPortContextTriggerFunction(portContext(state, Button, 1),
                                     reinterpret_cast<const void *>(Top__QelTestComposition__Button__pressed));
    qelSetPortContextTriggerFunction(
        portContext(state, PublishedInputsTrigger, 2),
        reinterpret_cast<const void *>(Top__QelTestComposition__PublishedInputsTrigger__spunOff));
    qelFreeCompositionState(state);
}

void qelInstanceInit(void)
{
    QelCompositionState *state = makeTopState();
    json_object *saved = nullptr;
    if (qelIsNodeBeingAddedOrReplaced(state, nodes[Join].identifier, &saved)) {
        auto *instance = static_cast<JoinInstance *>(calloc(1, sizeof(JoinInstance)));
        QelRegisterF(instance, destroyJoinInstance, nullptr, 0, nullptr, nullptr);
        auto *cell = static_cast<void **>(malloc(sizeof(void *)));
        *cell = instance;
        QelNodeContext *nodeContext = qelGetNodeContext(state, Join);
        qelSetNodeContextInstanceData(nodeContext, cell);
        QelRetain(*static_cast<void **>(qelGetNodeContextInstanceData(nodeContext)));
    }
    json_object_put(saved);
    qelFreeCompositionState(state);
}

void qelInstanceTriggerStart(void)
{
    QelCompositionState *state = makeTopState();
    qelLockNodes(state, allNodes.data(), allNodes.size(), qelGetNextEventId(state));
    if (const char *interval = getenv("QEL_TEST_TICKER_MS")) {
        int milliseconds = atoi(interval);
        if (milliseconds > 0 && !tickerRunning.exchange(true))
            tickerThread = std::thread(tickerLoop, milliseconds);
    }
    qelUnlockNodes(state, allNodes.data(), allNodes.size());
    if (stopAtTriggerStart)
        qelStopComposition(nullptr);
    qelFreeCompositionState(state);
}

void qelInstanceTriggerStop(void)
{
    QelCompositionState *state = makeTopState();
    qelLockNodes(state, allNodes.data(), allNodes.size(), qelGetNextEventId(state));
    tickerRunning = false;
    qelUnlockNodes(state, allNodes.data(), allNodes.size());
    if (tickerThread.joinable())
        tickerThread.join();
    // A library that needs the main thread while its triggers stop: only a stop that runs off
    // the main thread, with the main loop pumping, gets through.
    syncWithMainThread(observer.triggerStopReachedMainThread);
    dispatch_group_wait(qelGetTriggerWorkersScheduled(state), DISPATCH_TIME_FOREVER);
    qelLockNodes(state, allNodes.data(), allNodes.size(), qelGetNextEventId(state));
    qelUnlockNodes(state, allNodes.data(), allNodes.size());
    qelFreeCompositionState(state);
}

void qelInstanceFini(void)
{
    QelCompositionState *state = makeTopState();
    json_object *saved = nullptr;
    if (qelIsNodeBeingRemovedOrReplaced(state, nodes[Join].identifier, &saved)) {
        auto *cell = static_cast<void **>(qelGetNodeContextInstanceData(qelGetNodeContext(state, Join)));
        if (cell)
            QelRelease(*cell);
    }
    json_object_put(saved);
    syncWithMainThread(observer.instanceFiniReachedMainThread);
    qelFreeCompositionState(state);
}

void qelCleanup(void)
{
    QelCompositionState *state = makeTopState();
    qelFiniContextForTopLevelComposition(state);
    ++observer.cleanupCount;
    {
        std::lock_guard<std::mutex> lock(eventKindsMutex);
        eventKinds.clear();
    }
    qelFreeCompositionState(state);
}

unsigned int getPublishedInputPortCount(void)
{
    return 2;
}

char **getPublishedInputPortNames(void)
{
    return const_cast<char **>(publishedNames);
}

char *getPublishedInputPortValue(const char *name, int valueForm)
{
    long port = publishedPort(name);
    if (port < 0)
        return nullptr;
    QelCompositionState *state = makeTopState();
    char *text = qelGetInputPortString(state, portId(PublishedInputs, port), valueForm);
    qelFreeCompositionState(state);
    return text;
}

void setPublishedInputPortValue(const char *name, const char *valueAsString)
{
    QelCompositionState *state = makeTopState();
    setPublishedInput(state, name, valueAsString, true);
    qelFreeCompositionState(state);
}

void firePublishedInputPortEvent(const char *const *names, unsigned int count)
{
    QelCompositionState *state = makeTopState();
    unsigned long eventId = qelGetNextEventId(state);
    qelLockNodes(state, publishedEventSet.data(), publishedEventSet.size(), eventId);
    qelStartedExecutingEvent(qelGetCompositionContext(state), eventId);
    recordStarted(eventId, &publishedInputTrigger);
    for (unsigned int i = 0; i < count; ++i) {
        long port = publishedPort(names[i]);
        if (port > 0)
            qelSetPortContextEvent(portContext(state, PublishedInputs, port), true);
    }
    auto trigger = reinterpret_cast<void (*)(void)>(
        const_cast<void *>(qelGetPortContextTriggerFunction(portContext(state, PublishedInputsTrigger, 2))));
    if (trigger)
        trigger();
    qelFreeCompositionState(state);
}

}  // extern "C"
