// The window's content view: the viewport of the last frame (under viewportLock, written on the
// draw queue, read anywhere) and the cursor shown over the content (Xcursor, main thread).
// Touch, zoom and swipe triggers come with the input half. Depends on Xlib and Xcursor.
#include "library/window/QelGraphicsWindow.h"

#include <X11/Xcursor/Xcursor.h>

#include <cmath>

#include "platform/x11/QelX11.h"

namespace {

// The circle cursor: a 48-point disc of white at 0.75 alpha with a faint dark outline,
// premultiplied ARGB as Xcursor wants it, hot spot in the middle.
Cursor makeCircleCursor(Display *display)
{
    const int size = 48;
    XcursorImage *image = XcursorImageCreate(size, size);
    if (!image)
        return 0;
    image->xhot = image->yhot = 24;
    double centre = 24, radius = 23;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
        {
            double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            double fill = std::clamp(radius - d + 0.5, 0.0, 1.0) * 0.75;
            double stroke = std::clamp(0.5 - std::fabs(d - radius) + 0.5, 0.0, 1.0) * 0.15;
            double a = stroke + fill * (1 - stroke);
            double white = fill * (1 - stroke);  // premultiplied white of the fill under the stroke
            auto channel = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            image->pixels[y * size + x] =
                (channel(a) << 24) | (channel(white) << 16) | (channel(white) << 8) | channel(white);
        }
    Cursor cursor = XcursorImageLoadCursor(display, image);
    XcursorImageDestroy(image);
    return cursor;
}

Cursor makeEmptyCursor(Display *display)
{
    XcursorImage *image = XcursorImageCreate(1, 1);
    if (!image)
        return 0;
    image->xhot = image->yhot = 0;
    image->pixels[0] = 0;
    Cursor cursor = XcursorImageLoadCursor(display, image);
    XcursorImageDestroy(image);
    return cursor;
}

}  // namespace

QelWindowRect QelGraphicsView::viewport()
{
    std::lock_guard<std::mutex> lock(viewportLock);
    return viewportValue;
}

void QelGraphicsView::setViewport(QelWindowRect viewport)
{
    std::lock_guard<std::mutex> lock(viewportLock);
    viewportValue = viewport;
}

void QelGraphicsView::resetCursorRects()
{
    Display *display = QelX11_getDisplay();
    if (!display || !window->xid())
        return;
    Cursor made = 0;
    switch (window->cursor.load())
    {
    case QelCursor_None: made = makeEmptyCursor(display); break;
    case QelCursor_Pointer: made = XcursorLibraryLoadCursor(display, "left_ptr"); break;
    case QelCursor_Crosshair: made = XcursorLibraryLoadCursor(display, "crosshair"); break;
    case QelCursor_HandOpen: made = XcursorLibraryLoadCursor(display, "openhand"); break;
    case QelCursor_HandClosed: made = XcursorLibraryLoadCursor(display, "closedhand"); break;
    case QelCursor_IBeam: made = XcursorLibraryLoadCursor(display, "xterm"); break;
    case QelCursor_Circle: made = makeCircleCursor(display); break;
    default:
        // Not one of ours: the content shows whatever cursor its parent shows.
        break;
    }
    if (made)
        XDefineCursor(display, window->xid(), made);
    else
        XUndefineCursor(display, window->xid());
    if (shownCursor)
        XFreeCursor(display, shownCursor);
    shownCursor = made;
    XFlush(display);
}

QelGraphicsView::~QelGraphicsView()
{
    if (shownCursor)
        if (Display *display = QelX11_getDisplay())
            XFreeCursor(display, shownCursor);
}
