// What the composition module calls of the runtime support library: composition states,
// metadata, contexts, events, scheduling, node locks and telemetry.
// Takes the runtime's own header when it is present; until then declares the calls with the
// argument orders the composition relies on, so the module builds and the test fakes link.
// No locks of its own; depends on support/heap and platform/dispatch.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#include "platform/dispatch/QelDispatch.h"
#include "support/heap/QelHeap.h"

#if __has_include("support/heap/QelRuntime.h")
#include "support/heap/QelRuntime.h"
// The process-wide runtime state, published by the runtime entry.
extern "C" void *qelRuntimeState;
#else

#ifdef __cplusplus
extern "C" {
#endif

// These types are incomplete here, so the module can hold pointers to them but cannot read their
// fields or create them by value; access goes through the functions below.
typedef struct QelCompositionState QelCompositionState;
typedef struct QelNodeContext QelNodeContext;
typedef struct QelPortContext QelPortContext;
typedef struct QelCompositionContext QelCompositionContext;

// The record a trigger worker receives; its first three fields are read in this order.
typedef struct QelTriggerWorkerContext {
    // Untyped, so a worker has to cast it back to QelCompositionState before use.
    void *compositionState;
    void *dataCopy;
    // Points to the event id instead of holding it, so a worker must read the id before the memory
    // behind it is released.
    unsigned long *eventIdCopy;
} QelTriggerWorkerContext;

// The record a published-input set runs with on the published-input trigger's queue.
typedef struct QelPublishedInputWorkerContext {
    // Filled from the state given to qelCreatePublishedInputWorkerContext and cast back in
    // qel_in__setWorker.
    void *compositionState;
    char *inputPortIdentifier;
    char *valueAsString;
    // Decides three arguments of the set at once: thread safety, trigger updates and telemetry.
    bool isCompositionRunning;
} QelPublishedInputWorkerContext;

typedef QelNodeContext *(*QelCreateContextForNodeFunction)(unsigned long nodeIndex);
// Has the same parameters as compositionSetPortValue in the published-input code. Five bool
// arguments follow each other, so a swapped pair compiles without complaint.
typedef void (*QelSetPortValueFunction)(QelCompositionState *state, const char *portIdentifier,
                                        const char *valueAsString, bool isThreadSafe, bool shouldUpdateTriggers,
                                        bool shouldSendTelemetry, bool hasOldValue, bool hasNewValue);
typedef char *(*QelGetPortValueFunction)(QelCompositionState *state, const char *portIdentifier, int serializationType,
                                         bool isThreadSafe);
typedef void (*QelFireTriggerPortEventFunction)(QelCompositionState *state, const char *portIdentifier);
// The data arrives untyped; the type index is what tells the callee how to release it.
typedef void (*QelReleasePortDataFunction)(void *portData, unsigned long typeIndex);

// Handed to qelCreateCompositionState by the exported functions that need a state of their own.
extern void *qelRuntimeState;

// Pair each call with qelFreeCompositionState; the exported functions create a state for a single
// call and free it before returning.
QelCompositionState *qelCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
void qelFreeCompositionState(QelCompositionState *state);
// Goes before a node class call, with the remove function directly after it. The remove function
// takes no state, so it acts on the calling thread and has to run on the same one.
void qelAddCompositionStateToThreadLocalStorage(const QelCompositionState *state);
void qelRemoveCompositionStateFromThreadLocalStorage(void);
QelCompositionContext *qelGetCompositionContext(QelCompositionState *state);

// Registers a node together with its callbacks. Their types differ, so a wrong order is caught by
// the compiler.
void qelAddNodeMetadata(QelCompositionState *state, const char *nodeIdentifier,
                        QelCreateContextForNodeFunction createContextForNode, QelSetPortValueFunction setPortValue,
                        QelGetPortValueFunction getPortValue, QelFireTriggerPortEventFunction fireTriggerPortEvent,
                        QelReleasePortDataFunction releasePortData);
// The initial value is passed as text, whatever the type of the port.
void qelAddPortMetadata(QelCompositionState *state, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue);
void qelInitContextForTopLevelComposition(QelCompositionState *state, bool isComposition,
                                          unsigned long publishedOutputPortCount);
void qelFiniContextForTopLevelComposition(QelCompositionState *state);

// The pointer carries no type; qelGetTypeIndexForPort gives the type index for the same port
// identifier.
void *qelGetDataForPort(QelCompositionState *state, const char *portIdentifier);
unsigned long qelGetTypeIndexForPort(QelCompositionState *state, const char *portIdentifier);
unsigned long qelGetNodeIndexForPort(QelCompositionState *state, const char *portIdentifier);
// Declared with an int for the serialization type; getPublishedInputPortValue forwards its own
// flag here unchanged.
char *qelGetInputPortString(QelCompositionState *state, const char *portIdentifier, int serializationType);

QelNodeContext *qelCreateNodeContext(bool hasInstanceData, bool isComposition, size_t outputEventCount);
QelPortContext *qelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
// The count has to match the array, as a bare pointer does not carry its length.
void qelSetNodeContextPortContexts(QelNodeContext *nodeContext, QelPortContext **portContexts, size_t portContextCount);
QelNodeContext *qelGetNodeContext(QelCompositionState *state, unsigned long nodeIndex);
QelPortContext *qelGetNodeContextPortContext(QelNodeContext *nodeContext, size_t index);
// Gives the address of the port's storage, not a copy. Callers write through it, so for
// reference-counted types they must retain the new value and release the old one themselves.
void *qelGetPortContextData(QelPortContext *portContext);
bool qelGetPortContextEvent(QelPortContext *portContext);
// Marks or clears the event on one port and leaves the data alone. This is what lets a value be
// passed on without firing its consumer.
void qelSetPortContextEvent(QelPortContext *portContext, bool event);
// Call it after the node's outputs have been sent, since transmission reads the same flags.
void qelResetNodeContextEvents(QelNodeContext *nodeContext);
void *qelGetNodeContextInstanceData(QelNodeContext *nodeContext);
void qelSetNodeContextInstanceData(QelNodeContext *nodeContext, void *instanceData);
void *qelGetPortContextTriggerFunction(QelPortContext *portContext);
void qelSetPortContextTriggerFunction(QelPortContext *portContext, void *triggerFunction);
// Published-input sets are run on this queue with dispatch_sync_f, which puts them in order with
// other work on it.
dispatch_queue_t qelGetPortContextTriggerQueue(QelPortContext *portContext);
dispatch_semaphore_t qelGetPortContextTriggerSemaphore(QelPortContext *portContext);

bool qelIsNodeBeingAddedOrReplaced(QelCompositionState *state, const char *nodeIdentifier,
                                   struct json_object **nodeState);
bool qelIsNodeBeingRemovedOrReplaced(QelCompositionState *state, const char *nodeIdentifier,
                                     struct json_object **nodeState);

// Drawn before locking, because the lock calls need an id to lock under.
unsigned long qelGetNextEventId(QelCompositionState *state);
void qelStartedExecutingEvent(QelCompositionContext *compositionContext, unsigned long eventId);
void qelSpunOffExecutingEvent(QelCompositionContext *compositionContext, unsigned long eventId);
unsigned long qelGetOneExecutingEvent(QelCompositionContext *compositionContext);
bool qelIsPaused(QelCompositionState *state);
dispatch_group_t qelGetTriggerWorkersScheduled(QelCompositionState *state);

// Release the result with qelFreeTriggerWorkerContext.
void *qelCreateTriggerWorkerContext(QelCompositionState *state, void *dataCopy, unsigned long *eventIdCopy);
void qelFreeTriggerWorkerContext(void *context);
// Unlike a trigger worker's record, this one is released with plain free by the worker that
// receives it.
void *qelCreatePublishedInputWorkerContext(QelCompositionState *state, const char *inputPortIdentifier,
                                           const char *valueAsString, bool isCompositionRunning);
void qelScheduleTriggerWorker(QelCompositionState *state, dispatch_queue_t queue, void *context,
                              dispatch_function_t worker, int minThreadsNeeded, int maxThreadsNeeded,
                              unsigned long eventId, unsigned long chainCount);
// The upstream indices and their count belong together: the count must not exceed the entries in
// the array.
void qelScheduleChainWorker(QelCompositionState *state, dispatch_queue_t queue, void *context,
                            dispatch_function_t worker, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex, unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount);
void qelGrantThreadsToChain(QelCompositionState *state, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex);
void qelReturnThreadsForTriggerWorker(QelCompositionState *state, unsigned long eventId);
void qelReturnThreadsForChainWorker(QelCompositionState *state, unsigned long eventId, unsigned long chainIndex);

void qelLockNode(QelCompositionState *state, unsigned long nodeIndex, unsigned long eventId);
// The array parameter is not const, so a caller with a constant table has to cast. The same nodes
// must be unlocked later, one by one or through qelUnlockNodes.
void qelLockNodes(QelCompositionState *state, unsigned long *nodeIndices, unsigned long nodeCount,
                  unsigned long eventId);
void qelUnlockNode(QelCompositionState *state, unsigned long nodeIndex);
void qelUnlockNodes(QelCompositionState *state, unsigned long *nodeIndices, unsigned long nodeCount);

void qelSendNodeExecutionStarted(QelCompositionState *state, const char *nodeIdentifier);
void qelSendNodeExecutionFinished(QelCompositionState *state, const char *nodeIdentifier);
// The event flag comes before the data flag. A data-only transmission to a watched port passes
// false, true and a summary; for an unwatched port the summary is null.
void qelSendInputPortsUpdated(QelCompositionState *state, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *dataSummary);
void qelSendOutputPortsUpdated(QelCompositionState *state, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *dataSummary);
// Has no event flag, unlike the two calls above, so its third argument already means data.
void qelSendPublishedOutputPortsUpdated(QelCompositionState *state, const char *portIdentifier, bool sentData,
                                        const char *dataSummary);
void qelSendEventFinished(QelCompositionState *state, unsigned long eventId);
void qelSendEventDropped(QelCompositionState *state, const char *portIdentifier);
// Asked before a summary is built, so that the text is not produced for ports nobody watches.
bool qelShouldSendPortDataTelemetry(QelCompositionState *state, const char *portIdentifier);

#ifdef __cplusplus
}
#endif

#endif
