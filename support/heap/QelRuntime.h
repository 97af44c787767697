// The runtime support library's C interface to the composition module and node classes:
// composition states in thread-local storage, node and port metadata and contexts, event ids,
// scheduling of trigger and chain workers, node locks, telemetry, and the main-thread event loop.
// The composition module is written against this header; names and argument orders are fixed.
// Every function may be called from any thread (node locks block; the event loop is main-thread only).
// Depends on the dispatch layer (queues, semaphores, groups) and json-c (live-editing slots).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/dispatch/QelDispatch.h"

struct json_object;

#ifdef __cplusplus
extern "C" {
#endif

// ---- Composition states -------------------------------------------------------------------

// A record of the runtime state and the composition identifier. The identifier is stored in
// the same heap block, so plain free releases the whole record.
typedef struct QelCompositionState
{
    void *runtimeState;  // the QelRuntimeState, as an untyped pointer
    const char *compositionIdentifier;  // "Top" for the top-level composition
} QelCompositionState;

// The runtime's side of one composition: metadata, node contexts, executing events.
typedef struct QelCompositionContext QelCompositionContext;

QelCompositionState *qelCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
void qelFreeCompositionState(QelCompositionState *compositionState);

// Push and pop the calling thread's current composition state. The state is borrowed: the
// caller keeps it alive until it is popped. Pushes nest.
void qelAddCompositionStateToThreadLocalStorage(const QelCompositionState *compositionState);
void qelRemoveCompositionStateFromThreadLocalStorage(void);
// A new copy of the calling thread's current state (the caller frees it with free or
// qelFreeCompositionState), or NULL when the thread has none.
QelCompositionState *qelCopyCompositionStateFromThreadLocalStorage(void);
// An identifier that is the same for every state of one composition in one runtime state.
uint64_t qelGetCompositionUniqueIdentifier(const QelCompositionState *compositionState);

// The composition context of the state's runtime state; NULL without a runtime state.
QelCompositionContext *qelGetCompositionContext(const QelCompositionState *compositionState);

// ---- Metadata and node/port contexts --------------------------------------------------------

typedef struct QelNodeContext QelNodeContext;
typedef struct QelPortContext QelPortContext;

// Callbacks the composition registers with every node.
typedef QelNodeContext *(*QelCreateContextForNodeFunction)(unsigned long nodeIndex);
typedef void (*QelSetPortValueFunction)(QelCompositionState *compositionState, const char *portIdentifier,
                                        const char *valueAsString, bool lockNode, bool updateDownstream,
                                        bool sendTelemetry, bool releaseOldValue, bool storeNewValue);
// valueForm: 0 summary, 1 value text, other values the interprocess text where the type has one.
typedef char *(*QelGetPortValueFunction)(QelCompositionState *compositionState, const char *portIdentifier,
                                         int valueForm, bool lockNode);
typedef void (*QelFireTriggerPortEventFunction)(QelCompositionState *compositionState, const char *portIdentifier);
typedef void (*QelReleasePortDataFunction)(void *portData, unsigned long typeIndex);

// Type index of a port that carries an event and no data.
#define QEL_EVENT_ONLY_TYPE_INDEX 18ul

// Nodes and ports are numbered in the order of these calls; each port belongs to the node
// declared last before it. The texts are copied.
void qelAddNodeMetadata(QelCompositionState *compositionState, const char *nodeIdentifier,
                        QelCreateContextForNodeFunction createContextForNode, QelSetPortValueFunction setPortValue,
                        QelGetPortValueFunction getPortValue, QelFireTriggerPortEventFunction fireTriggerPortEvent,
                        QelReleasePortDataFunction releasePortData);
void qelAddPortMetadata(QelCompositionState *compositionState, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue);

// Makes every node context through its createContextForNode callback, then stores each data
// port's declared initial value (the type's default when the text is empty) through its
// setPortValue callback with only storeNewValue set. isInitialization is true for the first
// set-up; publishedOutputPortCount is the number of published outputs (not used otherwise).
void qelInitContextForTopLevelComposition(QelCompositionState *compositionState, bool isInitialization,
                                          unsigned long publishedOutputPortCount);
// Releases every data port's value through releasePortData, then frees the contexts, the
// port-context arrays, the data buffers and the instance-data cells, and forgets the metadata.
void qelFiniContextForTopLevelComposition(QelCompositionState *compositionState);

// Lookups by port identifier. Unknown identifiers give NULL, QEL_EVENT_ONLY_TYPE_INDEX and
// ULONG_MAX respectively.
void *qelGetDataForPort(QelCompositionState *compositionState, const char *portIdentifier);
unsigned long qelGetTypeIndexForPort(QelCompositionState *compositionState, const char *portIdentifier);
unsigned long qelGetNodeIndexForPort(QelCompositionState *compositionState, const char *portIdentifier);
// The port's value in the given form (see QelGetPortValueFunction), read with its node locked:
// a new heap text the caller frees, or NULL.
char *qelGetInputPortString(QelCompositionState *compositionState, const char *portIdentifier, int valueForm);

// isComposition and outputEventCount describe subcompositions; this system passes false, 0.
QelNodeContext *qelCreateNodeContext(bool hasInstanceData, bool isComposition, unsigned long outputEventCount);
// data is a heap buffer (or NULL for event-only ports) that now belongs to the runtime.
// A trigger port's context makes a serial queue labelled triggerQueueLabel and a semaphore at 1.
QelPortContext *qelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueLabel);
// The array (from malloc) and its port contexts now belong to the node context.
void qelSetNodeContextPortContexts(QelNodeContext *nodeContext, QelPortContext **portContexts,
                                   unsigned long portContextCount);

QelNodeContext *qelGetNodeContext(QelCompositionState *compositionState, unsigned long nodeIndex);
QelPortContext *qelGetNodeContextPortContext(QelNodeContext *nodeContext, unsigned long portIndex);
void *qelGetPortContextData(QelPortContext *portContext);
bool qelGetPortContextEvent(QelPortContext *portContext);
void qelSetPortContextEvent(QelPortContext *portContext, bool event);
// Clears the events of every port of the node.
void qelResetNodeContextEvents(QelNodeContext *nodeContext);
// The instance-data cell (an 8-byte heap block holding the instance data pointer), or NULL.
// A cell installed here belongs to the node context, which frees it with the context.
void *qelGetNodeContextInstanceData(QelNodeContext *nodeContext);
void qelSetNodeContextInstanceData(QelNodeContext *nodeContext, void *instanceDataCell);
// Trigger functions are stored as untyped pointers; the caller casts to the port's signature.
const void *qelGetPortContextTriggerFunction(QelPortContext *portContext);
void qelSetPortContextTriggerFunction(QelPortContext *portContext, const void *triggerFunction);
dispatch_queue_t qelGetPortContextTriggerQueue(QelPortContext *portContext);
dispatch_semaphore_t qelGetPortContextTriggerSemaphore(QelPortContext *portContext);

// Live editing: whether the node's instance is being made (or ended) now. *nodeState receives
// a JSON object the caller releases with json_object_put (NULL: nothing saved).
bool qelIsNodeBeingAddedOrReplaced(QelCompositionState *compositionState, const char *nodeIdentifier,
                                   struct json_object **nodeState);
bool qelIsNodeBeingRemovedOrReplaced(QelCompositionState *compositionState, const char *nodeIdentifier,
                                     struct json_object **nodeState);

// ---- Events ------------------------------------------------------------------------------------

// A new event id at each call, never 0.
unsigned long qelGetNextEventId(QelCompositionState *compositionState);
// Records an event started outside a trigger worker (a published-input event) by the calling
// thread; qelGetOneExecutingEvent, called by the same thread, returns it and forgets it.
void qelStartedExecutingEvent(QelCompositionContext *compositionContext, unsigned long eventId);
// Records that an event was spun off from the calling thread's work (it has no upstream event).
void qelSpunOffExecutingEvent(QelCompositionContext *compositionContext, unsigned long eventId);
// The event the calling thread recorded as started; a new event id when it recorded none.
unsigned long qelGetOneExecutingEvent(QelCompositionContext *compositionContext);
bool qelIsPaused(QelCompositionState *compositionState);
// Called on the unpausing thread each time the composition is unpaused, after the pause is
// lifted and before the unpause returns; one per runtime state, NULL for none.
void qelSetUnpausedHandler(QelCompositionState *compositionState, void (*handler)(void));
// The composition's one group of scheduled trigger workers, owned by the runtime.
dispatch_group_t qelGetTriggerWorkersScheduled(QelCompositionState *compositionState);

// ---- Trigger and chain workers ---------------------------------------------------------------

typedef struct QelTriggerWorkerContext
{
    QelCompositionState *compositionState;
    void *dataCopy;  // heap copy of the fired value, or NULL
    unsigned long *eventIdCopy;  // heap cell holding the event id
} QelTriggerWorkerContext;

typedef struct QelPublishedInputWorkerContext
{
    QelCompositionState *compositionState;
    const char *inputPortIdentifier;
    const char *valueAsString;
    int isCompositionRunning;
} QelPublishedInputWorkerContext;

// The record takes over dataCopy and eventIdCopy; qelFreeTriggerWorkerContext frees them with
// it (not the composition state).
void *qelCreateTriggerWorkerContext(QelCompositionState *compositionState, void *dataCopy, unsigned long *eventIdCopy);
void qelFreeTriggerWorkerContext(void *triggerWorkerContext);
// A QelPublishedInputWorkerContext from malloc, pointing at the given texts; its worker frees it.
void *qelCreatePublishedInputWorkerContext(QelCompositionState *compositionState, const char *inputPortIdentifier,
                                           const char *valueAsString, bool isCompositionRunning);

// Runs the trigger worker asynchronously on the trigger's queue. chainCount is the number of
// chains the event will run.
void qelScheduleTriggerWorker(QelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                              dispatch_function_t workerFunction, int minThreadsNeeded, int maxThreadsNeeded,
                              unsigned long eventId, unsigned long chainCount);
// Runs the chain worker on the queue once every listed upstream chain of the same event has
// returned its threads, also chains not yet scheduled. The array (from malloc, possibly of
// zero bytes) now belongs to the runtime.
void qelScheduleChainWorker(QelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                            dispatch_function_t workerFunction, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex, unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount);
// The inline chain, run by the trigger worker itself.
void qelGrantThreadsToChain(QelCompositionState *compositionState, int minThreadsNeeded, int maxThreadsNeeded,
                            unsigned long eventId, unsigned long chainIndex);
// A trigger worker whose event runs no chain (paused, or an event that reaches no node).
void qelReturnThreadsForTriggerWorker(QelCompositionState *compositionState, unsigned long eventId);
void qelReturnThreadsForChainWorker(QelCompositionState *compositionState, unsigned long eventId,
                                    unsigned long chainIndex);

// ---- Node locks --------------------------------------------------------------------------------

// A node lock is held by an event, not a thread. Locking waits until no other event holds the
// node; a node the same event holds is granted at once. qelLockNodes takes all the nodes or
// none, so two events cannot deadlock. Unlocking frees the node however often its event
// claimed it, from any thread.
void qelLockNode(QelCompositionState *compositionState, unsigned long nodeIndex, unsigned long eventId);
void qelLockNodes(QelCompositionState *compositionState, const unsigned long *nodeIndices, unsigned long nodeCount,
                  unsigned long eventId);
void qelUnlockNode(QelCompositionState *compositionState, unsigned long nodeIndex);
void qelUnlockNodes(QelCompositionState *compositionState, const unsigned long *nodeIndices, unsigned long nodeCount);

// ---- Telemetry ------------------------------------------------------------------------------------

// Summaries are lent for the call only. With no telemetry address every call returns at once.
void qelSendNodeExecutionStarted(QelCompositionState *compositionState, const char *nodeIdentifier);
void qelSendNodeExecutionFinished(QelCompositionState *compositionState, const char *nodeIdentifier);
void qelSendInputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *portDataSummary);
void qelSendOutputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *portDataSummary);
void qelSendPublishedOutputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier,
                                        bool sentData, const char *portDataSummary);
void qelSendEventFinished(QelCompositionState *compositionState, unsigned long eventId);
void qelSendEventDropped(QelCompositionState *compositionState, const char *portIdentifier);
// Whether a runner asked for the port's data; no side effect.
bool qelShouldSendPortDataTelemetry(QelCompositionState *compositionState, const char *portIdentifier);

#ifdef __cplusplus
}
#endif

#include "QelEventLoop.h"
