// The render window's arithmetic: drawing rectangles, aspect fits and pointer conversions.
// Pure functions over doubles; no state, no locks, no dependencies.
#include "library/window/QelWindowGeometry.h"

#include <cmath>

// Callers divide by the result, so zero, negative, NaN and infinite scales all become 1.
double QelWindowGeometry_sanitizeScale(double scale)
{
    return (std::isfinite(scale) && scale > 0) ? scale : 1.0;
}

int64_t QelWindowGeometry_truncatePixels(double value)
{
    // The negated test also catches NaN. Both limits are checked before the cast, because
    // converting an out-of-range double to an integer is undefined.
    if (!(value > 0))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    return static_cast<int64_t>(value);
}

QelWindowRect QelWindowGeometry_drawingRectangle(QelWindowSize frame, bool fullScreen, double aspectWidth,
                                                 double aspectHeight, bool windowedResizable, QelWindowSize windowed)
{
    int64_t fw = QelWindowGeometry_truncatePixels(frame.width);
    int64_t fh = QelWindowGeometry_truncatePixels(frame.height);
    QelWindowRect r{0, 0, double(fw), double(fh)};
    if (!fullScreen || fw == 0 || fh == 0)
        return r;

    // Tested before the aspect ratio, which is therefore ignored here. A windowed size of 800 by
    // 600 in a 1920 by 1080 frame lands at (560, 240); a larger one than the frame starts at 0,
    // since negative origins truncate to 0.
    if (!windowedResizable)
    {
        int64_t w = QelWindowGeometry_truncatePixels(windowed.width);
        int64_t h = QelWindowGeometry_truncatePixels(windowed.height);
        r.x = double(QelWindowGeometry_truncatePixels(frame.width * 0.5 - double(w / 2)));
        r.y = double(QelWindowGeometry_truncatePixels(frame.height * 0.5 - double(h / 2)));
        r.width = double(w);
        r.height = double(h);
        return r;
    }

    if ((aspectWidth == 0 && aspectHeight == 0) || !(aspectHeight > 0) || !(aspectWidth > 0))
        return r;
    float t = float(aspectWidth / aspectHeight);
    float s = float(double(fw) / double(fh));
    // A ratio wider than the frame fills the width: 2:1 in 1920 by 1080 gives height 960 at y 60.
    // Otherwise the height is filled: 4:3 gives width 1440 at x 240.
    if (t > s)
    {
        int64_t h = QelWindowGeometry_truncatePixels(double(fw) / t);
        r = {0, double(QelWindowGeometry_truncatePixels(frame.height * 0.5 - double(h / 2))), double(fw), double(h)};
    }
    else
    {
        int64_t w = QelWindowGeometry_truncatePixels(double(fh) * t);
        r = {double(QelWindowGeometry_truncatePixels(frame.width * 0.5 - double(w / 2))), 0, double(w), double(fh)};
    }
    return r;
}

QelWindowSize QelWindowGeometry_clampToMinimum(QelWindowSize size, double minimum)
{
    // The negated comparison replaces NaN with the minimum too.
    if (!(size.width >= minimum))
        size.width = minimum;
    if (!(size.height >= minimum))
        size.height = minimum;
    return size;
}

QelWindowSize QelWindowGeometry_aspectLockedSize(double w, double h, bool userResized, QelWindowSize current,
                                                 QelWindowSize visible)
{
    if (!(w >= 5))
        w = 5;
    if (!(h >= 5))
        h = 5;
    QelWindowSize wanted{w, h};
    // With a lock of 1600 by 900 and a current width of 800, the height becomes 450.
    if (userResized && current.width > 0)
        wanted = {current.width, current.width * h / w};
    if (visible.width > 0 && visible.height > 0 && (wanted.width > visible.width || wanted.height > visible.height))
    {
        // The side that hits its limit first sets the size: 1600 by 900 in a visible 1280 by 1000
        // becomes 1280 by 720.
        if (w / h >= visible.width / visible.height)
            wanted = {visible.width, visible.width * h / w};
        else
            wanted = {visible.height * w / h, visible.height};
    }
    return wanted;
}

void QelWindowGeometry_viewToComposition(double px, double py, QelWindowRect r, float *x, float *y)
{
    double w = r.width, h = r.height;
    // Both w - 1 and h - 1 end up in divisors, so each side must exceed 1.
    if (!(w > 1) || !(h > 1) || !std::isfinite(w) || !std::isfinite(h))
    {
        *x = 0;
        *y = 0;
        return;
    }
    *x = float((px - r.x - (w - 1) / 2) * 2 / (w - 1));
    // The correction below makes y reach h / w at the last row, h - 1: 0.75 for a 640 by 480
    // viewport.
    float yRaw = float((py - r.y - (h - 1) / 2) * 2 / (w - 1));
    *y = float(yRaw / ((w / (w - 1)) * ((h - 1) / h)));
}
