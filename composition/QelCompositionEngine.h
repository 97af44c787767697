// The composition's one engine over its tables: node execute and transmit steps, chain walks,
// trigger functions and workers, published inputs and the port-value boundary. The per-node,
// per-chain and per-trigger functions the runtime and tests know by name are thin wrappers
// around the generic functions declared here.
// Threads: trigger queues, the global queue, any caller of the boundary; node locks are the
// runtime's. Depends on the runtime calls, the tables and the type-index table.
#pragma once

#include "composition/QelCompositionRuntime.h"
#include "composition/QelCompositionTables.h"

// What a class-call adapter sees of the node being executed.
struct QelNodeCall {
    QelCompositionState *state;
    QelNodeContext *node;
    QelPortContext *portContexts[QelCompositionTables::MaxPortsPerNode];
    void **cell;                                           // stateful nodes: the instance cell
    bool flags[QelCompositionTables::MaxPortsPerNode];     // class-decided output event flags

    void *data(unsigned portIndex) const { return qelGetPortContextData(portContexts[portIndex]); }
    bool event(unsigned portIndex) const { return qelGetPortContextEvent(portContexts[portIndex]); }
    template <typename T> T value(unsigned portIndex) const { return *static_cast<T *>(data(portIndex)); }
    template <typename T> T *out(unsigned portIndex) const { return static_cast<T *>(data(portIndex)); }
    bool *flag(unsigned portIndex) { return &flags[portIndex]; }
    const void *trigger(unsigned portIndex) const { return qelGetPortContextTriggerFunction(portContexts[portIndex]); }
};

namespace QelCompositionEngine {

bool execute(QelCompositionState *state, unsigned nodeIndex, unsigned long eventId);
void transmit(QelCompositionState *state, unsigned nodeIndex, bool ran);

bool publishedInputsExecute(QelCompositionState *state);
void publishedInputsTransmit(QelCompositionState *state, bool ran);
void publishedInputsRefresh(QelCompositionState *state);
void makeListRefresh(QelCompositionState *state);

void runChainWorker(void *context, unsigned triggerIndex, unsigned chainIndex);
void startChains(QelCompositionState *state, unsigned triggerIndex, unsigned long eventId);

void fireTrigger(unsigned triggerIndex, const void *value);
void runTriggerWorker(void *context, unsigned triggerIndex);

// Fires one published-input event that marks the inputs whose bits are set (bit i: port i+1).
// The claim of the published-event set and the marks are made in the trigger's worker, on the
// trigger's queue, so they serialise with published-input sets (which run on the same queue).
void firePublishedInputEvent(QelCompositionState *state, uint32_t inputMask);

// Finds the trigger index of a trigger port, or -1.
int triggerIndexForNode(unsigned nodeIndex);

}  // namespace QelCompositionEngine

extern "C" {
void qelFreeChainWorkerContext(void *context);
}
