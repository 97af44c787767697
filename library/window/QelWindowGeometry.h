// The arithmetic of the render window kept apart from X11 so it can be checked on its own: the
// drawing rectangle (letterbox and windowed size in full screen), the aspect-ratio fit, the
// content minimum, the lock's size after a user resize, and the pointer conversion into
// composition coordinates. Pure functions; no state, no locks. Every division is guarded:
// zero or NaN sizes and scales give a defined result, never a float-to-unsigned overflow.
#pragma once

#include <stdint.h>

struct QelWindowRect
{
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const QelWindowRect &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const QelWindowRect &o) const { return !(*this == o); }
};

struct QelWindowSize
{
    double width = 0, height = 0;
    bool isZero() const { return width == 0 && height == 0; }
};

// A usable backing scale factor: the value itself when finite and positive, else 1.
double QelWindowGeometry_sanitizeScale(double scale);

// A double truncated toward zero into [0, 2^31): NaN and negatives give 0.
int64_t QelWindowGeometry_truncatePixels(double value);

// Where a frame of framePixels is drawn (origin from the lower left, integer pixels).
// fullScreen with an aspect ratio (aspectWidth, aspectHeight not both 0) letterboxes; full screen
// whose windowed style was not resizable centres the windowed pixel size instead.
QelWindowRect QelWindowGeometry_drawingRectangle(QelWindowSize framePixels, bool fullScreen, double aspectWidth,
                                                 double aspectHeight, bool windowedResizable,
                                                 QelWindowSize windowedPixels);

// Each side raised to at least minimum.
QelWindowSize QelWindowGeometry_clampToMinimum(QelWindowSize size, double minimum);

// The content size an aspect-ratio lock (w, h, each at least 5) asks for: (w, h), or, once the
// user has resized, the current width with the ratio's height; then fitted into the visible
// area (zero area: no fit).
QelWindowSize QelWindowGeometry_aspectLockedSize(double w, double h, bool userResized, QelWindowSize current,
                                                 QelWindowSize visibleArea);

// A view point (points, y up from the view's lower left) to composition coordinates inside the
// viewport r (points): x spans -1..1 across r, y has the same unit and is 0 at r's centre.
// A viewport narrower than two points or or lower than two gives (0, 0).
void QelWindowGeometry_viewToComposition(double px, double py, QelWindowRect r, float *x, float *y);
