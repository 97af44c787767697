// A recording stand-in for the runtime support library, for the composition's tests: it keeps
// metadata and contexts, runs trigger and chain workers on dispatch queues (a chain once all its
// upstream chains of the same event have returned), owns node locks per event, and records every
// telemetry call. Thread-safe; locks: the lock table's mutex, the chain table's, the record's.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "composition/engine/QelCompositionRuntime.h"

namespace QelFakeRuntime {

struct Telemetry
{
    enum Kind
    {
        NodeStarted,
        NodeFinished,
        InputUpdated,
        OutputUpdated,
        PublishedOutputUpdated,
        EventFinished,
        EventDropped
    };
    Kind kind;
    std::string name;  // node or port identifier
    bool event = false;
    bool data = false;
    bool hasSummary = false;
    std::string summary;
    unsigned long eventId = 0;
};

// Resets every table (call before qelSetup of each test).
void reset();

// Port-data telemetry: which ports the "runner" wants data for (empty: none; "*": all).
void setPortDataWanted(std::set<std::string> ports);
// Unpausing runs the handler the composition registered, as the runtime's unpause does.
void setPaused(bool paused);
// Which stateful nodes the live-editing tests report (empty: all).
void setReportedNodes(std::set<std::string> nodes);

std::vector<Telemetry> telemetry();
// Off: telemetry calls are counted (events finished, nodes started) but not kept.
void keepTelemetry(bool on);
// On: trigger and chain workers run at once on the scheduling thread instead of on queues, so
// a benchmark sees the engine's own cost without the queues' hand-offs.
void setInlineScheduling(bool on);
unsigned long nodesStartedCount();
unsigned long droppedEventCount();
// How often each event id was reported finished (kept whether or not telemetry is kept).
std::map<unsigned long, int> finishedReportsPerEvent();
void clearTelemetry();
// The names of the runtime calls, in order, while recording is on.
void recordCalls(bool on);
std::vector<std::string> calls();

// Waits until every event that was started has reported finished (or the timeout in seconds passed).
bool waitForEvents(unsigned long finishedCount, double timeoutSeconds = 10);
unsigned long finishedEventCount();

// Node lock holders, for checks.
unsigned long lockOwner(unsigned nodeIndex);

// The runtime's view of a port, for assertions.
void *portData(const char *portIdentifier);
bool portEvent(const char *portIdentifier);
unsigned long typeIndex(const char *portIdentifier);
std::string initialValue(const char *portIdentifier);
unsigned portCount();
unsigned nodeCount();
std::string portName(unsigned globalPort);
std::string portIdentifierAt(unsigned globalPort);

// Runs the composition's whole start and stop sequence as the runtime would.
void startComposition();
void stopComposition();

}  // namespace QelFakeRuntime
