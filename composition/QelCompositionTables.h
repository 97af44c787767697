// The composition's description of itself as constant tables: nodes, ports with their types
// and initial value texts, input roles, event cables, triggers with their claims and direct
// deliveries, chains with their upstream lists and fan-out locks, and the published inputs.
// One engine (QelCompositionEngine.cpp) walks these tables; nothing here changes at run time.
// No threads or locks; depends only on the class-call adapters it points to.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct QelNodeCall;

namespace QelCompositionTables {

constexpr unsigned NodeCount = 41;
constexpr unsigned PortCount = 194;
constexpr unsigned TypeCount = 18;  // type indices 0 to 17 carry data
constexpr unsigned TypeEventOnly = 18;
constexpr unsigned TriggerCount = 6;
constexpr unsigned PublishedInputCount = 10;
constexpr unsigned MaxPortsPerNode = 21;

// Node indices, in declaration order.
enum Node : uint8_t {
    FireOnDisplayRefresh_Driver = 0,
    PublishedInputsTrigger,
    PublishedInputs,
    AllowFirstValue_Driver,
    AllowFirstValue_Driver10,
    AllowFirstValue_Driver2,
    AllowFirstValue_Driver3,
    AllowFirstValue_Driver4,
    AllowFirstValue_Driver5,
    AllowFirstValue_Driver6,
    AllowFirstValue_Driver7,
    AllowFirstValue_Driver8,
    Make3DPoint,
    Make3DTransform,
    AllowFirstValue_Driver9,
    ChangeSpeed,
    HoldValue_Driver2,
    AllowChanges_Driver,
    SelectLatest_Driver2,
    HoldValue_Driver4,
    AllowChanges_Driver2,
    SelectLatest_Driver,
    MakeWireframeShader,
    MakeSupershape5,
    ShowBackOf3DObject,
    AddNoiseTo3DObject,
    MakeList2,
    RenderSceneToImage2,
    RenderImageToWindow_Driver,
    FireOnLiveEditingReload_Driver,
    FireOnStart_Driver,
    ManuallyFirableTrigger,
    ChangeWindowSize_Driver,
    GetWindowDimensions_Driver,
    Round_Driver,
    Round_Driver2,
    HoldValue_Driver,
    Round_Driver3,
    Round_Driver4,
    HoldValue_Driver3,
    PublishedOutputs,
};

enum class Role : uint8_t {
    Passing,  // an event here always reaches the outputs
    Door,     // reaches an output only where the class sets the output's flag
    Wall,     // runs the node, never reaches an output by itself
    Output,
};

enum class CableKind : uint8_t { Data, EventOnly };

// How the engine runs a node's steps.
enum class NodeKind : uint8_t {
    Trigger,           // events start at its trigger port; no steps
    Plain,             // the execute/transmit template with a class call
    PublishedInputs,   // its own steps
    PublishedOutputs,  // reports the event finished
    RenderWindow,      // its only output is a trigger port
};

struct Cable {
    uint8_t fromNode;
    uint8_t fromPort;
    uint8_t toNode;
    uint8_t toPort;
    CableKind kind;
};

struct Port {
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

struct NodeDescription {
    const char *identifier;
    const char *className;
    bool stateful;
    NodeKind kind;
    uint16_t firstPort;  // into ports[]
    uint8_t portCount;
    ClassCall call;
};

struct TypeDescription {
    const char *name;
    uint16_t size;  // bytes of a port's data buffer
};

enum class ScheduledBy : int8_t { TriggerBefore = -1, TriggerAfter = -2, Inline = -3 };

enum class LockKind : uint8_t { Node, FanOut, Nothing };

struct Chain {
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

enum class TriggerKind : uint8_t { DisplayRefresh, PublishedInputs, Manual, Reload, Start, Window };

struct Delivery {
    uint8_t toNode;
    uint8_t toPort;
    CableKind kind;
};

struct Trigger {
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
    const void *function;          // the trigger function bound at set-up
    void (*worker)(void *context);  // the trigger worker
};

struct PublishedInput {
    const char *name;
    const char *typeName;
    const char *defaultValue;
    const char *details;
    uint8_t port;  // input port of PublishedInputs; its output is port + 10
    const Cable *consumers;
    uint8_t consumerCount;
};

extern const TypeDescription types[TypeCount + 1];
extern const NodeDescription nodes[NodeCount];
extern const Port ports[PortCount];
extern const Cable cables[];
extern const unsigned cableCount;
extern const Trigger triggers[TriggerCount];
extern const PublishedInput publishedInputs[PublishedInputCount];
extern const uint8_t publishedInputsAlphabetical[PublishedInputCount];  // indices into publishedInputs
extern const uint8_t publishedInputDefaultsOrder[PublishedInputCount];
extern const unsigned long consumerSet[15];
extern const unsigned long publishedEventSet[23];
extern const unsigned long allNodes[NodeCount];

struct StatefulNode {
    uint8_t node;
    void *(*instanceInit)(void);
    void (*instanceFini)(void **cell);  // NULL: the class has none
    void (*triggerStart)(void **cell, const void *trigger);
    void (*triggerStop)(void **cell);
    uint8_t triggerPort;
};
extern const StatefulNode statefulNodes[21];            // in instance init and fini order
extern const uint8_t triggerStartOrder[4];              // indices into statefulNodes
extern const uint8_t triggerStopOrder[2];

inline const Port &port(unsigned node, unsigned portIndex) { return ports[nodes[node].firstPort + portIndex]; }

const Trigger *triggerForKind(TriggerKind kind);

}  // namespace QelCompositionTables
