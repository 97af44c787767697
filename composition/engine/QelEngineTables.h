// The shape of a composition's description of itself as constant tables: types, nodes, ports
// with their input roles and initial value texts, event cables, triggers with their claims and
// direct deliveries, chains with their upstream lists and fan-out locks, stateful nodes,
// published inputs, and the entry points the runtime is handed for each node. The engine
// (QelEngine.h) runs over any description of this shape; each composition is one instance.
// No threads or locks; nothing here changes at run time.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

struct QelCompositionState;
struct QelNodeContext;
struct QelNodeCall;

// How the engine moves one data type's value across the runtime boundary and keeps its
// references. Indexed by the declared type index.
struct QelPortType
{
    // Writes the value made from the text into the buffer; nothing is retained.
    void (*storeFromString)(void *buffer, const char *valueText);
    char *(*getString)(const void *buffer);
    char *(*getSummary)(const void *buffer);
    char *(*getInterprocessString)(const void *buffer);  // NULL: the value text serves
    void (*retain)(const void *buffer);  // NULL: no retain or release is called
    void (*release)(const void *buffer);
    // Reference types whose readers resolve {"pointer": address}: whether an address names a
    // live value of this type. NULL for the others.
    bool (*isLiveValue)(const void *address);
    bool resolvesPointers;
};

namespace QelCompositionTables {

// Limits of the engine's stack buffers; every description stays within them (the tables test
// checks the composition's).
constexpr unsigned MaxPortsPerNode = 24;
constexpr unsigned MaxValueSize = 160;  // bytes of the largest port buffer
constexpr unsigned MaxCablesPerOutput = 8;
constexpr unsigned MaxCountedOutputs = 8;  // outputs of one node whose type counts references
constexpr unsigned MaxDeliveries = 16;
constexpr unsigned MaxChains = 32;

enum class Role : uint8_t
{
    Passing,  // an event here always reaches the outputs
    Door,  // reaches an output only where the class sets the output's flag
    Wall,  // runs the node, never reaches an output by itself
    Output,
};

enum class CableKind : uint8_t
{
    Data,
    EventOnly
};

// How the engine runs a node's steps.
enum class NodeKind : uint8_t
{
    Trigger,  // events start at its trigger port; no steps
    Plain,  // the execute/transmit template with a class call
    PublishedInputs,  // the template without node-execution or output telemetry
    PublishedOutputs,  // reports the event finished
    RenderWindow,  // the template; its only output is a trigger port
};

struct Cable
{
    uint8_t fromNode;
    uint8_t fromPort;
    uint8_t toNode;
    uint8_t toPort;
    CableKind kind;
};

struct Port
{
    const char *name;
    const char *identifier;
    uint8_t typeIndex;
    Role role;
    bool isTrigger;
    bool classDecided;  // outputs: the class gets an event flag for it
    const char *initialValue;
    uint16_t firstCable;  // into cables[]; outputs only
    uint8_t cableCount;
};

using ClassCall = void (*)(QelNodeCall &call);

struct NodeDescription
{
    const char *identifier;
    const char *className;
    bool stateful;
    NodeKind kind;
    uint16_t firstPort;  // into ports[]
    uint8_t portCount;
    ClassCall call;
};

struct TypeDescription
{
    const char *name;
    uint16_t size;  // bytes of a port's data buffer
};

enum class ScheduledBy : int8_t
{
    TriggerBefore = -1,
    TriggerAfter = -2,
    Inline = -3
};

enum class LockKind : uint8_t
{
    Node,
    FanOut,
    Nothing
};

struct Chain
{
    const uint8_t *nodes;
    uint8_t nodeCount;
    const uint8_t *upstream;
    uint8_t upstreamCount;
    int8_t scheduledBy;  // a ScheduledBy value, or the index of the chain whose worker schedules it
    LockKind thenLocks;
    uint8_t lockNode;  // LockKind::Node
    const unsigned long *fanOut;  // LockKind::FanOut
    uint8_t fanOutCount;
    void (*worker)(void *context);  // NULL for the inline chain
};

enum class TriggerKind : uint8_t
{
    Plain,  // claims its nodes, delivers, runs its chains
    Frame,  // as Plain, but a firing while the last one's worker holds the port is dropped
    PublishedInputs,  // fired by published-input events; claims and marks in its worker
    Manual,  // spins its event off: claims only its node and runs no chains
};

struct Delivery
{
    uint8_t toNode;
    uint8_t toPort;
    CableKind kind;
};

struct Trigger
{
    TriggerKind kind;
    uint8_t node;
    uint8_t port;
    const char *identifier;
    int minThreads;
    int maxThreads;
    const unsigned long *claimed;
    uint8_t claimedCount;
    const Delivery *deliveries;
    uint8_t deliveryCount;
    const Chain *chains;
    uint8_t chainCount;
    uint8_t inlineChain;
    const void *function;  // the trigger function bound at set-up
    void (*worker)(void *context);  // the trigger worker
    // Calls a bound trigger function with the value in the trigger port (ignored for event-only
    // triggers), as the runtime's fire-port request does.
    void (*callBound)(const void *function, const void *portData);
};

struct PublishedInput
{
    const char *name;
    const char *typeName;
    const char *defaultValue;
    const char *details;
    uint8_t port;  // input port of the published-input node; its output is port + count
    const Cable *consumers;
    uint8_t consumerCount;
};

struct StatefulNode
{
    uint8_t node;
    void *(*instanceInit)(void);
    void (*instanceFini)(void **cell);  // NULL: the class has none
    void (*triggerStart)(void **cell, const void *trigger);
    void (*triggerStop)(void **cell);
    uint8_t triggerPort;
};

// A node whose outputs reach their consumers as data alone: at set-up, and again after a
// value is set into one of its inputs while the composition runs (under the listed locks).
struct DataOnlyNode
{
    uint8_t node;
    const unsigned long *locks;
    uint8_t lockCount;
};

// What the runtime is handed for each node of the composition.
struct NodeCallbacks
{
    struct QelNodeContext *(*createContext)(unsigned long nodeIndex);
    void (*setPortValue)(QelCompositionState *state, const char *portIdentifier, const char *valueAsString,
                         bool lockNode, bool updateDownstream, bool sendTelemetry, bool releaseOldValue,
                         bool storeNewValue);
    char *(*getPortValue)(QelCompositionState *state, const char *portIdentifier, int valueForm, bool lockNode);
    void (*fireTriggerPortEvent)(QelCompositionState *state, const char *portIdentifier);
    void (*releasePortData)(void *portData, unsigned long typeIndex);
};

struct Description
{
    // Data types are 0 to typeCount - 1; a port of the runtime's event-only type index
    // (QEL_EVENT_ONLY_TYPE_INDEX, beyond them) carries an event and no data.
    const TypeDescription *types;  // at least typeCount entries
    const QelPortType *portTypes;  // typeCount entries
    unsigned typeCount;
    const NodeDescription *nodes;
    unsigned nodeCount;
    const Port *ports;
    unsigned portCount;
    const Cable *cables;
    unsigned cableCount;
    const Trigger *triggers;
    unsigned triggerCount;
    const uint8_t *bindingOrder;  // trigger indices, in the order set-up binds their functions
    const StatefulNode *statefulNodes;  // in instance init and fini order
    unsigned statefulCount;
    const uint8_t *triggerStartOrder;  // indices into statefulNodes
    unsigned triggerStartCount;
    const uint8_t *triggerStopOrder;
    unsigned triggerStopCount;
    const unsigned long *allNodes;  // 0 to nodeCount - 1, for claims of every node
    const PublishedInput *publishedInputs;
    unsigned publishedInputCount;
    const uint8_t *publishedInputsAlphabetical;  // indices into publishedInputs
    const uint8_t *publishedInputDefaultsOrder;
    const char *const *publishedInputNames;  // the exported lists, in port order
    const char *const *publishedInputTypes;
    const char *const *publishedInputDetails;
    uint8_t publishedInputsNode;
    uint8_t publishedInputsTrigger;  // index into triggers
    uint8_t publishedOutputsNode;
    const DataOnlyNode *dataOnlyNodes;  // in set-up order
    unsigned dataOnlyCount;
    const char *triggerQueuePrefix;  // trigger queues are labelled prefix + port identifier
    NodeCallbacks callbacks;
    // Reports an event finished (the runtime's qelSendEventFinished, or a wrapper around it).
    void (*eventFinished)(QelCompositionState *state, unsigned long eventId);

    const Port &port(unsigned node, unsigned portIndex) const { return ports[nodes[node].firstPort + portIndex]; }
};

// A trigger function as the table keeps it, and back.
template <typename Function> const void *functionAddress(Function *function)
{
    return reinterpret_cast<const void *>(function);
}
template <typename Function> Function *functionAt(const void *address)
{
    return reinterpret_cast<Function *>(const_cast<void *>(address));
}

// Trigger-function callers for Trigger::callBound.
template <typename T> void callBoundWithValue(const void *function, const void *portData)
{
    functionAt<void(T)>(function)(*static_cast<const T *>(portData));
}
inline void callBoundWithNothing(const void *function, const void *)
{
    functionAt<void()>(function)();
}

}  // namespace QelCompositionTables
