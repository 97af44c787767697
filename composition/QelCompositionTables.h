// The composition's description of itself as constant tables: nodes, ports with their types
// and initial value texts, input roles, event cables, triggers with their claims and direct
// deliveries, chains with their upstream lists and fan-out locks, and the published inputs.
// The engine (composition/engine) runs over them as one description; nothing here changes at
// run time.
// No threads or locks; depends only on the class-call adapters it points to.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "composition/engine/QelEngineTables.h"

namespace QelCompositionTables {

constexpr unsigned NodeCount = 41;
constexpr unsigned PortCount = 194;
constexpr unsigned TypeCount = 18;  // type indices 0 to 17 carry data
constexpr unsigned TypeEventOnly = 18;
constexpr unsigned TriggerCount = 6;
constexpr unsigned PublishedInputCount = 10;

// Node indices, in declaration order.
enum Node : uint8_t
{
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

extern const StatefulNode statefulNodes[21];  // in instance init and fini order
extern const uint8_t triggerStartOrder[4];  // indices into statefulNodes
extern const uint8_t triggerStopOrder[2];

inline const Port &port(unsigned node, unsigned portIndex)
{
    return ports[nodes[node].firstPort + portIndex];
}

// Trigger indices.
enum TriggerIndex : uint8_t
{
    DisplayRefreshTrigger = 0,
    PublishedInputTrigger,
    ManualTrigger,
    ReloadTrigger,
    StartTrigger,
    WindowTrigger,
};

// The composition as the engine runs it: the tables above.
extern const Description description;

}  // namespace QelCompositionTables
