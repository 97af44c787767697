// The class-call adapters (arguments in each class's parameter order, read from the node's
// ports) and the table of stateful nodes with their instance and trigger entry points.
// Runs under the caller's node locks; no locks of its own. Depends on the node classes.
#include "composition/QelCompositionClassCalls.h"

#include "composition/QelCompositionClasses.h"
#include "composition/QelCompositionTables.h"
#include "composition/engine/QelEngine.h"

namespace QelCompositionCalls {

// Bridges the engine's uniform node call and the differently shaped event functions of the node
// classes. The engine's execute() fills a QelNodeCall with the node's port contexts, cleared flags
// and instance cell, an adapter spreads these over the class function's parameters, and execute()
// then turns the flags into port events and settles the reference counts. The adapters therefore
// hold no state and do no retaining themselves. Their port numbers start at 1, with the inputs
// first and the outputs after them. The table at the end gives the entry points of the nodes that
// keep an instance cell, and two short arrays pick entries from it by position.
#define QEL_AFV_CALL(T)                                                                                                \
    void allowFirstValue_##T(QelNodeCall &c)                                                                           \
    {                                                                                                                  \
        qel_event_allowFirstValue_##T##__nodeInstanceEvent(c.cell, c.value<T>(1), c.event(1), c.event(2), c.out<T>(3), \
                                                           c.flag(3));                                                 \
    }
QEL_AFV_CALL(QelReal)
QEL_AFV_CALL(QelInteger)
QEL_AFV_CALL(QelBoolean)
QEL_AFV_CALL(QelColor)

void makePoint3d(QelNodeCall &c)
{
    qel_point_make_QelPoint3d__nodeEvent(c.value<QelReal>(1), c.value<QelReal>(2), c.value<QelReal>(3),
                                         c.out<QelPoint3d>(4));
}
void makeTransform(QelNodeCall &c)
{
    qel_transform_make__nodeEvent(c.value<QelPoint3d>(1), c.value<QelPoint3d>(2), c.value<QelPoint3d>(3),
                                  c.out<QelTransform>(4));
}
// The cell carries the class's state from one run to the next. Three separate events reach the
// class, from ports 1, 2 and 3, while port 3 has no value of its own to pass.
void changeSpeed(QelNodeCall &c)
{
    qel_time_changeSpeed__nodeInstanceEvent(c.cell, c.value<QelReal>(1), c.event(1), c.value<QelReal>(2), c.event(2),
                                            c.event(3), c.out<QelReal>(4), c.flag(4));
}
// No cell is passed. The engine does not clear output buffers between runs, so an integer that the
// class leaves untouched in port 3 is still there at the next run.
void holdValue(QelNodeCall &c)
{
    qel_data_hold2_QelInteger__nodeEvent(c.event(1), c.value<QelInteger>(2), c.event(2), c.out<QelInteger>(3));
}
// The flag of port 2 is false when the class is entered, so for an output the tables mark as
// class-decided, an event goes on after a door event only if the class raises the flag.
void allowChanges(QelNodeCall &c)
{
    qel_event_allowChanges2_QelInteger__nodeInstanceEvent(c.cell, c.value<QelInteger>(1), c.event(1),
                                                          c.out<QelInteger>(2), c.flag(2));
}
// Both values are passed along with both events, since the values alone would not tell the class
// which of ports 1 and 3's other source, port 2, has just changed.
void selectLatest(QelNodeCall &c)
{
    qel_select_latest_2_QelInteger__nodeEvent(c.value<QelInteger>(1), c.event(1), c.value<QelInteger>(2), c.event(2),
                                              c.out<QelInteger>(3));
}
void makeWireframeShader(QelNodeCall &c)
{
    qel_shader_make_wireframe__nodeEvent(c.value<QelColor>(1), c.value<QelColor>(2), c.value<QelReal>(3),
                                         c.value<QelReal>(4), c.value<QelBoolean>(5), c.value<QelBoolean>(6),
                                         c.out<QelShader>(7));
}
// Twelve inputs precede the output, so the result is port 13. Several neighbouring inputs share a
// type (3 to 8 are reals, 9 and 10 ranges, 11 and 12 integers), which means the compiler would not
// notice two of them swapped.
void makeSupershape(QelNodeCall &c)
{
    qel_scene_make_supershape_QelShader__nodeInstanceEvent(
        c.cell, c.value<QelTransform>(1), c.value<QelShader>(2), c.value<QelReal>(3), c.value<QelReal>(4),
        c.value<QelReal>(5), c.value<QelReal>(6), c.value<QelReal>(7), c.value<QelReal>(8), c.value<QelRange>(9),
        c.value<QelRange>(10), c.value<QelInteger>(11), c.value<QelInteger>(12), c.out<QelSceneObject>(13));
}
void showBack(QelNodeCall &c)
{
    qel_scene_back__nodeEvent(c.value<QelSceneObject>(1), c.value<QelBoolean>(2), c.out<QelSceneObject>(3));
}
void addNoise(QelNodeCall &c)
{
    qel_scene_noise__nodeInstanceEvent(c.cell, c.value<QelSceneObject>(1), c.value<QelReal>(2), c.value<QelPoint3d>(3),
                                       c.value<QelReal>(4), c.out<QelSceneObject>(5));
}
void makeList(QelNodeCall &c)
{
    qel_list_make_1_QelSceneObject__nodeEvent(c.value<QelSceneObject>(1), c.event(1), c.out<QelList_QelSceneObject>(2),
                                              c.flag(2));
}
// Two images are written, to ports 7 and 8. Both are reference-counted values if their port type
// has a retain function, and execute() then retains the new pair before it releases the old pair.
void renderSceneToImage(QelNodeCall &c)
{
    qel_scene_render_image2__nodeInstanceEvent(c.cell, c.value<QelList_QelSceneObject>(1), c.value<QelInteger>(2),
                                               c.value<QelInteger>(3), c.value<QelImageColorDepth>(4),
                                               c.value<QelMultisample>(5), c.value<QelText>(6), c.out<QelImage>(7),
                                               c.out<QelImage>(8));
}
// Port 3 is the node's trigger, not a value: its stored function is cast back to the signature
// taking QelRenderedLayers. A different signature here would still compile but would call the
// function with the wrong arguments.
void renderImageToWindow(QelNodeCall &c)
{
    qel_image_render_window2__nodeInstanceEvent(
        c.cell, c.value<QelImage>(1), c.value<QelWindowDescription>(2), c.event(2),
        QelCompositionTables::functionAt<void(QelRenderedLayers)>(c.trigger(3)));
}
void changeWindowSize(QelNodeCall &c)
{
    qel_window_size2__nodeEvent(c.value<QelWindowDescription>(1), c.value<QelInteger>(2), c.value<QelInteger>(3),
                                c.value<QelCoordinateUnit>(4), c.out<QelWindowDescription>(5));
}
// Each of the five outputs has its own flag, so the class can raise events on some of them and not
// on others in the same run. Value and flag must name the same port.
void getWindowDimensions(QelNodeCall &c)
{
    qel_window_get_dimensions3__nodeInstanceEvent(
        c.cell, c.value<QelRenderedLayers>(1), c.event(1), c.value<QelCoordinateUnit>(2), c.event(2),
        c.out<QelPoint2d>(3), c.flag(3), c.out<QelPoint2d>(4), c.flag(4), c.out<QelReal>(5), c.flag(5),
        c.out<QelReal>(6), c.flag(6), c.out<QelReal>(7), c.flag(7));
}
// There is no flag to set, so the result carries an event only as execute() decides it from the
// events on the input ports.
void round(QelNodeCall &c)
{
    qel_math_round__nodeEvent(c.value<QelReal>(1), c.out<QelInteger>(2));
}
// Ten value and event pairs go in and ten value and flag pairs come out in the same order: input n
// belongs to output n + 10, so the integer at port 9 matches the output at port 19. The types must
// agree pair by pair.
void publishedInputs(QelNodeCall &c)
{
    qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger__nodeEvent(
        c.value<QelReal>(1), c.event(1), c.value<QelReal>(2), c.event(2), c.value<QelBoolean>(3), c.event(3),
        c.value<QelReal>(4), c.event(4), c.value<QelReal>(5), c.event(5), c.value<QelColor>(6), c.event(6),
        c.value<QelReal>(7), c.event(7), c.value<QelReal>(8), c.event(8), c.value<QelInteger>(9), c.event(9),
        c.value<QelInteger>(10), c.event(10), c.out<QelReal>(11), c.flag(11), c.out<QelReal>(12), c.flag(12),
        c.out<QelBoolean>(13), c.flag(13), c.out<QelReal>(14), c.flag(14), c.out<QelReal>(15), c.flag(15),
        c.out<QelColor>(16), c.flag(16), c.out<QelReal>(17), c.flag(17), c.out<QelReal>(18), c.flag(18),
        c.out<QelInteger>(19), c.flag(19), c.out<QelInteger>(20), c.flag(20));
}

}  // namespace QelCompositionCalls

namespace QelCompositionTables {

// Builds the entry of a node that has instance state but no trigger: init and fini come from the
// class prefix, both trigger functions are null and the last field is 0.
#define QEL_STATEFUL(node, prefix)                                                                                     \
    {                                                                                                                  \
        node, prefix##__nodeInstanceInit, prefix##__nodeInstanceFini, nullptr, nullptr, 0                              \
    }

// The position of an entry matters, because triggerStartOrder and triggerStopOrder refer to it by
// index. Adding or moving an entry ahead of position 10 means changing those arrays too.
const StatefulNode statefulNodes[21] = {
    QEL_STATEFUL(AllowFirstValue_Driver10, qel_event_allowFirstValue_QelInteger),
    QEL_STATEFUL(AllowFirstValue_Driver9, qel_event_allowFirstValue_QelInteger),
    QEL_STATEFUL(AllowFirstValue_Driver, qel_event_allowFirstValue_QelReal),
    QEL_STATEFUL(AllowFirstValue_Driver2, qel_event_allowFirstValue_QelReal),
    QEL_STATEFUL(AllowChanges_Driver, qel_event_allowChanges2_QelInteger),
    QEL_STATEFUL(AllowChanges_Driver2, qel_event_allowChanges2_QelInteger),
    {FireOnDisplayRefresh_Driver, qel_event_fireOnDisplayRefresh__nodeInstanceInit,
     qel_event_fireOnDisplayRefresh__nodeInstanceFini,
     [](void **cell, const void *trigger) {
         // The table stores triggers without their type, so the lambda restores the signature this
         // class fires, one taking a real. Having no captures, it converts to the plain function
         // pointer the table needs.
         qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(cell, functionAt<void(QelReal)>(trigger));
     },
     qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop, 1},
    {FireOnLiveEditingReload_Driver, qel_event_fireOnReload__nodeInstanceInit, nullptr,
     [](void **cell, const void *trigger) {
         // This trigger carries no value, hence the empty signature. The entry has neither a fini
         // nor a stop function, so code walking the table has to expect null in both places.
         qel_event_fireOnReload__nodeInstanceTriggerStart(cell, functionAt<void()>(trigger));
     },
     nullptr, 1},
    {FireOnStart_Driver, qel_event_fireOnStart__nodeInstanceInit, qel_event_fireOnStart__nodeInstanceFini,
     [](void **cell, const void *trigger) {
         qel_event_fireOnStart__nodeInstanceTriggerStart(cell, functionAt<void()>(trigger));
     },
     nullptr, 1},
    QEL_STATEFUL(GetWindowDimensions_Driver, qel_window_get_dimensions3),
    {RenderImageToWindow_Driver, qel_image_render_window2__nodeInstanceInit, qel_image_render_window2__nodeInstanceFini,
     [](void **cell, const void *trigger) {
         // The signature matches the one renderImageToWindow uses, and the 3 that ends this entry
         // is the same port number it passes to c.trigger.
         qel_image_render_window2__nodeInstanceTriggerStart(cell, functionAt<void(QelRenderedLayers)>(trigger));
     },
     qel_image_render_window2__nodeInstanceTriggerStop, 3},
    QEL_STATEFUL(ChangeSpeed, qel_time_changeSpeed),
    QEL_STATEFUL(AddNoiseTo3DObject, qel_scene_noise),
    QEL_STATEFUL(MakeSupershape5, qel_scene_make_supershape_QelShader),
    QEL_STATEFUL(RenderSceneToImage2, qel_scene_render_image2),
    QEL_STATEFUL(AllowFirstValue_Driver3, qel_event_allowFirstValue_QelBoolean),
    QEL_STATEFUL(AllowFirstValue_Driver4, qel_event_allowFirstValue_QelReal),
    QEL_STATEFUL(AllowFirstValue_Driver5, qel_event_allowFirstValue_QelReal),
    QEL_STATEFUL(AllowFirstValue_Driver6, qel_event_allowFirstValue_QelColor),
    QEL_STATEFUL(AllowFirstValue_Driver8, qel_event_allowFirstValue_QelReal),
    QEL_STATEFUL(AllowFirstValue_Driver7, qel_event_allowFirstValue_QelReal),
};

// Trigger start: nodes 0, 29, 30, 28; trigger stop: nodes 0, 28.
const uint8_t triggerStartOrder[4] = {6, 7, 8, 10};
// Positions in statefulNodes, not node numbers: 6 is the display refresh entry and 10 the render
// window entry. Entries 7 and 8 are started but left out here because their stop function is null.
const uint8_t triggerStopOrder[2] = {6, 10};

}  // namespace QelCompositionTables
