// Stand-ins for the graphics and window node classes until their packages are built: each
// logs once that its class is not built yet and leaves its outputs alone, so the application
// starts, runs its events and stops. Each is replaced by its real class when that lands.
// The once-flags are atomic; no locks. Depends on the log.
#include <atomic>

#include "node/placeholders/QelGraphicsNodeClasses.h"
#include "support/heap/QelHeap.h"

namespace {
void logOnce(std::atomic<bool> &logged, const char *className) {
    if (!logged.exchange(true)) QEL_LOG("The node class %s is not built yet; its node does nothing.", className);
}
std::atomic<bool> renderWindowLogged, windowSizeLogged, dimensionsLogged;
}  // namespace

extern "C" {

void *qel_image_render_window2__nodeInstanceInit(void) { return nullptr; }
void qel_image_render_window2__nodeInstanceEvent(void **, QelImage, QelWindowDescription, bool,
                                                 void (*)(QelRenderedLayers)) {
    logOnce(renderWindowLogged, "qel.image.render.window2");
}
void qel_image_render_window2__nodeInstanceTriggerStart(void **, void (*)(QelRenderedLayers)) {
    logOnce(renderWindowLogged, "qel.image.render.window2");
}
void qel_image_render_window2__nodeInstanceTriggerStop(void **) {}
void qel_image_render_window2__nodeInstanceFini(void **) {}

void qel_window_size2__nodeEvent(QelWindowDescription, QelInteger, QelInteger, QelCoordinateUnit,
                                 QelWindowDescription *) {
    logOnce(windowSizeLogged, "qel.window.size2");
}

void *qel_window_get_dimensions3__nodeInstanceInit(void) { return nullptr; }
void qel_window_get_dimensions3__nodeInstanceEvent(void **, QelRenderedLayers, bool, QelCoordinateUnit, bool,
                                                   QelPoint2d *, bool *, QelPoint2d *, bool *, QelReal *, bool *,
                                                   QelReal *, bool *, QelReal *, bool *) {
    logOnce(dimensionsLogged, "qel.window.get.dimensions3");
}
void qel_window_get_dimensions3__nodeInstanceFini(void **) {}
}
