// Change Window Size and Get Window Dimensions. No locks of their own: the engine runs one event
// of a node at a time. Get Window Dimensions' record lives from init to fini.
#include "node/qel.window/QelWindowNodes.h"

#include <cmath>
#include <cstdlib>

#include "support/heap/QelHeap.h"
#include "type/QelWindowProperty.h"
#include "type/QelWindowReference.h"

// The size node keeps no state: each event fills in a size property and sets it on a copy of the
// incoming description. The dimensions node keeps a record between events: it updates its rendered
// layers with the incoming value, reads pixel size, scale and window from them, and compares unit
// and position with those last reported. It then either writes the outputs with their event flags,
// or returns leaving both untouched.
const char *qel_window_size2__moduleDetails =
    "{\"title\":\"Change Window Size\",\"keywords\":[\"window\",\"size\",\"resize\"],\"version\":\"2.0.1\","
    "\"node\":{\"exampleCompositions\":[]}}";
const char *qel_window_get_dimensions3__moduleDetails =
    "{\"title\":\"Get Window Dimensions\",\"keywords\":[\"window\",\"size\",\"position\"],\"version\":\"3.0.0\","
    "\"node\":{\"exampleCompositions\":[]}}";

namespace {
// The last two fields hold what the latest reported outputs were computed from, not merely the
// latest input.
struct DimensionsContext
{
    QelRenderedLayers renderedLayers;
    QelCoordinateUnit lastUnit;
    QelPoint2d lastPosition;
};

QelPoint2d point(float x, float y)
{
    QelPoint2d p{};
    p.x = x;
    p.y = y;
    return p;
}
}  // namespace

extern "C" {

void qel_window_size2__nodeEvent(QelWindowDescription windowDescription, QelInteger width, QelInteger height,
                                 QelCoordinateUnit unit, QelWindowDescription *changedWindowDescription)
{
    QelWindowProperty property = QelWindowProperty_makeFromJson(nullptr);
    property.type = QelWindowProperty_Size;
    property.width = width;
    property.height = height;
    property.unit = unit;
    *changedWindowDescription = QelWindowDescription_copy(windowDescription);
    QelWindowDescription_setProperty(*changedWindowDescription, property);
}

void *qel_window_get_dimensions3__nodeInstanceInit(void)
{
    DimensionsContext *context = static_cast<DimensionsContext *>(calloc(1, sizeof(DimensionsContext)));
    // The registered free covers the record itself, so fini releases only the layers.
    QelRegister(context, free);
    context->renderedLayers = QelRenderedLayers_makeEmpty();
    // Paired with the release in fini.
    QelRenderedLayers_retain(context->renderedLayers);
    // With these defaults, a first event in points for a window at (0, 0) reports only if the
    // layers update signals a change.
    context->lastUnit = QelCoordinateUnit_Points;
    context->lastPosition = point(0, 0);
    return context;
}

void qel_window_get_dimensions3__nodeInstanceEvent(void **instance, QelRenderedLayers window, bool windowEvent,
                                                   QelCoordinateUnit unit, bool unitEvent, QelPoint2d *topLeft,
                                                   bool *topLeftEvent, QelPoint2d *bottomRight, bool *bottomRightEvent,
                                                   QelReal *width, bool *widthEvent, QelReal *height, bool *heightEvent,
                                                   QelReal *aspectRatio, bool *aspectRatioEvent)
{
    DimensionsContext *context = static_cast<DimensionsContext *>(*instance);
    bool changed = false;
    QelRenderedLayers_update(context->renderedLayers, window, &changed);

    uint64_t pixelsWide = 0, pixelsHigh = 0;
    float scale = 0;
    QelWindowReference reference = nullptr;
    // The window is asked for only once the dimensions are known; if either is lacking, no output
    // event is raised.
    if (!QelRenderedLayers_getRenderingDimensions(context->renderedLayers, &pixelsWide, &pixelsHigh, &scale) ||
        !QelRenderedLayers_getWindow(context->renderedLayers, &reference))
        return;
    // A window without pixels or scale has nothing to report yet; no division reaches zero.
    if (pixelsWide == 0 || pixelsHigh == 0 || !(scale > 0))
        return;

    // The position is read from the window itself, so it is compared separately from the layers'
    // change flag.
    QelPoint2d position = QelWindowReference_getPosition(reference);
    if (!changed && unit == context->lastUnit && QelPoint2d_areEqual(position, context->lastPosition))
        return;

    double ratio = double(pixelsWide) / double(pixelsHigh);
    // For 1600 x 1200 pixels at scale 2 and position (100, 50), pixels give corners (200, 100) and
    // (1800, 1300); points give 800 x 600 with corners (100, 50) and (900, 650). Any other unit
    // gives width 2, height 2 / (4/3) = 1.5 and corners (-1, 0.75) and (1, -0.75), centred on the
    // origin with y upwards and without the position.
    if (unit == QelCoordinateUnit_Pixels)
    {
        *width = double(pixelsWide);
        *height = double(pixelsHigh);
        *topLeft = point(position.x * scale, position.y * scale);
        *bottomRight = point(topLeft->x + float(pixelsWide), topLeft->y + float(pixelsHigh));
    }
    else if (unit == QelCoordinateUnit_Points)
    {
        float w = float(pixelsWide) / scale, h = float(pixelsHigh) / scale;
        *width = double(w);
        *height = double(h);
        *topLeft = position;
        *bottomRight = point(position.x + w, position.y + h);
    }
    else
    {
        *width = 2;
        *height = 2 / ratio;
        *topLeft = point(-1, float(*height / 2));
        *bottomRight = point(1, float(-*height / 2));
    }
    *aspectRatio = ratio;
    *topLeftEvent = *bottomRightEvent = *widthEvent = *heightEvent = *aspectRatioEvent = true;
    // Stored only after reporting, so an early return keeps the old values for the next
    // comparison.
    context->lastUnit = unit;
    context->lastPosition = position;
}

void qel_window_get_dimensions3__nodeInstanceFini(void **instance)
{
    DimensionsContext *context = static_cast<DimensionsContext *>(*instance);
    QelRenderedLayers_release(context->renderedLayers);
}
}
