// The engine at the runtime boundary: node and port metadata and contexts, port values set,
// read, fired and released, published inputs, and the data-only transmissions of set-up.
// Threads: the runtime's caller for metadata; any thread for the callbacks. Published-input
// sets run on the published-input trigger's serial queue (dispatch_sync_f), and so do the
// claims and marks of published-input events, which keeps a set and a fire from waiting on
// each other. Depends on the runtime calls and the description.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <json-c/json.h>

#include "composition/engine/QelEngineInternal.h"

using namespace QelCompositionTables;

namespace QelEngine {

void addNodeMetadata(const Description &d, QelCompositionState *state)
{
    for (unsigned n = 0; n < d.nodeCount; ++n)
    {
        qelAddNodeMetadata(state, d.nodes[n].identifier, d.callbacks.createContext, d.callbacks.setPortValue,
                           d.callbacks.getPortValue, d.callbacks.fireTriggerPortEvent, d.callbacks.releasePortData);
        for (unsigned p = 0; p < d.nodes[n].portCount; ++p)
        {
            const Port &decl = d.port(n, p);
            qelAddPortMetadata(state, decl.identifier, decl.name, decl.typeIndex, decl.initialValue);
        }
    }
}

QelNodeContext *createContextForNode(const Description &d, unsigned long nodeIndex)
{
    if (nodeIndex >= d.nodeCount)
        return nullptr;
    const NodeDescription &node = d.nodes[nodeIndex];
    QelNodeContext *nodeContext = qelCreateNodeContext(node.stateful, false, 0);
    QelPortContext **portContexts = static_cast<QelPortContext **>(malloc(sizeof(QelPortContext *) * node.portCount));
    for (unsigned p = 0; p < node.portCount; ++p)
    {
        const Port &decl = d.port(nodeIndex, p);
        void *buffer = nullptr;
        // Zero-filled, so a release before the first store sees NULL rather than stray bytes.
        if (decl.typeIndex < d.typeCount)
            buffer = calloc(1, d.types[decl.typeIndex].size);
        std::string label;
        if (decl.isTrigger)
            label = std::string(d.triggerQueuePrefix) + decl.identifier;
        portContexts[p] = qelCreatePortContext(buffer, decl.isTrigger, label.c_str());
    }
    qelSetNodeContextPortContexts(nodeContext, portContexts, node.portCount);
    return nodeContext;
}

bool acceptsValueText(const Description &d, unsigned typeIndex, const char *valueText)
{
    if (typeIndex >= d.typeCount)
        return false;
    const QelPortType &type = d.portTypes[typeIndex];
    if (!type.resolvesPointers || !valueText)
        return true;
    json_object *json = json_tokener_parse(valueText);
    if (!json)
        return true;
    bool accepted = true;
    json_object *pointer = nullptr;
    if (json_object_get_type(json) == json_type_object && json_object_object_get_ex(json, "pointer", &pointer))
    {
        const void *address = reinterpret_cast<const void *>(static_cast<uintptr_t>(json_object_get_uint64(pointer)));
        accepted = type.isLiveValue && address && type.isLiveValue(address);
    }
    json_object_put(json);
    return accepted;
}

void setPortValue(const Description &d, QelCompositionState *state, const char *portIdentifier,
                  const char *valueAsString, bool lockNode, bool updateDownstream, bool sendTelemetry,
                  bool releaseOldValue, bool storeNewValue)
{
    void *data = qelGetDataForPort(state, portIdentifier);
    if (!data)
        return;
    const unsigned long typeIndex = qelGetTypeIndexForPort(state, portIdentifier);
    const unsigned long nodeIndex = qelGetNodeIndexForPort(state, portIdentifier);
    // A text naming an address the registry does not know as a live value of this type is
    // refused outright: nothing is locked, stored or reported.
    if (storeNewValue && typeIndex < d.typeCount && !acceptsValueText(d, typeIndex, valueAsString))
        return;

    if (lockNode)
        qelLockNode(state, nodeIndex, qelGetNextEventId(state));
    char *summary = nullptr;
    if (typeIndex < d.typeCount)
    {
        const QelPortType &type = d.portTypes[typeIndex];
        const unsigned size = d.types[typeIndex].size;
        alignas(16) unsigned char old[MaxValueSize];
        if (releaseOldValue)
            memcpy(old, data, size);
        if (storeNewValue)
        {
            type.storeFromString(data, valueAsString);
            if (type.retain)
                type.retain(data);
            if (sendTelemetry)
                summary = type.getSummary(data);
        }
        if (releaseOldValue)
        {
            if (type.release)
                type.release(old);
            // The port no longer holds a reference to what it held: leave no address behind.
            if (!storeNewValue)
                memset(data, 0, size);
        }
    }
    if (updateDownstream)
        for (unsigned i = 0; i < d.dataOnlyCount; ++i)
            if (d.dataOnlyNodes[i].node == nodeIndex)
                transmitDataOnly(d, state, d.dataOnlyNodes[i], true);
    if (lockNode)
        qelUnlockNode(state, nodeIndex);
    if (sendTelemetry)
    {
        qelSendInputPortsUpdated(state, portIdentifier, false, true, summary);
        free(summary);
    }
}

char *getPortValue(const Description &d, QelCompositionState *state, const char *portIdentifier, int valueForm,
                   bool lockNode)
{
    void *data = qelGetDataForPort(state, portIdentifier);
    if (!data)
        return nullptr;
    const unsigned long typeIndex = qelGetTypeIndexForPort(state, portIdentifier);
    const unsigned long nodeIndex = qelGetNodeIndexForPort(state, portIdentifier);
    if (lockNode)
        qelLockNode(state, nodeIndex, qelGetNextEventId(state));
    char *text = nullptr;
    if (typeIndex < d.typeCount)
    {
        const QelPortType &type = d.portTypes[typeIndex];
        if (valueForm == 0)
            text = type.getSummary(data);
        else if (valueForm == 1 || !type.getInterprocessString)
            text = type.getString(data);
        else
            text = type.getInterprocessString(data);
    }
    if (lockNode)
        qelUnlockNode(state, nodeIndex);
    return text;
}

void fireTriggerPortEvent(const Description &d, QelCompositionState *state, const char *portIdentifier)
{
    if (!portIdentifier)
        return;
    for (unsigned t = 0; t < d.triggerCount; ++t)
    {
        const Trigger &trigger = d.triggers[t];
        if (strcmp(trigger.identifier, portIdentifier) != 0)
            continue;
        QelPortContext *triggerPort =
            qelGetNodeContextPortContext(qelGetNodeContext(state, trigger.node), trigger.port);
        const void *function = qelGetPortContextTriggerFunction(triggerPort);
        if (!function)
            return;  // not bound (yet): nothing to fire
        if (d.port(trigger.node, trigger.port).typeIndex < d.typeCount)
        {
            // The port's value is read under its node's lock.
            qelLockNode(state, trigger.node, qelGetNextEventId(state));
            trigger.callBound(function, qelGetPortContextData(triggerPort));
            qelUnlockNode(state, trigger.node);
        }
        else
        {
            // The published-input trigger's function takes the same path as a fired
            // published-input event that names no input: it claims its own nodes.
            trigger.callBound(function, nullptr);
        }
        return;
    }
}

void releasePortData(const Description &d, void *portData, unsigned long typeIndex)
{
    if (!portData || typeIndex >= d.typeCount)
        return;
    const QelPortType &type = d.portTypes[typeIndex];
    if (!type.release)
        return;
    type.release(portData);
    // A second release of the same port, or a read after this one, must not see the old address.
    memset(portData, 0, d.types[typeIndex].size);
}

// Published inputs.

int publishedInputNamed(const Description &d, const char *name)
{
    if (!name)
        return -1;
    for (unsigned k = 0; k < d.publishedInputCount; ++k)
    {
        const unsigned i = d.publishedInputsAlphabetical[k];
        if (strcmp(d.publishedInputs[i].name, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

const char *publishedInputPortIdentifier(const Description &d, unsigned inputIndex)
{
    return d.port(d.publishedInputsNode, d.publishedInputs[inputIndex].port).identifier;
}

struct PublishedInputSet
{
    const Description *d;
    QelPublishedInputWorkerContext *context;
};

void setPublishedInputWorker(void *setPointer)
{
    PublishedInputSet *set = static_cast<PublishedInputSet *>(setPointer);
    QelPublishedInputWorkerContext *context = set->context;
    QelCompositionState *state = static_cast<QelCompositionState *>(context->compositionState);
    const char *portIdentifier = context->inputPortIdentifier;
    const char *valueText = context->valueAsString;
    bool running = context->isCompositionRunning != 0;
    free(context);
    set->d->callbacks.setPortValue(state, portIdentifier, valueText, running, running, running, true, true);
}

}  // namespace

void setPublishedInputPortValue(const Description &d, QelCompositionState *state, const char *name,
                                const char *valueText, bool running)
{
    int input = publishedInputNamed(d, name);
    if (input < 0)
        return;
    PublishedInputSet set = {&d, static_cast<QelPublishedInputWorkerContext *>(qelCreatePublishedInputWorkerContext(
                                     state, publishedInputPortIdentifier(d, input), valueText, running))};
    const Trigger &trigger = d.triggers[d.publishedInputsTrigger];
    QelPortContext *triggerPort = qelGetNodeContextPortContext(qelGetNodeContext(state, trigger.node), trigger.port);
    dispatch_sync_f(qelGetPortContextTriggerQueue(triggerPort), &set, setPublishedInputWorker);
}

void performDataOnlyTransmissions(const Description &d, QelCompositionState *state)
{
    for (unsigned i = 0; i < d.dataOnlyCount; ++i)
        transmitDataOnly(d, state, d.dataOnlyNodes[i], false);
}

char *getPublishedInputPortValue(const Description &d, const char *name, int valueForm)
{
    int input = publishedInputNamed(d, name);
    if (input < 0)
        return nullptr;
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    char *value = qelGetInputPortString(state, publishedInputPortIdentifier(d, input), valueForm);
    qelFreeCompositionState(state);
    return value;
}

void firePublishedInputPortEvent(const Description &d, const char *const *names, unsigned count)
{
    uint32_t mask = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        int input = publishedInputNamed(d, names ? names[i] : nullptr);
        if (input >= 0)
            mask |= 1u << input;
    }
    firePublishedInputEvent(d, mask);
}

}  // namespace QelEngine
