// Records shared by the runtime support library's own sources: contexts, the composition
// context (metadata, node locks, chain bookkeeping, executing events) and the runtime state's
// inner record. Not for the composition module, which sees only QelRuntime.h.
// Lock order: the runtime state's compositionRequests (held shared while a runner request runs
// composition code) comes before every other lock; nodeLocksMutex, chainsMutex, workersMutex,
// executingEventsMutex, portDataTelemetryMutex and the runner link's telemetryLock are never
// nested in one another, and none of them is held while a composition callback, a worker or a
// destroy function runs.
#pragma once

#include "QelRuntime.h"
#include "QelRuntimeState.hh"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct QelTelemetryMessage;

struct QelPortContext
{
    void *data = nullptr;
    bool event = false;  // written and read only by the holder of the node's lock
    bool isTrigger = false;
    dispatch_queue_t triggerQueue = nullptr;
    dispatch_semaphore_t triggerSemaphore = nullptr;
    std::atomic<const void *> triggerFunction{nullptr};
};

struct QelNodeContext
{
    bool hasInstanceData = false;
    bool isComposition = false;
    unsigned long outputEventCount = 0;
    QelPortContext **portContexts = nullptr;
    unsigned long portContextCount = 0;
    void *instanceDataCell = nullptr;
};

namespace qel {

struct StringHash
{
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct PortMetadata
{
    std::string identifier;
    std::string name;
    unsigned long typeIndex;
    std::string initialValue;
    unsigned long nodeIndex;
    unsigned long portIndex;
};

struct NodeMetadata
{
    std::string identifier;
    QelCreateContextForNodeFunction createContextForNode;
    QelSetPortValueFunction setPortValue;
    QelGetPortValueFunction getPortValue;
    QelFireTriggerPortEventFunction fireTriggerPortEvent;
    QelReleasePortDataFunction releasePortData;
    unsigned long portCount = 0;
};

// A chain worker waiting for its upstream chains.
struct WaitingChain
{
    unsigned long chainIndex;
    std::vector<unsigned long> upstream;
    dispatch_queue_t queue;
    void *context;
    dispatch_function_t worker;
};

// A chain worker whose upstream chains have finished, waiting for a thread of the composition's
// own to run it (see QelScheduling.cpp).
struct ReadyChain
{
    unsigned long eventId;
    dispatch_function_t worker;
    void *context;
    dispatch_time_t readyAt;  // when it went onto the ready list
};

struct EventChains
{
    unsigned long chainCount = 0;  // 0 while unknown
    unsigned long finishedCount = 0;
    std::vector<bool> finished;
    std::vector<WaitingChain> waiting;
};

class RuntimeImplBase;

}  // namespace qel

// One composition's side of the runtime. Metadata and contexts change only during set-up and
// clean-up, when no event flows and the runner link refuses composition requests, so reads
// take no lock.
struct QelCompositionContext
{
    qel::RuntimeImplBase *runtime = nullptr;

    std::vector<qel::NodeMetadata> nodes;
    std::vector<qel::PortMetadata> ports;
    std::unordered_map<std::string, size_t, qel::StringHash, std::equal_to<>> portsByIdentifier;
    std::vector<QelNodeContext *> nodeContexts;

    std::atomic<unsigned long> lastEventId{0};

    std::mutex nodeLocksMutex;  // guards nodeOwners
    std::condition_variable nodeReleased;
    std::vector<unsigned long> nodeOwners;  // event id holding each node, 0 when free

    std::mutex chainsMutex;  // guards eventChains
    std::unordered_map<unsigned long, qel::EventChains> eventChains;

    std::mutex readyMutex;  // guards readyChains, helpersOffered
    std::deque<qel::ReadyChain> readyChains;
    unsigned helpersOffered = 0;  // helper jobs handed to the global queue that have not started

    // Trigger, chain and helper workers scheduled and not yet returned; the last to return
    // notifies workersIdle under workersMutex, so a waiter that saw a count above 0 under the
    // mutex cannot miss it.
    std::atomic<size_t> runningWorkers{0};
    std::mutex workersMutex;
    std::condition_variable workersIdle;

    std::mutex executingEventsMutex;  // guards executingEvents
    std::unordered_map<std::thread::id, std::vector<unsigned long>> executingEvents;
    std::atomic<uint64_t> spunOffEventCount{0};

    dispatch_group_t triggerWorkersScheduled = nullptr;

    QelCompositionContext();
    ~QelCompositionContext();

    const qel::PortMetadata *findPort(const char *portIdentifier) const;
    // Blocks until no trigger or chain worker is running or waiting.
    void waitForWorkers();
    // Frees contexts and metadata (clean-up); also forgets stale chain records.
    void clear();
};

namespace qel {

// What the C functions need of the runtime state, so they do not depend on its full record.
class RuntimeImplBase
{
public:
    virtual ~RuntimeImplBase() = default;
    QelCompositionContext composition;
    std::atomic<bool> paused{false};
    std::atomic<void (*)(void)> unpausedHandler{nullptr};
    std::atomic<bool> telemetryEnabled{false};  // a telemetry address was given

    std::mutex portDataTelemetryMutex;  // guards portDataTelemetryPorts
    std::atomic<bool> portDataTelemetryAll{false};
    std::atomic<bool> portDataTelemetryAny{false};
    std::unordered_set<std::string, StringHash, std::equal_to<>> portDataTelemetryPorts;

    // Records one telemetry message for the runner link to send; its texts are copied.
    virtual void publish(const QelTelemetryMessage &message) = 0;
};

RuntimeImplBase *runtimeFor(const QelCompositionState *compositionState);

}  // namespace qel
