// The composition's exported entry points (set-up, instance init and fini, trigger start and
// stop, clean-up) and the port-value callbacks at the runtime boundary (set, get, fire,
// release) with qelSetInputPortValue.
// Threads: the runtime's caller for the entry points; any thread for the callbacks. Trigger
// start and stop hold every node lock while they call the classes; trigger stop waits for the
// scheduled trigger workers after unlocking. Depends on the runtime calls, tables and types.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include <poll.h>

#include "composition/QelCompositionClasses.h"
#include "composition/QelCompositionEngine.h"
#include "composition/QelCompositionStartOrder.h"
#include "composition/QelCompositionTypes.h"

using namespace QelCompositionTables;

extern "C" {
// qelSetup calls these three. They have C linkage, so their symbols carry no parameter types: if a
// definition's parameters changed and these lines did not, the program would still link and the
// call would pass wrong arguments.
void QelComposition8QQEZo__compositionAddNodeMetadata(QelCompositionState *state);
void QelComposition8QQEZo__compositionSetPublishedInputPortValue(QelCompositionState *state, const char *name,
                                                                 const char *valueText, bool running);
void QelComposition8QQEZo__compositionPerformDataOnlyTransmissions(QelCompositionState *state);
}

namespace {

// Runs work that waits on node locks. On the main thread it runs on a helper thread while the
// main queue keeps draining, because a chain holding those locks may be waiting synchronously
// on the main thread; blocking the main thread there would wait forever.
template <typename Work> void runWithoutBlockingMainThread(Work work) {
    if (!QelDispatch_isMainThread()) {
        work();
        return;
    }
    std::atomic<bool> done{false};
    // The helper captures `work` and `done` by reference. Both live on this stack frame, so the
    // function must not return before the join at the end.
    std::thread helper([&] {
        work();
        // Pairs with the acquire load in the loop: once the main thread sees true, it also sees
        // everything `work` wrote.
        done.store(true, std::memory_order_release);
    });
    const int descriptor = QelDispatch_getMainQueueDescriptor();
    while (!done.load(std::memory_order_acquire)) {
        if (descriptor >= 0) {
            struct pollfd wait = {descriptor, POLLIN, 0};
            // Finishing the work does not wake this poll, so the 5 ms timeout bounds how long a
            // set `done` goes unnoticed. The result is ignored because the queue is drained on
            // each pass either way.
            poll(&wait, 1, 5);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QelDispatch_drainMainQueue();
    }
    // Needed even though `done` is already set: destroying a std::thread that is still joinable
    // terminates the program.
    helper.join();
}

// Calls a class function that may put another instance in the cell, and keeps the reference counts
// right either way. If instance A stays, it gains one reference and loses one. If B replaces A, B
// gains the cell's reference and A loses it.
void callWithCell(QelCompositionState *state, unsigned nodeIndex, void (*call)(void **cell, const void *trigger),
                  const void *trigger) {
    QelNodeContext *node = qelGetNodeContext(state, nodeIndex);
    void **cell = static_cast<void **>(qelGetNodeContextInstanceData(node));
    void *remembered = cell ? *cell : nullptr;
    // Makes the state available to the class code through thread-local storage, on this thread and
    // only for the length of the call. Add and remove must stay paired.
    qelAddCompositionStateToThreadLocalStorage(state);
    call(cell, trigger);
    qelRemoveCompositionStateFromThreadLocalStorage();
    // Retain comes before release on purpose: when the instance is unchanged and the cell holds
    // its only reference, releasing first would destroy it while the cell still points at it.
    QelRetain(cell ? *cell : nullptr);
    QelRelease(remembered);
}

QelPortContext *triggerPortContext(QelCompositionState *state, const Trigger &trigger) {
    return qelGetNodeContextPortContext(qelGetNodeContext(state, trigger.node), trigger.port);
}

}  // namespace

extern "C" {

// Creates instances only for stateful nodes that are being added or replaced; the others are
// skipped and keep the cell they have. The instances are stored in the node contexts, so the
// return value is always null.
void *QelComposition8QQEZo__nodeInstanceInit(QelCompositionState *state) {
    for (const StatefulNode &stateful : statefulNodes) {
        // Starts as null so that json_object_put, which accepts null, is harmless on both paths if
        // the query leaves it unset.
        json_object *nodeState = nullptr;
        if (!qelIsNodeBeingAddedOrReplaced(state, nodes[stateful.node].identifier, &nodeState)) {
            json_object_put(nodeState);  // the slot is the caller's to release either way
            continue;
        }
        QelNodeContext *node = qelGetNodeContext(state, stateful.node);
        qelAddCompositionStateToThreadLocalStorage(state);
        void *instance = stateful.instanceInit();
        qelRemoveCompositionStateFromThreadLocalStorage();
        // The instance sits behind a separately allocated cell rather than directly in the
        // context. Class functions receive the cell's address and can therefore swap the instance
        // without touching the context.
        void **cell = static_cast<void **>(malloc(sizeof(void *)));
        *cell = instance;
        qelSetNodeContextInstanceData(node, cell);
        // This is the cell's own reference. callWithCell moves it along when the instance changes,
        // and nodeInstanceFini gives it up.
        QelRetain(*static_cast<void **>(qelGetNodeContextInstanceData(node)));
        json_object_put(nodeState);
    }
    return nullptr;
}

// Mirrors nodeInstanceInit for nodes being removed or replaced, visiting them in the same table
// order, not in reverse.
void QelComposition8QQEZo__nodeInstanceFini(QelCompositionState *state, void *) {
    for (const StatefulNode &stateful : statefulNodes) {
        json_object *nodeState = nullptr;
        if (!qelIsNodeBeingRemovedOrReplaced(state, nodes[stateful.node].identifier, &nodeState)) {
            json_object_put(nodeState);
            continue;
        }
        QelNodeContext *node = qelGetNodeContext(state, stateful.node);
        void **cell = static_cast<void **>(qelGetNodeContextInstanceData(node));
        if (cell) {
            void *remembered = *cell;
            // A class without a fini function skips this block, and only the cell's reference is
            // released below.
            if (stateful.instanceFini) {
                qelAddCompositionStateToThreadLocalStorage(state);
                stateful.instanceFini(cell);
                qelRemoveCompositionStateFromThreadLocalStorage();
                // Same accounting as callWithCell, since fini may swap the instance. With A at
                // count 1 and unchanged, this retain makes 2, the next release 1, and the one
                // after the block 0.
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

// Starts the triggers with every node locked from before the first start call until after the
// last, so no chain that needs a node lock can run into a half-started composition.
void QelComposition8QQEZo__nodeInstanceTriggerStart(QelCompositionState *state, void *) {
    unsigned long eventId = qelGetNextEventId(state);
    qelLockNodes(state, const_cast<unsigned long *>(allNodes), NodeCount, eventId);
    QelCompositionStartOrder::beginTriggerStart();
    // The order table holds positions in statefulNodes, not node indexes: an entry of 2 means
    // statefulNodes[2], whose `node` field then gives the node.
    for (uint8_t index : triggerStartOrder) {
        const StatefulNode &stateful = statefulNodes[index];
        QelPortContext *triggerPort = qelGetNodeContextPortContext(qelGetNodeContext(state, stateful.node),
                                                                   stateful.triggerPort);
        // Read from the port at start time, so the class gets whatever function is bound there
        // now. Binding, which qelSetup does for the trigger table, therefore has to come before
        // the start.
        const void *trigger = qelGetPortContextTriggerFunction(triggerPort);
        callWithCell(state, stateful.node, stateful.triggerStart, trigger);
    }
    QelCompositionStartOrder::endTriggerStart();
    qelUnlockNodes(state, const_cast<unsigned long *>(allNodes), NodeCount);
}

void QelComposition8QQEZo__nodeInstanceTriggerStop(QelCompositionState *state, void *) {
    // Both the node locks and the wait for the workers can block, so the whole sequence goes
    // through the helper. The state pointer is copied into the lambda and stays valid, because the
    // call returns only when the work is done.
    runWithoutBlockingMainThread([state] {
        unsigned long eventId = qelGetNextEventId(state);
        qelLockNodes(state, const_cast<unsigned long *>(allNodes), NodeCount, eventId);
        for (uint8_t index : triggerStopOrder) {
            const StatefulNode &stateful = statefulNodes[index];
            // callWithCell expects a function taking a cell and a pointer, but a stop function
            // takes only the cell. The stop function therefore travels in the pointer argument and
            // is cast back inside the lambda. The lambda must stay captureless, or it would not
            // convert to a function pointer.
            callWithCell(
                state, stateful.node, [](void **cell, const void *stop) { reinterpret_cast<void (*)(void **)>(stop)(cell); },
                reinterpret_cast<const void *>(stateful.triggerStop));
        }
        qelUnlockNodes(state, const_cast<unsigned long *>(allNodes), NodeCount);
        // Must come after the unlock: the wait has no timeout, so a scheduled worker that needs a
        // node lock still held here would never finish, and neither would the wait.
        dispatch_group_wait(qelGetTriggerWorkersScheduled(state), DISPATCH_TIME_FOREVER);
        unsigned long finalId = qelGetNextEventId(state);
        // Locking all nodes and unlocking them at once works as a barrier: it gets through only
        // when whoever still held a node lock has let go.
        qelLockNodes(state, const_cast<unsigned long *>(allNodes), NodeCount, finalId);
        qelUnlockNodes(state, const_cast<unsigned long *>(allNodes), NodeCount);
    });
}

// Order matters here: metadata and contexts first, then the default inputs, then their
// transmission, and the trigger functions last. Until a function is bound,
// compositionFireTriggerPortEvent finds none and returns, so nothing fires through it during
// set-up.
void qelSetup(void) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelComposition8QQEZo__compositionAddNodeMetadata(state);
    qelInitContextForTopLevelComposition(state, true, 0);
    // The order table holds indexes into publishedInputs. The final false says the composition is
    // not running yet, in contrast to the true passed by setPublishedInputPortValue.
    for (uint8_t input : publishedInputDefaultsOrder)
        QelComposition8QQEZo__compositionSetPublishedInputPortValue(state, publishedInputs[input].name,
                                                                    publishedInputs[input].defaultValue, false);
    // Runs once after the whole loop, so the transmissions see all the defaults and not a partly
    // filled set.
    QelComposition8QQEZo__compositionPerformDataOnlyTransmissions(state);
    // Bound in this order: published inputs, manual, display refresh, reload, start, window.
    static const TriggerKind bindingOrder[TriggerCount] = {TriggerKind::PublishedInputs, TriggerKind::Manual,
                                                           TriggerKind::DisplayRefresh, TriggerKind::Reload,
                                                           TriggerKind::Start,          TriggerKind::Window};
    // bindingOrder must name each kind exactly once. A kind left out would keep an unbound port,
    // and firing it would silently do nothing.
    for (TriggerKind kind : bindingOrder) {
        const Trigger &trigger = *triggerForKind(kind);
        qelSetPortContextTriggerFunction(triggerPortContext(state, trigger), trigger.function);
    }
    qelFreeCompositionState(state);
}

void qelCleanup(void) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    // Undoes the qelInitContextForTopLevelComposition call in qelSetup, through a state created
    // just for this call.
    qelFiniContextForTopLevelComposition(state);
    qelFreeCompositionState(state);
}

// This state is temporary. The instances outlast it in the node contexts, where qelInstanceFini
// finds them again through a state of its own.
void qelInstanceInit(void) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelComposition8QQEZo__nodeInstanceInit(state);
    qelFreeCompositionState(state);
}

void qelInstanceFini(void) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelComposition8QQEZo__nodeInstanceFini(state, nullptr);
    qelFreeCompositionState(state);
}

void qelInstanceTriggerStart(void) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelComposition8QQEZo__nodeInstanceTriggerStart(state, nullptr);
    qelFreeCompositionState(state);
}

void qelInstanceTriggerStop(void) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelComposition8QQEZo__nodeInstanceTriggerStop(state, nullptr);
    // Freeing here is fine even when the stop ran on a helper thread, because that thread has been
    // joined by the time the call returns.
    qelFreeCompositionState(state);
}

// Port values at the runtime boundary.

void QelComposition8QQEZo__compositionSetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, bool lockNode, bool updateDownstream,
                                                   bool sendTelemetry, bool releaseOldValue, bool storeNewValue) {
    void *data = qelGetDataForPort(state, portIdentifier);
    // An identifier that resolves to no data is ignored without any report or telemetry.
    if (!data) return;
    const unsigned long typeIndex = qelGetTypeIndexForPort(state, portIdentifier);
    const unsigned long nodeIndex = qelGetNodeIndexForPort(state, portIdentifier);
    // A text naming an address the registry does not know as a live value of this type is
    // refused outright: nothing is locked, stored or reported.
    if (storeNewValue && typeIndex < TypeCount && !QelCompositionTypes_acceptsValueText(typeIndex, valueAsString))
        return;

    if (lockNode) qelLockNode(state, nodeIndex, qelGetNextEventId(state));
    char *summary = nullptr;
    // An index outside the table leaves the data untouched, yet the downstream update and
    // telemetry below still run, the latter with a null summary.
    if (typeIndex < TypeCount) {
        const QelPortType &type = qelPortTypes[typeIndex];
        const unsigned size = types[typeIndex].size;
        // Must be able to hold a whole value of any port type, so no size in the types table may
        // exceed 160 bytes. The alignment lets a release function treat the buffer as a real
        // value.
        alignas(16) unsigned char old[160];
        // The old bytes are set aside so that they can be released after the new value is stored
        // and retained. If both refer to the same object, its count then never touches zero in
        // between.
        if (releaseOldValue) memcpy(old, data, size);
        if (storeNewValue) {
            type.storeFromString(data, valueAsString);
            if (type.retain) type.retain(data);
            if (sendTelemetry) summary = type.getSummary(data);
        }
        if (releaseOldValue) {
            // A type without a release function holds nothing to give up. When a new value was
            // stored, the port's bytes are left alone, since they already belong to it.
            if (type.release) type.release(old);
            // The port no longer holds a reference to what it held: leave no address behind.
            if (!storeNewValue) memset(data, 0, size);
        }
    }
    // Only these two nodes have a refresh; for any other node the flag has no effect. The refresh
    // runs before the unlock, so when lockNode is set it sees the value just stored.
    if (updateDownstream) {
        if (nodeIndex == PublishedInputs)
            QelCompositionEngine::publishedInputsRefresh(state);
        else if (nodeIndex == MakeList2)
            QelCompositionEngine::makeListRefresh(state);
    }
    if (lockNode) qelUnlockNode(state, nodeIndex);
    // Sent after unlocking, so the node is not held during the send. The summary was made before
    // the unlock and thus describes the value stored by this call. It stays null if nothing was
    // stored, which free accepts.
    if (sendTelemetry) {
        qelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
        free(summary);
    }
}

// Form 0 gives the summary, 1 the full string, and any other number the interprocess string. A
// type lacking the last falls back to the full string, so form 2 then gives the same text as form
// 1.
char *QelComposition8QQEZo__compositionGetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                    int valueForm, bool lockNode) {
    void *data = qelGetDataForPort(state, portIdentifier);
    if (!data) return nullptr;
    const unsigned long typeIndex = qelGetTypeIndexForPort(state, portIdentifier);
    const unsigned long nodeIndex = qelGetNodeIndexForPort(state, portIdentifier);
    if (lockNode) qelLockNode(state, nodeIndex, qelGetNextEventId(state));
    // Stays null for a type index outside the table, so the caller cannot tell that case from an
    // unknown port.
    char *text = nullptr;
    if (typeIndex < TypeCount) {
        const QelPortType &type = qelPortTypes[typeIndex];
        if (valueForm == 0)
            text = type.getSummary(data);
        else if (valueForm == 1 || !type.getInterprocessString)
            text = type.getString(data);
        else
            text = type.getInterprocessString(data);
    }
    if (lockNode) qelUnlockNode(state, nodeIndex);
    return text;
}

// Finds the trigger whose identifier matches and calls the function bound to its port. A null or
// unmatched identifier does nothing.
void QelComposition8QQEZo__compositionFireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier) {
    if (!portIdentifier) return;
    static const TriggerKind order[TriggerCount] = {TriggerKind::DisplayRefresh, TriggerKind::Reload,
                                                    TriggerKind::Start,          TriggerKind::Manual,
                                                    TriggerKind::PublishedInputs, TriggerKind::Window};
    for (TriggerKind kind : order) {
        const Trigger &trigger = *triggerForKind(kind);
        if (strcmp(trigger.identifier, portIdentifier) != 0) continue;
        QelPortContext *triggerPort = triggerPortContext(state, trigger);
        const void *function = qelGetPortContextTriggerFunction(triggerPort);
        if (!function) return;  // not bound (yet): nothing to fire
        if (kind == TriggerKind::DisplayRefresh) {
            // The node is locked while the port's value is read and handed over. The cast has to
            // match the bound function's real signature, here one QelReal by value, as the
            // compiler cannot check it.
            qelLockNode(state, trigger.node, qelGetNextEventId(state));
            reinterpret_cast<void (*)(QelReal)>(function)(*static_cast<QelReal *>(qelGetPortContextData(triggerPort)));
            qelUnlockNode(state, trigger.node);
        } else if (kind == TriggerKind::Window) {
            qelLockNode(state, trigger.node, qelGetNextEventId(state));
            reinterpret_cast<void (*)(QelRenderedLayers)>(function)(
                *static_cast<QelRenderedLayers *>(qelGetPortContextData(triggerPort)));
            qelUnlockNode(state, trigger.node);
        } else {
            // The published-input trigger's function takes the same path as a fired
            // published-input event that names no input: it claims its own nodes.
            reinterpret_cast<void (*)(void)>(function)();
        }
        return;
    }
}

// Types without a release function return early and keep their bytes; only released data is
// zeroed.
void QelComposition8QQEZo__compositionReleasePortData(void *portData, unsigned long typeIndex) {
    if (!portData || typeIndex >= TypeCount) return;
    const QelPortType &type = qelPortTypes[typeIndex];
    if (!type.release) return;
    type.release(portData);
    // A second release of the same port, or a read after this one, must not see the old address.
    memset(portData, 0, types[typeIndex].size);
}

void qelSetInputPortValue(const char *portIdentifier, const char *valueAsString) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    // Asks for everything: lock, downstream update, telemetry, release of the old value and
    // storing of the new. The caller must therefore not already hold the port's node.
    QelComposition8QQEZo__compositionSetPortValue(state, portIdentifier, valueAsString, true, true, true, true, true);
    qelFreeCompositionState(state);
}

}  // extern "C"
