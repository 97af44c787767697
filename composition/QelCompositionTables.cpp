// The composition's constant tables: every node, port, cable, trigger, chain and published
// input, in declaration order. The engine and the description walk them; a test checks that
// they agree with one another (claims, unlocks, upstream chains, cable types).
// No threads or locks; the trigger and chain entries point at the composition's named functions
// (QelCompositionEntryPoints.cpp), which hand these tables to the engine.
#include "composition/QelCompositionTables.h"

#include "composition/QelCompositionClassCalls.h"
#include "composition/QelCompositionTypes.h"
#include "composition/engine/QelCompositionRuntime.h"

extern "C" {
// These five functions go by address into the hooks block at the end of description, so each
// signature must match its field there. C linkage keeps the symbols free of C++ name mangling.
QelNodeContext *QelComposition8QQEZo__compositionCreateContextForNode(unsigned long nodeIndex);
void QelComposition8QQEZo__compositionSetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, bool lockNode, bool updateDownstream,
                                                   bool sendTelemetry, bool releaseOldValue, bool storeNewValue);
char *QelComposition8QQEZo__compositionGetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                    int valueForm, bool lockNode);
void QelComposition8QQEZo__compositionFireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier);
void QelComposition8QQEZo__compositionReleasePortData(void *portData, unsigned long typeIndex);
// The Top__ functions take the raw event value, or nothing, and the functions declared below
// without that prefix take a context pointer. Each row of triggers pairs the two, and the row's
// callBound helper must agree with the Top__ signature: double here, void * for updatedWindow,
// nothing for the rest.
void Top__QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame(double frameTime);
void Top__QelComposition8QQEZo__PublishedInputsTrigger__spunOff(void);
void Top__QelComposition8QQEZo__ManuallyFirableTrigger__spunOff(void);
void Top__QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded(void);
void Top__QelComposition8QQEZo__FireOnStart_Driver__started(void);
void Top__QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow(void *renderedLayers);
void QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame(void *context);
void QelComposition8QQEZo__PublishedInputsTrigger__spunOff(void *context);
void QelComposition8QQEZo__ManuallyFirableTrigger__spunOff(void *context);
void QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded(void *context);
void QelComposition8QQEZo__FireOnStart_Driver__started(void *context);
void QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow(void *context);

// Declares one worker per entry of the .def list; t and c matter to other expansions of the list,
// not to this one. The pasted name has to match what QEL_W builds further down, for example
// FireOnStart_Driver__started__PublishedOutputs__worker. A chain whose entry is absent from the
// list therefore fails to compile on an undeclared name.
#define QEL_CHAIN_WORKER(trigger, port, first, t, c) void trigger##__##port##__##first##__worker(void *context);
#include "composition/QelCompositionChainWorkers.def"
#undef QEL_CHAIN_WORKER
}

namespace QelCompositionTables {

// Event-only ports are typed with tEvent, and the runtime recognises them by its own constant. If
// a new value type moves the event row, this stops the build until both sides agree again.
static_assert(TypeEventOnly == QEL_EVENT_ONLY_TYPE_INDEX, "event-only ports carry the runtime's event-only type");

// A port refers to its type by row number, so the row order must equal the order of the t
// enumerators below. The extra slot beyond TypeCount holds the event row; description passes
// TypeCount alone, so that row is not counted among the value types.
const TypeDescription types[TypeCount + 1] = {
    {"QelInteger", 8},
    {"QelReal", 8},
    {"QelBoolean", 8},
    {"QelColor", 16},
    {"QelWindowDescription", 8},
    {"QelCoordinateUnit", 4},
    {"QelRenderedLayers", 8},
    {"QelPoint2d", 8},
    {"QelImage", 8},
    {"QelSceneObject", 8},
    {"QelPoint3d", 16},
    {"QelTransform", 160},
    {"QelList_QelSceneObject", 8},
    {"QelShader", 8},
    {"QelRange", 64},
    {"QelImageColorDepth", 4},
    {"QelMultisample", 4},
    {"QelText", 8},
    {"event", 0},
};

namespace {

// Short names for the rows of types, numbered from 0: tColor is 3 and types[3] is QelColor, tEvent
// is 18 and types[18] is event. Insert or reorder in both places together, since a mismatch still
// compiles and only gives ports the wrong type.
enum : uint8_t
{
    tInteger = 0,
    tReal,
    tBoolean,
    tColor,
    tWindowDescription,
    tCoordinateUnit,
    tRenderedLayers,
    tPoint2d,
    tImage,
    tSceneObject,
    tPoint3d,
    tTransform,
    tSceneObjectList,
    tShader,
    tRange,
    tColorDepth,
    tMultisample,
    tText,
    tEvent
};

}  // namespace

// Port indices by class, in each class's port order (0 is always refresh).
namespace PublishedInputPort {
// Input k is paired with output k + 10: Lobes is 1 and LobesOut 11, Columns is 10 and ColumnsOut
// 20. A new input has to go in before LobesOut, which shifts the outputs, so the literal indices
// in ports and the port numbers in publishedInputs must move with it.
enum : uint8_t
{
    Lobes = 1,
    Exponent,
    ShowThirdEdge,
    NoiseSpeed,
    NoiseScale,
    Color,
    LineWidth,
    Scale,
    Rows,
    Columns,
    LobesOut,
    ExponentOut,
    ShowThirdEdgeOut,
    NoiseSpeedOut,
    NoiseScaleOut,
    ColorOut,
    LineWidthOut,
    ScaleOut,
    RowsOut,
    ColumnsOut
};
}  // namespace PublishedInputPort
namespace AllowFirstValuePort {
// These values must equal the literal indices inside QEL_AFV. A port's row in ports is the node's
// first row plus this index: AllowFirstValue_Driver2 starts at 34, so its firstValue is row 37.
enum : uint8_t
{
    value = 1,
    reset,
    firstValue
};
}  // namespace AllowFirstValuePort
namespace PointPort {
// Only z is cabled, from the published Scale. x and y keep their initial zeros, so with the
// default Scale the point starts as (0, 0, 0.15).
enum : uint8_t
{
    x = 1,
    y,
    z,
    point
};
}  // namespace PointPort
namespace TransformPort {
// translation takes the point from Make3DPoint. rotation and scale have no cable and stay at their
// initial 0,0,0 and 1,1,1, so the published Scale moves the shape along z and does not resize it.
enum : uint8_t
{
    translation = 1,
    rotation,
    scale,
    transform
};
}  // namespace TransformPort
namespace ChangeSpeedPort {
// time has no cable: the display refresh trigger delivers the frame time to it directly. speed is
// a Wall input, so a new NoiseSpeed is stored but does not lead on to changedTime; the next frame
// makes use of it.
enum : uint8_t
{
    time = 1,
    speed,
    reset,
    changedTime
};
}  // namespace ChangeSpeedPort
namespace HoldPort {
// value comes in over a cable from a rounding node, while update has no cable and is fired
// straight from a trigger's delivery list. The frame updates HoldValue_Driver2 and
// HoldValue_Driver4; a reload updates HoldValue_Driver and HoldValue_Driver3.
enum : uint8_t
{
    update = 1,
    value,
    heldValue
};
}  // namespace HoldPort
namespace ChangesPort {
// Sits between a held size and the selector on the per-frame path. changedValue is marked as
// decided by the class, so a frame event arriving at value need not travel on to the renderer.
enum : uint8_t
{
    value = 1,
    changedValue
};
}  // namespace ChangesPort
namespace LatestPort {
// option1 carries the per-frame size, coming through the change filter; option2 carries the size
// released by a live-editing reload. Either one leads to the same width or height input of the
// renderer.
enum : uint8_t
{
    option1 = 1,
    option2,
    latest
};
}  // namespace LatestPort
namespace WireframePort {
// The published Color is cabled to both frontColor and backColor, so the two sides change
// together. standoffWidth and uniformWidth have no cable and keep their initial text.
enum : uint8_t
{
    frontColor = 1,
    backColor,
    width,
    standoffWidth,
    showThirdEdge,
    uniformWidth,
    shader
};
}  // namespace WireframePort
namespace SupershapePort {
// m comes from the published Lobes and n3 from Exponent. n1, n2, a, b, angle and radius are not
// cabled, so the initial texts in ports fix them. The node's rows start at 111, which puts rows at
// 122 and object at 124.
enum : uint8_t
{
    transform = 1,
    material,
    m,
    n1,
    n2,
    n3,
    a,
    b,
    angle,
    radius,
    rows,
    columns,
    object
};
}  // namespace SupershapePort
namespace BackPort {
// keepFront has no cable and stays at its initial true, so only object drives this node.
enum : uint8_t
{
    object = 1,
    keepFront,
    backObject
};
}  // namespace BackPort
namespace NoisePort {
// time comes from ChangeSpeed and scale from the published NoiseScale; amount has no cable and
// stays at 0.5 on each axis. The object therefore changes with every frame that brings a new time,
// even when no published input does.
enum : uint8_t
{
    object = 1,
    time,
    amount,
    scale,
    noisedObject
};
}  // namespace NoisePort
namespace MakeListPort {
// item is the port whose text name is "1" in ports, because an enumerator cannot be a number. The
// identifier to use in strings is MakeList2:1.
enum : uint8_t
{
    item = 1,
    list
};
}  // namespace MakeListPort
namespace RenderScenePort {
// width and height start with empty text and get their values from the two SelectLatest nodes.
// depthImage has no cable, so its port row ends up with a cable count of 0.
enum : uint8_t
{
    objects = 1,
    width,
    height,
    colorDepth,
    multisampling,
    cameraName,
    image,
    depthImage
};
}  // namespace RenderScenePort
namespace RenderWindowPort {
// updatedWindow is a trigger output as well as a port: its index 3 is repeated in the window row
// of triggers and has to stay the same there.
enum : uint8_t
{
    image = 1,
    setWindowDescription,
    updatedWindow
};
}  // namespace RenderWindowPort
namespace WindowSizePort {
// The start trigger fires windowDescription without data. The resulting description is row 158 + 5
// = 163 of ports and goes by cable to setWindowDescription on the window node.
enum : uint8_t
{
    windowDescription = 1,
    width,
    height,
    unit,
    changedWindowDescription
};
}  // namespace WindowSizePort
namespace DimensionsPort {
// width and height each feed two rounding nodes, one for the per-frame size and one for the reload
// size. topLeft, bottomRight and aspectRatio have no cables. unit starts as pixels, whereas
// ChangeWindowSize_Driver starts with points, so the two nodes' numbers are not interchangeable.
enum : uint8_t
{
    window = 1,
    unit,
    topLeft,
    bottomRight,
    width,
    height,
    aspectRatio
};
}  // namespace DimensionsPort
namespace RoundPort {
// The window reports its size as QelReal, but the hold, filter, selector and render ports are
// QelInteger. This node makes the conversion, since a cable has to join ports of one type.
enum : uint8_t
{
    real = 1,
    rounded
};
}  // namespace RoundPort
namespace PublishedOutputPort {
// gather is event-only and marks the end of an event. The last chain of each trigger that has
// chains runs this node alone, after the branches it waits for.
enum : uint8_t
{
    gather = 1
};
}  // namespace PublishedOutputPort

namespace {
// D is for a connection that carries a value along with its event and E for one that carries the
// event alone. The same two letters are used in cables and in the delivery lists.
constexpr CableKind D = CableKind::Data;
constexpr CableKind E = CableKind::EventOnly;
}  // namespace

// Every event cable from a node output, grouped by output in port order, each output's
// cables in the order its transmit step serves them. Published-input cables come first.
constexpr Cable cables[] = {
    // PublishedInputs outputs
    {PublishedInputs, PublishedInputPort::LobesOut, AllowFirstValue_Driver, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::LobesOut, MakeSupershape5, SupershapePort::m, D},
    {PublishedInputs, PublishedInputPort::ExponentOut, AllowFirstValue_Driver2, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::ExponentOut, MakeSupershape5, SupershapePort::n3, D},
    {PublishedInputs, PublishedInputPort::ShowThirdEdgeOut, AllowFirstValue_Driver3, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::ShowThirdEdgeOut, MakeWireframeShader, WireframePort::showThirdEdge, D},
    {PublishedInputs, PublishedInputPort::NoiseSpeedOut, ChangeSpeed, ChangeSpeedPort::speed, D},
    {PublishedInputs, PublishedInputPort::NoiseSpeedOut, AllowFirstValue_Driver4, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::NoiseScaleOut, AddNoiseTo3DObject, NoisePort::scale, D},
    {PublishedInputs, PublishedInputPort::NoiseScaleOut, AllowFirstValue_Driver5, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::ColorOut, MakeWireframeShader, WireframePort::frontColor, D},
    {PublishedInputs, PublishedInputPort::ColorOut, MakeWireframeShader, WireframePort::backColor, D},
    {PublishedInputs, PublishedInputPort::ColorOut, AllowFirstValue_Driver6, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::LineWidthOut, AllowFirstValue_Driver7, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::LineWidthOut, MakeWireframeShader, WireframePort::width, D},
    {PublishedInputs, PublishedInputPort::ScaleOut, Make3DPoint, PointPort::z, D},
    {PublishedInputs, PublishedInputPort::ScaleOut, AllowFirstValue_Driver8, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::RowsOut, AllowFirstValue_Driver9, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::RowsOut, MakeSupershape5, SupershapePort::rows, D},
    {PublishedInputs, PublishedInputPort::ColumnsOut, AllowFirstValue_Driver10, AllowFirstValuePort::value, D},
    {PublishedInputs, PublishedInputPort::ColumnsOut, MakeSupershape5, SupershapePort::columns, D},
    // Allow First Value outputs: event-only cables into parameter ports
    {AllowFirstValue_Driver, AllowFirstValuePort::firstValue, MakeSupershape5, SupershapePort::m, E},
    {AllowFirstValue_Driver10, AllowFirstValuePort::firstValue, MakeSupershape5, SupershapePort::columns, E},
    {AllowFirstValue_Driver2, AllowFirstValuePort::firstValue, MakeSupershape5, SupershapePort::n3, E},
    {AllowFirstValue_Driver3, AllowFirstValuePort::firstValue, MakeWireframeShader, WireframePort::showThirdEdge, E},
    {AllowFirstValue_Driver4, AllowFirstValuePort::firstValue, ChangeSpeed, ChangeSpeedPort::speed, E},
    {AllowFirstValue_Driver5, AllowFirstValuePort::firstValue, AddNoiseTo3DObject, NoisePort::scale, E},
    {AllowFirstValue_Driver6, AllowFirstValuePort::firstValue, MakeWireframeShader, WireframePort::frontColor, E},
    {AllowFirstValue_Driver6, AllowFirstValuePort::firstValue, MakeWireframeShader, WireframePort::backColor, E},
    {AllowFirstValue_Driver7, AllowFirstValuePort::firstValue, MakeWireframeShader, WireframePort::width, E},
    {AllowFirstValue_Driver8, AllowFirstValuePort::firstValue, Make3DPoint, PointPort::z, E},
    {Make3DPoint, PointPort::point, Make3DTransform, TransformPort::translation, D},
    {Make3DTransform, TransformPort::transform, MakeSupershape5, SupershapePort::transform, D},
    {AllowFirstValue_Driver9, AllowFirstValuePort::firstValue, MakeSupershape5, SupershapePort::rows, E},
    {ChangeSpeed, ChangeSpeedPort::changedTime, AddNoiseTo3DObject, NoisePort::time, D},
    {HoldValue_Driver2, HoldPort::heldValue, AllowChanges_Driver, ChangesPort::value, D},
    {AllowChanges_Driver, ChangesPort::changedValue, SelectLatest_Driver2, LatestPort::option1, D},
    {SelectLatest_Driver2, LatestPort::latest, RenderSceneToImage2, RenderScenePort::width, D},
    {HoldValue_Driver4, HoldPort::heldValue, AllowChanges_Driver2, ChangesPort::value, D},
    {AllowChanges_Driver2, ChangesPort::changedValue, SelectLatest_Driver, LatestPort::option1, D},
    {SelectLatest_Driver, LatestPort::latest, RenderSceneToImage2, RenderScenePort::height, D},
    {MakeWireframeShader, WireframePort::shader, MakeSupershape5, SupershapePort::material, D},
    {MakeSupershape5, SupershapePort::object, ShowBackOf3DObject, BackPort::object, D},
    {ShowBackOf3DObject, BackPort::backObject, AddNoiseTo3DObject, NoisePort::object, D},
    {AddNoiseTo3DObject, NoisePort::noisedObject, MakeList2, MakeListPort::item, D},
    {MakeList2, MakeListPort::list, RenderSceneToImage2, RenderScenePort::objects, D},
    {RenderSceneToImage2, RenderScenePort::image, RenderImageToWindow_Driver, RenderWindowPort::image, D},
    {ChangeWindowSize_Driver, WindowSizePort::changedWindowDescription, RenderImageToWindow_Driver,
     RenderWindowPort::setWindowDescription, D},
    {GetWindowDimensions_Driver, DimensionsPort::width, Round_Driver, RoundPort::real, D},
    {GetWindowDimensions_Driver, DimensionsPort::width, Round_Driver2, RoundPort::real, D},
    {GetWindowDimensions_Driver, DimensionsPort::height, Round_Driver4, RoundPort::real, D},
    {GetWindowDimensions_Driver, DimensionsPort::height, Round_Driver3, RoundPort::real, D},
    {Round_Driver, RoundPort::rounded, HoldValue_Driver2, HoldPort::value, D},
    {Round_Driver2, RoundPort::rounded, HoldValue_Driver, HoldPort::value, D},
    {HoldValue_Driver, HoldPort::heldValue, SelectLatest_Driver2, LatestPort::option2, D},
    {Round_Driver3, RoundPort::rounded, HoldValue_Driver4, HoldPort::value, D},
    {Round_Driver4, RoundPort::rounded, HoldValue_Driver3, HoldPort::value, D},
    {HoldValue_Driver3, HoldPort::heldValue, SelectLatest_Driver, LatestPort::option2, D},
};
// A compile-time count, needed by the constexpr lookups below; cableCount is the same number as an
// ordinary constant. Both follow the array, so adding a cable needs no edit here.
constexpr unsigned cableListCount = sizeof(cables) / sizeof(cables[0]);
const unsigned cableCount = cableListCount;

namespace {
// Finds the first cable leaving an output by a linear scan at compile time. Readers take that
// cable and the next cableCountOf - 1 as the output's cables, so they must be adjacent. ColorOut
// gives 10 with a count of 3, which is rows 10 to 12; a ColorOut cable placed elsewhere would
// still be counted, and the range would run into LineWidthOut's row 13.
constexpr uint16_t firstCableOf(unsigned node, unsigned port)
{
    for (unsigned i = 0; i < cableListCount; ++i)
        if (cables[i].fromNode == node && cables[i].fromPort == port)
            return static_cast<uint16_t>(i);
    // An output without cables also yields 0, the same answer as for LobesOut, whose cables really
    // begin at row 0. The count tells them apart: depthImage has first 0 and count 0, so nothing
    // may be read from its first index without checking the count.
    return 0;
}
// Counts matches over the whole list and not just the adjacent run, so it agrees with firstCableOf
// only while each output's cables stay together. The result is 8 bits wide, which caps one output
// at 255 cables.
constexpr uint8_t cableCountOf(unsigned node, unsigned port)
{
    uint8_t count = 0;
    for (unsigned i = 0; i < cableListCount; ++i)
        if (cables[i].fromNode == node && cables[i].fromPort == port)
            ++count;
    return count;
}
}  // namespace

// Ports. IN/OUT take the node (its enumerator names the node identifier), the port index (checked
// by the tables test), the port name, the type, the input role or whether the class decides the
// output's event, and the initial value text.
#define QEL_REFRESH(node)                                                                                              \
    {                                                                                                                  \
        "refresh", #node ":refresh", tEvent, Role::Passing, false, false, "", 0, 0                                     \
    }
// The literal name is joined to the stringized node, so MakeSupershape5 with "m" becomes
// "MakeSupershape5:m"; name must be a string literal for this to work. index does not enter the
// expansion: the place of the row in ports decides which port it is. Inputs get no cable range,
// because cables are looked up from the output side.
#define QEL_IN(node, index, name, type, role, init)                                                                    \
    {                                                                                                                  \
        name, #node ":" name, type, Role::role, false, false, init, 0, 0                                               \
    }
// Unlike in QEL_IN, index matters here: it selects the cable range at compile time. A wrong index
// compiles and hands the port another output's cables, or none. decided marks an output whose
// event the node's class may withhold, as opposed to one that fires whenever the node runs.
#define QEL_OUT(node, index, name, type, decided)                                                                      \
    {                                                                                                                  \
        name, #node ":" name, type, Role::Output, false, decided, "", firstCableOf(node, index),                       \
            cableCountOf(node, index)                                                                                  \
    }
// A trigger output has no cable range. What its event reaches is listed in the trigger's Delivery
// array instead, for example displayRefreshDeliveries for requestedFrame.
#define QEL_TRIGGER(node, index, name, type)                                                                           \
    {                                                                                                                  \
        name, #node ":" name, type, Role::Output, true, false, "", 0, 0                                                \
    }

// The four rows shared by the nodes that let a value through once. value is a Door, so the class
// decides whether an event there comes out of firstValue, and an event at reset, a Wall, goes no
// further. The indices 1 to 3 must equal AllowFirstValuePort.
#define QEL_AFV(node, type)                                                                                            \
    QEL_REFRESH(node), QEL_IN(node, 1, "value", type, Door, ""), QEL_IN(node, 2, "reset", tEvent, Wall, ""),           \
        QEL_OUT(node, 3, "firstValue", type, true)
// value is a Wall: a new size is stored without an event on heldValue, and only update leads on.
// That is why the window event's chains stop at the hold nodes, and the new size reaches the
// renderer with a later frame or reload.
#define QEL_HOLD(node)                                                                                                 \
    QEL_REFRESH(node), QEL_IN(node, 1, "update", tEvent, Passing, ""), QEL_IN(node, 2, "value", tInteger, Wall, ""),   \
        QEL_OUT(node, 3, "heldValue", tInteger, false)
// One Door input and one decided output, so the class can end the event here. The type is fixed to
// tInteger, which suits the pixel sizes it is used for.
#define QEL_CHANGES(node)                                                                                              \
    QEL_REFRESH(node), QEL_IN(node, 1, "value", tInteger, Door, ""), QEL_OUT(node, 2, "changedValue", tInteger, true)
// Both options are Passing, so an event on either one leads to latest without the class having a
// say. The port order here must equal LatestPort.
#define QEL_LATEST(node)                                                                                               \
    QEL_REFRESH(node), QEL_IN(node, 1, "option1", tInteger, Passing, ""),                                              \
        QEL_IN(node, 2, "option2", tInteger, Passing, ""), QEL_OUT(node, 3, "latest", tInteger, false)
// Takes a real and gives an integer, so the cable going in is QelReal and the one going out
// QelInteger. real starts at "0.0", which lets the node run before a window has reported its size.
#define QEL_ROUND(node)                                                                                                \
    QEL_REFRESH(node), QEL_IN(node, 1, "real", tReal, Passing, "0.0"), QEL_OUT(node, 2, "rounded", tInteger, false)
// Published inputs are Doors with decided outputs: setting one input has to fire its own output
// and need not fire the other nine. The input's initial text is empty here, and the default lives
// in publishedInputs.
#define QEL_PUBLISHED_IN(index, name, type) QEL_IN(PublishedInputs, index, name, type, Door, "")
#define QEL_PUBLISHED_OUT(index, name, type) QEL_OUT(PublishedInputs, index, name, type, true)

// JSON text kept in one place because it serves four uses that have to agree: the initial front
// and back colours of the shader, the default of the published Color, and that input's details,
// where it is joined in as a nested object.
#define QEL_DEFAULT_COLOR "{\"r\":0.98901349306106567,\"g\":0.43573662638664246,\"b\":0.81174945831298828,\"a\":1}"

// Rows are grouped by node in node order, and within a node by port index from 0. Nothing in a row
// names its position, so one extra or missing row shifts the ports of each later node and the
// first-port numbers in nodes must follow. Texts are JSON, hence the inner quotes in "\"pixels\"".
// Ports fed by a published input repeat its default, such as m with "16" for Lobes and rows with
// "6" for Rows; change both together.
const Port ports[PortCount] = {
    // 0
    QEL_REFRESH(FireOnDisplayRefresh_Driver),
    QEL_TRIGGER(FireOnDisplayRefresh_Driver, 1, "requestedFrame", tReal),
    // 1
    QEL_REFRESH(PublishedInputsTrigger),
    QEL_IN(PublishedInputsTrigger, 1, "fire", tEvent, Passing, ""),
    QEL_TRIGGER(PublishedInputsTrigger, 2, "spunOff", tEvent),
    // 2
    QEL_REFRESH(PublishedInputs),
    QEL_PUBLISHED_IN(1, "Lobes", tReal),
    QEL_PUBLISHED_IN(2, "Exponent", tReal),
    QEL_PUBLISHED_IN(3, "ShowThirdEdge", tBoolean),
    QEL_PUBLISHED_IN(4, "NoiseSpeed", tReal),
    QEL_PUBLISHED_IN(5, "NoiseScale", tReal),
    QEL_PUBLISHED_IN(6, "Color", tColor),
    QEL_PUBLISHED_IN(7, "LineWidth", tReal),
    QEL_PUBLISHED_IN(8, "Scale", tReal),
    QEL_PUBLISHED_IN(9, "Rows", tInteger),
    QEL_PUBLISHED_IN(10, "Columns", tInteger),
    QEL_PUBLISHED_OUT(11, "LobesOut", tReal),
    QEL_PUBLISHED_OUT(12, "ExponentOut", tReal),
    QEL_PUBLISHED_OUT(13, "ShowThirdEdgeOut", tBoolean),
    QEL_PUBLISHED_OUT(14, "NoiseSpeedOut", tReal),
    QEL_PUBLISHED_OUT(15, "NoiseScaleOut", tReal),
    QEL_PUBLISHED_OUT(16, "ColorOut", tColor),
    QEL_PUBLISHED_OUT(17, "LineWidthOut", tReal),
    QEL_PUBLISHED_OUT(18, "ScaleOut", tReal),
    QEL_PUBLISHED_OUT(19, "RowsOut", tInteger),
    QEL_PUBLISHED_OUT(20, "ColumnsOut", tInteger),
    // 3 to 11
    QEL_AFV(AllowFirstValue_Driver, tReal),
    QEL_AFV(AllowFirstValue_Driver10, tInteger),
    QEL_AFV(AllowFirstValue_Driver2, tReal),
    QEL_AFV(AllowFirstValue_Driver3, tBoolean),
    QEL_AFV(AllowFirstValue_Driver4, tReal),
    QEL_AFV(AllowFirstValue_Driver5, tReal),
    QEL_AFV(AllowFirstValue_Driver6, tColor),
    QEL_AFV(AllowFirstValue_Driver7, tReal),
    QEL_AFV(AllowFirstValue_Driver8, tReal),
    // 12
    QEL_REFRESH(Make3DPoint),
    QEL_IN(Make3DPoint, 1, "x", tReal, Passing, "0"),
    QEL_IN(Make3DPoint, 2, "y", tReal, Passing, "0.0"),
    QEL_IN(Make3DPoint, 3, "z", tReal, Passing, "0.14999999999999999"),
    QEL_OUT(Make3DPoint, 4, "point", tPoint3d, false),
    // 13
    QEL_REFRESH(Make3DTransform),
    QEL_IN(Make3DTransform, 1, "translation", tPoint3d, Passing, "{\"x\":0,\"y\":0,\"z\":0}"),
    QEL_IN(Make3DTransform, 2, "rotation", tPoint3d, Passing, "{\"x\":0,\"y\":0,\"z\":0}"),
    QEL_IN(Make3DTransform, 3, "scale", tPoint3d, Passing, "{\"x\":1,\"y\":1,\"z\":1}"),
    QEL_OUT(Make3DTransform, 4, "transform", tTransform, false),
    // 14
    QEL_AFV(AllowFirstValue_Driver9, tInteger),
    // 15
    QEL_REFRESH(ChangeSpeed),
    QEL_IN(ChangeSpeed, 1, "time", tReal, Passing, ""),
    QEL_IN(ChangeSpeed, 2, "speed", tReal, Wall, "0.14999999999999999"),
    QEL_IN(ChangeSpeed, 3, "reset", tEvent, Wall, ""),
    QEL_OUT(ChangeSpeed, 4, "changedTime", tReal, true),
    // 16 to 21
    QEL_HOLD(HoldValue_Driver2),
    QEL_CHANGES(AllowChanges_Driver),
    QEL_LATEST(SelectLatest_Driver2),
    QEL_HOLD(HoldValue_Driver4),
    QEL_CHANGES(AllowChanges_Driver2),
    QEL_LATEST(SelectLatest_Driver),
    // 22
    QEL_REFRESH(MakeWireframeShader),
    QEL_IN(MakeWireframeShader, 1, "frontColor", tColor, Passing, QEL_DEFAULT_COLOR),
    QEL_IN(MakeWireframeShader, 2, "backColor", tColor, Passing, QEL_DEFAULT_COLOR),
    QEL_IN(MakeWireframeShader, 3, "width", tReal, Passing, "0.25"),
    QEL_IN(MakeWireframeShader, 4, "standoffWidth", tReal, Passing, "0"),
    QEL_IN(MakeWireframeShader, 5, "showThirdEdge", tBoolean, Passing, "true"),
    QEL_IN(MakeWireframeShader, 6, "uniformWidth", tBoolean, Passing, "true"),
    QEL_OUT(MakeWireframeShader, 7, "shader", tShader, false),
    // 23
    QEL_REFRESH(MakeSupershape5),
    QEL_IN(MakeSupershape5, 1, "transform", tTransform, Passing, ""),
    QEL_IN(MakeSupershape5, 2, "material", tShader, Passing, ""),
    QEL_IN(MakeSupershape5, 3, "m", tReal, Passing, "16"),
    QEL_IN(MakeSupershape5, 4, "n1", tReal, Passing, "1"),
    QEL_IN(MakeSupershape5, 5, "n2", tReal, Passing, "1"),
    QEL_IN(MakeSupershape5, 6, "n3", tReal, Passing, "3.4000000000000004"),
    QEL_IN(MakeSupershape5, 7, "a", tReal, Passing, "1"),
    QEL_IN(MakeSupershape5, 8, "b", tReal, Passing, "1"),
    QEL_IN(MakeSupershape5, 9, "angle", tRange, Passing, "{\"minimum\":-180,\"maximum\":180}"),
    QEL_IN(MakeSupershape5, 10, "radius", tRange, Passing, "{\"minimum\":1,\"maximum\":1}"),
    QEL_IN(MakeSupershape5, 11, "rows", tInteger, Passing, "6"),
    QEL_IN(MakeSupershape5, 12, "columns", tInteger, Passing, "11"),
    QEL_OUT(MakeSupershape5, 13, "object", tSceneObject, false),
    // 24
    QEL_REFRESH(ShowBackOf3DObject),
    QEL_IN(ShowBackOf3DObject, 1, "object", tSceneObject, Passing, ""),
    QEL_IN(ShowBackOf3DObject, 2, "keepFront", tBoolean, Passing, "true"),
    QEL_OUT(ShowBackOf3DObject, 3, "backObject", tSceneObject, false),
    // 25
    QEL_REFRESH(AddNoiseTo3DObject),
    QEL_IN(AddNoiseTo3DObject, 1, "object", tSceneObject, Passing, ""),
    QEL_IN(AddNoiseTo3DObject, 2, "time", tReal, Passing, "0.0"),
    QEL_IN(AddNoiseTo3DObject, 3, "amount", tPoint3d, Passing, "{\"x\":0.5,\"y\":0.5,\"z\":0.5}"),
    QEL_IN(AddNoiseTo3DObject, 4, "scale", tReal, Passing, "0.10000000000000001"),
    QEL_OUT(AddNoiseTo3DObject, 5, "noisedObject", tSceneObject, false),
    // 26
    QEL_REFRESH(MakeList2),
    QEL_IN(MakeList2, 1, "1", tSceneObject, Passing, ""),
    QEL_OUT(MakeList2, 2, "list", tSceneObjectList, true),
    // 27
    QEL_REFRESH(RenderSceneToImage2),
    QEL_IN(RenderSceneToImage2, 1, "objects", tSceneObjectList, Passing, ""),
    QEL_IN(RenderSceneToImage2, 2, "width", tInteger, Passing, ""),
    QEL_IN(RenderSceneToImage2, 3, "height", tInteger, Passing, ""),
    QEL_IN(RenderSceneToImage2, 4, "colorDepth", tColorDepth, Passing, "\"8bpc\""),
    QEL_IN(RenderSceneToImage2, 5, "multisampling", tMultisample, Passing, "\"4\""),
    QEL_IN(RenderSceneToImage2, 6, "cameraName", tText, Passing, ""),
    QEL_OUT(RenderSceneToImage2, 7, "image", tImage, false),
    QEL_OUT(RenderSceneToImage2, 8, "depthImage", tImage, false),
    // 28
    QEL_REFRESH(RenderImageToWindow_Driver),
    QEL_IN(RenderImageToWindow_Driver, 1, "image", tImage, Passing, ""),
    QEL_IN(RenderImageToWindow_Driver, 2, "setWindowDescription", tWindowDescription, Passing, ""),
    QEL_TRIGGER(RenderImageToWindow_Driver, 3, "updatedWindow", tRenderedLayers),
    // 29, 30
    QEL_REFRESH(FireOnLiveEditingReload_Driver),
    QEL_TRIGGER(FireOnLiveEditingReload_Driver, 1, "reloaded", tEvent),
    QEL_REFRESH(FireOnStart_Driver),
    QEL_TRIGGER(FireOnStart_Driver, 1, "started", tEvent),
    // 31
    QEL_REFRESH(ManuallyFirableTrigger),
    QEL_IN(ManuallyFirableTrigger, 1, "fire", tEvent, Passing, ""),
    QEL_TRIGGER(ManuallyFirableTrigger, 2, "spunOff", tEvent),
    // 32
    QEL_REFRESH(ChangeWindowSize_Driver),
    QEL_IN(ChangeWindowSize_Driver, 1, "windowDescription", tWindowDescription, Passing, ""),
    QEL_IN(ChangeWindowSize_Driver, 2, "width", tInteger, Passing, "1024"),
    QEL_IN(ChangeWindowSize_Driver, 3, "height", tInteger, Passing, "768"),
    QEL_IN(ChangeWindowSize_Driver, 4, "unit", tCoordinateUnit, Passing, "\"points\""),
    QEL_OUT(ChangeWindowSize_Driver, 5, "changedWindowDescription", tWindowDescription, false),
    // 33
    QEL_REFRESH(GetWindowDimensions_Driver),
    QEL_IN(GetWindowDimensions_Driver, 1, "window", tRenderedLayers, Door, ""),
    QEL_IN(GetWindowDimensions_Driver, 2, "unit", tCoordinateUnit, Wall, "\"pixels\""),
    QEL_OUT(GetWindowDimensions_Driver, 3, "topLeft", tPoint2d, true),
    QEL_OUT(GetWindowDimensions_Driver, 4, "bottomRight", tPoint2d, true),
    QEL_OUT(GetWindowDimensions_Driver, 5, "width", tReal, true),
    QEL_OUT(GetWindowDimensions_Driver, 6, "height", tReal, true),
    QEL_OUT(GetWindowDimensions_Driver, 7, "aspectRatio", tReal, true),
    // 34 to 39
    QEL_ROUND(Round_Driver),
    QEL_ROUND(Round_Driver2),
    QEL_HOLD(HoldValue_Driver),
    QEL_ROUND(Round_Driver3),
    QEL_ROUND(Round_Driver4),
    QEL_HOLD(HoldValue_Driver3),
    // 40
    QEL_REFRESH(PublishedOutputs),
    QEL_IN(PublishedOutputs, 1, "gather", tEvent, Passing, ""),
};

// Spells out the class as a count, then the input names, then their types in the same order.
// Exponent is the second name and QelReal the second type. Adding or reordering a published input
// means changing all three parts along with the other published-input tables.
#define QEL_PUBLISHED_INPUT_CLASS                                                                                      \
    "qel.in.10.Lobes.Exponent.ShowThirdEdge.NoiseSpeed.NoiseScale.Color.LineWidth.Scale.Rows.Columns.QelReal."         \
    "QelReal.QelBoolean.QelReal.QelReal.QelColor.QelReal.QelReal.QelInteger.QelInteger"

namespace C = QelCompositionCalls;
// first is the node's first row in ports and count its number of rows, refresh included. The node
// name is stringized, so it has to be the enumerator's spelling, which is also the prefix of the
// node's port identifiers.
#define QEL_NODE(node, className, stateful, kind, first, count, call)                                                  \
    {                                                                                                                  \
#node, className, stateful, NodeKind::kind, first, count, call                                                 \
    }

// The row number is the node index used in the chains, claims and cables. first is a running sum:
// Make3DPoint starts at 62 with 5 ports, so Make3DTransform starts at 67, and the last node starts
// at 192 with 2, making 194 ports. A null call belongs to the pure triggers and PublishedOutputs,
// which have no class function to run; RenderImageToWindow_Driver has one although it is a trigger
// too.
const NodeDescription nodes[NodeCount] = {
    QEL_NODE(FireOnDisplayRefresh_Driver, "qel.event.fireOnDisplayRefresh", true, Trigger, 0, 2, nullptr),
    QEL_NODE(PublishedInputsTrigger, "qel.event.spinOffEvent2", false, Trigger, 2, 3, nullptr),
    QEL_NODE(PublishedInputs, QEL_PUBLISHED_INPUT_CLASS, false, PublishedInputs, 5, 21, C::publishedInputs),
    QEL_NODE(AllowFirstValue_Driver, "qel.event.allowFirstValue.QelReal", true, Plain, 26, 4,
             C::allowFirstValue_QelReal),
    QEL_NODE(AllowFirstValue_Driver10, "qel.event.allowFirstValue.QelInteger", true, Plain, 30, 4,
             C::allowFirstValue_QelInteger),
    QEL_NODE(AllowFirstValue_Driver2, "qel.event.allowFirstValue.QelReal", true, Plain, 34, 4,
             C::allowFirstValue_QelReal),
    QEL_NODE(AllowFirstValue_Driver3, "qel.event.allowFirstValue.QelBoolean", true, Plain, 38, 4,
             C::allowFirstValue_QelBoolean),
    QEL_NODE(AllowFirstValue_Driver4, "qel.event.allowFirstValue.QelReal", true, Plain, 42, 4,
             C::allowFirstValue_QelReal),
    QEL_NODE(AllowFirstValue_Driver5, "qel.event.allowFirstValue.QelReal", true, Plain, 46, 4,
             C::allowFirstValue_QelReal),
    QEL_NODE(AllowFirstValue_Driver6, "qel.event.allowFirstValue.QelColor", true, Plain, 50, 4,
             C::allowFirstValue_QelColor),
    QEL_NODE(AllowFirstValue_Driver7, "qel.event.allowFirstValue.QelReal", true, Plain, 54, 4,
             C::allowFirstValue_QelReal),
    QEL_NODE(AllowFirstValue_Driver8, "qel.event.allowFirstValue.QelReal", true, Plain, 58, 4,
             C::allowFirstValue_QelReal),
    QEL_NODE(Make3DPoint, "qel.point.make.QelPoint3d", false, Plain, 62, 5, C::makePoint3d),
    QEL_NODE(Make3DTransform, "qel.transform.make", false, Plain, 67, 5, C::makeTransform),
    QEL_NODE(AllowFirstValue_Driver9, "qel.event.allowFirstValue.QelInteger", true, Plain, 72, 4,
             C::allowFirstValue_QelInteger),
    QEL_NODE(ChangeSpeed, "qel.time.changeSpeed", true, Plain, 76, 5, C::changeSpeed),
    QEL_NODE(HoldValue_Driver2, "qel.data.hold2.QelInteger", false, Plain, 81, 4, C::holdValue),
    QEL_NODE(AllowChanges_Driver, "qel.event.allowChanges2.QelInteger", true, Plain, 85, 3, C::allowChanges),
    QEL_NODE(SelectLatest_Driver2, "qel.select.latest.2.QelInteger", false, Plain, 88, 4, C::selectLatest),
    QEL_NODE(HoldValue_Driver4, "qel.data.hold2.QelInteger", false, Plain, 92, 4, C::holdValue),
    QEL_NODE(AllowChanges_Driver2, "qel.event.allowChanges2.QelInteger", true, Plain, 96, 3, C::allowChanges),
    QEL_NODE(SelectLatest_Driver, "qel.select.latest.2.QelInteger", false, Plain, 99, 4, C::selectLatest),
    QEL_NODE(MakeWireframeShader, "qel.shader.make.wireframe", false, Plain, 103, 8, C::makeWireframeShader),
    QEL_NODE(MakeSupershape5, "qel.scene.make.supershape.QelShader", true, Plain, 111, 14, C::makeSupershape),
    QEL_NODE(ShowBackOf3DObject, "qel.scene.back", false, Plain, 125, 4, C::showBack),
    QEL_NODE(AddNoiseTo3DObject, "qel.scene.noise", true, Plain, 129, 6, C::addNoise),
    QEL_NODE(MakeList2, "qel.list.make.1.QelSceneObject", false, Plain, 135, 3, C::makeList),
    QEL_NODE(RenderSceneToImage2, "qel.scene.render.image2", true, Plain, 138, 9, C::renderSceneToImage),
    QEL_NODE(RenderImageToWindow_Driver, "qel.image.render.window2", true, RenderWindow, 147, 4,
             C::renderImageToWindow),
    QEL_NODE(FireOnLiveEditingReload_Driver, "qel.event.fireOnReload", true, Trigger, 151, 2, nullptr),
    QEL_NODE(FireOnStart_Driver, "qel.event.fireOnStart", true, Trigger, 153, 2, nullptr),
    QEL_NODE(ManuallyFirableTrigger, "qel.event.spinOffEvent2", false, Trigger, 155, 3, nullptr),
    QEL_NODE(ChangeWindowSize_Driver, "qel.window.size2", false, Plain, 158, 6, C::changeWindowSize),
    QEL_NODE(GetWindowDimensions_Driver, "qel.window.get.dimensions3", true, Plain, 164, 8, C::getWindowDimensions),
    QEL_NODE(Round_Driver, "qel.math.round", false, Plain, 172, 3, C::round),
    QEL_NODE(Round_Driver2, "qel.math.round", false, Plain, 175, 3, C::round),
    QEL_NODE(HoldValue_Driver, "qel.data.hold2.QelInteger", false, Plain, 178, 4, C::holdValue),
    QEL_NODE(Round_Driver3, "qel.math.round", false, Plain, 182, 3, C::round),
    QEL_NODE(Round_Driver4, "qel.math.round", false, Plain, 185, 3, C::round),
    QEL_NODE(HoldValue_Driver3, "qel.data.hold2.QelInteger", false, Plain, 188, 4, C::holdValue),
    QEL_NODE(PublishedOutputs, "qel.out.0", false, PublishedOutputs, 192, 2, nullptr),
};

// Published inputs, in port order; each one's consumers are its output's cables.
#define QEL_CONSUMERS(output)                                                                                          \
    &cables[firstCableOf(PublishedInputs, PublishedInputPort::output)],                                                \
        cableCountOf(PublishedInputs, PublishedInputPort::output)

// The number after the details is the input's port index, counted from 1, while the row counts
// from 0: Lobes is row 0 and port 1. Consumers are a pointer into cables plus a count; Color gets
// &cables[10] and 3, two shader colours and one first-value node. The default stands both as its
// own text and inside the details, so the two have to be edited together. The suggested limits
// appear only in the details.
const PublishedInput publishedInputs[PublishedInputCount] = {
    {"Lobes", "QelReal", "16", "{\"suggestedMin\":0,\"suggestedMax\":16,\"default\":16}", 1, QEL_CONSUMERS(LobesOut)},
    {"Exponent", "QelReal", "3.4000000000000004",
     "{\"suggestedMin\":0,\"suggestedMax\":10,\"default\":3.4000000000000004}", 2, QEL_CONSUMERS(ExponentOut)},
    {"ShowThirdEdge", "QelBoolean", "true", "{\"default\":true}", 3, QEL_CONSUMERS(ShowThirdEdgeOut)},
    {"NoiseSpeed", "QelReal", "0.14999999999999999",
     "{\"suggestedMin\":-0.25,\"suggestedMax\":0.25,\"default\":0.14999999999999999}", 4, QEL_CONSUMERS(NoiseSpeedOut)},
    {"NoiseScale", "QelReal", "0.10000000000000001",
     "{\"suggestedMin\":0.10000000000000001,\"suggestedMax\":0.5,\"default\":0.10000000000000001}", 5,
     QEL_CONSUMERS(NoiseScaleOut)},
    {"Color", "QelColor", QEL_DEFAULT_COLOR, "{\"default\":" QEL_DEFAULT_COLOR "}", 6, QEL_CONSUMERS(ColorOut)},
    {"LineWidth", "QelReal", "0.25", "{\"suggestedMin\":0,\"suggestedMax\":1,\"suggestedStep\":0,\"default\":0.25}", 7,
     QEL_CONSUMERS(LineWidthOut)},
    {"Scale", "QelReal", "0.14999999999999999",
     "{\"default\":0.14999999999999999,\"suggestedMin\":-0.5,\"suggestedMax\":0.5}", 8, QEL_CONSUMERS(ScaleOut)},
    {"Rows", "QelInteger", "6", "{\"suggestedMin\":4,\"suggestedMax\":20,\"default\":6}", 9, QEL_CONSUMERS(RowsOut)},
    {"Columns", "QelInteger", "11", "{\"suggestedMin\":1,\"suggestedMax\":20,\"default\":11}", 10,
     QEL_CONSUMERS(ColumnsOut)},
};

// Color, Columns, Exponent, LineWidth, Lobes, NoiseScale, NoiseSpeed, Rows, Scale, ShowThirdEdge.
const uint8_t publishedInputsAlphabetical[PublishedInputCount] = {5, 9, 1, 6, 0, 4, 3, 8, 7, 2};
// Row numbers of publishedInputs, counted from 0 and not port indices. This order is the plain row
// order, unlike the alphabetical one above.
const uint8_t publishedInputDefaultsOrder[PublishedInputCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The distinct nodes that a PublishedInputs cable leads to directly, in ascending order.
// Make3DTransform (13) is absent because it is reached only through Make3DPoint (12). A new cable
// from a published input to another node needs an entry here and a larger count in dataOnlyNodes.
const unsigned long consumerSet[15] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 22, 23, 25};
// The claim of the published-input event: its trigger node 1, PublishedInputs 2 and the nodes in
// publishedInputChains. Nodes 16 to 21 are missing because no published input feeds the render
// size. The trigger row writes the count 23 by hand.
const unsigned long publishedEventSet[23] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                             13, 14, 15, 22, 23, 24, 25, 26, 27, 28, 40};
// Each index from 0 to 40 once, in ascending order like the claims. A new node has to be added by
// hand, since a larger NodeCount would otherwise leave a trailing 0.
const unsigned long allNodes[NodeCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                           14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                           28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};

// Chains.
namespace {
#define QEL_W(trigger, port, first) trigger##__##port##__##first##__worker
// sizeof serves as the element count, which holds only while the arrays are of one-byte elements.
// One is taken off the upstream size for the sentinel: dr9u has 4 bytes and 3 upstream chains,
// none has 1 byte and 0. by is either a ScheduledBy code or the index of one of the chain's own
// upstream chains. Where lockKind is Node, lockNode is the first node of a later chain in the same
// table, the point where branches join.
#define QEL_CHAIN(nodesArray, upstreamArray, by, lockKind, lockNode, fanOut, fanOutCount, worker)                      \
    {                                                                                                                  \
        nodesArray, sizeof(nodesArray), upstreamArray, sizeof(upstreamArray) - 1, by, LockKind::lockKind, lockNode,    \
            fanOut, fanOutCount, worker                                                                                \
    }

// Chains started by the trigger before its inline chain. In these tables they have no upstream
// chain, so they can begin at once.
constexpr int8_t TB = static_cast<int8_t>(ScheduledBy::TriggerBefore);
// Chains started by the trigger after its inline chain. Each of them lists chain 0, the inline
// one, among its upstream chains and may list others it waits for as well.
constexpr int8_t TA = static_cast<int8_t>(ScheduledBy::TriggerAfter);
// The chain the trigger runs itself, which is why its worker is null. Each table has one, and its
// index is repeated in the trigger's row.
constexpr int8_t IN = static_cast<int8_t>(ScheduledBy::Inline);

// Upstream lists carry a trailing sentinel so an empty list is still an array.
constexpr uint8_t none[] = {0xff};

// The nodes that ChangeSpeed's event can reach during a frame, from the noise node to
// PublishedOutputs. The count 5 is written by hand in the chain row and must follow this list.
const unsigned long fanOut1[] = {25, 26, 27, 28, 40};
// What the window size reaches: four rounding nodes and the four holds behind them. It ends there
// because a hold's value is a Wall, so the selectors and PublishedOutputs (40) are not in it.
const unsigned long fanOut2[] = {16, 19, 34, 35, 36, 37, 38, 39};
// publishedEventSet without its first two entries, the trigger and PublishedInputs itself: 23 - 2
// = 21, the count given in the chain row. The two lists have to change together.
const unsigned long fanOut3[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 22, 23, 24, 25, 26, 27, 28, 40};

// Display refresh.
constexpr uint8_t dr0[] = {11, 12, 13}, dr1[] = {10}, dr2[] = {9}, dr3[] = {6}, dr4[] = {7}, dr5[] = {5}, dr6[] = {3},
                  dr7[] = {14}, dr8[] = {4}, dr9[] = {22}, dr10[] = {15}, dr11[] = {23, 24}, dr12[] = {8},
                  dr13[] = {19, 20, 21}, dr14[] = {16, 17, 18}, dr15[] = {25, 26}, dr16[] = {27, 28}, dr17[] = {40};
// The entries are chain indices, not node indices. dr9u says the shader chain waits for chains 1,
// 2 and 3, which hold nodes 10, 9 and 6, the first-value nodes cabled to the shader. dr17u names
// chain 10 besides 16, so PublishedOutputs waits for ChangeSpeed's chain directly as well as for
// rendering.
constexpr uint8_t dr9u[] = {1, 2, 3, 0xff}, dr10u[] = {4, 0xff}, dr11u[] = {0, 5, 6, 7, 8, 9, 0xff},
                  dr15u[] = {10, 11, 12, 0xff}, dr16u[] = {13, 14, 15, 0xff}, dr17u[] = {10, 16, 0xff};
// Fixes the trigger and port, so a row gives only the first node of its chain.
#define DRW(first) QEL_W(FireOnDisplayRefresh_Driver, requestedFrame, first)
// Nodes fed by one branch share a chain, and a new chain starts where branches meet. Nodes 11, 12
// and 13 run as chain 0; 23 also needs the shader and other inputs, so it starts chain 11. The by
// column picks one upstream chain to do the scheduling: chain 11 is scheduled by chain 0 but waits
// for all six in dr11u. Chain 14 is the inline one. Inserting a row renumbers the upstream lists,
// the by column and the trigger's inline index.
const Chain displayRefreshChains[] = {
    QEL_CHAIN(dr0, none, TB, Node, 23, nullptr, 0, DRW(AllowFirstValue_Driver8)),
    QEL_CHAIN(dr1, none, TB, Node, 22, nullptr, 0, DRW(AllowFirstValue_Driver7)),
    QEL_CHAIN(dr2, none, TB, Node, 22, nullptr, 0, DRW(AllowFirstValue_Driver6)),
    QEL_CHAIN(dr3, none, TB, Node, 22, nullptr, 0, DRW(AllowFirstValue_Driver3)),
    QEL_CHAIN(dr4, none, TB, Node, 15, nullptr, 0, DRW(AllowFirstValue_Driver4)),
    QEL_CHAIN(dr5, none, TB, Node, 23, nullptr, 0, DRW(AllowFirstValue_Driver2)),
    QEL_CHAIN(dr6, none, TB, Node, 23, nullptr, 0, DRW(AllowFirstValue_Driver)),
    QEL_CHAIN(dr7, none, TB, Node, 23, nullptr, 0, DRW(AllowFirstValue_Driver9)),
    QEL_CHAIN(dr8, none, TB, Node, 23, nullptr, 0, DRW(AllowFirstValue_Driver10)),
    QEL_CHAIN(dr9, dr9u, 1, Node, 23, nullptr, 0, DRW(MakeWireframeShader)),
    QEL_CHAIN(dr10, dr10u, 4, FanOut, 0, fanOut1, 5, DRW(ChangeSpeed)),
    QEL_CHAIN(dr11, dr11u, 0, Node, 25, nullptr, 0, DRW(MakeSupershape5)),
    QEL_CHAIN(dr12, none, TB, Node, 25, nullptr, 0, DRW(AllowFirstValue_Driver5)),
    QEL_CHAIN(dr13, none, TB, Node, 27, nullptr, 0, DRW(HoldValue_Driver4)),
    QEL_CHAIN(dr14, none, IN, Node, 27, nullptr, 0, nullptr),
    QEL_CHAIN(dr15, dr15u, 11, Node, 27, nullptr, 0, DRW(AddNoiseTo3DObject)),
    QEL_CHAIN(dr16, dr16u, 15, Node, 40, nullptr, 0, DRW(RenderSceneToImage2)),
    QEL_CHAIN(dr17, dr17u, 16, Nothing, 0, nullptr, 0, DRW(PublishedOutputs)),
};

// Published-input event.
constexpr uint8_t pi0[] = {2}, pi1[] = {11}, pi2[] = {12, 13}, pi3[] = {10}, pi4[] = {9}, pi5[] = {6}, pi6[] = {22},
                  pi7[] = {5}, pi8[] = {3}, pi9[] = {14}, pi10[] = {4}, pi11[] = {23, 24}, pi12[] = {8},
                  pi13[] = {25, 26, 27, 28}, pi14[] = {7}, pi15[] = {15}, pi16[] = {40};
// only0 is for chains that need nothing but the inline chain 0; the start and window tables use it
// too. pi13u leaves out chain 15, because a published NoiseSpeed stops at ChangeSpeed's Wall and
// gives the noise node no new time in this event.
constexpr uint8_t only0[] = {0, 0xff}, pi2u[] = {0, 1, 0xff}, pi6u[] = {0, 3, 4, 5, 0xff},
                  pi11u[] = {0, 2, 6, 7, 8, 9, 10, 0xff}, pi13u[] = {0, 11, 12, 0xff}, pi15u[] = {0, 14, 0xff},
                  pi16u[] = {13, 15, 0xff};
// The same shorthand for the published-input trigger's workers.
#define PIW(first) QEL_W(PublishedInputsTrigger, spunOff, first)
// PublishedInputs runs first and inline, since the other chains read what it sends. Make3DPoint
// starts its own chain here, unlike in a frame, because Scale reaches it both directly and through
// AllowFirstValue_Driver8. Nodes 25 to 28 form one chain, as no render size joins in at 27. Chain
// 15 names node 40 and not the noise node, because ChangeSpeed sends nothing on in this event.
const Chain publishedInputChains[] = {
    QEL_CHAIN(pi0, none, IN, FanOut, 0, fanOut3, 21, nullptr),
    QEL_CHAIN(pi1, only0, TA, Node, 12, nullptr, 0, PIW(AllowFirstValue_Driver8)),
    QEL_CHAIN(pi2, pi2u, TA, Node, 23, nullptr, 0, PIW(Make3DPoint)),
    QEL_CHAIN(pi3, only0, TA, Node, 22, nullptr, 0, PIW(AllowFirstValue_Driver7)),
    QEL_CHAIN(pi4, only0, TA, Node, 22, nullptr, 0, PIW(AllowFirstValue_Driver6)),
    QEL_CHAIN(pi5, only0, TA, Node, 22, nullptr, 0, PIW(AllowFirstValue_Driver3)),
    QEL_CHAIN(pi6, pi6u, TA, Node, 23, nullptr, 0, PIW(MakeWireframeShader)),
    QEL_CHAIN(pi7, only0, TA, Node, 23, nullptr, 0, PIW(AllowFirstValue_Driver2)),
    QEL_CHAIN(pi8, only0, TA, Node, 23, nullptr, 0, PIW(AllowFirstValue_Driver)),
    QEL_CHAIN(pi9, only0, TA, Node, 23, nullptr, 0, PIW(AllowFirstValue_Driver9)),
    QEL_CHAIN(pi10, only0, TA, Node, 23, nullptr, 0, PIW(AllowFirstValue_Driver10)),
    QEL_CHAIN(pi11, pi11u, TA, Node, 25, nullptr, 0, PIW(MakeSupershape5)),
    QEL_CHAIN(pi12, only0, TA, Node, 25, nullptr, 0, PIW(AllowFirstValue_Driver5)),
    QEL_CHAIN(pi13, pi13u, TA, Node, 40, nullptr, 0, PIW(AddNoiseTo3DObject)),
    QEL_CHAIN(pi14, only0, TA, Node, 15, nullptr, 0, PIW(AllowFirstValue_Driver4)),
    QEL_CHAIN(pi15, pi15u, TA, Node, 40, nullptr, 0, PIW(ChangeSpeed)),
    QEL_CHAIN(pi16, pi16u, 13, Nothing, 0, nullptr, 0, PIW(PublishedOutputs)),
};

// Live-editing reload.
constexpr uint8_t rl0[] = {39, 21}, rl1[] = {36, 18}, rl2[] = {27, 28}, rl3[] = {40};
// Rendering waits for chains 0 and 1, the released height and width, so that one reload gives one
// image with both new sizes.
constexpr uint8_t rl2u[] = {0, 1, 0xff}, rl3u[] = {2, 0xff};
// The same shorthand for the reload trigger's workers.
#define RLW(first) QEL_W(FireOnLiveEditingReload_Driver, reloaded, first)
// Chain 0 runs hold 39 and selector 21 for the height on a worker; chain 1 runs 36 and 18 for the
// width inline. Having no upstream, the height chain can be started before the inline one, and the
// two may overlap.
const Chain reloadChains[] = {
    QEL_CHAIN(rl0, none, TB, Node, 27, nullptr, 0, RLW(HoldValue_Driver3)),
    QEL_CHAIN(rl1, none, IN, Node, 27, nullptr, 0, nullptr),
    QEL_CHAIN(rl2, rl2u, 0, Node, 40, nullptr, 0, RLW(RenderSceneToImage2)),
    QEL_CHAIN(rl3, rl3u, 2, Nothing, 0, nullptr, 0, RLW(PublishedOutputs)),
};

// Start.
constexpr uint8_t st0[] = {32, 28}, st1[] = {40};
// One chain makes the window description (32) and passes it to the window node (28);
// PublishedOutputs follows it. With no branches, nothing but the final node needs a worker.
const Chain startChains[] = {
    QEL_CHAIN(st0, none, IN, Node, 40, nullptr, 0, nullptr),
    QEL_CHAIN(st1, only0, TA, Nothing, 0, nullptr, 0, QEL_W(FireOnStart_Driver, started, PublishedOutputs)),
};

// Window.
constexpr uint8_t wn0[] = {33}, wn1[] = {38, 39}, wn2[] = {37, 19}, wn3[] = {35, 36}, wn4[] = {34, 16}, wn5[] = {40};
// PublishedOutputs waits for the four rounding branches. Chain 0 is not listed because each branch
// already depends on it through only0.
constexpr uint8_t wn5u[] = {1, 2, 3, 4, 0xff};
// The same shorthand for the window trigger's workers.
#define WNW(first) QEL_W(RenderImageToWindow_Driver, updatedWindow, first)
// GetWindowDimensions_Driver (33) runs inline, then four branches each round and store one number.
// Width goes through 34 to hold 16 and through 35 to hold 36; height goes through 37 to 19 and
// through 38 to 39. Two copies are kept because the frame releases 16 and 19, and a reload 36 and
// 39.
const Chain windowChains[] = {
    QEL_CHAIN(wn0, none, IN, FanOut, 0, fanOut2, 8, nullptr),
    QEL_CHAIN(wn1, only0, TA, Node, 40, nullptr, 0, WNW(Round_Driver4)),
    QEL_CHAIN(wn2, only0, TA, Node, 40, nullptr, 0, WNW(Round_Driver3)),
    QEL_CHAIN(wn3, only0, TA, Node, 40, nullptr, 0, WNW(Round_Driver2)),
    QEL_CHAIN(wn4, only0, TA, Node, 40, nullptr, 0, WNW(Round_Driver)),
    QEL_CHAIN(wn5, wn5u, 1, Nothing, 0, nullptr, 0, WNW(PublishedOutputs)),
};

// A claim is the trigger's own node plus the nodes in its chains, in ascending order. Here that is
// 0, then 3 to 28, then 40: 28 entries. Node 2 is left out because a frame does not run
// PublishedInputs. Ascending order means that any two overlapping claims name their shared nodes
// in the same sequence, so keep new entries sorted.
const unsigned long displayRefreshClaim[] = {0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 40};
// The manual trigger has no chains, so it claims its own node and nothing else.
const unsigned long manualClaim[] = {31};
// Node 29 is the trigger; the rest are the nodes of reloadChains, sorted.
const unsigned long reloadClaim[] = {18, 21, 27, 28, 29, 36, 39, 40};
// Shares the window node 28 and PublishedOutputs 40 with the frame and window claims, so a start
// event can contend with both.
const unsigned long startClaim[] = {28, 30, 32, 40};
// Node 28 is here as the trigger itself, although no window chain runs it. Holds 16 and 19 are
// shared with the frame claim, which is where a new size is handed from one event to the other.
const unsigned long windowClaim[] = {16, 19, 28, 33, 34, 35, 36, 37, 38, 39, 40};

// ChangeSpeed is the one target that gets data, the frame time. The first-value nodes get a bare
// event, and their value ports keep what the published inputs' data cables put there; the two
// holds get update. The targets are the first nodes of the chains without upstream, plus
// ChangeSpeed, whose chain also waits for AllowFirstValue_Driver4.
const Delivery displayRefreshDeliveries[] = {
    {ChangeSpeed, ChangeSpeedPort::time, D},
    {AllowFirstValue_Driver, AllowFirstValuePort::value, E},
    {HoldValue_Driver4, HoldPort::update, E},
    {HoldValue_Driver2, HoldPort::update, E},
    {AllowFirstValue_Driver9, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver7, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver6, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver8, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver2, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver10, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver4, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver3, AllowFirstValuePort::value, E},
    {AllowFirstValue_Driver5, AllowFirstValuePort::value, E},
};
// Releases the reload copies of width and height, in that order. The per-frame holds are left
// alone.
const Delivery reloadDeliveries[] = {{HoldValue_Driver, HoldPort::update, E}, {HoldValue_Driver3, HoldPort::update, E}};
// An event without data: the node is made to run with whatever window description its port already
// holds, plus the width, height and unit on its other ports.
const Delivery startDeliveries[] = {{ChangeWindowSize_Driver, WindowSizePort::windowDescription, E}};
// Carries the rendered layers handed to updatedWindow, the value from which the window's size is
// read.
const Delivery windowDeliveries[] = {{GetWindowDimensions_Driver, DimensionsPort::window, D}};
}  // namespace

// Works on arrays only; on a pointer the division would give a meaningless number. The cast keeps
// the low 8 bits, so a list of 256 entries would be counted as 0 without an error.
#define QEL_COUNT(a) static_cast<uint8_t>(sizeof(a) / sizeof(a[0]))

// After the chain count comes the index of the inline chain: 14 for the frame and 1 for reload, as
// in their tables, and 0 for published inputs, start and window. The published-input row has no
// deliveries, because its inline chain begins with PublishedInputs itself. The manual row has
// neither deliveries nor chains, so firing it runs no other node. The port number and the
// identifier text name the same port and must be changed together.
const Trigger triggers[TriggerCount] = {
    {TriggerKind::Frame, FireOnDisplayRefresh_Driver, 1, "FireOnDisplayRefresh_Driver:requestedFrame", 1, 13,
     displayRefreshClaim, QEL_COUNT(displayRefreshClaim), displayRefreshDeliveries, QEL_COUNT(displayRefreshDeliveries),
     displayRefreshChains, QEL_COUNT(displayRefreshChains), 14,
     functionAddress(&Top__QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame),
     QelComposition8QQEZo__FireOnDisplayRefresh_Driver__requestedFrame, callBoundWithValue<double>},
    {TriggerKind::PublishedInputs, PublishedInputsTrigger, 2, "PublishedInputsTrigger:spunOff", 1, 10,
     publishedEventSet, 23, nullptr, 0, publishedInputChains, QEL_COUNT(publishedInputChains), 0,
     functionAddress(&Top__QelComposition8QQEZo__PublishedInputsTrigger__spunOff),
     QelComposition8QQEZo__PublishedInputsTrigger__spunOff, callBoundWithNothing},
    {TriggerKind::Manual, ManuallyFirableTrigger, 2, "ManuallyFirableTrigger:spunOff", 1, 1, manualClaim, 1, nullptr, 0,
     nullptr, 0, 0, functionAddress(&Top__QelComposition8QQEZo__ManuallyFirableTrigger__spunOff),
     QelComposition8QQEZo__ManuallyFirableTrigger__spunOff, callBoundWithNothing},
    {TriggerKind::Plain, FireOnLiveEditingReload_Driver, 1, "FireOnLiveEditingReload_Driver:reloaded", 1, 2,
     reloadClaim, QEL_COUNT(reloadClaim), reloadDeliveries, QEL_COUNT(reloadDeliveries), reloadChains,
     QEL_COUNT(reloadChains), 1, functionAddress(&Top__QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded),
     QelComposition8QQEZo__FireOnLiveEditingReload_Driver__reloaded, callBoundWithNothing},
    {TriggerKind::Plain, FireOnStart_Driver, 1, "FireOnStart_Driver:started", 1, 1, startClaim, QEL_COUNT(startClaim),
     startDeliveries, QEL_COUNT(startDeliveries), startChains, QEL_COUNT(startChains), 0,
     functionAddress(&Top__QelComposition8QQEZo__FireOnStart_Driver__started),
     QelComposition8QQEZo__FireOnStart_Driver__started, callBoundWithNothing},
    {TriggerKind::Plain, RenderImageToWindow_Driver, 3, "RenderImageToWindow_Driver:updatedWindow", 1, 4, windowClaim,
     QEL_COUNT(windowClaim), windowDeliveries, QEL_COUNT(windowDeliveries), windowChains, QEL_COUNT(windowChains), 0,
     functionAddress(&Top__QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow),
     QelComposition8QQEZo__RenderImageToWindow_Driver__updatedWindow, callBoundWithValue<void *>},
};

namespace {

// Bound in this order: published inputs, manual, display refresh, reload, start, window.
const uint8_t bindingOrder[TriggerCount] = {PublishedInputTrigger, ManualTrigger, DisplayRefreshTrigger,
                                            ReloadTrigger,         StartTrigger,  WindowTrigger};

// MakeList2's list output has a single cable, and it leads to the renderer.
const unsigned long renderSceneOnly[] = {RenderSceneToImage2};
// Pairs a node with the nodes its outputs are cabled to directly, and their number. The counts 15
// and 1 are typed in, so they must be kept in step with the two arrays.
const DataOnlyNode dataOnlyNodes[] = {
    {PublishedInputs, consumerSet, 15},
    {MakeList2, renderSceneOnly, 1},
};

// Names, types and details are parallel arrays in the row order of publishedInputs: entry 5 is
// Color in each. Names and types are typed again here, so a change to publishedInputs has to be
// repeated in both.
const char *const publishedInputNames[PublishedInputCount] = {
    "Lobes", "Exponent", "ShowThirdEdge", "NoiseSpeed", "NoiseScale", "Color", "LineWidth", "Scale", "Rows", "Columns"};
const char *const publishedInputTypes[PublishedInputCount] = {"QelReal",    "QelReal",   "QelBoolean", "QelReal",
                                                              "QelReal",    "QelColor",  "QelReal",    "QelReal",
                                                              "QelInteger", "QelInteger"};
// Read from publishedInputs and so unable to differ from it. The array must stay below
// publishedInputs, because objects in one source file are initialised in the order of their
// definitions.
const char *const publishedInputDetails[PublishedInputCount] = {
    publishedInputs[0].details, publishedInputs[1].details, publishedInputs[2].details, publishedInputs[3].details,
    publishedInputs[4].details, publishedInputs[5].details, publishedInputs[6].details, publishedInputs[7].details,
    publishedInputs[8].details, publishedInputs[9].details};

}  // namespace

// The fields are filled by position, and neighbours often share a type: triggerStartOrder and
// triggerStopOrder, or publishedInputNames and publishedInputTypes, could be swapped without a
// compile error. Keep the order equal to the declaration of Description, and put each count
// straight after its array. The inner braces hold the functions declared at the top, through which
// the engine reaches this composition.
const Description description = {
    types,
    qelPortTypes,
    TypeCount,
    nodes,
    NodeCount,
    ports,
    PortCount,
    cables,
    cableListCount,
    triggers,
    TriggerCount,
    bindingOrder,
    statefulNodes,
    QEL_COUNT(statefulNodes),
    triggerStartOrder,
    QEL_COUNT(triggerStartOrder),
    triggerStopOrder,
    QEL_COUNT(triggerStopOrder),
    allNodes,
    publishedInputs,
    PublishedInputCount,
    publishedInputsAlphabetical,
    publishedInputDefaultsOrder,
    publishedInputNames,
    publishedInputTypes,
    publishedInputDetails,
    PublishedInputs,
    PublishedInputTrigger,
    PublishedOutputs,
    dataOnlyNodes,
    QEL_COUNT(dataOnlyNodes),
    "org.supershape.composition.",
    {QelComposition8QQEZo__compositionCreateContextForNode, QelComposition8QQEZo__compositionSetPortValue,
     QelComposition8QQEZo__compositionGetPortValue, QelComposition8QQEZo__compositionFireTriggerPortEvent,
     QelComposition8QQEZo__compositionReleasePortData},
    qelSendEventFinished,
};

}  // namespace QelCompositionTables
