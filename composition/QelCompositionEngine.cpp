// The generic execute and transmit steps, chain walks, trigger functions and trigger workers
// over the composition's tables, and the named per-node, per-chain and per-trigger functions.
// Threads: trigger workers on their trigger's serial queue, chain workers on the global queue;
// port buffers are touched only under the runtime's node locks, which the callers hold as the
// tables say. Depends on the runtime calls, the tables, the type-index table and the classes.
#include "composition/QelCompositionEngine.h"

#include <stdlib.h>
#include <string.h>

#include "composition/QelCompositionClasses.h"
#include "composition/QelCompositionStartOrder.h"
#include "composition/QelCompositionTypes.h"

using namespace QelCompositionTables;

namespace {

// Carries events through a table-driven graph of nodes. A firing makes its own composition state
// and schedules a trigger worker, which claims nodes, stores the fired value and delivers it to
// the connected inputs. It then starts chains, each a run of nodes that are executed and
// transmitted in turn, and chains schedule further chains until the event has run out. Reference
// counts on the state and on a shared chain context keep both alive until the last worker ends.
// Values pass through stack buffers of this many bytes, so no port type copied through them may be
// larger.
constexpr unsigned MaxValueSize = 160;

// Shared by all chain workers of one event. It is reference counted, holds one reference to the
// state and owns the heap cell with the event id; qelFreeChainWorkerContext gives both back.
struct ChainWorkerContext {
    QelCompositionState *state;
    unsigned long *eventId;
};

QelPortContext *portContextOf(QelCompositionState *state, unsigned node, unsigned portIndex) {
    return qelGetNodeContextPortContext(qelGetNodeContext(state, node), portIndex);
}

// Returns null for an index outside the type table or a missing buffer. Otherwise the caller owns
// the returned string and must free it.
char *summaryOf(unsigned typeIndex, const void *buffer) {
    if (typeIndex >= TypeCount || !buffer) return nullptr;
    return qelPortTypes[typeIndex].getSummary(buffer);
}

// Stores a value into a receiving port: the stored value is retained before the replaced one
// is released, so a port receiving the value it already holds never sees it freed.
void storeRetained(unsigned typeIndex, void *destination, const void *value) {
    const QelPortType &type = qelPortTypes[typeIndex];
    const unsigned size = types[typeIndex].size;
    // Types without a retain function are plain bytes and need no counting. A type that has one
    // must have a release function as well, since it is called below without a check.
    if (!type.retain) {
        memcpy(destination, value, size);
        return;
    }
    // The old value is kept as raw bytes because the destination is overwritten before the
    // release, which still needs the old references.
    alignas(16) unsigned char replaced[MaxValueSize];
    memcpy(replaced, destination, size);
    memcpy(destination, value, size);
    type.retain(destination);
    type.release(replaced);
}

}  // namespace

namespace QelCompositionEngine {

// Runs one node if an event waits on any of its inputs, and returns whether it ran; the caller
// hands that result to transmit(). The node must be locked by the caller, because port buffers,
// events and the instance cell are all changed here.
bool execute(QelCompositionState *state, unsigned nodeIndex, unsigned long eventId) {
    const NodeDescription &node = nodes[nodeIndex];
    if (node.kind == NodeKind::PublishedInputs) return publishedInputsExecute(state);
    QelNodeContext *nodeContext = qelGetNodeContext(state, nodeIndex);
    if (node.kind == NodeKind::PublishedOutputs) {
        bool refresh = qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, 0));
        bool gather = qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, 1));
        // Sent even when neither port has an event, so an event that died out on its way here is
        // still reported as finished.
        qelSendEventFinished(state, eventId);
        return refresh || gather;
    }
    // Nodes of the remaining kinds do nothing when a chain reaches them.
    if (node.kind != NodeKind::Plain && node.kind != NodeKind::RenderWindow) return false;

    QelNodeCall call;
    call.state = state;
    call.node = nodeContext;
    // Input events are sorted by the role of their port: passing events go through to the outputs,
    // while door events leave the decision to the class. An event on any other input still makes
    // the node run.
    bool any = false, passing = false, door = false;
    for (unsigned p = 0; p < node.portCount; ++p) {
        call.portContexts[p] = qelGetNodeContextPortContext(nodeContext, p);
        // Cleared for every port, outputs included, so a flag the class does not touch means no
        // event.
        call.flags[p] = false;
        const Port &decl = port(nodeIndex, p);
        if (decl.role == Role::Output) continue;
        bool event = qelGetPortContextEvent(call.portContexts[p]);
        any |= event;
        if (decl.role == Role::Passing) passing |= event;
        if (decl.role == Role::Door) door |= event;
    }
    if (!any) return false;

    qelSendNodeExecutionStarted(state, node.identifier);

    call.cell = nullptr;
    void *cellBefore = nullptr;
    if (node.stateful) {
        call.cell = static_cast<void **>(qelGetNodeContextInstanceData(nodeContext));
        // The old instance pointer is remembered because the class may replace the object in its
        // cell during the call.
        cellBefore = call.cell ? *call.cell : nullptr;
    }
    // Outputs whose type counts references: what they hold before the class writes them.
    alignas(16) unsigned char noted[4][MaxValueSize];
    // There is room for four counted outputs per node. A node description with more of them would
    // need larger arrays here.
    unsigned notedPorts[4];
    unsigned notedCount = 0;
    for (unsigned p = 0; p < node.portCount; ++p) {
        const Port &decl = port(nodeIndex, p);
        // Triggers hold no value made by this call, and uncounted types need no bookkeeping, so
        // both are passed over.
        if (decl.role != Role::Output || decl.isTrigger || !qelPortTypes[decl.typeIndex].retain) continue;
        memcpy(noted[notedCount], call.data(p), types[decl.typeIndex].size);
        notedPorts[notedCount++] = p;
    }

    // The state is in this thread's local storage just for the duration of the class call and is
    // taken out again right after it.
    qelAddCompositionStateToThreadLocalStorage(state);
    node.call(call);
    qelRemoveCompositionStateFromThreadLocalStorage();

    for (unsigned p = 0; p < node.portCount; ++p) {
        const Port &decl = port(nodeIndex, p);
        if (decl.role == Role::Output && decl.classDecided) qelSetPortContextEvent(call.portContexts[p], call.flags[p]);
    }
    // All new values are retained before any old one is released. If a class moves an object from
    // one output to another, its count goes from 1 to 2 and back to 1; releasing first would take
    // it to 0 and free it while still in use.
    for (unsigned i = 0; i < notedCount; ++i) {
        const Port &decl = port(nodeIndex, notedPorts[i]);
        qelPortTypes[decl.typeIndex].retain(call.data(notedPorts[i]));
    }
    for (unsigned i = 0; i < notedCount; ++i) {
        const Port &decl = port(nodeIndex, notedPorts[i]);
        qelPortTypes[decl.typeIndex].release(noted[i]);
    }
    if (node.stateful) {
        // The same order applies to the instance object: when the class left it in place, the
        // retain and the release cancel out, and when it was replaced, the new one is kept and the
        // old one let go.
        QelRetain(call.cell ? *call.cell : nullptr);
        QelRelease(cellBefore);
    }
    for (unsigned p = 0; p < node.portCount; ++p) {
        const Port &decl = port(nodeIndex, p);
        if (decl.role != Role::Output || decl.isTrigger) continue;
        // The class's flag stands only for a class-decided output when a door event came without a
        // passing one. With a passing event the output fires whatever the flag says; with neither
        // kind it stays quiet, even if the class raised the flag.
        if (!decl.classDecided || passing || !door) qelSetPortContextEvent(call.portContexts[p], passing);
    }

    qelSendNodeExecutionFinished(state, node.identifier);
    return true;
}

// Hands the node's output events and values to the inputs its cables lead to, then clears the
// node's events. The receiving nodes must already be locked, since their port buffers are written
// here.
void transmit(QelCompositionState *state, unsigned nodeIndex, bool ran) {
    const NodeDescription &node = nodes[nodeIndex];
    // Called even when the node did not run; the published-input step receives that result and
    // deals with it itself.
    if (node.kind == NodeKind::PublishedInputs) {
        publishedInputsTransmit(state, ran);
        return;
    }
    // A node that did not run has no new output to deliver.
    if (!ran) return;
    QelNodeContext *nodeContext = qelGetNodeContext(state, nodeIndex);
    if (node.kind == NodeKind::PublishedOutputs) {
        if (qelGetPortContextEvent(qelGetNodeContextPortContext(nodeContext, 0)))
            qelSendPublishedOutputPortsUpdated(state, "refresh", false, nullptr);
        qelResetNodeContextEvents(nodeContext);
        return;
    }
    // A render window node skips the delivery and just has its events cleared. The layers it
    // produces travel through its own trigger instead.
    if (node.kind == NodeKind::Plain) {
        for (unsigned p = 0; p < node.portCount; ++p) {
            const Port &decl = port(nodeIndex, p);
            if (decl.role != Role::Output || decl.isTrigger) continue;
            QelPortContext *output = qelGetNodeContextPortContext(nodeContext, p);
            if (!qelGetPortContextEvent(output)) continue;

            const unsigned typeIndex = decl.typeIndex;
            alignas(16) unsigned char value[MaxValueSize];
            // One copy of the value serves every cable of this output, and each receiving port
            // takes its own reference to it.
            memcpy(value, qelGetPortContextData(output), types[typeIndex].size);

            // Holds one telemetry answer per cable, so an output may have at most four cables.
            bool answers[4] = {};
            bool anyAnswer = false, dataCables = false;
            for (unsigned c = 0; c < decl.cableCount; ++c) {
                const Cable &cable = cables[decl.firstCable + c];
                answers[c] = qelShouldSendPortDataTelemetry(state, port(cable.toNode, cable.toPort).identifier);
                anyAnswer |= answers[c];
                dataCables |= cable.kind == CableKind::Data;
            }
            bool own = qelShouldSendPortDataTelemetry(state, decl.identifier);
            char *summary = nullptr;
            // With a data cable, one summary can serve the output and its receivers, so any
            // interested port is enough to build it. With event cables alone, only the output's
            // own answer counts, because the receivers then describe the value they already hold.
            if (dataCables ? (anyAnswer || own) : own) summary = summaryOf(typeIndex, value);
            qelSendOutputPortsUpdated(state, decl.identifier, true, summary != nullptr, summary);

            for (unsigned c = 0; c < decl.cableCount; ++c) {
                const Cable &cable = cables[decl.firstCable + c];
                const Port &receiving = port(cable.toNode, cable.toPort);
                QelPortContext *input = portContextOf(state, cable.toNode, cable.toPort);
                if (cable.kind == CableKind::Data) {
                    storeRetained(typeIndex, qelGetPortContextData(input), value);
                    qelSetPortContextEvent(input, true);
                    qelSendInputPortsUpdated(state, receiving.identifier, true, answers[c],
                                             answers[c] ? summary : nullptr);
                } else {
                    // An event cable fires the receiving port without touching its value, so the
                    // summary sent is that of the value already there.
                    qelSetPortContextEvent(input, true);
                    char *held = answers[c] ? summaryOf(receiving.typeIndex, qelGetPortContextData(input)) : nullptr;
                    qelSendInputPortsUpdated(state, receiving.identifier, true, false, held);
                    free(held);
                }
            }
            free(summary);
        }
    }
    // Clearing comes last because the loop above reads the output events. Left set, they would
    // make the node run or fire again on the next event.
    qelResetNodeContextEvents(nodeContext);
}

// Chains.

namespace {

// Puts one chain on the global queue with a minimum and maximum of one thread. The context must
// already have been retained for it, as its worker drops one reference at the end.
void scheduleChain(QelCompositionState *state, ChainWorkerContext *context, const Trigger &trigger, unsigned chainIndex,
                   unsigned long eventId) {
    const Chain &chain = trigger.chains[chainIndex];
    dispatch_queue_t queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    // The upstream chain numbers are copied to the heap because the scheduling call takes an array
    // of unsigned long; it is not freed here.
    unsigned long *upstream = static_cast<unsigned long *>(malloc(sizeof(unsigned long) * chain.upstreamCount));
    for (unsigned i = 0; i < chain.upstreamCount; ++i) upstream[i] = chain.upstream[i];
    qelScheduleChainWorker(state, queue, context, chain.worker, 1, 1, eventId, chainIndex, upstream,
                           chain.upstreamCount);
}

// Walks the nodes hand over hand. The first node must be locked on entry. For a chain of a then b:
// a executes, b is locked, a transmits into b, a is unlocked, and b executes.
void walkChain(QelCompositionState *state, const Chain &chain, unsigned long eventId) {
    for (unsigned i = 0; i < chain.nodeCount; ++i) {
        const unsigned nodeIndex = chain.nodes[i];
        bool ran = execute(state, nodeIndex, eventId);
        // The next lock is taken before the current node is released and even when the node did
        // not run, so a later event cannot overtake this one. The last node locks the chain's
        // single successor or its whole fan-out, as the table says.
        if (i + 1 < chain.nodeCount)
            qelLockNode(state, chain.nodes[i + 1], eventId);
        else if (chain.thenLocks == LockKind::Node)
            qelLockNode(state, chain.lockNode, eventId);
        else if (chain.thenLocks == LockKind::FanOut)
            qelLockNodes(state, const_cast<unsigned long *>(chain.fanOut), chain.fanOutCount, eventId);
        transmit(state, nodeIndex, ran);
        qelUnlockNode(state, nodeIndex);
    }
}

// The chains a worker schedules after its own walk: those whose scheduler it is.
void scheduleFollowers(QelCompositionState *state, ChainWorkerContext *context, const Trigger &trigger,
                       int scheduler, bool orTriggerAfter, unsigned long eventId) {
    // Limits the chains scheduled at one point to 32.
    unsigned followers[32];
    unsigned count = 0;
    for (unsigned c = 0; c < trigger.chainCount; ++c) {
        const int8_t by = trigger.chains[c].scheduledBy;
        if (by == scheduler || (orTriggerAfter && by == static_cast<int8_t>(ScheduledBy::TriggerAfter)))
            followers[count++] = c;
    }
    // Each follower gets its own reference before the first one is scheduled. A worker may start
    // and finish at once, and its release must not use up a count meant for another.
    for (unsigned i = 0; i < count; ++i) QelRetain(context);
    for (unsigned i = 0; i < count; ++i) scheduleChain(state, context, trigger, followers[i], eventId);
}

}  // namespace

// Runs one chain of the trigger on the calling thread and schedules the others around it, in the
// order the tables give. The nodes that start these chains must already be claimed for the event.
void startChains(QelCompositionState *state, unsigned triggerIndex, unsigned long eventId) {
    const Trigger &trigger = triggers[triggerIndex];
    unsigned long *cell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *cell = eventId;
    ChainWorkerContext *context = static_cast<ChainWorkerContext *>(malloc(sizeof(ChainWorkerContext)));
    context->state = state;
    context->eventId = cell;
    QelRegisterF(context, qelFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
    // This reference belongs to the context and is dropped when the context is freed; the next one
    // is this function's own.
    QelRetain(state);
    QelRetain(context);

    const unsigned inlineChain = trigger.inlineChain;
    // The inline chain does not pass through scheduleChain, so its thread is granted here by hand
    // and returned after its followers are scheduled.
    qelGrantThreadsToChain(state, 1, 1, eventId, inlineChain);
    // These chains do not depend on the inline one and can run beside it.
    scheduleFollowers(state, context, trigger, static_cast<int8_t>(ScheduledBy::TriggerBefore), false, eventId);
    walkChain(state, trigger.chains[inlineChain], eventId);
    // Now come the chains that waited for the inline chain. If that is chain 2, these are the ones
    // with scheduledBy 2, plus those marked TriggerAfter.
    scheduleFollowers(state, context, trigger, static_cast<int>(inlineChain), true, eventId);
    qelReturnThreadsForChainWorker(state, eventId, inlineChain);
    QelRelease(context);
}

// Followers are scheduled before this chain's thread is returned and its reference dropped. The
// release must stay last, because the state used until then is kept alive through the context.
void runChainWorker(void *contextPointer, unsigned triggerIndex, unsigned chainIndex) {
    ChainWorkerContext *context = static_cast<ChainWorkerContext *>(contextPointer);
    QelCompositionState *state = context->state;
    const unsigned long eventId = *context->eventId;
    const Trigger &trigger = triggers[triggerIndex];
    walkChain(state, trigger.chains[chainIndex], eventId);
    scheduleFollowers(state, context, trigger, static_cast<int>(chainIndex), false, eventId);
    qelReturnThreadsForChainWorker(state, eventId, chainIndex);
    QelRelease(context);
}

// Triggers.

int triggerIndexForNode(unsigned nodeIndex) {
    for (unsigned t = 0; t < TriggerCount; ++t)
        if (triggers[t].node == nodeIndex) return static_cast<int>(t);
    return -1;
}

namespace {

// Every firing gets a state of its own with one reference, which is dropped by the trigger worker
// or by a firing that gives up early.
QelCompositionState *makeFiringState() {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelRegisterF(state, free, nullptr, 0, nullptr, nullptr);
    QelRetain(state);
    return state;
}

}  // namespace

// Turns a firing into a scheduled worker and returns without waiting for it. The value is copied,
// so it may live on the caller's stack; it is null for triggers that carry none.
void fireTrigger(unsigned triggerIndex, const void *value) {
    const Trigger &trigger = triggers[triggerIndex];
    QelCompositionState *state = makeFiringState();
    QelPortContext *triggerPort = portContextOf(state, trigger.node, trigger.port);

    // A display refresh that finds the semaphore taken is dropped rather than queued, so slow
    // delivery does not build up a backlog. The worker signals it after delivering.
    if (trigger.kind == TriggerKind::DisplayRefresh &&
        dispatch_semaphore_wait(qelGetPortContextTriggerSemaphore(triggerPort), DISPATCH_TIME_NOW) != 0) {
        qelSendEventDropped(state, trigger.identifier);
        QelRelease(state);
        return;
    }

    // Balanced by the leave in runTriggerWorker, on both its paused and its normal path.
    dispatch_group_enter(qelGetTriggerWorkersScheduled(state));
    unsigned long eventId = qelGetNextEventId(state);
    // The id is recorded before scheduling, since the worker asks for its turn with it.
    QelCompositionStartOrder::fired(eventId, trigger.kind != TriggerKind::DisplayRefresh);
    if (trigger.kind == TriggerKind::Manual) qelSpunOffExecutingEvent(qelGetCompositionContext(state), eventId);
    // Keeps the layers alive until the worker runs. That reference then moves into the trigger
    // port, or is released if the composition is paused.
    if (trigger.kind == TriggerKind::Window) QelRenderedLayers_retain(*static_cast<const QelRenderedLayers *>(value));

    void *valueCopy = nullptr;
    if (trigger.kind == TriggerKind::DisplayRefresh || trigger.kind == TriggerKind::Window) {
        // Both kinds of value travel as exactly 8 bytes.
        valueCopy = malloc(8);
        memcpy(valueCopy, value, 8);
    }
    unsigned long *cell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *cell = eventId;
    void *context = qelCreateTriggerWorkerContext(state, valueCopy, cell);
    qelScheduleTriggerWorker(state, qelGetPortContextTriggerQueue(triggerPort), context, trigger.worker,
                             trigger.minThreads, trigger.maxThreads, eventId, trigger.chainCount);
}

// Starts an event for the inputs whose bits are set in the mask. A mask of 0 still starts an
// event, one that marks no input.
void firePublishedInputEvent(QelCompositionState *, uint32_t inputMask) {
    const Trigger &trigger = *triggerForKind(TriggerKind::PublishedInputs);
    QelCompositionState *state = makeFiringState();
    QelPortContext *triggerPort = portContextOf(state, trigger.node, trigger.port);
    // Without a trigger function there is nothing to start. Leaving before the group is entered
    // means only the state has to be given back.
    if (!qelGetPortContextTriggerFunction(triggerPort)) {
        QelRelease(state);
        return;
    }
    dispatch_group_enter(qelGetTriggerWorkersScheduled(state));
    // The event's id travels in the worker's context; nothing is left in the runtime's record of
    // events started outside a worker, which only a later lookup on this thread would clear.
    unsigned long eventId = qelGetNextEventId(state);
    // Eight bytes, as for the other triggers that carry data: the mask in the first half and zero
    // in the second.
    uint32_t *marks = static_cast<uint32_t *>(malloc(8));
    marks[0] = inputMask;
    marks[1] = 0;
    unsigned long *cell = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
    *cell = eventId;
    void *context = qelCreateTriggerWorkerContext(state, marks, cell);
    qelScheduleTriggerWorker(state, qelGetPortContextTriggerQueue(triggerPort), context, trigger.worker,
                             trigger.minThreads, trigger.maxThreads, eventId, trigger.chainCount);
}

// Runs one fired event from claim to delivery, then starts its chains. It takes over what the
// firing set up: the context, one state reference, the group entry and, for a display refresh, the
// semaphore.
void runTriggerWorker(void *contextPointer, unsigned triggerIndex) {
    const Trigger &trigger = triggers[triggerIndex];
    QelTriggerWorkerContext *context = static_cast<QelTriggerWorkerContext *>(contextPointer);
    QelCompositionState *state = static_cast<QelCompositionState *>(context->compositionState);
    void *value = context->dataCopy;
    const unsigned long eventId = *context->eventIdCopy;
    dispatch_group_t group = qelGetTriggerWorkersScheduled(state);
    QelPortContext *triggerPort = portContextOf(state, trigger.node, trigger.port);

    QelCompositionStartOrder::waitForTurn(eventId);
    // A paused composition discards the event, yet everything the firing took still has to be
    // given back.
    if (qelIsPaused(state)) {
        if (trigger.kind == TriggerKind::Window) QelRenderedLayers_release(*static_cast<QelRenderedLayers *>(value));
        if (trigger.kind == TriggerKind::PublishedInputs) {
            // Nothing was claimed for it yet: its claim is made here, when it runs.
            qelSendEventFinished(state, eventId);
        } else {
            // The finish notice is sent with the published outputs node locked, and the lock is
            // taken under a fresh event id rather than the discarded event's own.
            qelLockNode(state, PublishedOutputs, qelGetNextEventId(state));
            qelSendEventFinished(state, eventId);
            qelUnlockNode(state, PublishedOutputs);
        }
        QelCompositionStartOrder::claimed(eventId);
        if (trigger.kind == TriggerKind::DisplayRefresh)
            dispatch_semaphore_signal(qelGetPortContextTriggerSemaphore(triggerPort));
        dispatch_group_leave(group);
        qelReturnThreadsForTriggerWorker(state, eventId);
        qelFreeTriggerWorkerContext(context);
        // Comes last, since the calls before it still use the state.
        QelRelease(state);
        return;
    }

    // Claim the nodes the event can reach.
    if (trigger.kind == TriggerKind::Manual)
        qelLockNode(state, trigger.node, eventId);
    else
        qelLockNodes(state, const_cast<unsigned long *>(trigger.claimed), trigger.claimedCount, eventId);
    // Reported only after the locks are held, so that claims follow the order of firing.
    QelCompositionStartOrder::claimed(eventId);

    if (trigger.kind == TriggerKind::PublishedInputs) {
        // Bit i stands for port i + 1, because port 0 is not a published input. A mask of 5 has
        // bits 0 and 2 set and so marks ports 1 and 3.
        const uint32_t mask = *static_cast<uint32_t *>(value);
        QelNodeContext *publishedInputs = qelGetNodeContext(state, PublishedInputs);
        for (unsigned i = 0; i < PublishedInputCount; ++i)
            if (mask & (1u << i)) qelSetPortContextEvent(qelGetNodeContextPortContext(publishedInputs, i + 1), true);
    }

    // Store the fired value in the trigger port.
    const unsigned triggerType = port(trigger.node, trigger.port).typeIndex;
    // An event-only trigger has no buffer; the null pointer also makes the summary step below skip
    // it.
    void *triggerData = triggerType != TypeEventOnly ? qelGetPortContextData(triggerPort) : nullptr;
    if (trigger.kind == TriggerKind::DisplayRefresh) {
        memcpy(triggerData, value, sizeof(double));
    } else if (trigger.kind == TriggerKind::Window) {
        // The new layers are not retained here, because the reference taken at firing passes to
        // the port. Only the replaced layers are released.
        QelRenderedLayers replaced = *static_cast<QelRenderedLayers *>(triggerData);
        *static_cast<QelRenderedLayers *>(triggerData) = *static_cast<QelRenderedLayers *>(value);
        QelRenderedLayers_release(replaced);
    }

    // Telemetry decision, in delivery order; a data trigger then asks for its own port.
    bool wanted[16] = {};
    bool summaryWanted = false;
    for (unsigned d = 0; d < trigger.deliveryCount; ++d) {
        const Delivery &delivery = trigger.deliveries[d];
        const Port &receiving = port(delivery.toNode, delivery.toPort);
        // A port without a value has nothing to summarise, so it is not asked and its answer stays
        // false.
        if (receiving.typeIndex == TypeEventOnly) continue;
        wanted[d] = qelShouldSendPortDataTelemetry(state, receiving.identifier);
        if (delivery.kind == CableKind::Data) summaryWanted |= wanted[d];
    }
    char *summary = nullptr;
    if (triggerData) {
        summaryWanted |= qelShouldSendPortDataTelemetry(state, trigger.identifier);
        if (summaryWanted) summary = summaryOf(triggerType, triggerData);
    }
    // The published inputs trigger reports no output of its own.
    if (trigger.kind != TriggerKind::PublishedInputs)
        qelSendOutputPortsUpdated(state, trigger.identifier, true, summary != nullptr, summary);

    for (unsigned d = 0; d < trigger.deliveryCount; ++d) {
        const Delivery &delivery = trigger.deliveries[d];
        const Port &receiving = port(delivery.toNode, delivery.toPort);
        QelPortContext *input = portContextOf(state, delivery.toNode, delivery.toPort);
        if (delivery.kind == CableKind::Data) {
            // Each receiving port gets its own reference, separate from the one the trigger port
            // holds.
            storeRetained(triggerType, qelGetPortContextData(input), triggerData);
            qelSetPortContextEvent(input, true);
            qelSendInputPortsUpdated(state, receiving.identifier, true, wanted[d], wanted[d] ? summary : nullptr);
        } else if (receiving.typeIndex != TypeEventOnly) {
            // The cable brings just an event, so telemetry describes the value the port already
            // holds.
            qelSetPortContextEvent(input, true);
            char *held = wanted[d] ? summaryOf(receiving.typeIndex, qelGetPortContextData(input)) : nullptr;
            qelSendInputPortsUpdated(state, receiving.identifier, true, false, held);
            free(held);
        } else {
            qelSetPortContextEvent(input, true);
            qelSendInputPortsUpdated(state, receiving.identifier, true, false, nullptr);
        }
    }
    free(summary);

    // Only the trigger node is let go. The other claimed nodes stay locked until the chains have
    // walked through them.
    qelUnlockNode(state, trigger.node);
    // From here the next display refresh is accepted, although the chains of this one have not
    // started yet.
    if (trigger.kind == TriggerKind::DisplayRefresh)
        dispatch_semaphore_signal(qelGetPortContextTriggerSemaphore(triggerPort));
    dispatch_group_leave(group);
    // A manual trigger has no chains to start and returns its threads directly.
    if (trigger.kind == TriggerKind::Manual)
        qelReturnThreadsForTriggerWorker(state, eventId);
    else
        startChains(state, triggerIndex, eventId);

    qelFreeTriggerWorkerContext(context);
    // startChains took its own reference, so chain workers still running keep the state alive
    // after this.
    QelRelease(state);
}

}  // namespace QelCompositionEngine

extern "C" {

// Called by reference counting when the last chain worker lets go of the context. The state is
// released through the context, so the struct itself must be freed last.
void qelFreeChainWorkerContext(void *contextPointer) {
    ChainWorkerContext *context = static_cast<ChainWorkerContext *>(contextPointer);
    QelRelease(context->state);
    free(context->eventId);
    free(context);
}

// The named steps of every node that has them.
#define QEL_NODE_STEPS(node)                                                                         \
    bool node##__execute(QelCompositionState *state, unsigned long eventId) {                         \
        return QelCompositionEngine::execute(state, QelCompositionTables::node, eventId);             \
    }                                                                                                \
    void node##__transmit(QelCompositionState *state, bool ran) {                                     \
        QelCompositionEngine::transmit(state, QelCompositionTables::node, ran);                       \
    }
#include "composition/QelCompositionNodeSteps.def"
#undef QEL_NODE_STEPS

// Written out by hand because this node's execute step takes no event id, unlike the generated
// ones.
bool PublishedInputs__execute(QelCompositionState *state) { return QelCompositionEngine::publishedInputsExecute(state); }
void PublishedInputs__transmit(QelCompositionState *state, bool ran) {
    QelCompositionEngine::publishedInputsTransmit(state, ran);
}

// The chain workers.
#define QEL_CHAIN_WORKER(trigger, port, first, t, c) \
    void trigger##__##port##__##first##__worker(void *context) { QelCompositionEngine::runChainWorker(context, t, c); }
#include "composition/QelCompositionChainWorkers.def"
#undef QEL_CHAIN_WORKER

// The trigger functions and trigger workers.
void Top__QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame(double frameTime) {
    QelCompositionEngine::fireTrigger(0, &frameTime);
}
void Top__QelComposition8QQEZo__PublishedInputsTrigger__spunOff(void) {
    // A firing that names no published input: the same path as a published-input event.
    QelCompositionEngine::firePublishedInputEvent(nullptr, 0);
}
void Top__QelComposition8QQEZo__ManuallyFirableTrigger__spunOff(void) { QelCompositionEngine::fireTrigger(2, nullptr); }
void Top__QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded(void) {
    QelCompositionEngine::fireTrigger(3, nullptr);
}
void Top__QelComposition8QQEZo__FireOnStart_Driver__started(void) { QelCompositionEngine::fireTrigger(4, nullptr); }
void Top__QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow(QelRenderedLayers value) {
    QelCompositionEngine::fireTrigger(5, &value);
}

// The number is the trigger's position in the trigger table. It must equal the one its firing
// function above passes, here 0 for both, or the worker would read the wrong trigger's claims and
// deliveries.
void QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame(void *context) {
    QelCompositionEngine::runTriggerWorker(context, 0);
}
void QelComposition8QQEZo__PublishedInputsTrigger__spunOff(void *context) {
    QelCompositionEngine::runTriggerWorker(context, 1);
}
void QelComposition8QQEZo__ManuallyFirableTrigger__spunOff(void *context) {
    QelCompositionEngine::runTriggerWorker(context, 2);
}
void QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded(void *context) {
    QelCompositionEngine::runTriggerWorker(context, 3);
}
void QelComposition8QQEZo__FireOnStart_Driver__started(void *context) {
    QelCompositionEngine::runTriggerWorker(context, 4);
}
void QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow(void *context) {
    QelCompositionEngine::runTriggerWorker(context, 5);
}

}  // extern "C"
