// The graphics and window fakes (see the header). Heap values are registered records with
// destroy functions of their own, so the liveness checks can tell a live value of each type.
// recordMutex guards the record and the enabled triggers.
#include "QelFakeGraphics.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include <json-c/json.h>

#include "node/QelGraphicsNodeClasses.h"
#include "platform/dispatch/QelDispatch.h"
#include "support/heap/QelHeap.h"
#include "type/list/QelList.h"
#include "type/QelTransform.h"

// Each fake record gives way to the real module once that module is built; the helpers below
// make and read values through whichever is present.
#if __has_include("type/QelSceneObject.h")
#define QEL_FAKE_SCENE_OBJECT 0
#include "type/QelSceneObject.h"
#else
#define QEL_FAKE_SCENE_OBJECT 1
struct QelSceneObject_struct {
    int generation;
};
#endif
#if __has_include("type/QelShader.h")
#define QEL_FAKE_SHADER 0
#include "type/QelShader.h"
#else
#define QEL_FAKE_SHADER 1
struct QelShader_struct {
    int generation;
};
#endif
#if __has_include("type/QelRenderedLayers.h")
#define QEL_FAKE_RENDERED_LAYERS 0
#include "type/QelRenderedLayers.h"
#else
#define QEL_FAKE_RENDERED_LAYERS 1
struct QelRenderedLayers_struct {
    uint64_t pixelsWide, pixelsHigh;
    float scale;
};
#endif
#if __has_include("type/QelWindowDescription.h")
#define QEL_FAKE_WINDOW_DESCRIPTION 0
#include "type/QelWindowDescription.h"
#include "type/list/QelList_QelWindowProperty.h"
#else
#define QEL_FAKE_WINDOW_DESCRIPTION 1
struct QelWindowProperty {
    int32_t kind;  // 3: size
    int32_t unit;
    int64_t width, height;
};
struct QelWindowDescription_struct {
    int count;
    QelWindowProperty properties[16];
};
#endif
typedef struct QelDisplayRefreshInternal *QelDisplayRefresh;
struct QelDisplayRefreshInternal {
    void (*requestedFrame)(QelReal);
};

// The real image type needs a GL context to make images; with it, the fake renderer renders
// nothing and tests that need live images of their own say so.
#if __has_include("type/QelImage.h")
#define QEL_FAKE_IMAGE 0
#else
#define QEL_FAKE_IMAGE 1
#endif

namespace {

std::mutex recordMutex;  // guards record, the enabled triggers and the window size
QelFakeGraphics::Record records;
QelDisplayRefresh enabledTicker = nullptr;
void (*updatedWindow)(QelRenderedLayers) = nullptr;
uint64_t windowWide = 2048, windowHigh = 1536;
float windowScale = 2;
std::atomic<bool> noOps{false};
std::atomic<bool> waitOnMain{false};
std::atomic<bool> waitingOnMain{false};
std::atomic<int> mainBlocks{0};

[[maybe_unused]] void destroyImage(void *p) { free(p); }
[[maybe_unused]] void destroySceneObject(void *p) { free(p); }
[[maybe_unused]] void destroyShader(void *p) { free(p); }
[[maybe_unused]] void destroyLayers(void *p) { free(p); }
[[maybe_unused]] void destroyDescription(void *p) { free(p); }
void destroyTicker(void *p) { free(p); }

template <typename T> T *make(void (*destroy)(void *)) {
    T *value = static_cast<T *>(calloc(1, sizeof(T)));
    QelRegisterF(value, destroy, __FILE__, __LINE__, __func__, "value");
    return value;
}

// A {"pointer": …} text names an existing value; the composition has checked it is live.
void *pointerIn(const char *text) {
    json_object *json = text ? json_tokener_parse(text) : nullptr;
    void *address = nullptr;
    json_object *pointer = nullptr;
    if (json && json_object_get_type(json) == json_type_object && json_object_object_get_ex(json, "pointer", &pointer))
        address = reinterpret_cast<void *>(static_cast<uintptr_t>(json_object_get_uint64(pointer)));
    json_object_put(json);
    return address;
}
char *pointerText(const void *value) {
    if (!value) return strdup("null");
    char text[64];
    snprintf(text, sizeof text, "{\"pointer\":%llu}", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
    return strdup(text);
}

#if !QEL_FAKE_SHADER
// The default shader and its texts live for the whole process: made at load, before any test
// counts the live values it starts with.
[[maybe_unused]] const bool defaultShaderMade = (QelShader_makeDefaultShader(), true);
#endif

// A registered cell for the instance data of the fake stateful classes.
struct InstanceCell {
    int unused;
};
void *makeInstanceCell() { return make<InstanceCell>(free); }

QelRenderedLayers makeLayers() {
    uint64_t w, h;
    float scale;
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        w = windowWide;
        h = windowHigh;
        scale = windowScale;
    }
#if QEL_FAKE_RENDERED_LAYERS
    QelRenderedLayers layers = make<QelRenderedLayers_struct>(destroyLayers);
    layers->pixelsWide = w;
    layers->pixelsHigh = h;
    layers->scale = scale;
    return layers;
#else
    return QelRenderedLayers_make(nullptr, w, h, scale, nullptr);
#endif
}

bool layersSize(QelRenderedLayers layers, double *w, double *h) {
#if QEL_FAKE_RENDERED_LAYERS
    *w = static_cast<double>(layers->pixelsWide);
    *h = static_cast<double>(layers->pixelsHigh);
    return true;
#else
    uint64_t pixelsWide = 0, pixelsHigh = 0;
    float scale = 1;
    if (!QelRenderedLayers_getRenderingDimensions(layers, &pixelsWide, &pixelsHigh, &scale))
        return false;
    *w = static_cast<double>(pixelsWide);
    *h = static_cast<double>(pixelsHigh);
    return true;
#endif
}

QelShader makeShaderValue() {
#if QEL_FAKE_SHADER
    return make<QelShader_struct>(destroyShader);
#else
    return QelShader_make("Fake Wireframe");
#endif
}

QelSceneObject makeSceneObjectValue() {
#if QEL_FAKE_SCENE_OBJECT
    return make<QelSceneObject_struct>(destroySceneObject);
#else
    // A group (an empty object reads back as no object at all).
    return QelSceneObject_makeGroup(nullptr, QelTransform_makeIdentity());
#endif
}

// A copy of the description with one more size property.
QelWindowDescription withSize(QelWindowDescription description, int64_t width, int64_t height,
                              QelCoordinateUnit unit) {
#if QEL_FAKE_WINDOW_DESCRIPTION
    QelWindowDescription made = make<QelWindowDescription_struct>(destroyDescription);
    if (description) *made = *description;
    if (made->count < 16) made->properties[made->count++] = {3, static_cast<int32_t>(unit), width, height};
    return made;
#else
    QelWindowDescription made = QelWindowDescription_copy(description);
    QelWindowProperty property{};
    property.type = QelWindowProperty_Size;
    property.unit = unit;
    property.width = width;
    property.height = height;
    QelWindowDescription_setProperty(made, property);
    return made;
#endif
}

// Calls the visitor with (width, height, unit) of each size property, in order.
template <typename Visit> void forEachSize(QelWindowDescription description, Visit visit) {
#if QEL_FAKE_WINDOW_DESCRIPTION
    for (int i = 0; i < description->count; ++i)
        if (description->properties[i].kind == 3)
            visit(description->properties[i].width, description->properties[i].height, description->properties[i].unit);
#else
    QelList_QelWindowProperty properties = QelWindowDescription_getWindowProperties(description);
    uint64_t count = QelListGetCount_QelWindowProperty(properties);
    for (uint64_t i = 1; i <= count; ++i) {
        QelWindowProperty property = QelListGetValue_QelWindowProperty(properties, i);
        if (property.type == QelWindowProperty_Size)
            visit(property.width, property.height, static_cast<int32_t>(property.unit));
    }
#endif
}

}  // namespace

namespace QelFakeGraphics {

void reset() {
    std::lock_guard<std::mutex> guard(recordMutex);
    records = Record();
    enabledTicker = nullptr;
    updatedWindow = nullptr;
    windowWide = 2048;
    windowHigh = 1536;
    windowScale = 2;
}
bool tick(double frameTime) {
    void (*trigger)(QelReal) = nullptr;
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        if (enabledTicker) trigger = enabledTicker->requestedFrame;
    }
    if (!trigger) return false;
    trigger(frameTime);
    return true;
}
bool tickerEnabled() {
    std::lock_guard<std::mutex> guard(recordMutex);
    return enabledTicker != nullptr;
}
void setWindowSize(uint64_t w, uint64_t h, float scale) {
    std::lock_guard<std::mutex> guard(recordMutex);
    windowWide = w;
    windowHigh = h;
    windowScale = scale;
}
bool fireUpdatedWindow() {
    void (*trigger)(QelRenderedLayers);
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        trigger = updatedWindow;
    }
    if (!trigger) return false;
    QelRenderedLayers layers = makeLayers();
    QelRetain(layers);
    trigger(layers);
    QelRelease(layers);
    return true;
}
void resizeWindow(uint64_t w, uint64_t h, float scale) {
    setWindowSize(w, h, scale);
    fireUpdatedWindow();
}
void setNoOps(bool on) { noOps = on; }
QelImage makeImage(uint64_t w, uint64_t h) {
#if QEL_FAKE_IMAGE
    QelImage image = make<QelImage_struct>(destroyImage);
    image->pixelsWide = w;
    image->pixelsHigh = h;
    image->scaleFactor = 1;
    return image;
#else
    return nullptr;
#endif
}
QelSceneObject makeSceneObject() { return makeSceneObjectValue(); }
QelShader makeShader() { return makeShaderValue(); }
void setRenderWindowWaitsOnMainThread(bool on) { waitOnMain = on; }
bool renderWindowIsWaitingOnMainThread() { return waitingOnMain; }
int mainThreadBlocksRun() { return mainBlocks; }
Record record() {
    std::lock_guard<std::mutex> guard(recordMutex);
    return records;
}

}  // namespace QelFakeGraphics

extern "C" {

// Types: the fake ones give way to the real modules as those are built.
#if QEL_FAKE_IMAGE
QelImage QelImage_makeFromString(const char *text) { return static_cast<QelImage>(pointerIn(text)); }
char *QelImage_getString(QelImage value) { return pointerText(value); }
char *QelImage_getInterprocessString(QelImage value) {
    if (!value) return strdup("null");
    char text[96];
    snprintf(text, sizeof text, "{\"ioSurface\":1,\"pixelsWide\":%llu,\"pixelsHigh\":%llu}",
             static_cast<unsigned long long>(value->pixelsWide), static_cast<unsigned long long>(value->pixelsHigh));
    return strdup(text);
}
char *QelImage_getSummary(QelImage value) {
    if (!value) return strdup("No image");
    char text[64];
    snprintf(text, sizeof text, "%llux%llu image", static_cast<unsigned long long>(value->pixelsWide),
             static_cast<unsigned long long>(value->pixelsHigh));
    return strdup(text);
}
void QelImage_retain(QelImage value) { QelRetain(value); }
void QelImage_release(QelImage value) { QelRelease(value); }
bool QelImage_isLiveValue(const void *address) { return QelHeap_isLive(address, destroyImage); }

#endif

#if QEL_FAKE_SCENE_OBJECT
QelSceneObject QelSceneObject_makeFromString(const char *text) { return static_cast<QelSceneObject>(pointerIn(text)); }
QelSceneObject QelSceneObject_makeFromJson(struct json_object *) { return nullptr; }
struct json_object *QelSceneObject_getJson(QelSceneObject) { return nullptr; }
char *QelSceneObject_getString(QelSceneObject value) { return pointerText(value); }
char *QelSceneObject_getSummary(QelSceneObject value) { return strdup(value ? "Scene object" : "No object"); }
void QelSceneObject_retain(QelSceneObject value) { QelRetain(value); }
void QelSceneObject_release(QelSceneObject value) { QelRelease(value); }
bool QelSceneObject_isLiveValue(const void *address) { return QelHeap_isLive(address, destroySceneObject); }
#endif

#if QEL_FAKE_SHADER
QelShader QelShader_makeFromString(const char *text) { return static_cast<QelShader>(pointerIn(text)); }
char *QelShader_getString(QelShader value) { return pointerText(value); }
char *QelShader_getInterprocessString(QelShader value) { return pointerText(value); }
char *QelShader_getSummary(QelShader value) { return strdup(value ? "Wireframe" : "No shader"); }
void QelShader_retain(QelShader value) { QelRetain(value); }
void QelShader_release(QelShader value) { QelRelease(value); }
bool QelShader_isLiveValue(const void *address) { return QelHeap_isLive(address, destroyShader); }
#endif

#if QEL_FAKE_RENDERED_LAYERS
QelRenderedLayers QelRenderedLayers_makeFromString(const char *text) {
    return static_cast<QelRenderedLayers>(pointerIn(text));
}
char *QelRenderedLayers_getString(QelRenderedLayers value) { return pointerText(value); }
char *QelRenderedLayers_getSummary(QelRenderedLayers value) {
    if (!value) return strdup("No window");
    char text[64];
    snprintf(text, sizeof text, "Window %llux%llu", static_cast<unsigned long long>(value->pixelsWide),
             static_cast<unsigned long long>(value->pixelsHigh));
    return strdup(text);
}
void QelRenderedLayers_retain(QelRenderedLayers value) { QelRetain(value); }
void QelRenderedLayers_release(QelRenderedLayers value) { QelRelease(value); }
bool QelRenderedLayers_isLiveValue(const void *address) { return QelHeap_isLive(address, destroyLayers); }
#endif

#if QEL_FAKE_WINDOW_DESCRIPTION
QelWindowDescription QelWindowDescription_makeFromString(const char *text) {
    return static_cast<QelWindowDescription>(pointerIn(text));
}
char *QelWindowDescription_getString(QelWindowDescription value) { return pointerText(value); }
char *QelWindowDescription_getSummary(QelWindowDescription value) {
    char text[64];
    snprintf(text, sizeof text, "%d window properties", value ? value->count : 0);
    return strdup(text);
}
void QelWindowDescription_retain(QelWindowDescription value) { QelRetain(value); }
void QelWindowDescription_release(QelWindowDescription value) { QelRelease(value); }
bool QelWindowDescription_isLiveValue(const void *address) { return QelHeap_isLive(address, destroyDescription); }
#endif

#if !__has_include("type/QelImageColorDepth.h")
QelImageColorDepth QelImageColorDepth_makeFromString(const char *text) {
    if (!text) return 0;
    if (strcmp(text, "\"16bpc\"") == 0) return 1;
    if (strcmp(text, "\"32bpc\"") == 0) return 2;
    return 0;
}
char *QelImageColorDepth_getString(QelImageColorDepth value) {
    return strdup(value == 1 ? "\"16bpc\"" : value == 2 ? "\"32bpc\"" : "\"8bpc\"");
}
char *QelImageColorDepth_getSummary(QelImageColorDepth value) {
    char text[32];
    snprintf(text, sizeof text, "%d bits per channel", value == 1 ? 16 : value == 2 ? 32 : 8);
    return strdup(text);
}
void QelImageColorDepth_retain(QelImageColorDepth) {}
void QelImageColorDepth_release(QelImageColorDepth) {}

#endif
#if !__has_include("type/QelMultisample.h")
QelMultisample QelMultisample_makeFromString(const char *text) {
    if (!text) return 0;
    if (strcmp(text, "\"2\"") == 0) return 2;
    if (strcmp(text, "\"4\"") == 0) return 4;
    if (strcmp(text, "\"8\"") == 0) return 8;
    return 0;
}
char *QelMultisample_getString(QelMultisample value) {
    char text[16];
    if (value == 2 || value == 4 || value == 8)
        snprintf(text, sizeof text, "\"%d\"", value);
    else
        snprintf(text, sizeof text, "\"off\"");
    return strdup(text);
}
char *QelMultisample_getSummary(QelMultisample value) {
    char text[16];
    if (value == 2 || value == 4 || value == 8)
        snprintf(text, sizeof text, "%dx", value);
    else
        snprintf(text, sizeof text, "Off");
    return strdup(text);
}
void QelMultisample_retain(QelMultisample) {}
void QelMultisample_release(QelMultisample) {}

#endif

// Display refresh.
QelDisplayRefresh QelDisplayRefresh_make(void *) { return make<QelDisplayRefreshInternal>(destroyTicker); }
void QelDisplayRefresh_enableTriggers(QelDisplayRefresh ticker, void (*requestedFrame)(QelReal),
                                      void (*)(void *, double)) {
    std::lock_guard<std::mutex> guard(recordMutex);
    ticker->requestedFrame = requestedFrame;
    enabledTicker = ticker;
}
void QelDisplayRefresh_disableTriggers(QelDisplayRefresh ticker) {
    std::lock_guard<std::mutex> guard(recordMutex);
    ticker->requestedFrame = nullptr;
    if (enabledTicker == ticker) enabledTicker = nullptr;
}

// Node classes.
void qel_shader_make_wireframe__nodeEvent(QelColor, QelColor, QelReal, QelReal, QelBoolean, QelBoolean,
                                          QelShader *shader) {
    if (noOps) return;
    *shader = makeShaderValue();
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.wireframeRuns;
}

void *qel_scene_make_supershape_QelShader__nodeInstanceInit(void) { return makeInstanceCell(); }
void qel_scene_make_supershape_QelShader__nodeInstanceEvent(void **, QelTransform, QelShader, QelReal m, QelReal,
                                                            QelReal, QelReal, QelReal, QelReal, QelRange, QelRange,
                                                            QelInteger rows, QelInteger columns,
                                                            QelSceneObject *object) {
    if (noOps) return;
    *object = makeSceneObjectValue();
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.supershapeRuns;
    records.lastM = m;
    records.lastRows = rows;
    records.lastColumns = columns;
}
void qel_scene_make_supershape_QelShader__nodeInstanceFini(void **) {}

void qel_scene_back__nodeEvent(QelSceneObject object, QelBoolean, QelSceneObject *backObject) {
    if (noOps) return;
    *backObject = object ? makeSceneObjectValue() : nullptr;
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.backRuns;
}

void *qel_scene_noise__nodeInstanceInit(void) { return nullptr; }
void qel_scene_noise__nodeInstanceEvent(void **, QelSceneObject object, QelReal time, QelPoint3d, QelReal,
                                        QelSceneObject *noisedObject) {
    if (noOps) return;
    *noisedObject = object ? makeSceneObjectValue() : nullptr;
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.noiseRuns;
    records.lastNoiseTime = time;
}
void qel_scene_noise__nodeInstanceFini(void **) {}

void *qel_scene_render_image2__nodeInstanceInit(void) { return nullptr; }
void qel_scene_render_image2__nodeInstanceEvent(void **, QelList_QelSceneObject, QelInteger width, QelInteger height,
                                                QelImageColorDepth, QelMultisample, QelText, QelImage *image,
                                                QelImage *depthImage) {
    if (noOps) return;
    *image = QelFakeGraphics::makeImage(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    *depthImage = nullptr;
    std::lock_guard<std::mutex> guard(recordMutex);
    records.renderSizes.push_back({width, height});
}
void qel_scene_render_image2__nodeInstanceFini(void **) {}

void *qel_image_render_window2__nodeInstanceInit(void) { return makeInstanceCell(); }
void qel_image_render_window2__nodeInstanceEvent(void **, QelImage, QelWindowDescription description,
                                                 bool descriptionEvent, void (*)(QelRenderedLayers)) {
    if (noOps) return;
    if (waitOnMain) {
        waitingOnMain = true;
        dispatch_sync_f(dispatch_get_main_queue(), nullptr, [](void *) { ++mainBlocks; });
        waitingOnMain = false;
    }
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.renderWindowRuns;
    if (descriptionEvent && description) {
        ++records.windowDescriptionsApplied;
        int sizes = 0;
        forEachSize(description, [&](int64_t width, int64_t height, int32_t unit) {
            ++sizes;
            records.lastDescriptionWidth = width;
            records.lastDescriptionHeight = height;
            records.lastDescriptionUnit = unit;
        });
        records.lastDescriptionSizeCount = sizes;
    }
}
void qel_image_render_window2__nodeInstanceTriggerStart(void **, void (*trigger)(QelRenderedLayers)) {
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        updatedWindow = trigger;
        ++records.triggerStarts;
    }
    QelFakeGraphics::fireUpdatedWindow();
}
void qel_image_render_window2__nodeInstanceTriggerStop(void **) {
    std::lock_guard<std::mutex> guard(recordMutex);
    updatedWindow = nullptr;
    ++records.triggerStops;
}
void qel_image_render_window2__nodeInstanceFini(void **) {}

void qel_window_size2__nodeEvent(QelWindowDescription description, QelInteger width, QelInteger height,
                                 QelCoordinateUnit unit, QelWindowDescription *changed) {
    if (noOps) return;
    *changed = withSize(description, width, height, unit);
    std::lock_guard<std::mutex> guard(recordMutex);
    ++records.windowSizeRuns;
}

namespace {
struct Dimensions {
    bool known;
    double width, height;
};
}  // namespace
void *qel_window_get_dimensions3__nodeInstanceInit(void) { return make<Dimensions>(free); }
void qel_window_get_dimensions3__nodeInstanceEvent(void **instance, QelRenderedLayers window, bool windowEvent,
                                                   QelCoordinateUnit, bool, QelPoint2d *, bool *, QelPoint2d *, bool *,
                                                   QelReal *width, bool *widthEvent, QelReal *height,
                                                   bool *heightEvent, QelReal *aspectRatio, bool *aspectRatioEvent) {
    Dimensions *dimensions = static_cast<Dimensions *>(*instance);
    double w = 0, h = 0;
    if (windowEvent && window && layersSize(window, &w, &h)) {
        if (!dimensions->known || w != dimensions->width) *widthEvent = true;
        if (!dimensions->known || h != dimensions->height) *heightEvent = true;
        if (*widthEvent || *heightEvent) *aspectRatioEvent = true;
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

// The scene-object list, built from the generic list over the fake element type.
#if !__has_include("type/list/QelList_QelSceneObject.h")
QEL_LIST_DECLARE(QelSceneObject)
QEL_LIST_DEFINE(QelSceneObject, QelSceneObject_retain, QelSceneObject_release)
#endif
