// Window properties applied in list order, and the content aspect-ratio lock (WM_NORMAL_HINTS
// aspect; applied by the window itself when no window manager runs). Main thread only; the
// rectangles go through geometryLock. Depends on the window property type and Xlib.
#include "library/window/QelGraphicsWindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include <cmath>
#include <cstdlib>

#include "platform/x11/QelX11.h"
#include "support/heap/QelHeap.h"

// Applies the entries one after another, each in full before the next, so when a list holds two
// titles or two sizes, the later one wins.
void QelGraphicsWindow::setProperties(QelList_QelWindowProperty properties)
{
    uint64_t count = QelListGetCount_QelWindowProperty(properties);
    // List positions count from 1, so the bound is inclusive: three entries are read as 1, 2 and
    // 3, and an empty list applies nothing.
    for (uint64_t i = 1; i <= count; i++)
        applyProperty(QelListGetValue_QelWindowProperty(properties, i));
}

void QelGraphicsWindow::applyProperty(const QelWindowProperty &property)
{
    if (QelIsDebugEnabled())
    {
        // The summary is a heap string owned by this code, so it is freed after logging; it is
        // built only while debugging is on.
        char *summary = QelWindowProperty_getSummary(property);
        QEL_LOG("%s", summary);
        free(summary);
    }
    double scale = backingScale.load();
    // Positions and sizes are handled in points. Pixel input is divided by the backing scale, so
    // 1920 pixels at scale 2 become 960 points.
    bool inPixels = property.unit == QelCoordinateUnit_Pixels;
    switch (property.type)
    {
    case QelWindowProperty_Title:
        setTitle(property.title ? property.title : "");
        fireUpdatedWindow(false);
        break;
    case QelWindowProperty_FullScreen: setFullScreen(property.fullScreen, property.screen); break;
    case QelWindowProperty_Position: {
        double left = double(property.left), top = double(property.top);
        if (inPixels)
        {
            left /= scale;
            top /= scale;
        }
        // In full screen the X window stays put and only the remembered windowed rectangle
        // changes. When windowed but without an X window, the position is dropped.
        if (isFullScreen())
        {
            std::lock_guard<std::mutex> lock(geometryLock);
            contentRectWhenWindowedValue.x = left;
            contentRectWhenWindowedValue.y = top;
        }
        else if (xWindow)
        {
            // X11 measures from the top-left already: the content's corner goes where asked.
            XMoveWindow(display, xWindow, int(std::lround(left * scale)), int(std::lround(top * scale)));
            XFlush(display);
        }
        break;
    }
    case QelWindowProperty_Size: {
        QelWindowSize size{double(property.width), double(property.height)};
        if (inPixels)
        {
            size.width /= scale;
            size.height /= scale;
        }
        // Stored before the full-screen exit below, so the unit of the latest size request is
        // remembered in both modes.
        maintainsPixelSizeWhenBackingChanges.store(inPixels);
        if (isFullScreen())
        {
            std::lock_guard<std::mutex> lock(geometryLock);
            contentRectWhenWindowedValue.width = size.width;
            contentRectWhenWindowedValue.height = size.height;
            break;
        }
        // The top edge stays: X11 keeps a resized window's top-left corner.
        constrainToScreen.store(false);
        // Both flags surround just this resize. Afterwards they get fixed values, not the ones
        // they had before, so this sequence does not nest.
        programmaticallyResizingWindow.store(true);
        setContentSize(size);
        programmaticallyResizingWindow.store(false);
        constrainToScreen.store(true);
        break;
    }
    case QelWindowProperty_AspectRatio: {
        double r = property.aspectRatio;
        // Written as a negated range test so that NaN, which fails every comparison, is rejected
        // along with zero, negative and extreme ratios.
        if (!(r >= 0.0001 && r <= 10000))
        {
            QEL_LOG("Error: Couldn't change window aspect ratio to %g since it's unrealistically narrow.", r);
            break;
        }
        // The ratio becomes a width and height pair based on the current content width: 1280
        // points at ratio 1.6 give setAspectRatio(1280, 800).
        double w = contentRectCached().width;
        double h = w / r;
        setAspectRatio(uint32_t(QelWindowGeometry_truncatePixels(w)), uint32_t(QelWindowGeometry_truncatePixels(h)));
        break;
    }
    case QelWindowProperty_AspectRatioReset: unlockAspectRatio(); break;
    case QelWindowProperty_Resizable: {
        // The lock covers the flag alone; this block closes before the style mask and the X calls,
        // while the case itself runs on to the break further down.
        std::lock_guard<std::mutex> lock(geometryLock);
        resizable = property.resizable;
    }
        // Both branches keep the same bit of the windowed style mask. They differ in that a
        // windowed window also sends its new hints at once.
        if (isFullScreen())
        {
            if (property.resizable)
                styleMaskWhenWindowed.fetch_or(8);
            else
                styleMaskWhenWindowed.fetch_and(~uint64_t(8));
        }
        else
        {
            if (property.resizable)
                styleMaskWhenWindowed.fetch_or(8);
            else
                styleMaskWhenWindowed.fetch_and(~uint64_t(8));
            if (xWindow)
            {
                applyNormalHints();
                XFlush(display);
            }
        }
        break;
    case QelWindowProperty_Cursor:
        cursor.store(property.cursor);
        if (viewObject)
            viewObject->resetCursorRects();
        break;
    case QelWindowProperty_Level: {
        // The range test relies on the enum order, with Background lowest and Floating highest. A
        // level outside it, or a window not yet created, changes nothing.
        if (!xWindow || property.level < QelWindowLevel_Background || property.level > QelWindowLevel_Floating)
            break;
        Atom above = QelX11_getAtom(display, "_NET_WM_STATE_ABOVE");
        Atom below = QelX11_getAtom(display, "_NET_WM_STATE_BELOW");
        // Zero stands for a level between the two, which needs neither state.
        Atom wanted = property.level == QelWindowLevel_Floating     ? above
                      : property.level == QelWindowLevel_Background ? below
                                                                    : Atom(0);
        if (hasWindowManager)
        {
            // Both states are cleared before the wanted one is added, so switching from Floating
            // to Background does not leave above and below set together.
            QelX11_ewmhSetState(display, xWindow, false, above, below);
            if (wanted)
                QelX11_ewmhSetState(display, xWindow, true, wanted, 0);
        }
        else
        {
            // Nobody would answer the request; the state is written for a manager that comes later.
            std::vector<Atom> state = QelX11_ewmhGetState(display, xWindow);
            // The other states in the list must survive, because the property is replaced as a
            // whole below.
            state.erase(std::remove_if(state.begin(), state.end(), [&](Atom a) { return a == above || a == below; }),
                        state.end());
            if (wanted)
                state.push_back(wanted);
            // Xlib takes format 32 data as an array of long, whatever the size of long, and Atom
            // has that width, so the vector can be passed directly.
            XChangeProperty(display, xWindow, QelX11_getAtom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(state.data()), int(state.size()));
        }
        XFlush(display);
        break;
    }
    default: break;
    }
}

void QelGraphicsWindow::setAspectRatio(uint32_t width, uint32_t height)
{
    // Sides below 5 are raised first, so the ratio is never divided by zero, and the comparison
    // below sees the raised values: (1, 1) counts as equal to (5, 5).
    double w = std::max<double>(width, 5), h = std::max<double>(height, 5);
    {
        std::lock_guard<std::mutex> lock(geometryLock);
        // Compares the pair, not the quotient: 1600 by 900 after 800 by 450 still counts as a
        // change. An equal pair skips the hints, the resize and the trigger.
        if (aspectRatioValue.width == w && aspectRatioValue.height == h)
            return;
        aspectRatioValue = {w, h};
    }
    if (xWindow)
    {
        applyNormalHints();
        XFlush(display);
    }
    if (!isFullScreen())
    {
        // The live frame matters only after a user resize, when its width is kept and the height
        // follows from the ratio.
        QelWindowRect live = liveFrame();
        QelWindowSize size = QelWindowGeometry_aspectLockedSize(w, h, userResizedWindow.load(),
                                                                {live.width, live.height}, visibleAreaPoints());
        programmaticallyResizingWindow.store(true);
        setContentSize(size);
        programmaticallyResizingWindow.store(false);
    }
    fireUpdatedWindow(true);
}

void QelGraphicsWindow::unlockAspectRatio()
{
    {
        std::lock_guard<std::mutex> lock(geometryLock);
        // A zero pair means no lock. As setAspectRatio() stores sides of at least 5, locking again
        // after this is always seen as a change. The window keeps its present size.
        aspectRatioValue = {};
    }
    if (xWindow)
    {
        applyNormalHints();
        XFlush(display);
    }
}
