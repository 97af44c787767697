// Full screen of the render window. It goes through the window manager (_NET_WM_STATE_FULLSCREEN)
// when one runs and supports it, one transition at a time in the process (the transition
// semaphore, given back on the manager's answer, when the window goes, or after a timeout);
// without one the window covers its screen itself, borderless. Main thread, except the
// semaphore waits (global queue).
#include "library/window/QelGraphicsWindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

#include "library/QelScreenCommon/QelScreenCommon.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"

dispatch_semaphore_t QelGraphicsWindow_fullScreenTransitionSemaphore = dispatch_semaphore_create(1);
double QelGraphicsWindow_fullScreenTransitionTimeout = 3;

namespace {

std::atomic<uint64_t> nextTransition{1};

bool windowIsOpen(const QelGraphicsWindow *window)
{
    std::vector<QelGraphicsWindow *> windows = QelGraphicsWindow_getWindows();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

bool managerSupportsFullScreen(Display *display)
{
    return QelX11_ewmhIsSupported(display, QelX11_getAtom(display, "_NET_WM_STATE_FULLSCREEN"));
}

bool stateHasFullScreen(Display *display, Window window)
{
    Atom fullScreen = QelX11_getAtom(display, "_NET_WM_STATE_FULLSCREEN");
    for (Atom a : QelX11_ewmhGetState(display, window))
        if (a == fullScreen)
            return true;
    return false;
}

}  // namespace

void QelGraphicsWindow::moveResizePixels(int x, int y, int width, int height)
{
    if (!xWindow || width < 1 || height < 1)
        return;
    // The notice that follows counts as the user's: it fires the updated-window trigger at the new size.
    requestedSizes.push_back({width, height, true, QelLogGetElapsedTime()});
    XMoveResizeWindow(display, xWindow, x, y, unsigned(width), unsigned(height));
    XFlush(display);
}

void QelGraphicsWindow::setNetWmFullScreen(bool want)
{
    wantNetWmFullScreen = want;
    QelX11_ewmhSetState(display, xWindow, want, QelX11_getAtom(display, "_NET_WM_STATE_FULLSCREEN"), 0);
    XFlush(display);
    uint64_t transition = transitionHeld;
    uint64_t windowSerial = serial;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(QelGraphicsWindow_fullScreenTransitionTimeout * 1e9)),
                   dispatch_get_main_queue(), [this, windowSerial, transition] {
                       if (windowIsOpen(this) && serial == windowSerial && transitionHeld == transition)
                           transitionTimedOut(transition);
                   });
}

void QelGraphicsWindow::giveBackTransitionSemaphore()
{
    if (!transitionHeld)
        return;
    transitionHeld = 0;
    dispatch_semaphore_signal(QelGraphicsWindow_fullScreenTransitionSemaphore);
}

void QelGraphicsWindow::transitionTimedOut(uint64_t)
{
    QEL_LOG("Warning: The window manager didn't finish the full-screen change within %g s; going on without it.",
            QelGraphicsWindow_fullScreenTransitionTimeout);
    giveBackTransitionSemaphore();
    programmaticallyTransitioningFullScreen.store(false);
    // The window is in whatever state the manager left it in.
    isInMacFullScreenMode.store(xWindow && stateHasFullScreen(display, xWindow));
    if (!isInMacFullScreenMode.load())
        styleMask.store(styleMaskWhenWindowed.load());
    finishFullScreenTransition();
    updateFullScreenMenu();
}

// The manager's answer: the state property now holds (or lacks) the full-screen atom.
void QelGraphicsWindow::handleFullScreenStateChange()
{
    if (!programmaticallyTransitioningFullScreen.load())
        return;
    if (stateHasFullScreen(display, xWindow) != wantNetWmFullScreen)
        return;
    giveBackTransitionSemaphore();
    programmaticallyTransitioningFullScreen.store(false);
    finishFullScreenTransition();
}

void QelGraphicsWindow::setFullScreen(bool want, const QelScreen *screen)
{
    if (!xWindow || isClosed.load())
        return;
    double scale = backingScale.load();
    QelWindowRect content = contentRectCached();
    int sx = 0, sy = 0, sw = 0, sh = 0;
    bool haveScreen = false;
    if (screen)
    {
        QelScreen_retain(*screen);
        haveScreen = QelScreen_getRootFrame(*screen, &sx, &sy, &sw, &sh);
        QelScreen_release(*screen);
    }
    if (isFullScreen() == want)
    {
        // Full screen on another screen: leave, then enter there.
        if (want && haveScreen)
        {
            int cx = int((content.x + content.width / 2) * scale), cy = int((content.y + content.height / 2) * scale);
            if (!(cx >= sx && cx < sx + sw && cy >= sy && cy < sy + sh))
            {
                bool throughManager = isInMacFullScreenMode.load();
                setFullScreen(false);
                if (throughManager)
                {
                    QelScreen_retain(*screen);
                    QelScreen_release(shouldGoFullscreen);
                    shouldGoFullscreen = *screen;
                    hasShouldGoFullscreen = true;
                }
                else
                {
                    setFullScreen(true, screen);
                }
            }
        }
        return;
    }
    programmaticallyResizingWindow.store(true);

    if (want)
    {
        {
            std::lock_guard<std::mutex> lock(geometryLock);
            contentRectWhenWindowedValue = contentRectCachedValue;
        }
        styleMaskWhenWindowed.store(styleMask.load());
        if (!haveScreen)
        {
            QelScreen own = QelScreen_makeFromRootPoint(int((content.x + content.width / 2) * scale),
                                                        int((content.y + content.height / 2) * scale));
            QelScreen_retain(own);
            haveScreen = QelScreen_getRootFrame(own, &sx, &sy, &sw, &sh);
            QelScreen_release(own);
        }
        else
        {
            // Centred on the screen first, so the manager puts it there.
            QelWindowSize pixels = framePixels();
            int w = int(pixels.width), h = int(pixels.height);
            XMoveWindow(display, xWindow, sx + sw / 2 - w / 2, sy + sh / 2 - h / 2);
        }
        if (hasWindowManager && managerSupportsFullScreen(display))
        {
            isInMacFullScreenMode.store(true);
            styleMask.fetch_or(8);
            updateFullScreenMenu();
            askManagerForFullScreen(true);
            return;
        }
        // Borderless: the window itself covers its screen.
        styleMask.store(0);
        fullScreen.store(true);
        if (haveScreen)
            moveResizePixels(sx, sy, sw, sh);
        XRaiseWindow(display, xWindow);
        XFlush(display);
        finishFullScreenTransition();
        updateFullScreenMenu();
        return;
    }

    if (isInMacFullScreenMode.load())
    {
        isInMacFullScreenMode.store(false);
        updateFullScreenMenu();
        askManagerForFullScreen(false);
        return;
    }
    // Leaving borderless: the windowed title, style and rectangle come back.
    fullScreen.store(false);
    styleMask.store(styleMaskWhenWindowed.load());
    setTitle(titleBackup.c_str());
    QelWindowRect windowed = contentRectWhenWindowed();
    moveResizePixels(int(std::lround(windowed.x * scale)), int(std::lround(windowed.y * scale)),
                     int(QelWindowGeometry_truncatePixels(windowed.width * scale + 1e-6)),
                     int(QelWindowGeometry_truncatePixels(windowed.height * scale + 1e-6)));
    finishFullScreenTransition();
    updateFullScreenMenu();
}

// The manager's full-screen transitions run one at a time across the process: the semaphore is
// waited for off the main thread, and the request is made on it once the turn has come, unless
// the window closed or reopened meanwhile (then the turn is given straight back).
void QelGraphicsWindow::askManagerForFullScreen(bool want)
{
    uint64_t windowSerial = serial;
    dispatch_async(dispatch_get_global_queue(0, 0), [this, windowSerial, want] {
        dispatch_semaphore_wait(QelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_FOREVER);
        dispatch_async(dispatch_get_main_queue(), [this, windowSerial, want] {
            if (!windowIsOpen(this) || serial != windowSerial)
            {
                dispatch_semaphore_signal(QelGraphicsWindow_fullScreenTransitionSemaphore);
                return;
            }
            transitionHeld = nextTransition.fetch_add(1);
            programmaticallyTransitioningFullScreen.store(true);
            setNetWmFullScreen(want);
            if (!want)
                styleMask.store(styleMaskWhenWindowed.load());
            updateFullScreenMenu();
        });
    });
}

void QelGraphicsWindow::finishFullScreenTransition()
{
    programmaticallyResizingWindow.store(false);
    windowDidResize(true);
    if (layerObject)
        layerObject->setNeedsDisplay();
    if (hasShouldGoFullscreen)
    {
        QelScreen screen = shouldGoFullscreen;  // its reference moves into the block
        hasShouldGoFullscreen = false;
        shouldGoFullscreen = {};
        uint64_t windowSerial = serial;
        dispatch_async(dispatch_get_main_queue(), [this, windowSerial, screen] {
            if (windowIsOpen(this) && serial == windowSerial)
                setFullScreen(true, &screen);
            QelScreen_release(screen);
        });
    }
}

void QelGraphicsWindow::toggleFullScreen()
{
    setFullScreen(!isFullScreen());
}

void QelGraphicsWindow::cancelOperation()
{
    setFullScreen(false);
}

void QelGraphicsWindow::updateFullScreenMenu()
{
    QelMenuItemRef view = QelMenu_findItemWithTag(QelApp_getMenu(), QelViewMenuItemTag);
    if (!view)
        return;
    QelMenuItemRef item = QelMenu_findItemWithTag(view->submenu, QelFullScreenMenuItemTag);
    if (item)
        item->title = isFullScreen() ? "Exit Full Screen" : "Enter Full Screen";
}
