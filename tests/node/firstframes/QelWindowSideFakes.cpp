// Fakes of the window side of the composition (see the header). The window's updated-window
// trigger fires once when enabled, with a stand-in layers value: the dimensions fake answers
// with the fixed size. Lock: fakeLock guards every static below.
#define GL_GLEXT_PROTOTYPES 1
#include "QelWindowSideFakes.h"

#include <GL/gl.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "node/qel.image/QelRenderImageToWindowNode.h"
#include "node/qel.window/QelWindowNodes.h"
#include "support/heap/QelHeap.h"
#include "type/QelImage.h"

// The handle is a plain pointer to the struct below. The cell behind it comes from makeCell, which
// zeroes it, so requestedFrame is null until triggers are enabled.
typedef struct QelDisplayRefreshInternal *QelDisplayRefresh;
struct QelDisplayRefreshInternal
{
    void (*requestedFrame)(QelReal);
};

namespace {
std::mutex fakeLock;
// Null while no ticker is enabled. No retain is taken, and tick reads through this pointer, so a
// ticker must be disabled before its cell is freed.
QelDisplayRefresh enabledTicker = nullptr;
uint64_t windowWide = 320, windowHigh = 240;
std::vector<QelWindowSideFakes::Frame> recorded;

struct Dimensions
{
    // False in the zeroed cell and set by the first answer, which limits each instance to one size
    // report.
    bool known;
};
void freeCell(void *cell)
{
    free(cell);
}
// Returns zeroed memory registered with freeCell as its release function. No retain is taken here;
// the caller takes the first one.
void *makeCell(size_t size)
{
    void *cell = calloc(1, size);
    QelRegisterF(cell, freeCell, __FILE__, __LINE__, __func__, "cell");
    return cell;
}
}  // namespace

namespace QelWindowSideFakes {
void setWindowSize(uint64_t w, uint64_t h)
{
    std::lock_guard<std::mutex> guard(fakeLock);
    windowWide = w;
    windowHigh = h;
}
bool tick(double frameTime)
{
    // The pointer is copied under the lock and called after the lock is dropped. The trigger may
    // lead back to the render fake, which takes the same non-recursive mutex to record its frame.
    void (*trigger)(QelReal) = nullptr;
    {
        std::lock_guard<std::mutex> guard(fakeLock);
        if (enabledTicker)
            trigger = enabledTicker->requestedFrame;
    }
    if (!trigger)
        return false;
    trigger(frameTime);
    return true;
}
bool tickerEnabled()
{
    std::lock_guard<std::mutex> guard(fakeLock);
    return enabledTicker != nullptr;
}
std::vector<Frame> frames()
{
    // The copy is made while the guard is still held, so a caller can walk the result while other
    // threads add frames.
    std::lock_guard<std::mutex> guard(fakeLock);
    return recorded;
}
size_t frameCount()
{
    std::lock_guard<std::mutex> guard(fakeLock);
    return recorded.size();
}
}  // namespace QelWindowSideFakes

extern "C" {

QelDisplayRefresh QelDisplayRefresh_make(void *)
{
    return static_cast<QelDisplayRefresh>(makeCell(sizeof(QelDisplayRefreshInternal)));
}
void QelDisplayRefresh_enableTriggers(QelDisplayRefresh ticker, void (*requestedFrame)(QelReal),
                                      void (*)(void *, double))
{
    // A later enable replaces the earlier ticker, so tick fires one ticker at most.
    std::lock_guard<std::mutex> guard(fakeLock);
    ticker->requestedFrame = requestedFrame;
    enabledTicker = ticker;
}
void QelDisplayRefresh_disableTriggers(QelDisplayRefresh ticker)
{
    std::lock_guard<std::mutex> guard(fakeLock);
    ticker->requestedFrame = nullptr;
    // Disabling a ticker that has already been replaced must leave the newer one enabled.
    if (enabledTicker == ticker)
        enabledTicker = nullptr;
}

void *qel_image_render_window2__nodeInstanceInit(void)
{
    return makeCell(8);
}
void qel_image_render_window2__nodeInstanceEvent(void **, QelImage image, QelWindowDescription, bool,
                                                 void (*)(QelRenderedLayers))
{
    // A null image records nothing, so frameCount counts only events that carried an image.
    if (!image)
        return;
    QelWindowSideFakes::Frame frame;
    frame.width = image->pixelsWide;
    frame.height = image->pixelsHigh;
    const unsigned char *pixels = QelImage_getBuffer(image, GL_RGBA);
    // Four bytes per pixel: a 320 x 240 image gives 307,200 bytes. Without a buffer the frame is
    // still recorded, with its size and an empty rgba.
    if (pixels)
        frame.rgba.assign(pixels, pixels + 4 * frame.width * frame.height);
    std::lock_guard<std::mutex> guard(fakeLock);
    recorded.push_back(std::move(frame));
}
void qel_image_render_window2__nodeInstanceTriggerStart(void **, void (*trigger)(QelRenderedLayers))
{
    // Stands for the window's layers; only the dimensions fake reads it (as "a window").
    auto layers = static_cast<QelRenderedLayers>(makeCell(64));
    // Keeps the layers alive during the call. The release afterwards drops this function's hold,
    // so a trigger that needs them longer must retain them itself.
    QelRetain(layers);
    trigger(layers);
    QelRelease(layers);
}
void qel_image_render_window2__nodeInstanceTriggerStop(void **) {}
void qel_image_render_window2__nodeInstanceFini(void **) {}

// Passes the same description pointer on and ignores the requested size.
void qel_window_size2__nodeEvent(QelWindowDescription description, QelInteger, QelInteger, QelCoordinateUnit,
                                 QelWindowDescription *changed)
{
    *changed = description;
}

void *qel_window_get_dimensions3__nodeInstanceInit(void)
{
    return makeCell(sizeof(Dimensions));
}
void qel_window_get_dimensions3__nodeInstanceEvent(void **instance, QelRenderedLayers, bool windowEvent,
                                                   QelCoordinateUnit, bool, QelPoint2d *, bool *, QelPoint2d *, bool *,
                                                   QelReal *width, bool *widthEvent, QelReal *height, bool *heightEvent,
                                                   QelReal *aspectRatio, bool *aspectRatioEvent)
{
    auto *dimensions = static_cast<Dimensions *>(*instance);
    // When it returns here the outputs and their event flags stay as the caller set them.
    if (!windowEvent || dimensions->known)
        return;
    std::lock_guard<std::mutex> guard(fakeLock);
    // At the default size this reports 320, 240 and a ratio of 1.333. A setWindowSize made later
    // no longer reaches this instance.
    dimensions->known = true;
    *width = static_cast<double>(windowWide);
    *height = static_cast<double>(windowHigh);
    *aspectRatio = *width / *height;
    *widthEvent = *heightEvent = *aspectRatioEvent = true;
}
void qel_window_get_dimensions3__nodeInstanceFini(void **) {}
}
