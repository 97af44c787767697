// Published inputs: the published-input node's execute and transmit steps, the data-only
// refresh of its consumers after a set, the make-list refresh, the data-only transmissions of
// set-up, and the exported published-port functions.
// Threads: sets run on the published-input trigger's serial queue (dispatch_sync_f), and so do
// the claims and marks of published-input events, which is what keeps a set and a fire from
// waiting on each other. Depends on the runtime calls, the tables and the type-index table.
#include <stdlib.h>
#include <string.h>

#include "composition/QelCompositionClasses.h"
#include "composition/QelCompositionEngine.h"
#include "composition/QelCompositionTypes.h"

using namespace QelCompositionTables;

namespace {

// Selects the reference-counted path: the copy loops compare their input index with this value and
// then retain and release the payload instead of copying plain bytes. It goes with the literal
// ports 6 and 16 (1 + 5 and 11 + 5) used below, so a move of Color in the table has to change all
// of them together.
constexpr unsigned ColorIndex = 5;  // "Color" among the published inputs

// On the published-input node, port 0 holds the refresh event, ports 1 to 10 the inputs and ports
// 11 to 20 the matching outputs.
QelPortContext *portOf(QelNodeContext *node, unsigned portIndex) { return qelGetNodeContextPortContext(node, portIndex); }
// Yields a reference into the port's own storage, so writing through it or its address changes the
// port in place. The cast is unchecked: T must be the type the port really holds.
template <typename T> T &at(QelNodeContext *node, unsigned portIndex) {
    return *static_cast<T *>(qelGetPortContextData(portOf(node, portIndex)));
}

// Calls the published-input class with the node's ports; outputs keep their value and get no
// flag where their input had no event.
void callPublishedInputClass(QelCompositionState *state, QelNodeContext *n, bool flags[PublishedInputCount]) {
    // Cleared first because the class sets no flag for an input without an event; otherwise the
    // caller would read uninitialised values.
    for (unsigned i = 0; i < PublishedInputCount; ++i) flags[i] = false;
    // The state is in thread-local storage just for the duration of the class call. Add and remove
    // must stay paired, so an early exit between them would leave the state behind on this thread.
    qelAddCompositionStateToThreadLocalStorage(state);
    // Value and event pairs for ports 1 to 10 come first, then address and flag pairs for ports 11
    // to 20. Many neighbours share a type, so two swapped QelReal pairs would still compile and
    // silently cross the inputs.
    qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger__nodeEvent(
        at<QelReal>(n, 1), qelGetPortContextEvent(portOf(n, 1)), at<QelReal>(n, 2), qelGetPortContextEvent(portOf(n, 2)),
        at<QelBoolean>(n, 3), qelGetPortContextEvent(portOf(n, 3)), at<QelReal>(n, 4),
        qelGetPortContextEvent(portOf(n, 4)), at<QelReal>(n, 5), qelGetPortContextEvent(portOf(n, 5)),
        at<QelColor>(n, 6), qelGetPortContextEvent(portOf(n, 6)), at<QelReal>(n, 7),
        qelGetPortContextEvent(portOf(n, 7)), at<QelReal>(n, 8), qelGetPortContextEvent(portOf(n, 8)),
        at<QelInteger>(n, 9), qelGetPortContextEvent(portOf(n, 9)), at<QelInteger>(n, 10),
        qelGetPortContextEvent(portOf(n, 10)), &at<QelReal>(n, 11), &flags[0], &at<QelReal>(n, 12), &flags[1],
        &at<QelBoolean>(n, 13), &flags[2], &at<QelReal>(n, 14), &flags[3], &at<QelReal>(n, 15), &flags[4],
        &at<QelColor>(n, 16), &flags[5], &at<QelReal>(n, 17), &flags[6], &at<QelReal>(n, 18), &flags[7],
        &at<QelInteger>(n, 19), &flags[8], &at<QelInteger>(n, 20), &flags[9]);
    qelRemoveCompositionStateFromThreadLocalStorage();
}

// Execute steps 2 to 6 (the class always runs here).
void runPublishedInputNode(QelCompositionState *state, QelNodeContext *n) {
    // The class writes port 16 in place, so the old colour has to be noted beforehand; afterwards
    // the port no longer leads to the reference it held.
    QelColor keptColor = at<QelColor>(n, 16);
    bool flags[PublishedInputCount];
    callPublishedInputClass(state, n, flags);
    for (unsigned i = 0; i < PublishedInputCount; ++i) qelSetPortContextEvent(portOf(n, 11 + i), flags[i]);
    // Retaining before releasing matters when the class left the colour unchanged: the count goes
    // up and back down instead of touching zero while the port still uses it.
    QelColor_retain(at<QelColor>(n, 16));
    QelColor_release(keptColor);
    // A refresh event overrides the flags of the class. With events on ports 0 and 3, the class
    // flags just index 2 (port 13), yet ports 11 to 20 all end up marked.
    if (qelGetPortContextEvent(portOf(n, 0)))
        for (unsigned i = 0; i < PublishedInputCount; ++i) qelSetPortContextEvent(portOf(n, 11 + i), true);
}

// Carries one published-input output to its consumers, with or without events.
void carryOutput(QelCompositionState *state, QelNodeContext *n, unsigned inputIndex, bool withEvent) {
    const PublishedInput &input = publishedInputs[inputIndex];
    // Outputs sit ten ports above their inputs, so the input on port 6 is carried from port 16.
    const Port &output = port(PublishedInputs, input.port + 10);
    const unsigned typeIndex = output.typeIndex;
    const void *value = qelGetPortContextData(portOf(n, input.port + 10));

    // One slot per consumer: a published input with more than three consumers would write past
    // this array, so enlarge it before adding a fourth cable.
    bool answers[3] = {};
    bool any = false;
    for (unsigned c = 0; c < input.consumerCount; ++c) {
        answers[c] = qelShouldSendPortDataTelemetry(state, port(input.consumers[c].toNode, input.consumers[c].toPort).identifier);
        any |= answers[c];
    }
    any |= qelShouldSendPortDataTelemetry(state, output.identifier);
    // Built once and shared by the consumers that want it, since making the text for each would
    // repeat the work. It stays null when nobody asked, which free accepts.
    char *summary = any ? qelPortTypes[typeIndex].getSummary(value) : nullptr;

    for (unsigned c = 0; c < input.consumerCount; ++c) {
        const Cable &cable = input.consumers[c];
        QelPortContext *consumer = qelGetNodeContextPortContext(qelGetNodeContext(state, cable.toNode), cable.toPort);
        void *destination = qelGetPortContextData(consumer);
        if (inputIndex == ColorIndex) {
            // Each consumer port owns its own reference to the colour. The previous one is noted
            // before the copy overwrites it and released after the new one is retained, so
            // carrying the same colour again cannot drop it to zero.
            QelColor replaced = *static_cast<QelColor *>(destination);
            memcpy(destination, value, sizeof(QelColor));
            QelColor_retain(*static_cast<QelColor *>(destination));
            QelColor_release(replaced);
        } else {
            // The remaining types are plain values without a reference count, so a copy of the
            // size given in the type table is enough.
            memcpy(destination, value, types[typeIndex].size);
        }
        // Set after the data is in place. Without an event the consumer's flag is left as it was,
        // not cleared.
        if (withEvent) qelSetPortContextEvent(consumer, true);
        qelSendInputPortsUpdated(state, port(cable.toNode, cable.toPort).identifier, withEvent, answers[c],
                                 answers[c] ? summary : nullptr);
    }
    free(summary);
}

}  // namespace

namespace QelCompositionEngine {

// The loop runs to PublishedInputCount inclusive because port 0, the refresh event, also makes the
// node run. Returning false means that no output or flag was touched.
bool publishedInputsExecute(QelCompositionState *state) {
    QelNodeContext *n = qelGetNodeContext(state, PublishedInputs);
    bool any = false;
    for (unsigned p = 0; p <= PublishedInputCount; ++p) any |= qelGetPortContextEvent(portOf(n, p));
    if (!any) return false;
    runPublishedInputNode(state, n);
    return true;
}

// Uses the output flags left by publishedInputsExecute, so it has to follow that call. The reset
// comes last because the loop still reads those flags; when the node did not run, nothing is sent
// or cleared.
void publishedInputsTransmit(QelCompositionState *state, bool ran) {
    if (!ran) return;
    QelNodeContext *n = qelGetNodeContext(state, PublishedInputs);
    for (unsigned i = 0; i < PublishedInputCount; ++i)
        if (qelGetPortContextEvent(portOf(n, publishedInputs[i].port + 10))) carryOutput(state, n, i, true);
    qelResetNodeContextEvents(n);
}

// Recomputes all ten outputs and pushes them to the consumers as data without events, so the
// consumers hold the new values but are not triggered by them.
void publishedInputsRefresh(QelCompositionState *state) {
    unsigned long eventId = qelGetNextEventId(state);
    // The count must equal the length of consumerSet, because the loop at the end unlocks every
    // entry. The locks are held from before the node runs until the last value has been copied.
    qelLockNodes(state, const_cast<unsigned long *>(consumerSet), 15, eventId);
    QelNodeContext *n = qelGetNodeContext(state, PublishedInputs);
    // The class leaves an output alone when its input has no event, so each input is marked to
    // make its current value pass through.
    for (unsigned p = 1; p <= PublishedInputCount; ++p) qelSetPortContextEvent(portOf(n, p), true);
    runPublishedInputNode(state, n);
    for (unsigned i = 0; i < PublishedInputCount; ++i) carryOutput(state, n, i, false);
    // Removes the marks set above; left in place, they would make the next publishedInputsExecute
    // run the node as though events had arrived.
    qelResetNodeContextEvents(n);
    for (unsigned long node : consumerSet) qelUnlockNode(state, node);
}

// Rebuilds the one-item list from the item on port 1 and hands it to the scene input of
// RenderSceneToImage2 without an event. That node stays locked throughout, because its port 1 is
// replaced here.
void makeListRefresh(QelCompositionState *state) {
    unsigned long eventId = qelGetNextEventId(state);
    qelLockNode(state, RenderSceneToImage2, eventId);
    QelNodeContext *n = qelGetNodeContext(state, MakeList2);
    qelSetPortContextEvent(portOf(n, 1), true);
    bool itemEvent = qelGetPortContextEvent(portOf(n, 1));
    QelSceneObject item = at<QelSceneObject>(n, 1);
    // Noted before the class call, which gets the address of port 2 and may overwrite the list
    // there; the old reference is released further down.
    QelList_QelSceneObject oldList = at<QelList_QelSceneObject>(n, 2);
    bool listEvent = false;
    qelAddCompositionStateToThreadLocalStorage(state);
    qel_list_make_1_QelSceneObject__nodeEvent(item, itemEvent, &at<QelList_QelSceneObject>(n, 2), &listEvent);
    qelRemoveCompositionStateFromThreadLocalStorage();
    qelSetPortContextEvent(portOf(n, 2), listEvent);
    QelList_QelSceneObject list = at<QelList_QelSceneObject>(n, 2);
    QelList_QelSceneObject_retain(list);
    QelList_QelSceneObject_release(oldList);
    // Replaces the flag from the class: port 2 counts as fired if the refresh port or the item
    // port has an event, and the item port was marked above.
    qelSetPortContextEvent(portOf(n, 2), qelGetPortContextEvent(portOf(n, 0)) || qelGetPortContextEvent(portOf(n, 1)));

    const char *objectsIdentifier = port(RenderSceneToImage2, 1).identifier;
    bool objectsAnswer = qelShouldSendPortDataTelemetry(state, objectsIdentifier);
    bool listAnswer = qelShouldSendPortDataTelemetry(state, port(MakeList2, 2).identifier);
    // Summarising the list is skipped unless one of the two ports is being watched.
    char *summary = (objectsAnswer || listAnswer) ? QelList_QelSceneObject_getSummary(list) : nullptr;
    qelSendOutputPortsUpdated(state, port(MakeList2, 2).identifier, false, objectsAnswer || listAnswer, summary);

    QelNodeContext *render = qelGetNodeContext(state, RenderSceneToImage2);
    // The render port takes a reference of its own, besides the one held by the make-list output,
    // so either port can later replace its list independently.
    QelList_QelSceneObject replaced = at<QelList_QelSceneObject>(render, 1);
    at<QelList_QelSceneObject>(render, 1) = list;
    QelList_QelSceneObject_retain(list);
    QelList_QelSceneObject_release(replaced);
    qelSendInputPortsUpdated(state, objectsIdentifier, false, objectsAnswer, objectsAnswer ? summary : nullptr);

    free(summary);
    qelResetNodeContextEvents(n);
    qelUnlockNode(state, RenderSceneToImage2);
}

}  // namespace QelCompositionEngine

namespace {

// Returns the index into publishedInputs, not the position in the alphabetical order, or -1 for a
// null or unknown name. Callers must test for the negative result before using it as an index.
int publishedInputNamed(const char *name) {
    if (!name) return -1;
    for (uint8_t i : publishedInputsAlphabetical)
        if (strcmp(publishedInputs[i].name, name) == 0) return i;
    return -1;
}

const char *publishedInputPortIdentifier(unsigned inputIndex) {
    return port(PublishedInputs, publishedInputs[inputIndex].port).identifier;
}

// Runs parallel to inputTypes and inputDetails: one index must mean the same input in all three,
// so a change of order has to be made in each.
const char *inputNames[PublishedInputCount] = {"Lobes", "Exponent", "ShowThirdEdge", "NoiseSpeed", "NoiseScale",
                                               "Color", "LineWidth", "Scale", "Rows", "Columns"};
const char *inputTypes[PublishedInputCount] = {"QelReal", "QelReal", "QelBoolean", "QelReal",    "QelReal",
                                               "QelColor", "QelReal", "QelReal",    "QelInteger", "QelInteger"};
const char *inputDetails[PublishedInputCount] = {
    publishedInputs[0].details, publishedInputs[1].details, publishedInputs[2].details, publishedInputs[3].details,
    publishedInputs[4].details, publishedInputs[5].details, publishedInputs[6].details, publishedInputs[7].details,
    publishedInputs[8].details, publishedInputs[9].details};
// Gives the output getters a valid, null-terminated array to return although there are no outputs;
// C++ has no zero-length arrays.
const char *noOutputs[1] = {nullptr};

}  // namespace

extern "C" {

void QelComposition8QQEZo__compositionSetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, bool isThreadSafe,
                                                   bool shouldUpdateTriggers, bool shouldSendTelemetry,
                                                   bool hasOldValue, bool hasNewValue);

// Runs on the trigger queue and owns the record: the fields are read out first, then the record is
// freed. The running flag is passed on three times, so a set on a stopped composition is neither
// thread-safe, nor updates triggers, nor sends telemetry.
void qel_in__setWorker(void *contextPointer) {
    QelPublishedInputWorkerContext *context = static_cast<QelPublishedInputWorkerContext *>(contextPointer);
    QelCompositionState *state = static_cast<QelCompositionState *>(context->compositionState);
    const char *portIdentifier = context->inputPortIdentifier;
    const char *valueText = context->valueAsString;
    bool running = context->isCompositionRunning != 0;
    free(context);
    QelComposition8QQEZo__compositionSetPortValue(state, portIdentifier, valueText, running, running, running, true,
                                                  true);
}

void QelComposition8QQEZo__compositionSetPublishedInputPortValue(QelCompositionState *state, const char *name,
                                                                 const char *valueText, bool running) {
    // An unknown or null name ends the call silently, before a record is created or the queue is
    // entered.
    int input = publishedInputNamed(name);
    if (input < 0) return;
    void *context = qelCreatePublishedInputWorkerContext(state, publishedInputPortIdentifier(input), valueText, running);
    QelPortContext *triggerPort =
        qelGetNodeContextPortContext(qelGetNodeContext(state, PublishedInputsTrigger), 2);
    // Blocks until the worker is done, so the caller may free its state straight afterwards. For
    // the same reason this must not be called from work already running on that serial queue: it
    // would wait for itself.
    dispatch_sync_f(qelGetPortContextTriggerQueue(triggerPort), context, qel_in__setWorker);
}

// Does the work of publishedInputsRefresh and makeListRefresh in one pass, but takes no node
// locks, draws no event id and sends no telemetry.
void QelComposition8QQEZo__compositionPerformDataOnlyTransmissions(QelCompositionState *state) {
    QelNodeContext *n = qelGetNodeContext(state, PublishedInputs);
    for (unsigned p = 1; p <= PublishedInputCount; ++p) qelSetPortContextEvent(portOf(n, p), true);

    bool anyInputEvent = false;
    for (unsigned p = 1; p <= PublishedInputCount; ++p) anyInputEvent |= qelGetPortContextEvent(portOf(n, p));
    QelColor keptColor = at<QelColor>(n, 16);
    bool flags[PublishedInputCount];
    callPublishedInputClass(state, n, flags);
    for (unsigned i = 0; i < PublishedInputCount; ++i) qelSetPortContextEvent(portOf(n, 11 + i), flags[i]);
    QelColor_retain(at<QelColor>(n, 16));
    QelColor_release(keptColor);
    bool refresh = qelGetPortContextEvent(portOf(n, 0));
    // A refresh event marks all ten outputs; with neither a refresh nor an input event, the same
    // loop clears them. Otherwise the flags from the class stand.
    if (refresh || !anyInputEvent)
        for (unsigned i = 0; i < PublishedInputCount; ++i) qelSetPortContextEvent(portOf(n, 11 + i), refresh);

    for (unsigned i = 0; i < PublishedInputCount; ++i) {
        const PublishedInput &input = publishedInputs[i];
        const void *value = qelGetPortContextData(portOf(n, input.port + 10));
        for (unsigned c = 0; c < input.consumerCount; ++c) {
            void *destination = qelGetPortContextData(
                qelGetNodeContextPortContext(qelGetNodeContext(state, input.consumers[c].toNode), input.consumers[c].toPort));
            // Same ownership rule as in carryOutput: the consumer port gets its own reference to
            // the new colour and gives up the one it held.
            if (i == ColorIndex) {
                QelColor replaced = *static_cast<QelColor *>(destination);
                memcpy(destination, value, sizeof(QelColor));
                QelColor_retain(*static_cast<QelColor *>(destination));
                QelColor_release(replaced);
            } else {
                memcpy(destination, value, types[port(PublishedInputs, input.port + 10).typeIndex].size);
            }
        }
    }
    // Clears the input marks set at the top, so that set-up does not leave events behind for the
    // first real run.
    qelResetNodeContextEvents(n);

    QelNodeContext *list = qelGetNodeContext(state, MakeList2);
    qelSetPortContextEvent(portOf(list, 1), true);
    // The list previously on port 2, kept so that its reference can be released once the new list
    // has been retained.
    QelList_QelSceneObject noted = at<QelList_QelSceneObject>(list, 2);
    bool listEvent = false;
    qelAddCompositionStateToThreadLocalStorage(state);
    qel_list_make_1_QelSceneObject__nodeEvent(at<QelSceneObject>(list, 1), qelGetPortContextEvent(portOf(list, 1)),
                                              &at<QelList_QelSceneObject>(list, 2), &listEvent);
    qelRemoveCompositionStateFromThreadLocalStorage();
    qelSetPortContextEvent(portOf(list, 2), listEvent);
    QelList_QelSceneObject_retain(at<QelList_QelSceneObject>(list, 2));
    QelList_QelSceneObject_release(noted);
    qelSetPortContextEvent(portOf(list, 2),
                           qelGetPortContextEvent(portOf(list, 0)) || qelGetPortContextEvent(portOf(list, 1)));

    QelNodeContext *render = qelGetNodeContext(state, RenderSceneToImage2);
    QelList_QelSceneObject replaced = at<QelList_QelSceneObject>(render, 1);
    // Must follow the class call, since it copies the list just made. The retain below gives the
    // render port its own reference.
    at<QelList_QelSceneObject>(render, 1) = at<QelList_QelSceneObject>(list, 2);
    QelList_QelSceneObject_retain(at<QelList_QelSceneObject>(render, 1));
    QelList_QelSceneObject_release(replaced);
    qelResetNodeContextEvents(list);
}

int getPublishedInputPortCount(void) { return PublishedInputCount; }
int getPublishedOutputPortCount(void) { return 0; }
// Hands out the static array itself, whose entries are string literals. The cast drops const
// merely to fit the signature, so callers must neither modify nor free what they get.
char **getPublishedInputPortNames(void) { return const_cast<char **>(inputNames); }
char **getPublishedOutputPortNames(void) { return const_cast<char **>(noOutputs); }
char **getPublishedInputPortTypes(void) { return const_cast<char **>(inputTypes); }
char **getPublishedOutputPortTypes(void) { return const_cast<char **>(noOutputs); }
char **getPublishedInputPortDetails(void) { return const_cast<char **>(inputDetails); }
char **getPublishedOutputPortDetails(void) { return const_cast<char **>(noOutputs); }

// Looks the name up first, so an unknown one returns null without creating a state. The temporary
// state is freed before the text is returned.
char *getPublishedInputPortValue(char *portName, int shouldUseInterprocessSerialization) {
    int input = publishedInputNamed(portName);
    if (input < 0) return nullptr;
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    char *value = qelGetInputPortString(state, publishedInputPortIdentifier(input), shouldUseInterprocessSerialization);
    qelFreeCompositionState(state);
    return value;
}

char *getPublishedOutputPortValue(char *, int) { return nullptr; }

// Passes true for running, so the set updates triggers and sends telemetry. Freeing the state
// right after is sound because the call above waits for the queue.
void setPublishedInputPortValue(char *portName, const char *valueAsString) {
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelComposition8QQEZo__compositionSetPublishedInputPortValue(state, portName, valueAsString, true);
    qelFreeCompositionState(state);
}

// Gathers the names into a bit mask, one bit per input index, so that they fire as a single event.
// Color, at index 5, adds 1 << 5 = 32, and naming it twice still gives 32. Unknown and null names
// add nothing, and an empty mask is still passed on.
void firePublishedInputPortEvent(const char *const *names, unsigned int count) {
    uint32_t mask = 0;
    for (unsigned i = 0; i < count; ++i) {
        int input = publishedInputNamed(names ? names[i] : nullptr);
        if (input >= 0) mask |= 1u << input;
    }
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    QelCompositionEngine::firePublishedInputEvent(state, mask);
    qelFreeCompositionState(state);
}

}  // extern "C"
