// The graphics and window fakes (see the header). The values they make are the real types'; the
// fake ticker and the instance cells are registered records of their own.
// recordMutex guards the record and the enabled triggers.
#include "QelFakeGraphics.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "node/qel.image/QelRenderImageToWindowNode.h"
#include "node/qel.image/QelRenderSceneToImageNode.h"
#include "node/qel.scene/QelBackNode.h"
#include "node/qel.scene/QelNoiseNode.h"
#include "node/qel.scene/QelSupershapeNode.h"
#include "node/qel.shader/QelWireframeShaderNode.h"
#include "node/qel.window/QelWindowNodes.h"
#include "platform/dispatch/QelDispatch.h"
#include "support/heap/QelHeap.h"
#include "type/QelRenderedLayers.h"
#include "type/QelSceneObject.h"
#include "type/QelShader.h"
#include "type/QelTransform.h"
#include "type/QelWindowDescription.h"
#include "type/list/QelList.h"
#include "type/list/QelList_QelWindowProperty.h"

// Stands in for the display, shader, scene, rendering and window calls of a composition, so that
// it runs against counters in place of a screen. Node events make registered values or read their
// inputs, then take recordMutex to update the record, which tests read as a copy through record().
// Triggers run the other way: a node class hands over a function, the fakes store it, and a test
// fires it with tick or fireUpdatedWindow on its own thread. Values are made before the lock is
// taken and triggers are called after it is let go, because a trigger can lead back into these
// functions.
typedef struct QelDisplayRefreshInternal *QelDisplayRefresh;
struct QelDisplayRefreshInternal
{
    void (*requestedFrame)(QelReal);
};

namespace {

std::mutex recordMutex;  // guards record, the enabled triggers and the window size
QelFakeGraphics::Record records;
// One slot, so the ticker enabled last is the one tick() drives. The pointer holds no reference:
// disable the ticker or call reset before its last release.
QelDisplayRefresh enabledTicker = nullptr;
void (*updatedWindow)(QelRenderedLayers) = nullptr;
// In pixels. At scale 2, 2048 by 1536 pixels is a window of 1024 by 768 points.
uint64_t windowWide = 2048, windowHigh = 1536;
float windowScale = 2;
// Atomic because node events read it on worker threads before they take recordMutex.
std::atomic<bool> noOps{false};
std::atomic<bool> waitOnMain{false};
std::atomic<bool> waitingOnMain{false};
std::atomic<int> mainBlocks{0};

void destroyTicker(void *p)
{
    free(p);
}

// The block is zeroed and no constructor runs, so T must be a plain struct that is valid with all
// bytes zero. The value comes back registered but not retained.
template <typename T> T *make(void (*destroy)(void *))
{
    T *value = static_cast<T *>(calloc(1, sizeof(T)));
    QelRegisterF(value, destroy, __FILE__, __LINE__, __func__, "value");
    return value;
}

// The default shader and its texts live for the whole process: made at load, before any test
// counts the live values it starts with.
[[maybe_unused]] const bool defaultShaderMade = (QelShader_makeDefaultShader(), true);

// A registered cell for the instance data of the fake stateful classes.
struct InstanceCell
{
    int unused;
};
// A real heap value, so retains and releases of the instance data act on something the heap
// tracks.
void *makeInstanceCell()
{
    return make<InstanceCell>(free);
}

QelRenderedLayers makeLayers()
{
    uint64_t w, h;
    float scale;
    {
        // The three values are copied under one lock, so a concurrent setWindowSize cannot mix an
        // old width with a new height.
        std::lock_guard<std::mutex> guard(recordMutex);
        w = windowWide;
        h = windowHigh;
        scale = windowScale;
    }
    return QelRenderedLayers_make(nullptr, w, h, scale, nullptr);
}

// Gives the size in pixels; the scale is read but dropped. When the layers have no dimensions it
// returns false and leaves both results as they were.
bool layersSize(QelRenderedLayers layers, double *w, double *h)
{
    uint64_t pixelsWide = 0, pixelsHigh = 0;
    float scale = 1;
    if (!QelRenderedLayers_getRenderingDimensions(layers, &pixelsWide, &pixelsHigh, &scale))
        return false;
    *w = static_cast<double>(pixelsWide);
    *h = static_cast<double>(pixelsHigh);
    return true;
}

QelShader makeShaderValue()
{
    return QelShader_make("Fake Wireframe");
}

QelSceneObject makeSceneObjectValue()
{
    // A group (an empty object reads back as no object at all).
    return QelSceneObject_makeGroup(nullptr, QelTransform_makeIdentity());
}

// A copy of the description with one more size property.
QelWindowDescription withSize(QelWindowDescription description, int64_t width, int64_t height, QelCoordinateUnit unit)
{
    // The property goes into a copy, so the description that came in on the input port keeps its
    // own list.
    QelWindowDescription made = QelWindowDescription_copy(description);
    QelWindowProperty property{};
    property.type = QelWindowProperty_Size;
    property.unit = unit;
    property.width = width;
    property.height = height;
    QelWindowDescription_setProperty(made, property);
    return made;
}

// Calls the visitor with (width, height, unit) of each size property, in order.
template <typename Visit> void forEachSize(QelWindowDescription description, Visit visit)
{
    QelList_QelWindowProperty properties = QelWindowDescription_getWindowProperties(description);
    uint64_t count = QelListGetCount_QelWindowProperty(properties);
    // List positions start at 1: with three properties the loop reads 1, 2 and 3.
    for (uint64_t i = 1; i <= count; ++i)
    {
        QelWindowProperty property = QelListGetValue_QelWindowProperty(properties, i);
        if (property.type == QelWindowProperty_Size)
            visit(property.width, property.height, static_cast<int32_t>(property.unit));
    }
}

}  // namespace

namespace QelFakeGraphics {

// Goes back to the starting record, window size and no triggers under one lock. The no-op and
// main-thread switches and the main-block count are left alone, so a test that turns a switch on
// has to turn it off.
void reset()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    records = Record();
    enabledTicker = nullptr;
    updatedWindow = nullptr;
    windowWide = 2048;
    windowHigh = 1536;
    windowScale = 2;
}
bool tick(double frameTime)
{
    // The trigger is copied out and called after the lock ends. It can run fake node events on
    // this same thread, and those lock recordMutex, which is not recursive.
    void (*trigger)(QelReal) = nullptr;
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        if (enabledTicker)
            trigger = enabledTicker->requestedFrame;
    }
    if (!trigger)
        return false;
    // True tells that the trigger was called. Work it passed to other threads may still be going
    // on.
    trigger(frameTime);
    return true;
}
bool tickerEnabled()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return enabledTicker != nullptr;
}
// Stores the size without telling the composition, which learns of it at the next updated-window
// trigger.
void setWindowSize(uint64_t w, uint64_t h, float scale)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    windowWide = w;
    windowHigh = h;
    windowScale = scale;
}
bool fireUpdatedWindow()
{
    void (*trigger)(QelRenderedLayers);
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        trigger = updatedWindow;
    }
    if (!trigger)
        return false;
    QelRenderedLayers layers = makeLayers();
    // The layers arrive unretained. This reference keeps them alive while the trigger retains and
    // releases them; the release after it drops them unless someone else still holds one.
    QelRetain(layers);
    trigger(layers);
    QelRelease(layers);
    return true;
}
// The size must be stored first, since the layers sent with the trigger are built from the stored
// size. With no trigger enabled the new size waits for the next trigger start.
void resizeWindow(uint64_t w, uint64_t h, float scale)
{
    setWindowSize(w, h, scale);
    fireUpdatedWindow();
}
void setNoOps(bool on)
{
    noOps = on;
}
// The image type needs a GL context to make images; the fake renderer renders nothing, and tests
// that need live images of their own say so.
QelImage makeImage(uint64_t w, uint64_t h)
{
    return nullptr;
}
QelSceneObject makeSceneObject()
{
    return makeSceneObjectValue();
}
QelShader makeShader()
{
    return makeShaderValue();
}
// While this is on, the main thread has to keep serving its dispatch queue, or the render-window
// event blocks for good.
void setRenderWindowWaitsOnMainThread(bool on)
{
    waitOnMain = on;
}
// Turns true just before the block is queued and false once it has run, so a test can poll it to
// catch the event in the middle of its wait.
bool renderWindowIsWaitingOnMainThread()
{
    return waitingOnMain;
}
// Runs on from the start of the process, so compare two readings to count the blocks of one test.
int mainThreadBlocksRun()
{
    return mainBlocks;
}
// A copy taken under the lock, so the caller can go through it while workers add to the live
// record.
Record record()
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return records;
}

}  // namespace QelFakeGraphics

extern "C" {

// Display refresh.
QelDisplayRefresh QelDisplayRefresh_make(void *)
{
    return make<QelDisplayRefreshInternal>(destroyTicker);
}
// Replaces whichever ticker was enabled before. The third argument is ignored: tick hands over the
// frame time without reporting back.
void QelDisplayRefresh_enableTriggers(QelDisplayRefresh ticker, void (*requestedFrame)(QelReal),
                                      void (*)(void *, double))
{
    std::lock_guard<std::mutex> guard(recordMutex);
    ticker->requestedFrame = requestedFrame;
    enabledTicker = ticker;
}
void QelDisplayRefresh_disableTriggers(QelDisplayRefresh ticker)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    ticker->requestedFrame = nullptr;
    // If ticker A was enabled and then B, disabling A must leave B running, so the slot is cleared
    // just for its present holder.
    if (enabledTicker == ticker)
        enabledTicker = nullptr;
}

// Node classes.
void qel_shader_make_wireframe__nodeEvent(QelColor, QelColor, QelReal, QelReal, QelBoolean, QelBoolean,
                                          QelShader *shader)
{
    // Leaves before any allocation or lock, and the output stays as the caller set it.
    if (noOps)
        return;
    *shader = makeShaderValue();
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.wireframeRuns;
}

void *qel_scene_make_supershape_QelShader__nodeInstanceInit(void)
{
    return makeInstanceCell();
}
// Keeps the latest m, rows and columns, so a test can tell which input values reached the node,
// and ignores the other shape inputs.
void qel_scene_make_supershape_QelShader__nodeInstanceEvent(void **, QelTransform, QelShader, QelReal m, QelReal,
                                                            QelReal, QelReal, QelReal, QelReal, QelRange, QelRange,
                                                            QelInteger rows, QelInteger columns, QelSceneObject *object)
{
    if (noOps)
        return;
    *object = makeSceneObjectValue();
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.supershapeRuns;
    records.lastM = m;
    records.lastRows = rows;
    records.lastColumns = columns;
}
// The cell was registered with free as its destructor, so its last release frees it and nothing is
// left to do here.
void qel_scene_make_supershape_QelShader__nodeInstanceFini(void **) {}

// No object in gives no object out, and the run still counts.
void qel_scene_back__nodeEvent(QelSceneObject object, QelBoolean, QelSceneObject *backObject)
{
    if (noOps)
        return;
    *backObject = object ? makeSceneObjectValue() : nullptr;
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.backRuns;
}

// Null here and a registered cell in the supershape class, so the composition meets both kinds of
// instance data.
void *qel_scene_noise__nodeInstanceInit(void)
{
    return nullptr;
}
void qel_scene_noise__nodeInstanceEvent(void **, QelSceneObject object, QelReal time, QelPoint3d, QelReal,
                                        QelSceneObject *noisedObject)
{
    if (noOps)
        return;
    *noisedObject = object ? makeSceneObjectValue() : nullptr;
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.noiseRuns;
    records.lastNoiseTime = time;
}
void qel_scene_noise__nodeInstanceFini(void **) {}

void *qel_scene_render_image2__nodeInstanceInit(void)
{
    return nullptr;
}
void qel_scene_render_image2__nodeInstanceEvent(void **, QelList_QelSceneObject, QelInteger width, QelInteger height,
                                                QelImageColorDepth, QelMultisample, QelText, QelImage *image,
                                                QelImage *depthImage)
{
    if (noOps)
        return;
    *image = QelFakeGraphics::makeImage(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    *depthImage = nullptr;
    std::lock_guard<std::mutex> guard(recordMutex);
    // One entry for each render, in order, with repeats kept: two renders at 640 by 480 leave two
    // equal entries.
    records.renderSizes.push_back({width, height});
}
void qel_scene_render_image2__nodeInstanceFini(void **) {}

void *qel_image_render_window2__nodeInstanceInit(void)
{
    return makeInstanceCell();
}
void qel_image_render_window2__nodeInstanceEvent(void **, QelImage, QelWindowDescription description,
                                                 bool descriptionEvent, void (*)(QelRenderedLayers))
{
    if (noOps)
        return;
    // This wait comes before recordMutex is taken, so the main thread can still read the record
    // meanwhile. The event must not run on the main thread itself, where a synchronous dispatch to
    // the main queue deadlocks.
    if (waitOnMain)
    {
        waitingOnMain = true;
        dispatch_sync_f(dispatch_get_main_queue(), nullptr, [](void *) { ++mainBlocks; });
        waitingOnMain = false;
    }
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.renderWindowRuns;
    if (descriptionEvent && description)
    {
        ++records.windowDescriptionsApplied;
        int sizes = 0;
        // The visitor runs with recordMutex held and must not lock it again. Later sizes overwrite
        // earlier ones: 640 by 480 followed by 800 by 600 leaves a count of 2 and a last size of
        // 800 by 600. With no size property the count becomes 0 and the last size stays from
        // before.
        forEachSize(description, [&](int64_t width, int64_t height, int32_t unit) {
            ++sizes;
            records.lastDescriptionWidth = width;
            records.lastDescriptionHeight = height;
            records.lastDescriptionUnit = unit;
        });
        records.lastDescriptionSizeCount = sizes;
    }
}
// Stores the trigger and then fires it once, so the composition learns the window's size at start
// without waiting for a resize.
void qel_image_render_window2__nodeInstanceTriggerStart(void **, void (*trigger)(QelRenderedLayers))
{
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        updatedWindow = trigger;
        ++records.triggerStarts;
    }
    // Has to stay outside the block above, because it locks recordMutex again.
    QelFakeGraphics::fireUpdatedWindow();
}
void qel_image_render_window2__nodeInstanceTriggerStop(void **)
{
    std::lock_guard<std::mutex> guard(recordMutex);
    updatedWindow = nullptr;
    ++records.triggerStops;
}
void qel_image_render_window2__nodeInstanceFini(void **) {}

void qel_window_size2__nodeEvent(QelWindowDescription description, QelInteger width, QelInteger height,
                                 QelCoordinateUnit unit, QelWindowDescription *changed)
{
    if (noOps)
        return;
    *changed = withSize(description, width, height, unit);
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.windowSizeRuns;
}

namespace {
// The size last reported by one node. Zeroed when made, so known starts false and the first window
// event reports both sides whatever they measure.
struct Dimensions
{
    bool known;
    double width, height;
};
}  // namespace
void *qel_window_get_dimensions3__nodeInstanceInit(void)
{
    return make<Dimensions>(free);
}
// Raises an event just for a side that changed. From 2048 by 1536 to 2048 by 1000, height and
// aspect ratio fire, width does not, and the ratio goes from about 1.33 to 2.048. Flags are set
// here but not cleared, so the caller passes them in as false. Without a window event or a window
// the outputs stay untouched.
void qel_window_get_dimensions3__nodeInstanceEvent(void **instance, QelRenderedLayers window, bool windowEvent,
                                                   QelCoordinateUnit, bool, QelPoint2d *, bool *, QelPoint2d *, bool *,
                                                   QelReal *width, bool *widthEvent, QelReal *height, bool *heightEvent,
                                                   QelReal *aspectRatio, bool *aspectRatioEvent)
{
    Dimensions *dimensions = static_cast<Dimensions *>(*instance);
    double w = 0, h = 0;
    if (windowEvent && window && layersSize(window, &w, &h))
    {
        if (!dimensions->known || w != dimensions->width)
            *widthEvent = true;
        if (!dimensions->known || h != dimensions->height)
            *heightEvent = true;
        if (*widthEvent || *heightEvent)
            *aspectRatioEvent = true;
        // Stored after the comparisons, which need the previous size. A height of 0 gives an
        // aspect ratio of 0, which avoids the division.
        dimensions->known = true;
        dimensions->width = *width = w;
        dimensions->height = *height = h;
        *aspectRatio = h > 0 ? w / h : 0;
    }
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.dimensionsRuns;
}
void qel_window_get_dimensions3__nodeInstanceFini(void **) {}

}  // extern "C"
