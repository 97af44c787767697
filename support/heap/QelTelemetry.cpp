// Telemetry calls of the composition module: each becomes one message on the telemetry socket
// (topic frame, JSON body; see docs/runner-protocol.md). Without a telemetry address every call
// returns after one relaxed atomic load, and port-data telemetry is never asked for.
// Threads: any; portDataTelemetryMutex guards the set of ports a runner asked data for.
// Depends on json-c; the socket itself is the runner link's (QelRunnerLink.cpp).

#include "QelRuntimeInternal.hh"

#include <json-c/json.h>

namespace {

qel::RuntimeImplBase *telemetryRuntime(QelCompositionState *compositionState)
{
    qel::RuntimeImplBase *runtime = qel::runtimeFor(compositionState);
    if (!runtime || !runtime->telemetryEnabled.load(std::memory_order_relaxed))
        return nullptr;
    return runtime;
}

json_object *newBody(const char *key, const char *value)
{
    json_object *body = json_object_new_object();
    json_object_object_add(body, key, json_object_new_string(value ? value : ""));
    return body;
}

void sendPortUpdate(QelCompositionState *compositionState, const char *topic, const char *portIdentifier,
                    const char *eventKey, bool event, bool data, const char *portDataSummary)
{
    qel::RuntimeImplBase *runtime = telemetryRuntime(compositionState);
    if (!runtime)
        return;
    json_object *body = newBody("port", portIdentifier);
    if (eventKey)
        json_object_object_add(body, eventKey, json_object_new_boolean(event));
    json_object_object_add(body, "data", json_object_new_boolean(data));
    // A summary tells the port's value, so it goes only with "data":true; an event-only cable
    // hands over the summary of the value the port already held, which this update did not bring.
    if (portDataSummary && data)
        json_object_object_add(body, "summary", json_object_new_string(portDataSummary));
    runtime->publish(topic, body);
}

}  // namespace

extern "C" {

void qelSendNodeExecutionStarted(QelCompositionState *compositionState, const char *nodeIdentifier)
{
    if (qel::RuntimeImplBase *runtime = telemetryRuntime(compositionState))
        runtime->publish("nodeExecutionStarted", newBody("node", nodeIdentifier));
}

void qelSendNodeExecutionFinished(QelCompositionState *compositionState, const char *nodeIdentifier)
{
    if (qel::RuntimeImplBase *runtime = telemetryRuntime(compositionState))
        runtime->publish("nodeExecutionFinished", newBody("node", nodeIdentifier));
}

void qelSendInputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *portDataSummary)
{
    sendPortUpdate(compositionState, "inputPortUpdated", portIdentifier, "event", receivedEvent, receivedData,
                   portDataSummary);
}

void qelSendOutputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *portDataSummary)
{
    sendPortUpdate(compositionState, "outputPortUpdated", portIdentifier, "event", sentEvent, sentData,
                   portDataSummary);
}

void qelSendPublishedOutputPortsUpdated(QelCompositionState *compositionState, const char *portIdentifier,
                                        bool sentData, const char *portDataSummary)
{
    sendPortUpdate(compositionState, "publishedOutputPortUpdated", portIdentifier, nullptr, false, sentData,
                   portDataSummary);
}

void qelSendEventFinished(QelCompositionState *compositionState, unsigned long eventId)
{
    qel::RuntimeImplBase *runtime = telemetryRuntime(compositionState);
    if (!runtime)
        return;
    json_object *body = json_object_new_object();
    json_object_object_add(body, "eventId", json_object_new_uint64(eventId));
    runtime->publish("eventFinished", body);
}

void qelSendEventDropped(QelCompositionState *compositionState, const char *portIdentifier)
{
    if (qel::RuntimeImplBase *runtime = telemetryRuntime(compositionState))
        runtime->publish("eventDropped", newBody("port", portIdentifier));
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
