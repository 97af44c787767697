// Pointer conversions into composition coordinates over the view's viewport. Reads the window's
// geometry on the main thread through QelApp_executeOnMainThread. No locks of its own.
#include "library/window/QelMouseCoordinates.h"

#include <cmath>

#include "library/window/QelGraphicsWindow.h"
#include "support/app/QelApp.h"

namespace {
QelPoint2d point(float x, float y)
{
    QelPoint2d p{};
    p.x = x;
    p.y = y;
    return p;
}

QelPoint2d viewToComposition(QelGraphicsWindow *window, double px, double py)
{
    double scale = QelWindowGeometry_sanitizeScale(window->backingScaleFactor());
    QelWindowRect viewport = window->view()->viewport();
    QelWindowRect r{viewport.x / scale, viewport.y / scale, viewport.width / scale, viewport.height / scale};
    float x = 0, y = 0;
    QelWindowGeometry_viewToComposition(px, py, r, &x, &y);
    return point(x, y);
}
}  // namespace

extern "C" {

QelPoint2d QelMouse_convertViewToQelCoordinates(QelGraphicsWindow *window, QelPoint2d p)
{
    if (!window)
        return point(0, 0);
    QelPoint2d result{};
    QelApp_executeOnMainThread([&] { result = viewToComposition(window, p.x, p.y); });
    return result;
}

QelPoint2d QelMouse_convertWindowToQelCoordinates(QelPoint2d p, QelGraphicsWindow *window, bool *inside)
{
    if (!window)
    {
        if (inside)
            *inside = false;
        return point(0, 0);
    }
    QelPoint2d result{};
    QelApp_executeOnMainThread([&] {
        double scale = QelWindowGeometry_sanitizeScale(window->backingScaleFactor());
        QelWindowSize frame = window->framePixels();
        // Pixel column x and row y (from the top) become points from the lower-left corner,
        // the bottom row at 0 as the y-up formula expects.
        double px = std::round(p.x), row = std::round(p.y);
        double vx = px / scale, vy = (frame.height - 1 - row) / scale;
        if (inside)
            *inside = px >= 0 && row >= 0 && px < frame.width && row < frame.height;
        result = viewToComposition(window, vx, vy);
    });
    return result;
}

QelPoint2d QelMouse_convertFullScreenToQelCoordinates(QelGraphicsWindow *window, bool *inside, QelPoint2d p)
{
    if (!window)
    {
        if (inside)
            *inside = false;
        return point(0, 0);
    }
    QelWindowRect content;
    double scale = 1;
    QelApp_executeOnMainThread([&] {
        content = window->contentRectCached();
        scale = QelWindowGeometry_sanitizeScale(window->backingScaleFactor());
    });
    QelPoint2d inWindow = point(float(p.x - content.x * scale), float(p.y - content.y * scale));
    return QelMouse_convertWindowToQelCoordinates(inWindow, window, inside);
}

QelPoint2d QelMouse_convertDeltaToQelCoordinates(QelGraphicsWindow *window, double dx, double dy)
{
    if (!window)
        return point(0, 0);
    double scale = QelWindowGeometry_sanitizeScale(window->backingScaleFactor());
    double w = window->contentRectCached().width;
    if (!(w > 0))
        return point(0, 0);
    // Movements come in pixels; the width is in points.
    return point(float(dx / scale * 2 / w), float(-dy / scale * 2 / w));
}
}
