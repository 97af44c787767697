// The generic execute and transmit steps, data-only transmissions, chain walks, trigger
// functions and trigger workers over the description the engine is handed.
// Threads: trigger workers on their trigger's serial queue, chain workers on the global queue;
// port buffers are touched only under the runtime's node locks, which the callers hold as the
// tables say. Depends on the runtime calls and the description.
#include "composition/engine/QelEngine.h"

#include <stdlib.h>
#include <string.h>

#include "composition/engine/QelEngineInternal.h"
#include "composition/engine/QelEngineStartOrder.h"

using namespace QelCompositionTables;

namespace {

// Runs events through the node graph that the description tables lay out. A fired value or event
// goes to a trigger worker, which claims nodes, stores the value in the trigger port, delivers it
// along the trigger's cables and then starts the chains. Each chain alternates between running a
// node and transmitting its outputs, taking the locks of the receiving nodes before writing to
// their ports and releasing its own node afterwards. Chains of one event share a counted context
// holding the composition state and event id, and each chain schedules those that name it as their
// scheduler. Stored values follow one rule: the port owns a reference to what it holds.
struct ChainWorkerContext
{
    // Borrowed, not counted: the description must outlive every chain worker scheduled with this
    // context.
    const Description *d;
    // Retained once for the context in startChains and released when the context is freed, so
    // chains can outlast the trigger worker that started them.
    QelCompositionState *state;
    unsigned long *eventId;
};

// Runs when the last reference to the context goes: one is held by startChains and one by each
// scheduled chain. The state is released here once, however many chains shared it.
void freeChainWorkerContext(void *contextPointer)
{
    ChainWorkerContext *context = static_cast<ChainWorkerContext *>(contextPointer);
    QelRelease(context->state);
    free(context->eventId);
    free(context);
}

QelPortContext *portContextOf(QelCompositionState *state, unsigned node, unsigned portIndex)
{
    return qelGetNodeContextPortContext(qelGetNodeContext(state, node), portIndex);
}

// Returns heap text that the caller frees, or null for an event-only port, whose type index lies
// at or past typeCount, and for a missing buffer.
char *summaryOf(const Description &d, unsigned typeIndex, const void *buffer)
{
    if (typeIndex >= d.typeCount || !buffer)
        return nullptr;
    return d.portTypes[typeIndex].getSummary(buffer);
}

// Stores a value into a receiving port: the stored value is retained before the replaced one
// is released, so a port receiving the value it already holds never sees it freed.
void storeRetained(const Description &d, unsigned typeIndex, void *destination, const void *value)
{
    const QelPortType &type = d.portTypes[typeIndex];
    const unsigned size = d.types[typeIndex].size;
    // Types without a retain function are plain bytes, so a copy is the whole job.
    if (!type.retain)
    {
        memcpy(destination, value, size);
        return;
    }
    // The old bytes are set aside because the release must come last. If a port holds X with a
    // count of 1 and receives X again, the count goes 1, 2, 1; releasing first would take it to 0
    // and free the value just stored.
    alignas(16) unsigned char replaced[MaxValueSize];
    memcpy(replaced, destination, size);
    memcpy(destination, value, size);
    type.retain(destination);
    type.release(replaced);
}

// The execute template around the class call. False when no input has an event. Node-execution
// telemetry only where the node reports it.
bool runClass(const Description &d, QelCompositionState *state, unsigned nodeIndex, unsigned long eventId, bool report)
{
    const NodeDescription &node = d.nodes[nodeIndex];
    QelNodeContext *nodeContext = qelGetNodeContext(state, nodeIndex);
    QelNodeCall call;
    call.state = state;
    call.node = nodeContext;
    call.eventId = eventId;
    bool any = false, passing = false, door = false;
    for (unsigned p = 0; p < node.portCount; ++p)
    {
        call.portContexts[p] = qelGetNodeContextPortContext(nodeContext, p);
        call.flags[p] = false;
        const Port &decl = d.port(nodeIndex, p);
        if (decl.role == Role::Output)
            continue;
        bool event = qelGetPortContextEvent(call.portContexts[p]);
        any |= event;
        if (decl.role == Role::Passing)
            passing |= event;
        if (decl.role == Role::Door)
            door |= event;
    }
    // Leaves before any telemetry or class call, so the outputs keep their values and transmit has
    // nothing to send or reset.
    if (!any)
        return false;

    if (report)
        qelSendNodeExecutionStarted(state, node.identifier);

    call.cell = nullptr;
    void *cellBefore = nullptr;
    if (node.stateful)
    {
        // The cell is the place where the node's instance pointer lives, so the class can replace
        // the instance during the call. The old pointer is noted to let the references be settled
        // afterwards.
        call.cell = static_cast<void **>(qelGetNodeContextInstanceData(nodeContext));
        cellBefore = call.cell ? *call.cell : nullptr;
    }
    // Outputs whose type counts references: what they hold before the class writes them.
    alignas(16) unsigned char noted[MaxCountedOutputs][MaxValueSize];
    unsigned notedPorts[MaxCountedOutputs];
    unsigned notedCount = 0;
    for (unsigned p = 0; p < node.portCount; ++p)
    {
        const Port &decl = d.port(nodeIndex, p);
        if (decl.role != Role::Output || decl.isTrigger || !d.portTypes[decl.typeIndex].retain)
            continue;
        // Only the bytes are copied, without a retain: the port's own reference to the old value
        // passes to this note and is dropped after the call. The arrays allow for at most
        // MaxCountedOutputs counted outputs per node.
        memcpy(noted[notedCount], call.data(p), d.types[decl.typeIndex].size);
        notedPorts[notedCount++] = p;
    }

    // The state is in thread-local storage only while the class runs, so the removal must follow
    // directly on every path through the call.
    qelAddCompositionStateToThreadLocalStorage(state);
    node.call(call);
    qelRemoveCompositionStateFromThreadLocalStorage();

    for (unsigned p = 0; p < node.portCount; ++p)
    {
        const Port &decl = d.port(nodeIndex, p);
        // The class's own decision is recorded first; the last loop over the outputs may override
        // it, depending on which inputs had events.
        if (decl.role == Role::Output && decl.classDecided)
            qelSetPortContextEvent(call.portContexts[p], call.flags[p]);
    }
    // All new values are retained before any old one is released. This also covers a class that
    // moves a value from one output to another, or leaves an output untouched, where the retain
    // and release cancel out.
    for (unsigned i = 0; i < notedCount; ++i)
    {
        const Port &decl = d.port(nodeIndex, notedPorts[i]);
        d.portTypes[decl.typeIndex].retain(call.data(notedPorts[i]));
    }
    for (unsigned i = 0; i < notedCount; ++i)
    {
        const Port &decl = d.port(nodeIndex, notedPorts[i]);
        d.portTypes[decl.typeIndex].release(noted[i]);
    }
    if (node.stateful)
    {
        // Same order as for the outputs: the instance now in the cell is retained before the
        // earlier one is released, so an unchanged instance survives with its count unchanged.
        QelRetain(call.cell ? *call.cell : nullptr);
        QelRelease(cellBefore);
    }
    for (unsigned p = 0; p < node.portCount; ++p)
    {
        const Port &decl = d.port(nodeIndex, p);
        if (decl.role != Role::Output || decl.isTrigger)
            continue;
        // An event at a passing input fires every output handled here, whatever the class decided.
        // With an event only at a door, a class-decided output keeps the class's flag and the
        // others stay silent. With events only at inputs of other roles, passing and door are both
        // false, so no output fires, even one the class flagged.
        if (!decl.classDecided || passing || !door)
            qelSetPortContextEvent(call.portContexts[p], passing);
    }

    if (report)
        qelSendNodeExecutionFinished(state, node.identifier);
    return true;
}

// Carries a node's outputs along their cables: with events, only the outputs that have one;
// without (data-only), all of them, and event-only cables carry nothing.
void transmitOutputs(const Description &d, QelCompositionState *state, unsigned nodeIndex, bool withEvents,
                     bool telemetry, bool reportOutputs)
{
    const NodeDescription &node = d.nodes[nodeIndex];
    QelNodeContext *nodeContext = qelGetNodeContext(state, nodeIndex);
    for (unsigned p = 0; p < node.portCount; ++p)
    {
        const Port &decl = d.port(nodeIndex, p);
        if (decl.role != Role::Output || decl.isTrigger)
            continue;
        QelPortContext *output = qelGetNodeContextPortContext(nodeContext, p);
        // An output without an event is skipped entirely, so the receiving ports keep the values
        // they already have.
        if (withEvents && !qelGetPortContextEvent(output))
            continue;

        const unsigned typeIndex = decl.typeIndex;
        alignas(16) unsigned char value[MaxValueSize];
        // Event-only outputs have no data to copy; their type index is outside the type table.
        if (typeIndex < d.typeCount)
            memcpy(value, qelGetPortContextData(output), d.types[typeIndex].size);

        bool answers[MaxCablesPerOutput] = {};
        bool anyAnswer = false, own = false;
        for (unsigned c = 0; c < decl.cableCount; ++c)
        {
            const Cable &cable = d.cables[decl.firstCable + c];
            if (cable.kind != CableKind::Data)
                continue;  // an event-only cable brings no value, so its update has no summary
            if (telemetry)
                answers[c] = qelShouldSendPortDataTelemetry(state, d.port(cable.toNode, cable.toPort).identifier);
            anyAnswer |= answers[c];
        }
        if (telemetry)
            own = qelShouldSendPortDataTelemetry(state, decl.identifier);
        char *summary = nullptr;
        // Making a summary costs work for each value, so it is built only if this output or at
        // least one receiving port is being watched.
        if (anyAnswer || own)
            summary = summaryOf(d, typeIndex, value);
        if (reportOutputs)
            qelSendOutputPortsUpdated(state, decl.identifier, withEvents, summary != nullptr, summary);

        for (unsigned c = 0; c < decl.cableCount; ++c)
        {
            const Cable &cable = d.cables[decl.firstCable + c];
            const Port &receiving = d.port(cable.toNode, cable.toPort);
            QelPortContext *input = portContextOf(state, cable.toNode, cable.toPort);
            if (cable.kind == CableKind::Data)
            {
                // Each receiving port takes its own reference, so the sender can later replace its
                // output without affecting the receivers.
                storeRetained(d, typeIndex, qelGetPortContextData(input), value);
                if (withEvents)
                    qelSetPortContextEvent(input, true);
                if (telemetry)
                    qelSendInputPortsUpdated(state, receiving.identifier, withEvents, answers[c],
                                             answers[c] ? summary : nullptr);
            }
            else if (withEvents)
            {
                qelSetPortContextEvent(input, true);
                if (telemetry)
                    qelSendInputPortsUpdated(state, receiving.identifier, true, false, nullptr);
            }
        }
        free(summary);
    }
}

}  // namespace

namespace QelEngine {

// Returns whether the node ran, which the caller must pass on to transmit. The published outputs
// node has no class: reaching it is what ends the event, so eventFinished is called even when
// neither of its two inputs has an event and the result is false. Trigger nodes do nothing here,
// as their worker delivers for them.
bool execute(const Description &d, QelCompositionState *state, unsigned nodeIndex, unsigned long eventId)
{
    const NodeDescription &node = d.nodes[nodeIndex];
    if (node.kind == NodeKind::PublishedOutputs)
    {
        QelNodeContext *nodeContext = qelGetNodeContext(state, nodeIndex);
        bool refresh = qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, 0));
        bool gather = qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, 1));
        d.eventFinished(state, eventId);
        return refresh || gather;
    }
    if (node.kind == NodeKind::Trigger)
        return false;
    return runClass(d, state, nodeIndex, eventId, node.kind != NodeKind::PublishedInputs);
}

// Call after execute and before the node is unlocked. Resetting the events comes last because
// sending reads the output flags; left set, they would make the node fire again on the next event
// that reaches it.
void transmit(const Description &d, QelCompositionState *state, unsigned nodeIndex, bool ran)
{
    if (!ran)
        return;
    const NodeDescription &node = d.nodes[nodeIndex];
    QelNodeContext *nodeContext = qelGetNodeContext(state, nodeIndex);
    if (node.kind == NodeKind::PublishedOutputs)
    {
        if (qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, 0)))
            qelSendPublishedOutputPortsUpdated(state, "refresh", false, nullptr);
    }
    else if (node.kind != NodeKind::Trigger)
    {
        transmitOutputs(d, state, nodeIndex, true, true, node.kind != NodeKind::PublishedInputs);
    }
    qelResetNodeContextEvents(nodeContext);
}

// Brings a node's outputs and the inputs behind them up to date without causing an event
// downstream. While the composition is running, it takes the entry's locks under a new event id
// and sends telemetry; otherwise it does neither, so the caller must ensure nothing else is using
// these nodes.
void transmitDataOnly(const Description &d, QelCompositionState *state, const DataOnlyNode &entry, bool running)
{
    if (running)
    {
        unsigned long eventId = qelGetNextEventId(state);
        if (entry.lockCount == 1)
            qelLockNode(state, entry.locks[0], eventId);
        else
            qelLockNodes(state, const_cast<unsigned long *>(entry.locks), entry.lockCount, eventId);
    }
    const NodeDescription &node = d.nodes[entry.node];
    QelNodeContext *nodeContext = qelGetNodeContext(state, entry.node);
    // Every input from port 1 onwards is marked as if it had an event, because runClass does
    // nothing without one; port 0 is passed over. These marks never leave the node, since the
    // transmission ignores events and the reset clears them.
    for (unsigned p = 1; p < node.portCount; ++p)
        if (d.port(entry.node, p).role != Role::Output)
            qelSetPortContextEvent(qelGetNodeContextPortContext(nodeContext, p), true);
    runClass(d, state, entry.node, 0, false);
    transmitOutputs(d, state, entry.node, false, running, running && node.kind != NodeKind::PublishedInputs);
    qelResetNodeContextEvents(nodeContext);
    if (running)
        for (unsigned i = 0; i < entry.lockCount; ++i)
            qelUnlockNode(state, entry.locks[i]);
}

// Chains.

namespace {

void scheduleChain(ChainWorkerContext *context, const Trigger &trigger, unsigned chainIndex, unsigned long eventId)
{
    const Chain &chain = trigger.chains[chainIndex];
    dispatch_queue_t queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    // The tables are constant, so each scheduling gets a fresh heap copy of the upstream list,
    // handed over with the call and not touched here again.
    unsigned long *upstream = static_cast<unsigned long *>(malloc(sizeof(unsigned long) * chain.upstreamCount));
    for (unsigned i = 0; i < chain.upstreamCount; ++i)
        upstream[i] = chain.upstream[i];
    qelScheduleChainWorker(context->state, queue, context, chain.worker, 1, 1, eventId, chainIndex, upstream,
                           chain.upstreamCount);
}

// The first node must already be locked when the walk begins. For a chain A, B the order is: run
// A, lock B, send A's outputs into B, unlock A, run B. Locking B before sending keeps another
// event from reading or writing B's inputs halfway.
void walkChain(const Description &d, QelCompositionState *state, const Chain &chain, unsigned long eventId)
{
    for (unsigned i = 0; i < chain.nodeCount; ++i)
    {
        const unsigned nodeIndex = chain.nodes[i];
        bool ran = execute(d, state, nodeIndex, eventId);
        // Locks are taken and passed on even when the node did not run, so later nodes and chains
        // still get their turn. Those taken after the last node stay held when the walk returns;
        // the chains that continue from there release them as they walk.
        if (i + 1 < chain.nodeCount)
            qelLockNode(state, chain.nodes[i + 1], eventId);
        else if (chain.thenLocks == LockKind::Node)
            qelLockNode(state, chain.lockNode, eventId);
        else if (chain.thenLocks == LockKind::FanOut)
            qelLockNodes(state, const_cast<unsigned long *>(chain.fanOut), chain.fanOutCount, eventId);
        transmit(d, state, nodeIndex, ran);
        qelUnlockNode(state, nodeIndex);
    }
}

// The chains a worker schedules after its own walk: those whose scheduler it is.
void scheduleFollowers(ChainWorkerContext *context, const Trigger &trigger, int scheduler, bool orTriggerAfter,
                       unsigned long eventId)
{
    // The scheduler number is either a chain index or one of the ScheduledBy marks, which share
    // one field and so must stay distinct. With orTriggerAfter, chains waiting for the trigger's
    // own walk are added to the same batch.
    unsigned followers[MaxChains];
    unsigned count = 0;
    for (unsigned c = 0; c < trigger.chainCount; ++c)
    {
        const int8_t by = trigger.chains[c].scheduledBy;
        if (by == scheduler || (orTriggerAfter && by == static_cast<int8_t>(ScheduledBy::TriggerAfter)))
            followers[count++] = c;
    }
    // One reference for each follower, given back at the end of its runChainWorker. All are taken
    // before the first chain is scheduled, as that chain may start at once on another thread.
    for (unsigned i = 0; i < count; ++i)
        QelRetain(context);
    for (unsigned i = 0; i < count; ++i)
        scheduleChain(context, trigger, followers[i], eventId);
}

// Called on the trigger worker once its deliveries are made. One chain, the inline one, is walked
// right here instead of on the global queue. Chains marked TriggerBefore are scheduled ahead of
// that walk and can run beside it; TriggerAfter chains and the inline chain's followers wait until
// it is done.
void startChains(const Description &d, QelCompositionState *state, unsigned triggerIndex, unsigned long eventId)
{
    const Trigger &trigger = d.triggers[triggerIndex];
    unsigned long *cell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *cell = eventId;
    ChainWorkerContext *context = static_cast<ChainWorkerContext *>(malloc(sizeof(ChainWorkerContext)));
    context->d = &d;
    context->state = state;
    context->eventId = cell;
    QelRegisterF(context, freeChainWorkerContext, nullptr, 0, nullptr, nullptr);
    QelRetain(state);
    // This reference is the function's own and keeps the context alive through the inline walk,
    // even if the chains scheduled earlier finish first.
    QelRetain(context);

    const unsigned inlineChain = trigger.inlineChain;
    qelGrantThreadsToChain(state, 1, 1, eventId, inlineChain);
    scheduleFollowers(context, trigger, static_cast<int8_t>(ScheduledBy::TriggerBefore), false, eventId);
    walkChain(d, state, trigger.chains[inlineChain], eventId);
    scheduleFollowers(context, trigger, static_cast<int>(inlineChain), true, eventId);
    qelReturnThreadsForChainWorker(state, eventId, inlineChain);
    QelRelease(context);
}

}  // namespace

// Entry point of a scheduled chain. The followers are scheduled only after the walk, when this
// chain's outputs are in place and their nodes locked. The context is released last, since this
// may be the final reference and would free the state too.
void runChainWorker(void *contextPointer, unsigned triggerIndex, unsigned chainIndex)
{
    ChainWorkerContext *context = static_cast<ChainWorkerContext *>(contextPointer);
    const Description &d = *context->d;
    QelCompositionState *state = context->state;
    const unsigned long eventId = *context->eventId;
    const Trigger &trigger = d.triggers[triggerIndex];
    walkChain(d, state, trigger.chains[chainIndex], eventId);
    scheduleFollowers(context, trigger, static_cast<int>(chainIndex), false, eventId);
    qelReturnThreadsForChainWorker(state, eventId, chainIndex);
    QelRelease(context);
}

// Triggers.

int triggerIndexForNode(const Description &d, unsigned nodeIndex)
{
    // Gives the first trigger on the node, or -1 if the node has none, so callers must test the
    // sign before indexing.
    for (unsigned t = 0; t < d.triggerCount; ++t)
        if (d.triggers[t].node == nodeIndex)
            return static_cast<int>(t);
    return -1;
}

namespace {

QelCompositionState *makeFiringState()
{
    // The state starts with one reference, which belongs to the firing: it travels with the
    // trigger worker and is released when the worker ends, or at once if the event is not started.
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
    QelRetain(state);
    return state;
}

}  // namespace

// Returns the new event's id, or 0 if a frame event was dropped. The work is only queued: the
// value is copied, so the caller's buffer need not outlive the call, and an event-only trigger
// never reads it.
unsigned long fireTrigger(const Description &d, unsigned triggerIndex, const void *value)
{
    const Trigger &trigger = d.triggers[triggerIndex];
    QelCompositionState *state = makeFiringState();
    QelPortContext *triggerPort = portContextOf(state, trigger.node, trigger.port);

    // A frame trigger never waits: if no slot is free because an earlier frame event has yet to be
    // delivered, this one is dropped. Each successful wait is matched by one signal in the worker,
    // on both the normal and the paused path.
    if (trigger.kind == TriggerKind::Frame &&
        dispatch_semaphore_wait(qelGetPortContextTriggerSemaphore(triggerPort), DISPATCH_TIME_NOW) != 0)
    {
        qelSendEventDropped(state, trigger.identifier);
        QelRelease(state);
        return 0;
    }

    // Entered before scheduling, so anyone waiting on the group also counts workers still in the
    // queue. The worker leaves it once its deliveries are made, or when it is finished unrun.
    dispatch_group_enter(qelGetTriggerWorkersScheduled(state));
    unsigned long eventId = qelGetNextEventId(state);
    QelEngineStartOrder::fired(eventId, trigger.kind != TriggerKind::Frame);
    if (trigger.kind == TriggerKind::Manual)
        qelSpunOffExecutingEvent(qelGetCompositionContext(state), eventId);

    // The fired value travels with the worker; a counted value is held until it is stored.
    void *valueCopy = nullptr;
    const unsigned triggerType = d.port(trigger.node, trigger.port).typeIndex;
    if (triggerType < d.typeCount)
    {
        const QelPortType &type = d.portTypes[triggerType];
        // This reference moves into the trigger port when the worker stores the value, or is
        // released by finishUnrun if the event does not run.
        if (type.retain)
            type.retain(value);
        valueCopy = malloc(d.types[triggerType].size);
        memcpy(valueCopy, value, d.types[triggerType].size);
    }
    unsigned long *cell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *cell = eventId;
    void *context = qelCreateTriggerWorkerContext(state, valueCopy, cell);
    qelScheduleTriggerWorker(state, qelGetPortContextTriggerQueue(triggerPort), context, trigger.worker,
                             trigger.minThreads, trigger.maxThreads, eventId, trigger.chainCount);
    return eventId;
}

// Starts one event for several published inputs at once, with bit i of the mask standing for entry
// i of publishedInputs. Only the mask travels, not values. If the trigger port has no trigger
// function, nothing is scheduled and 0 is returned.
unsigned long firePublishedInputEvent(const Description &d, uint32_t inputMask)
{
    const Trigger &trigger = d.triggers[d.publishedInputsTrigger];
    QelCompositionState *state = makeFiringState();
    QelPortContext *triggerPort = portContextOf(state, trigger.node, trigger.port);
    if (!qelGetPortContextTriggerFunction(triggerPort))
    {
        QelRelease(state);
        return 0;
    }
    dispatch_group_enter(qelGetTriggerWorkersScheduled(state));
    // The event's id travels in the worker's context; nothing is left in the runtime's record of
    // events started outside a worker, which only a later lookup on this thread would clear.
    unsigned long eventId = qelGetNextEventId(state);
    uint32_t *marks = static_cast<uint32_t *>(malloc(8));
    marks[0] = inputMask;
    marks[1] = 0;
    unsigned long *cell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *cell = eventId;
    void *context = qelCreateTriggerWorkerContext(state, marks, cell);
    qelScheduleTriggerWorker(state, qelGetPortContextTriggerQueue(triggerPort), context, trigger.worker,
                             trigger.minThreads, trigger.maxThreads, eventId, trigger.chainCount);
    return eventId;
}

namespace {

bool compositionPaused(void *state)
{
    return qelIsPaused(static_cast<QelCompositionState *>(state));
}

// What a paused composition does with an event: reports it finished without running a node or
// keeping its value, and lets go of the worker's context.
void finishUnrun(const Description &d, void *contextPointer, unsigned triggerIndex)
{
    const Trigger &trigger = d.triggers[triggerIndex];
    QelTriggerWorkerContext *context = static_cast<QelTriggerWorkerContext *>(contextPointer);
    QelCompositionState *state = static_cast<QelCompositionState *>(context->compositionState);
    const unsigned long eventId = *context->eventIdCopy;
    const unsigned triggerType = d.port(trigger.node, trigger.port).typeIndex;
    // The value was retained at firing but will not reach the port, so its reference is dropped
    // here. For published inputs the data is a mask, not a value of the port's type, and must not
    // go to a release function.
    if (trigger.kind != TriggerKind::PublishedInputs && triggerType < d.typeCount && d.portTypes[triggerType].release)
        d.portTypes[triggerType].release(context->dataCopy);
    if (trigger.kind == TriggerKind::PublishedInputs)
    {
        // Nothing was claimed for it yet: its claim is made here, when it runs.
        d.eventFinished(state, eventId);
    }
    else
    {
        // The lock is requested under a fresh id, while the event is reported finished under its
        // own. Holding the published outputs node keeps this report from overlapping one made by a
        // chain that has that node locked.
        qelLockNode(state, d.publishedOutputsNode, qelGetNextEventId(state));
        d.eventFinished(state, eventId);
        qelUnlockNode(state, d.publishedOutputsNode);
    }
    QelEngineStartOrder::claimed(eventId);
    // Without this signal the slot taken at firing would stay used, and later frame events would
    // be dropped after the composition resumes.
    if (trigger.kind == TriggerKind::Frame)
        dispatch_semaphore_signal(qelGetPortContextTriggerSemaphore(portContextOf(state, trigger.node, trigger.port)));
    dispatch_group_leave(qelGetTriggerWorkersScheduled(state));
    qelReturnThreadsForTriggerWorker(state, eventId);
    qelFreeTriggerWorkerContext(context);
    QelRelease(state);
}

}  // namespace

// Takes an event from the trigger's queue through to its chains: wait for its turn, claim nodes,
// store and deliver the value, let go of the trigger node, then walk. It ends by releasing the
// context and state from the firing, except when the event is held, in which case both stay alive
// for the hold.
void runTriggerWorker(const Description &d, void *contextPointer, unsigned triggerIndex)
{
    const Trigger &trigger = d.triggers[triggerIndex];
    QelTriggerWorkerContext *context = static_cast<QelTriggerWorkerContext *>(contextPointer);
    QelCompositionState *state = static_cast<QelCompositionState *>(context->compositionState);
    void *value = context->dataCopy;
    const unsigned long eventId = *context->eventIdCopy;
    dispatch_group_t group = qelGetTriggerWorkersScheduled(state);
    QelPortContext *triggerPort = portContextOf(state, trigger.node, trigger.port);
    const unsigned triggerType = d.port(trigger.node, trigger.port).typeIndex;
    const QelPortType *valueType =
        trigger.kind != TriggerKind::PublishedInputs && triggerType < d.typeCount ? &d.portTypes[triggerType] : nullptr;

    // A start event without a value that finds the composition paused waits for the unpause
    // (nothing else would fire it again); one with a value is finished unrun like any paused
    // event, since its value may be stale by then and its source gives it again.
    QelEngineStartOrder::Hold hold;
    // Only plain triggers without a value get a hold; for the others it stays empty. When told to
    // run, it reschedules the same context under the same event id, so the group entry and state
    // reference from the firing are carried over and not taken twice. The description is captured
    // by reference and must outlive the hold.
    if (trigger.kind == TriggerKind::Plain && triggerType >= d.typeCount)
        hold = [&d, contextPointer, triggerIndex](bool run) {
            if (!run)
            {
                finishUnrun(d, contextPointer, triggerIndex);
                return;
            }
            const Trigger &held = d.triggers[triggerIndex];
            QelTriggerWorkerContext *heldContext = static_cast<QelTriggerWorkerContext *>(contextPointer);
            QelCompositionState *heldState = static_cast<QelCompositionState *>(heldContext->compositionState);
            qelScheduleTriggerWorker(heldState,
                                     qelGetPortContextTriggerQueue(portContextOf(heldState, held.node, held.port)),
                                     contextPointer, held.worker, held.minThreads, held.maxThreads,
                                     *heldContext->eventIdCopy, held.chainCount);
        };
    switch (QelEngineStartOrder::takeTurn(eventId, compositionPaused, state, &hold))
    {
    case QelEngineStartOrder::Turn::Held: return;  // the hold owns the context now
    case QelEngineStartOrder::Turn::Paused: finishUnrun(d, contextPointer, triggerIndex); return;
    case QelEngineStartOrder::Turn::Run: break;
    }

    // Claim the nodes the event can reach.
    if (trigger.kind == TriggerKind::Manual)
        qelLockNode(state, trigger.node, eventId);
    else
        qelLockNodes(state, const_cast<unsigned long *>(trigger.claimed), trigger.claimedCount, eventId);
    // Reported only once the locks are held. An event finished unrun makes the same report from
    // finishUnrun, where no such claim is made.
    QelEngineStartOrder::claimed(eventId);

    if (trigger.kind == TriggerKind::PublishedInputs)
    {
        // A mask of 5, binary 101, marks the ports of entries 0 and 2. Entry order and port order
        // may differ, so the port is looked up in the table. This waits until the nodes are
        // claimed because it writes to port state.
        const uint32_t mask = *static_cast<uint32_t *>(value);
        QelNodeContext *publishedInputs = qelGetNodeContext(state, d.publishedInputsNode);
        for (unsigned i = 0; i < d.publishedInputCount; ++i)
            if (mask & (1u << i))
                qelSetPortContextEvent(qelGetNodeContextPortContext(publishedInputs, d.publishedInputs[i].port), true);
    }

    // Store the fired value in the trigger port.
    void *triggerData = triggerType < d.typeCount ? qelGetPortContextData(triggerPort) : nullptr;
    // No retain here, unlike storeRetained: the reference taken at firing becomes the port's own.
    // The old value is released after the copy, and since the new one already has its own
    // reference, firing the same value twice cannot free it.
    if (valueType)
    {
        const unsigned size = d.types[triggerType].size;
        alignas(16) unsigned char replaced[MaxValueSize];
        memcpy(replaced, triggerData, size);
        memcpy(triggerData, value, size);
        if (valueType->release)
            valueType->release(replaced);
    }

    // Telemetry decision, in delivery order; a data trigger then asks for its own port.
    bool wanted[MaxDeliveries] = {};
    bool summaryWanted = false;
    for (unsigned dv = 0; dv < trigger.deliveryCount; ++dv)
    {
        const Delivery &delivery = trigger.deliveries[dv];
        const Port &receiving = d.port(delivery.toNode, delivery.toPort);
        // An event-only delivery brings no value, so its update has no summary.
        if (receiving.typeIndex >= d.typeCount || delivery.kind != CableKind::Data)
            continue;
        wanted[dv] = qelShouldSendPortDataTelemetry(state, receiving.identifier);
        summaryWanted |= wanted[dv];
    }
    char *summary = nullptr;
    if (triggerData)
    {
        // The trigger's own port is asked even if a delivery already wants the summary; the call
        // comes first in the statement and is not skipped.
        summaryWanted |= qelShouldSendPortDataTelemetry(state, trigger.identifier);
        if (summaryWanted)
            summary = summaryOf(d, triggerType, triggerData);
    }
    if (trigger.kind != TriggerKind::PublishedInputs)
        qelSendOutputPortsUpdated(state, trigger.identifier, true, summary != nullptr, summary);

    for (unsigned dv = 0; dv < trigger.deliveryCount; ++dv)
    {
        const Delivery &delivery = trigger.deliveries[dv];
        const Port &receiving = d.port(delivery.toNode, delivery.toPort);
        QelPortContext *input = portContextOf(state, delivery.toNode, delivery.toPort);
        if (delivery.kind == CableKind::Data)
        {
            // Each receiver adds its own reference, and the trigger port keeps the value until the
            // next firing replaces it.
            storeRetained(d, triggerType, qelGetPortContextData(input), triggerData);
            qelSetPortContextEvent(input, true);
            qelSendInputPortsUpdated(state, receiving.identifier, true, wanted[dv], wanted[dv] ? summary : nullptr);
        }
        else
        {
            qelSetPortContextEvent(input, true);
            qelSendInputPortsUpdated(state, receiving.identifier, true, false, nullptr);
        }
    }
    free(summary);

    // Only the trigger node is let go. The other claimed nodes stay locked for this event and are
    // released one by one as the chains walk them.
    qelUnlockNode(state, trigger.node);
    // Signalled after delivery, not after the chains, so the next frame event can be queued while
    // this one is still being worked through. It still waits for this worker to return, as both
    // use the trigger's serial queue.
    if (trigger.kind == TriggerKind::Frame)
        dispatch_semaphore_signal(qelGetPortContextTriggerSemaphore(triggerPort));
    dispatch_group_leave(group);
    // A manual trigger has no chains started from here, so its threads are returned at once. For
    // the rest, each chain returns its own threads when its walk is done.
    if (trigger.kind == TriggerKind::Manual)
        qelReturnThreadsForTriggerWorker(state, eventId);
    else
        startChains(d, state, triggerIndex, eventId);

    qelFreeTriggerWorkerContext(context);
    // Gives up the reference from makeFiringState. Chains still running are unaffected, because
    // their shared context holds a reference of its own.
    QelRelease(state);
}

}  // namespace QelEngine
