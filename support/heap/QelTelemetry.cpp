// Telemetry calls of the composition module: each becomes one message on the telemetry socket
// (topic frame, JSON body; see docs/runner-protocol.md), recorded here on the caller's thread and
// formatted and sent by the runner link's publisher. Without a telemetry address every call
// returns after one relaxed atomic load, and port-data telemetry is never asked for.
// Threads: any; portDataTelemetryMutex guards the set of ports a runner asked data for.

#include "QelRuntimeInternal.hh"

#include "QelRunnerLink.h"

namespace {

qel::RuntimeImplBase *telemetryRuntime(QelCompositionState *compositionState)
{
    qel::RuntimeImplBase *runtime = qel::runtimeFor(compositionState);
    if (!runtime || !runtime->telemetryEnabled.load(std::memory_order_relaxed))
        return nullptr;
    return runtime;
}

void send(QelCompositionState *compositionState, const QelTelemetryMessage &message)
{
    if (qel::RuntimeImplBase *runtime = telemetryRuntime(compositionState))
        runtime->publish(message);
}

void sendPortUpdate(QelCompositionState *compositionState, QelTelemetryTopic topic, const char *portIdentifier,
                    bool event, bool data, const char *portDataSummary)
{
    QelTelemetryMessage message{topic, portIdentifier, event, data};
    // A summary tells the port's value, so it goes only with "data":true.
    if (data)
        message.summary = portDataSummary;
    send(compositionState, message);
}

}  // namespace

extern "C" {

void qelSendNodeExecutionStarted(QelCompositionState *compositionState, const char *nodeIdentifier)
{
    send(compositionState, {QelTelemetryTopic::nodeExecutionStarted, nodeIdentifier});
}

void qelSendNodeExecutionFinished(QelCompositionState *compositionState, const char *nodeIdentifier)
{
    send(compositionState, {QelTelemetryTopic::nodeExecutionFinished, nodeIdentifier});
}

void qelSendInputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *portDataSummary)
{
    sendPortUpdate(compositionState, QelTelemetryTopic::inputPortUpdated, portIdentifier, receivedEvent, receivedData,
                   portDataSummary);
}

void qelSendOutputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *portDataSummary)
{
    sendPortUpdate(compositionState, QelTelemetryTopic::outputPortUpdated, portIdentifier, sentEvent, sentData,
                   portDataSummary);
}

void qelSendPublishedOutputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier,
                                        bool sentData, const char *portDataSummary)
{
    sendPortUpdate(compositionState, QelTelemetryTopic::publishedOutputPortUpdated, portIdentifier, false, sentData,
                   portDataSummary);
}

void qelSendEventFinished(QelCompositionState *compositionState, unsigned long eventId)
{
    QelTelemetryMessage message{QelTelemetryTopic::eventFinished};
    message.eventId = eventId;
    send(compositionState, message);
}

void qelSendEventDropped(QelCompositionState *compositionState, const char *portIdentifier)
{
    send(compositionState, {QelTelemetryTopic::eventDropped, portIdentifier});
}

bool qelShouldSendPortDataTelemetry(QelCompositionState *compositionState, const char *portIdentifier)
{
    qel::RuntimeImplBase *runtime = telemetryRuntime(compositionState);
    if (!runtime || !portIdentifier)
        return false;
    if (runtime->portDataTelemetryAll.load(std::memory_order_relaxed))
        return true;
    if (!runtime->portDataTelemetryAny.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(runtime->portDataTelemetryMutex);
    return runtime->portDataTelemetryPorts.count(std::string_view(portIdentifier)) > 0;
}

}  // extern "C"
