// The render window's X11 side: creation (no close function, 5 × 5-point minimum, title, opacity),
// the event handler that plays the delegate (resize, move and button notices), the deferred
// resize, fades and the trigger enabling. X calls run on the main thread only; the triggers and
// flags read elsewhere are atomics; geometryLock guards the rectangles. X11 reports a resize only
// after it happened, so sizes the program asked for are queued and matched against the notices:
// a notice with an asked-for size is the program's, any other the user's.
#include "library/window/QelGraphicsWindow.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>

#include "library/window/QelWindowRecorder.h"

#include "library/QelScreenCommon/QelScreenCommon.h"
#include "library/QelX11EventLoop/QelX11EventLoop.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"

const int32_t QelGraphicsWindowMinSize = 5;

namespace {

void handleX11Event(XEvent *event, void *context)
{
    static_cast<QelGraphicsWindow *>(context)->handleEvent(event);
}

// The server's own word on the scale: Xft.dpi in the resource database, in steps of 96 dpi.
double readBackingScale(Display *display)
{
    // Read from the root window each time: Xlib's own copy is the one from when it connected.
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING,
                           &type, &format, &count, &after, &data) != Success ||
        !data)
    {
        if (data)
            XFree(data);
        return 1;
    }
    std::string resources(reinterpret_cast<char *>(data), count);
    XFree(data);
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources.c_str());
    if (!db)
        return 1;
    double scale = 1;
    char *resourceType = nullptr;
    XrmValue value;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &resourceType, &value) && value.addr)
    {
        double dpi = atof(value.addr);
        if (dpi >= 144)
            scale = std::floor(dpi / 96 + 0.5);
    }
    XrmDestroyDatabase(db);
    return scale;
}

bool windowManagerIsRunning(Display *display)
{
    Atom check = QelX11_getAtom(display, "_NET_SUPPORTING_WM_CHECK");
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &count, &after, &data) == Success &&
                 count == 1;
    if (data)
        XFree(data);
    return found;
}

// _MOTIF_WM_HINTS: resize, move, minimise and maximise, but no close.
void setWindowFunctions(Display *display, Window window)
{
    struct
    {
        unsigned long flags, functions, decorations;
        long inputMode;
        unsigned long status;
    } hints = {1, 2 | 4 | 8 | 16, 0, 0, 0};
    Atom atom = QelX11_getAtom(display, "_MOTIF_WM_HINTS");
    XChangeProperty(display, window, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&hints), 5);
}

double now()
{
    return QelLogGetElapsedTime();
}

// Delayed main-queue steps (fades, the button watch) find their window here before touching it:
// the window may have gone meanwhile. Main thread only, like the steps and the destructor.
std::vector<QelGraphicsWindow *> &liveWindows()
{
    static std::vector<QelGraphicsWindow *> windows;
    return windows;
}

bool isLive(const QelGraphicsWindow *window)
{
    return std::find(liveWindows().begin(), liveWindows().end(), window) != liveWindows().end();
}

// Unique across windows, so a new window at a freed one's address never inherits its steps.
std::atomic<uint64_t> nextGeneration{1};

}  // namespace

QelGraphicsWindow::QelGraphicsWindow(QelGraphicsWindowInitCallback initCallback,
                                     QelGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                     QelGraphicsWindowResizeCallback resizeCallback,
                                     QelGraphicsWindowDrawCallback drawCallback, void *userData)
{
    display = QelX11_getDisplay();
    EGLDisplay eglDisplay = QelEgl_getDisplay();
    EGLConfig config = QelEgl_getConfig();
    if (!display || eglDisplay == EGL_NO_DISPLAY || !config || !QelEgl_isX11())
    {
        QEL_LOG("Error: Couldn't open a window: no X display or no EGL window support.");
        return;
    }
    QelX11EventLoop_attach();

    // The window's visual must be the EGL config's, or its surface cannot be made on it.
    EGLint visualId = 0;
    eglGetConfigAttrib(eglDisplay, config, EGL_NATIVE_VISUAL_ID, &visualId);
    XVisualInfo templ{};
    templ.visualid = VisualID(visualId);
    int found = 0;
    XVisualInfo *visual = XGetVisualInfo(display, VisualIDMask, &templ, &found);
    if (!visual || found < 1)
    {
        QEL_LOG("Error: Couldn't open a window: the EGL config's visual 0x%x is unknown.", visualId);
        if (visual)
            XFree(visual);
        return;
    }

    double scale = QelWindowGeometry_sanitizeScale(readBackingScale(display));
    backingScale.store(scale);
    hasWindowManager = windowManagerIsRunning(display);

    // Content rectangle: the first screen's top-left corner, the default width × 768 points.
    int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
    QelScreen primary = QelScreen_getPrimary();
    QelScreen_retain(primary);  // the name is new, with no reference yet
    if (!QelScreen_getRootFrame(primary, &screenX, &screenY, &screenW, &screenH))
        screenX = screenY = 0;
    QelScreen_release(primary);
    double widthPoints = QelGraphicsWindowDefaultWidth > 0 ? QelGraphicsWindowDefaultWidth : 1024;
    int pixelsW = int(QelWindowGeometry_truncatePixels(widthPoints * scale));
    int pixelsH = int(QelWindowGeometry_truncatePixels(768 * scale));

    Window root = DefaultRootWindow(display);
    colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    attributes.event_mask = StructureNotifyMask | ExposureMask | ButtonPressMask | ButtonReleaseMask | FocusChangeMask |
                            PropertyChangeMask | KeyPressMask;
    xWindow =
        XCreateWindow(display, root, screenX, screenY, unsigned(pixelsW), unsigned(pixelsH), 0, visual->depth,
                      InputOutput, visual->visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XFree(visual);
    if (!xWindow)
    {
        XFreeColormap(display, colormap);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(geometryLock);
        pixelSize = {double(pixelsW), double(pixelsH)};
        rootX = screenX;
        rootY = screenY;
        contentRectCachedValue = {screenX / scale, screenY / scale, pixelsW / scale, pixelsH / scale};
        contentRectWhenWindowedValue = contentRectCachedValue;
    }
    // No WM_DELETE_WINDOW in WM_PROTOCOLS and no close function: the window has no close button.
    setWindowFunctions(display, xWindow);
    XClassHint classHint{const_cast<char *>("qel"), const_cast<char *>("Qel")};
    XSetClassHint(display, xWindow, &classHint);
    applyNormalHints();

    char *name = QelApp_getName();
    setTitle(name ? name : "");
    free(name);

    backingScaleCached.store(float(scale));
    layerObject = std::make_shared<QelGraphicsLayer>(this, initCallback, updateBackingCallback, float(scale),
                                                     resizeCallback, drawCallback, userData);
    viewObject = std::make_unique<QelGraphicsView>(this);
    viewObject->setViewport({0, 0, double(pixelsW), double(pixelsH)});
    if (!layerObject->prepareContext(xWindow))
        QEL_LOG("Error: Couldn't make the window's GL context; it will show nothing.");
    viewObject->resetCursorRects();
    // The server's scale lives in the root window's resource property; hear when it changes,
    // keeping whatever else this connection already listens to on the root window.
    XWindowAttributes rootAttributes{};
    if (XGetWindowAttributes(display, root, &rootAttributes))
        XSelectInput(display, root, rootAttributes.your_event_mask | PropertyChangeMask);
    QelX11_addEventHandler(handleX11Event, this);
    serial = nextGeneration.fetch_add(1);
    liveWindows().push_back(this);
    initDrag();
    XFlush(display);
}

std::vector<QelGraphicsWindow *> QelGraphicsWindow_getWindows()
{
    return liveWindows();
}

QelGraphicsWindow::~QelGraphicsWindow()
{
    liveWindows().erase(std::remove(liveWindows().begin(), liveWindows().end(), this), liveWindows().end());
    free(composition);
    // A transition that cannot end now must not keep the others waiting.
    giveBackTransitionSemaphore();
    QelScreen_release(shouldGoFullscreen);
    resignMainWindow();
    if (recorderObject)
    {
        recorder.store(nullptr);
        if (layerObject)
            layerObject->waitForFrame();
        recorderObject->finish();
        recorderObject.reset();
        QEL_LOG("The window closed while recording; the movie stays at %s", temporaryMovieURL.c_str());
    }
    if (popupWindow)
        closePopupMenu();
    if (layerObject)
    {
        layerObject->close();
        layerObject->detachWindow();
        layerObject->releaseContext();  // before the X window its surface draws on
    }
    if (!display || !xWindow)
        return;
    QelX11_removeEventHandler(handleX11Event, this);
    viewObject.reset();
    layerObject.reset();  // the context and surface go before the X window they draw on
    XDestroyWindow(display, xWindow);
    XFreeColormap(display, colormap);
    XFlush(display);
}

void QelGraphicsWindow::setTitle(const char *title)
{
    titleBackup = title ? title : "";
    if (!xWindow)
        return;
    XStoreName(display, xWindow, titleBackup.c_str());
    XChangeProperty(display, xWindow, QelX11_getAtom(display, "_NET_WM_NAME"), QelX11_getAtom(display, "UTF8_STRING"),
                    8, PropModeReplace, reinterpret_cast<const unsigned char *>(titleBackup.data()),
                    int(titleBackup.size()));
    XFlush(display);
}

std::string QelGraphicsWindow::title()
{
    return titleBackup;
}

void QelGraphicsWindow::applyNormalHints()
{
    XSizeHints *hints = XAllocSizeHints();
    double scale = backingScale.load();
    QelWindowSize aspect, pixels;
    bool canResize;
    {
        std::lock_guard<std::mutex> lock(geometryLock);
        aspect = aspectRatioValue;
        pixels = pixelSize;
        canResize = resizable;
    }
    // Static gravity: a position the window asks for is its content's, not its frame's, so a
    // manager puts the content's corner where a position property says.
    hints->flags = PMinSize | PWinGravity;
    hints->win_gravity = StaticGravity;
    hints->min_width = hints->min_height = int(std::ceil(QelGraphicsWindowMinSize * scale));
    if (!canResize)
    {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = int(pixels.width);
        hints->min_height = hints->max_height = int(pixels.height);
    }
    if (!aspect.isZero())
    {
        hints->flags |= PAspect;
        hints->min_aspect.x = hints->max_aspect.x = int(aspect.width);
        hints->min_aspect.y = hints->max_aspect.y = int(aspect.height);
    }
    else
    {
        hints->flags |= PResizeInc;
        hints->width_inc = hints->height_inc = int(std::max(1.0, scale));
    }
    XSetWMNormalHints(display, xWindow, hints);
    XFree(hints);
}

QelWindowRect QelGraphicsWindow::contentRectCached()
{
    std::lock_guard<std::mutex> lock(geometryLock);
    return contentRectCachedValue;
}

QelWindowSize QelGraphicsWindow::framePixels()
{
    std::lock_guard<std::mutex> lock(geometryLock);
    return pixelSize;
}

QelWindowSize QelGraphicsWindow::contentAspectRatio()
{
    std::lock_guard<std::mutex> lock(geometryLock);
    return aspectRatioValue;
}

QelWindowRect QelGraphicsWindow::contentRectWhenWindowed()
{
    std::lock_guard<std::mutex> lock(geometryLock);
    return contentRectWhenWindowedValue;
}

bool QelGraphicsWindow::compositionIsPaused()
{
    return composition && qelIsPaused(composition);
}

void QelGraphicsWindow::fireUpdatedWindow(bool alsoShowed)
{
    if (QelGraphicsWindowUpdatedWindowTrigger trigger = updatedWindow.load())
    {
        QelRenderedLayers value = QelRenderedLayers_makeEmpty();
        QelRenderedLayers_setWindow(value, QelWindowReference_make(this));
        trigger(value);
        // Asked after the firing, nearer to when the composition's worker asks the same.
        if (compositionIsPaused())
            noticeMetPause.store(true);
    }
    if (alsoShowed)
        if (QelGraphicsWindowShowedWindowTrigger trigger = showedWindow.load())
            trigger(QelWindowReference_make(this));
}

// The layer is only ever handed over on the main thread; the calls on it then run here.
void QelGraphicsWindow::enableUpdatedWindowTrigger(QelGraphicsWindowUpdatedWindowTrigger trigger)
{
    updatedWindow.store(trigger);
    fireUpdatedWindow(false);
    std::shared_ptr<QelGraphicsLayer> layer;
    QelApp_executeOnMainThread([&] { layer = layerObject; });
    if (layer)
        layer->enableTriggers();
}

void QelGraphicsWindow::enableShowedWindowTrigger(QelGraphicsWindowShowedWindowTrigger showed,
                                                  QelGraphicsWindowRequestedFrameTrigger frame)
{
    showedWindow.store(showed);
    if (showed)
        showed(QelWindowReference_make(this));
    requestedFrame.store(frame);
    std::shared_ptr<QelGraphicsLayer> layer;
    QelApp_executeOnMainThread([&] { layer = layerObject; });
    if (layer)
        layer->enableTriggers();
}

void QelGraphicsWindow::disableTriggers()
{
    std::shared_ptr<QelGraphicsLayer> layer;
    QelApp_executeOnMainThread([&] { layer = layerObject; });
    if (layer)
        layer->disableTriggers();
    updatedWindow.store(nullptr);
    showedWindow.store(nullptr);
    requestedFrame.store(nullptr);
}

// The layer is set before the window is handed out and dropped only by its destructor, and its
// throttle is thread-safe, so a redraw reads it directly: a request from the display refresh's
// thread never waits for the main thread to hand out the layer. It does wait for its frame to be
// taken, which disabling the triggers cuts short, so the main thread may stop that thread.
void QelGraphicsWindow::draw()
{
    if (noticeMetPause.load() && !compositionIsPaused() && noticeMetPause.exchange(false))
        fireUpdatedWindow(false);
    if (QelGraphicsLayer *layer = layerObject.get())
        layer->draw();
}

void QelGraphicsWindow::close()
{
    fadeGeneration.store(nextGeneration.fetch_add(1));
    if (layerObject)
        layerObject->close();
    resignMainWindow();
    closePopupMenu();
    isClosed.store(true);
    if (xWindow)
    {
        XUnmapWindow(display, xWindow);
        XFlush(display);
    }
}

void QelGraphicsWindow::setAlpha(double alpha)
{
    alphaValue.store(alpha);
    if (xWindow)
    {
        QelX11_ewmhSetOpacity(display, xWindow, alpha);
        XFlush(display);
    }
}

void QelGraphicsWindow::fadeTo(double target, double seconds, std::function<void()> completion)
{
    uint64_t generation = nextGeneration.fetch_add(1);
    fadeGeneration.store(generation);
    double start = alpha();
    if (!(seconds > 0))
    {
        setAlpha(target);
        if (completion)
            completion();
        return;
    }
    double began = now();
    // Each step reschedules itself on the main queue; a newer fade or a close ends the chain.
    struct Step
    {
        static void run(QelGraphicsWindow *w, uint64_t generation, double start, double target, double began,
                        double seconds, std::function<void()> completion)
        {
            if (!isLive(w) || w->fadeGeneration.load() != generation)
                return;
            double t = (now() - began) / seconds;
            if (t >= 1)
            {
                w->setAlpha(target);
                if (completion)
                    completion();
                return;
            }
            w->setAlpha(start + (target - start) * t);
            dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 16 * int64_t(NSEC_PER_MSEC)), dispatch_get_main_queue(),
                           [=] { run(w, generation, start, target, began, seconds, completion); });
        }
    };
    Step::run(this, generation, start, target, began, seconds, std::move(completion));
}

bool QelGraphicsWindow::isMainWindow()
{
    if (!xWindow)
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == xWindow;
}

bool QelGraphicsWindow::pointerButtonIsDown()
{
    if (!xWindow)
        return false;
    Window rootReturn, childReturn;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    if (!XQueryPointer(display, xWindow, &rootReturn, &childReturn, &rx, &ry, &wx, &wy, &mask))
        return false;
    return mask & Button1Mask;
}

// The button may be held on the window manager's frame or anywhere else on the screen, where
// no release reaches this window; so the pointer's state decides, and is watched until it is up.
void QelGraphicsWindow::scheduleResize(QelWindowSize points)
{
    if (QelIsDebugEnabled())
        QEL_LOG("Requested to resize to %gx%g points.", points.width, points.height);
    if (leftMouseDown.load() || pointerButtonIsDown())
    {
        if (QelIsDebugEnabled())
            QEL_LOG("    The window is being dragged; deferring the resize.");
        {
            std::lock_guard<std::mutex> lock(geometryLock);
            pendingResize = points;
        }
        leftMouseDown.store(true);
        watchForButtonRelease();
    }
    else
    {
        if (QelIsDebugEnabled())
            QEL_LOG("    The window is not being dragged; resizing now.");
        setContentSize(points);
    }
}

void QelGraphicsWindow::watchForButtonRelease()
{
    if (watchingButton)
        return;
    watchingButton = true;
    struct Poll
    {
        static void run(QelGraphicsWindow *w, uint64_t generation)
        {
            if (!isLive(w) || w->serial != generation)
                return;
            if (w->isClosed.load())
            {
                w->watchingButton = false;
                return;
            }
            if (w->pointerButtonIsDown())
            {
                dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 30 * int64_t(NSEC_PER_MSEC)), dispatch_get_main_queue(),
                               [=] { run(w, generation); });
                return;
            }
            w->watchingButton = false;
            w->leftMouseDown.store(false);
            w->performPendingResize();
        }
    };
    // The poll and the destructor both run on the main thread; a poll after the window went
    // finds it missing from the live set and stops.
    uint64_t generation = serial;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 30 * int64_t(NSEC_PER_MSEC)), dispatch_get_main_queue(),
                   [this, generation] { Poll::run(this, generation); });
}

void QelGraphicsWindow::performPendingResize()
{
    QelWindowSize pending;
    {
        std::lock_guard<std::mutex> lock(geometryLock);
        pending = pendingResize;
        pendingResize = {};
    }
    if (pending.isZero())
        return;
    if (QelIsDebugEnabled())
        QEL_LOG("The window drag has concluded; performing the deferred resize.");
    setContentSize(pending);
}

void QelGraphicsWindow::resizePixels(int width, int height, bool countsAsUser)
{
    if (!xWindow || width < 1 || height < 1)
        return;
    requestedSizes.push_back({width, height, countsAsUser, now()});
    XResizeWindow(display, xWindow, unsigned(width), unsigned(height));
    XFlush(display);
}

void QelGraphicsWindow::setContentSize(QelWindowSize points, bool countsAsUser)
{
    double scale = backingScale.load();
    QelWindowSize clamped = QelWindowGeometry_clampToMinimum(points, QelGraphicsWindowMinSize);
    int w = int(QelWindowGeometry_truncatePixels(clamped.width * scale));
    int h = int(QelWindowGeometry_truncatePixels(clamped.height * scale));
    if (!countsAsUser)
    {
        // Readers after this call see the size asked for, as they would after a synchronous
        // frame change; the notice that follows corrects it if the server gave another.
        std::lock_guard<std::mutex> lock(geometryLock);
        contentRectCachedValue.width = w / scale;
        contentRectCachedValue.height = h / scale;
    }
    resizePixels(w, h, countsAsUser);
}

QelWindowSize QelGraphicsWindow::visibleAreaPoints()
{
    double scale = backingScale.load();
    int x = 0, y = 0, w = 0, h = 0;
    QelWindowRect content = contentRectCached();
    QelScreen screen = QelScreen_makeFromRootPoint(int(content.x * scale), int(content.y * scale));
    QelScreen_retain(screen);
    bool found = QelScreen_getRootFrame(screen, &x, &y, &w, &h);
    QelScreen_release(screen);
    if (!found)
        return {};
    return {w / scale, h / scale};
}

// Without a window manager nobody reads WM_NORMAL_HINTS, so the window applies its own minimum
// and aspect ratio to a size the user gave it; the corrected size still counts as the user's.
void QelGraphicsWindow::enforceHintsWithoutManager(int width, int height)
{
    double scale = backingScale.load();
    QelWindowSize aspect = contentAspectRatio();
    QelWindowSize points = QelWindowGeometry_clampToMinimum({width / scale, height / scale}, QelGraphicsWindowMinSize);
    if (!aspect.isZero() && aspect.width > 0)
        points.height = points.width * aspect.height / aspect.width;
    int w = int(QelWindowGeometry_truncatePixels(points.width * scale));
    int h = int(QelWindowGeometry_truncatePixels(points.height * scale));
    if (w < 1 || h < 1 || (w == width && h == height))
        return;
    resizePixels(w, h, true);
}

void QelGraphicsWindow::handleEvent(XEvent *event)
{
    if (event->type == PropertyNotify && event->xproperty.window == DefaultRootWindow(display))
    {
        if (event->xproperty.atom == XA_RESOURCE_MANAGER)
            backingPropertiesChanged();
        else if (event->xproperty.atom == QelX11_getAtom(display, "_NET_SUPPORTING_WM_CHECK"))
            // A manager that starts (or goes) after the window takes over the size hints (or leaves
            // them to the window again); the window must not go on applying them beside it.
            hasWindowManager = windowManagerIsRunning(display);
        return;
    }
    if (popupWindow && event->xany.window == popupWindow)
    {
        handlePopupEvent(event);
        return;
    }
    if (event->xany.window != xWindow)
        return;
    if (handleDragEvent(event))
        return;
    switch (event->type)
    {
    case KeyPress: handleKeyPress(&event->xkey); break;
    case FocusIn:
        if (event->xfocus.detail != NotifyInferior && event->xfocus.mode != NotifyUngrab)
            becomeMainWindow();
        break;
    case FocusOut:
        if (event->xfocus.detail != NotifyInferior && event->xfocus.mode == NotifyNormal &&
            event->xfocus.detail != NotifyPointer)
            resignMainWindow();
        break;
    case MapNotify: {
        // Without a window manager nobody hands out the focus: a shown window takes the menus
        // unless another window of ours has them.
        bool anotherIsMain = false;
        for (QelGraphicsWindow *w : liveWindows())
            anotherIsMain |= w != this && w->isMain;
        if (!anotherIsMain)
            becomeMainWindow();
        break;
    }
    case PropertyNotify:
        if (event->xproperty.atom == QelX11_getAtom(display, "_NET_WM_STATE"))
            handleFullScreenStateChange();
        break;
    case ConfigureNotify: {
        int width = event->xconfigure.width, height = event->xconfigure.height;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, xWindow, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        double scale = backingScale.load();
        bool sizeChanged, moved;
        {
            std::lock_guard<std::mutex> lock(geometryLock);
            sizeChanged = pixelSize.width != width || pixelSize.height != height;
            moved = rootX != x || rootY != y;
            pixelSize = {double(width), double(height)};
            rootX = x;
            rootY = y;
            contentRectCachedValue.x = x / scale;
            contentRectCachedValue.y = y / scale;
        }
        if (sizeChanged)
        {
            // Requests older than a few seconds were refused or overtaken; forget them.
            double t = now();
            while (!requestedSizes.empty() && t - requestedSizes.front().time > 5)
                requestedSizes.pop_front();
            bool programmatic = false, countsAsUser = false;
            for (size_t i = 0; i < requestedSizes.size(); i++)
                if (requestedSizes[i].width == width && requestedSizes[i].height == height)
                {
                    programmatic = true;
                    countsAsUser = requestedSizes[i].countsAsUser;
                    requestedSizes.erase(requestedSizes.begin(), requestedSizes.begin() + long(i) + 1);
                    break;
                }
            if (!programmatic && !hasWindowManager)
            {
                enforceHintsWithoutManager(width, height);
                if (!requestedSizes.empty() && requestedSizes.back().countsAsUser &&
                    (requestedSizes.back().width != width || requestedSizes.back().height != height))
                {
                    // A correction is on its way; the size it brings is the one announced.
                    layerObject->setNeedsDisplay();
                    break;
                }
            }
            programmaticallyResizingWindow.store(programmatic && !countsAsUser);
            windowDidResize(!programmatic || countsAsUser);
            programmaticallyResizingWindow.store(false);
            layerObject->setNeedsDisplay();
        }
        else if (moved)
        {
            windowDidMove(false);
        }
        break;
    }
    case Expose:
        if (event->xexpose.count == 0)
            layerObject->setNeedsDisplay();
        break;
    case ButtonPress:
        if (event->xbutton.button == Button1)
            leftMouseDown.store(true);
        else if (event->xbutton.button == Button3)
            showPopupMenu(event->xbutton.x_root, event->xbutton.y_root);
        break;
    case ButtonRelease:
        if (event->xbutton.button == Button1)
        {
            leftMouseDown.store(false);
            performPendingResize();
        }
        break;
    default: break;
    }
}

void QelGraphicsWindow::windowDidResize(bool byUser)
{
    if (byUser && !programmaticallyResizingWindow.load())
    {
        userResizedWindow.store(true);
        fireUpdatedWindow(true);
    }
    double scale = backingScale.load();
    std::lock_guard<std::mutex> lock(geometryLock);
    contentRectCachedValue = {rootX / scale, rootY / scale, pixelSize.width / scale, pixelSize.height / scale};
}

void QelGraphicsWindow::windowDidMove(bool programmatic)
{
    fireUpdatedWindow(false);
    if (!programmatic && !programmaticallyResizingWindow.load())
        if (QelGraphicsWindowShowedWindowTrigger trigger = showedWindow.load())
            trigger(QelWindowReference_make(this));
}

QelWindowRect QelGraphicsWindow::liveFrame()
{
    double scale = backingScale.load();
    if (!xWindow)
        return contentRectCached();
    Window rootReturn, child;
    int gx, gy;
    unsigned int w, h, border, depth;
    int x = 0, y = 0;
    if (!XGetGeometry(display, xWindow, &rootReturn, &gx, &gy, &w, &h, &border, &depth) ||
        !XTranslateCoordinates(display, xWindow, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return contentRectCached();
    return {x / scale, y / scale, w / scale, h / scale};
}

// A new scale from the server is what moving to a screen of another scale is elsewhere: the
// content keeps its size in points (so its pixels change), unless its size was last given in
// pixels, which the layer then keeps.
void QelGraphicsWindow::backingPropertiesChanged()
{
    double newScale = QelWindowGeometry_sanitizeScale(readBackingScale(display));
    double oldScale = backingScale.load();
    if (newScale == oldScale || isClosed.load())
        return;
    QelWindowRect content = contentRectCached();
    backingScale.store(newScale);
    applyNormalHints();
    if (!maintainsPixelSizeWhenBackingChanges.load())
    {
        programmaticallyResizingWindow.store(true);
        setContentSize({content.width, content.height});
        programmaticallyResizingWindow.store(false);
    }
    layerObject->viewDidChangeBackingProperties();
    layerObject->setNeedsDisplay();
}
