// The composition's named functions, each a thin wrapper that hands the composition's tables to
// the engine: the per-node execute and transmit steps, the chain workers, the trigger functions
// and workers, the runtime-boundary callbacks, and the exported entry points the runtime finds
// by name (set-up, instance life cycle, clean-up, published ports).
// Threads: as the engine's functions they wrap. Depends on the engine and the tables.
#include "composition/QelCompositionTables.h"
#include "composition/engine/QelEngine.h"
#include "node/qel.data/QelNodeValueTypes.h"

using QelCompositionTables::description;

extern "C" {

// The named steps of every node that has them.
#define QEL_NODE_STEPS(node)                                                                                           \
    bool node##__execute(QelCompositionState *state, unsigned long eventId)                                            \
    {                                                                                                                  \
        return QelEngine::execute(description, state, QelCompositionTables::node, eventId);                            \
    }                                                                                                                  \
    void node##__transmit(QelCompositionState *state, bool ran)                                                        \
    {                                                                                                                  \
        QelEngine::transmit(description, state, QelCompositionTables::node, ran);                                      \
    }
#include "composition/QelCompositionNodeSteps.def"
#undef QEL_NODE_STEPS

// Takes no event id, unlike the execute steps the macro generates, so the engine's event argument
// is filled with a constant 0.
bool PublishedInputs__execute(QelCompositionState *state)
{
    return QelEngine::execute(description, state, QelCompositionTables::PublishedInputs, 0);
}
// Nothing is remembered between the two steps here: whether the node ran has to come in through
// `ran`, and the engine gets it unchanged.
void PublishedInputs__transmit(QelCompositionState *state, bool ran)
{
    QelEngine::transmit(description, state, QelCompositionTables::PublishedInputs, ran);
}

// The chain workers.
#define QEL_CHAIN_WORKER(trigger, port, first, t, c)                                                                   \
    void trigger##__##port##__##first##__worker(void *context)                                                         \
    {                                                                                                                  \
        QelEngine::runChainWorker(context, t, c);                                                                      \
    }
#include "composition/QelCompositionChainWorkers.def"
#undef QEL_CHAIN_WORKER

// The trigger functions and trigger workers.
void Top__QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame(double frameTime)
{
    // The engine takes each trigger's value as an untyped pointer, so the frame time goes by
    // address. That address is of this function's own parameter and dies when the call returns, so
    // a worker that runs later cannot read through it.
    QelEngine::fireTrigger(description, QelCompositionTables::DisplayRefreshTrigger, &frameTime);
}
// Does not use fireTrigger as its neighbours do. The second argument is a mask of inputs in which
// bit i stands for port i+1: 5 (binary 101) would mark ports 1 and 3, while 0 marks none.
void Top__QelComposition8QQEZo__PublishedInputsTrigger__spunOff(void)
{
    // A firing that names no published input: the same path as a published-input event.
    QelEngine::firePublishedInputEvent(description, 0);
}
void Top__QelComposition8QQEZo__ManuallyFirableTrigger__spunOff(void)
{
    // This trigger carries no value, hence the null payload; the reload and start triggers do the
    // same. Only display refresh and window pass an address.
    QelEngine::fireTrigger(description, QelCompositionTables::ManualTrigger, nullptr);
}
void Top__QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded(void)
{
    QelEngine::fireTrigger(description, QelCompositionTables::ReloadTrigger, nullptr);
}
void Top__QelComposition8QQEZo__FireOnStart_Driver__started(void)
{
    QelEngine::fireTrigger(description, QelCompositionTables::StartTrigger, nullptr);
}
void Top__QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow(QelRenderedLayers value)
{
    // Passes the address of this function's by-value copy of the layers, which is valid only until
    // the call returns, as with the frame time above.
    QelEngine::fireTrigger(description, QelCompositionTables::WindowTrigger, &value);
}

// The worker half of the trigger. Each worker must name the same trigger constant as its `Top__`
// function: if the two differed, an event fired for one trigger would be run under another
// trigger's table entry. The context pointer is passed on untouched, so nothing here reads or
// frees it.
void QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame(void *context)
{
    QelEngine::runTriggerWorker(description, context, QelCompositionTables::DisplayRefreshTrigger);
}
// The firing side names no trigger constant, because it goes through firePublishedInputEvent; this
// worker is where the published-input trigger's index is given.
void QelComposition8QQEZo__PublishedInputsTrigger__spunOff(void *context)
{
    QelEngine::runTriggerWorker(description, context, QelCompositionTables::PublishedInputTrigger);
}
void QelComposition8QQEZo__ManuallyFirableTrigger__spunOff(void *context)
{
    QelEngine::runTriggerWorker(description, context, QelCompositionTables::ManualTrigger);
}
void QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded(void *context)
{
    QelEngine::runTriggerWorker(description, context, QelCompositionTables::ReloadTrigger);
}
void QelComposition8QQEZo__FireOnStart_Driver__started(void *context)
{
    QelEngine::runTriggerWorker(description, context, QelCompositionTables::StartTrigger);
}
void QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow(void *context)
{
    QelEngine::runTriggerWorker(description, context, QelCompositionTables::WindowTrigger);
}

// Metadata, contexts and port values at the runtime boundary.
void QelComposition8QQEZo__compositionAddNodeMetadata(QelCompositionState *state)
{
    QelEngine::addNodeMetadata(description, state);
}
// Works from the index and the tables alone, without a composition state. The index is not
// range-checked here.
QelNodeContext *QelComposition8QQEZo__compositionCreateContextForNode(unsigned long nodeIndex)
{
    return QelEngine::createContextForNode(description, nodeIndex);
}
// The five flags are adjacent bools, so swapping two of them would still compile and quietly
// change the behaviour. Keep the order the same in the signature, in this call and in every
// caller.
void QelComposition8QQEZo__compositionSetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, bool lockNode, bool updateDownstream,
                                                   bool sendTelemetry, bool releaseOldValue, bool storeNewValue)
{
    QelEngine::setPortValue(description, state, portIdentifier, valueAsString, lockNode, updateDownstream,
                            sendTelemetry, releaseOldValue, storeNewValue);
}
char *QelComposition8QQEZo__compositionGetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                    int valueForm, bool lockNode)
{
    return QelEngine::getPortValue(description, state, portIdentifier, valueForm, lockNode);
}
void QelComposition8QQEZo__compositionFireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier)
{
    QelEngine::fireTriggerPortEvent(description, state, portIdentifier);
}
// There is no state parameter, so no node can be looked up or locked from here. The type index
// alone tells the engine how to release the bytes behind portData.
void QelComposition8QQEZo__compositionReleasePortData(void *portData, unsigned long typeIndex)
{
    QelEngine::releasePortData(description, portData, typeIndex);
}
// `running` separates values set on a live composition from those set while it is being prepared:
// setPublishedInputPortValue below passes true.
void QelComposition8QQEZo__compositionSetPublishedInputPortValue(QelCompositionState *state, const char *name,
                                                                 const char *valueText, bool running)
{
    QelEngine::setPublishedInputPortValue(description, state, name, valueText, running);
}
void QelComposition8QQEZo__compositionPerformDataOnlyTransmissions(QelCompositionState *state)
{
    QelEngine::performDataOnlyTransmissions(description, state);
}

// The instance life cycle on a given state.
void *QelComposition8QQEZo__nodeInstanceInit(QelCompositionState *state)
{
    QelEngine::nodeInstanceInit(description, state);
    return nullptr;
}
void QelComposition8QQEZo__nodeInstanceFini(QelCompositionState *state, void *)
{
    QelEngine::nodeInstanceFini(description, state);
}
void QelComposition8QQEZo__nodeInstanceTriggerStart(QelCompositionState *state, void *)
{
    QelEngine::nodeInstanceTriggerStart(description, state);
}
void QelComposition8QQEZo__nodeInstanceTriggerStop(QelCompositionState *state, void *)
{
    QelEngine::nodeInstanceTriggerStop(description, state);
}

// The entry points the runtime finds by name.
void qelSetup(void)
{
    QelEngine::setup(description);
}
void qelCleanup(void)
{
    QelEngine::cleanup(description);
}
void qelInstanceInit(void)
{
    QelEngine::instanceInit(description);
}
void qelInstanceFini(void)
{
    QelEngine::instanceFini(description);
}
void qelInstanceTriggerStart(void)
{
    QelEngine::instanceTriggerStart(description);
}
void qelInstanceTriggerStop(void)
{
    QelEngine::instanceTriggerStop(description);
}

void qelSetInputPortValue(const char *portIdentifier, const char *valueAsString)
{
    // The state exists for this one call. It has to be created before the engine uses it and freed
    // after the engine returns, since the engine is given the bare pointer.
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    // The flags, in order: lock the node, update downstream, send telemetry, release the old
    // value, store the new one. An outside caller holds no lock and wants the full effect, so all
    // five are on.
    QelEngine::setPortValue(description, state, portIdentifier, valueAsString, true, true, true, true, true);
    qelFreeCompositionState(state);
}

namespace {
// A single null entry, because C++ has no zero-length arrays. The output getters can thus return a
// valid pointer whose first element already ends the list.
const char *noOutputs[1] = {nullptr};
}

int getPublishedInputPortCount(void)
{
    return static_cast<int>(description.publishedInputCount);
}
// Has to agree with noOutputs and with getPublishedOutputPortValue: a count above 0 would send
// callers to read names past the single null entry.
int getPublishedOutputPortCount(void)
{
    return 0;
}
char **getPublishedInputPortNames(void)
{
    // The cast only drops const to fit the exported signature. The caller gets the description's
    // own array, not a copy, and must neither change nor free it; the same goes for the types and
    // details below.
    return const_cast<char **>(description.publishedInputNames);
}
char **getPublishedOutputPortNames(void)
{
    return const_cast<char **>(noOutputs);
}
char **getPublishedInputPortTypes(void)
{
    return const_cast<char **>(description.publishedInputTypes);
}
char **getPublishedOutputPortTypes(void)
{
    return const_cast<char **>(noOutputs);
}
char **getPublishedInputPortDetails(void)
{
    return const_cast<char **>(description.publishedInputDetails);
}
char **getPublishedOutputPortDetails(void)
{
    return const_cast<char **>(noOutputs);
}

char *getPublishedInputPortValue(char *portName, int shouldUseInterprocessSerialization)
{
    return QelEngine::getPublishedInputPortValue(description, portName, shouldUseInterprocessSerialization);
}
// Answers null for whatever name is asked, in line with the output count of 0.
char *getPublishedOutputPortValue(char *, int)
{
    return nullptr;
}

void setPublishedInputPortValue(char *portName, const char *valueAsString)
{
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, "Top");
    // Passes true for `running`, since this sets an input on a live composition. The state around
    // it is created and freed per call, as in qelSetInputPortValue.
    QelEngine::setPublishedInputPortValue(description, state, portName, valueAsString, true);
    qelFreeCompositionState(state);
}

// Inputs are given by name and count here, whereas firePublishedInputEvent takes a bit mask. Both
// arguments are passed on without a check for null or zero.
void firePublishedInputPortEvent(const char *const *names, unsigned int count)
{
    QelEngine::firePublishedInputPortEvent(description, names, count);
}

}  // extern "C"
