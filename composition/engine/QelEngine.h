// The one engine, run over the description of a composition it is handed: node execute and
// transmit steps, chain walks, trigger functions and workers, published inputs and data-only
// transmissions, the port-value boundary, set-up and the instance life cycle. A composition's
// per-node, per-chain and per-trigger functions, and the entry points the runtime finds by
// name, are thin wrappers around these.
// Threads: trigger queues, the global queue, any caller of the boundary; node locks are the
// runtime's. Depends on the runtime calls and the description.
#pragma once

#include "composition/engine/QelCompositionRuntime.h"
#include "composition/engine/QelEngineTables.h"

// What a class-call adapter sees of the node being executed.
struct QelNodeCall
{
    QelCompositionState *state;
    QelNodeContext *node;
    unsigned long eventId;
    QelPortContext *portContexts[QelCompositionTables::MaxPortsPerNode];
    void **cell;  // stateful nodes: the instance cell
    bool flags[QelCompositionTables::MaxPortsPerNode];  // class-decided output event flags

    void *data(unsigned portIndex) const { return qelGetPortContextData(portContexts[portIndex]); }
    bool event(unsigned portIndex) const { return qelGetPortContextEvent(portContexts[portIndex]); }
    template <typename T> T value(unsigned portIndex) const { return *static_cast<T *>(data(portIndex)); }
    template <typename T> T *out(unsigned portIndex) const { return static_cast<T *>(data(portIndex)); }
    bool *flag(unsigned portIndex) { return &flags[portIndex]; }
    const void *trigger(unsigned portIndex) const { return qelGetPortContextTriggerFunction(portContexts[portIndex]); }
};

namespace QelEngine {

using QelCompositionTables::Description;

// Node steps and chains.
bool execute(const Description &d, QelCompositionState *state, unsigned nodeIndex, unsigned long eventId);
void transmit(const Description &d, QelCompositionState *state, unsigned nodeIndex, bool ran);
void runChainWorker(void *context, unsigned triggerIndex, unsigned chainIndex);

// Triggers. A firing returns its event's id, or 0 when nothing was started (a frame dropped
// while the last one is held, an unbound published-input trigger).
unsigned long fireTrigger(const Description &d, unsigned triggerIndex, const void *value);
void runTriggerWorker(const Description &d, void *context, unsigned triggerIndex);
// Fires one published-input event that marks the inputs whose bits are set (bit i: input i).
// The claim of the event's nodes and the marks are made in the trigger's worker, on the
// trigger's queue, so they serialise with published-input sets (which run on the same queue).
unsigned long firePublishedInputEvent(const Description &d, uint32_t inputMask);
int triggerIndexForNode(const Description &d, unsigned nodeIndex);

// The runtime boundary.
void addNodeMetadata(const Description &d, QelCompositionState *state);
QelNodeContext *createContextForNode(const Description &d, unsigned long nodeIndex);
void setPortValue(const Description &d, QelCompositionState *state, const char *portIdentifier,
                  const char *valueAsString, bool lockNode, bool updateDownstream, bool sendTelemetry,
                  bool releaseOldValue, bool storeNewValue);
char *getPortValue(const Description &d, QelCompositionState *state, const char *portIdentifier, int valueForm,
                   bool lockNode);
void fireTriggerPortEvent(const Description &d, QelCompositionState *state, const char *portIdentifier);
void releasePortData(const Description &d, void *portData, unsigned long typeIndex);
// Whether a value text from outside may be read into a port of this type. A text that names an
// address ({"pointer": …}) is accepted only when the type knows the address as a live value;
// otherwise reading it would dereference whatever the sender chose.
bool acceptsValueText(const Description &d, unsigned typeIndex, const char *valueText);

// Published inputs.
int publishedInputNamed(const Description &d, const char *name);
void setPublishedInputPortValue(const Description &d, QelCompositionState *state, const char *name,
                                const char *valueText, bool running);
void performDataOnlyTransmissions(const Description &d, QelCompositionState *state);
char *getPublishedInputPortValue(const Description &d, const char *name, int valueForm);
void firePublishedInputPortEvent(const Description &d, const char *const *names, unsigned count);

// Set-up, clean-up and the instance life cycle, on a state of their own ("Top") or the given one.
void setup(const Description &d);
void cleanup(const Description &d);
void nodeInstanceInit(const Description &d, QelCompositionState *state);
void nodeInstanceFini(const Description &d, QelCompositionState *state);
void nodeInstanceTriggerStart(const Description &d, QelCompositionState *state);
void nodeInstanceTriggerStop(const Description &d, QelCompositionState *state);
void instanceInit(const Description &d);
void instanceFini(const Description &d);
void instanceTriggerStart(const Description &d);
void instanceTriggerStop(const Description &d);

}  // namespace QelEngine
