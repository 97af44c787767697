// The GL window interface: making, driving and closing render windows from node classes, the
// window's heap registration, and the answers the window-reference type gets about windows.
// Main-queue waits run inline on the main thread (so a caller already there cannot deadlock);
// queued blocks retain the window until they have run. Depends on the window classes, the app
// library, the registry and the runtime's composition state.
#include "library/window/QelWindowOpenGl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "library/QelScreenCommon/QelScreenCommon.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"
#include "support/heap/QelRuntime.h"

namespace {

// The handle given to node classes is the window pointer itself, so this cast checks nothing; null
// stays null.
QelGraphicsWindow *asWindow(void *window)
{
    return static_cast<QelGraphicsWindow *>(window);
}

// Waits for the block on the main queue, or runs it at once when this is the main thread.
void waitOnMainQueue(const std::function<void()> &block)
{
    QelApp_executeOnMainThread(block);
}

int64_t pixelsOf(double points, double scale)
{
    // Points were made from whole pixels; a hair of slack keeps 1023.999… from losing a pixel.
    return QelWindowGeometry_truncatePixels(points * scale + 1e-6);
}

// Returns the primary screen's top edge in points and, if asked, its height. Both are 0 when no
// frame is found.
double firstScreenTopPoints(double scale, double *height)
{
    int x = 0, y = 0, w = 0, h = 0;
    QelScreen primary = QelScreen_getPrimary();
    QelScreen_retain(primary);  // the name is new, with no reference yet
    bool found = QelScreen_getRootFrame(primary, &x, &y, &w, &h);
    QelScreen_release(primary);
    if (height)
        *height = found ? h / scale : 0;
    return found ? y / scale : 0;
}

// Looks the pointer up together with the destroy function that QelWindowOpenGl_make() registers,
// so the two places must name the same function.
bool referenceIsLive(void *window)
{
    return QelHeap_isLive(window, QelWindowOpenGl_destroy);
}

// The title is copied on the main thread and then duplicated with strdup, so the caller owns the
// result and must free it.
char *referenceCopyTitle(void *window)
{
    std::string title;
    QelApp_executeOnMainThread([&] { title = asWindow(window)->title(); });
    return strdup(title.c_str());
}

void referenceGetContentSize(void *window, int64_t *width, int64_t *height, float *scale)
{
    QelApp_executeOnMainThread([&] {
        QelGraphicsWindow *w = asWindow(window);
        QelWindowRect content = w->contentRectCached();
        double backing = QelWindowGeometry_sanitizeScale(w->backingScaleFactor());
        *width = pixelsOf(content.width, backing);
        *height = pixelsOf(content.height, backing);
        *scale = w->backingScaleFactorCached();
    });
}

// The y value is relative to the primary screen's top edge: content at 900 points with that edge
// at 200 gives 700.
QelPoint2d referenceGetPosition(void *window)
{
    QelPoint2d p{};
    QelApp_executeOnMainThread([&] {
        QelGraphicsWindow *w = asWindow(window);
        double scale = QelWindowGeometry_sanitizeScale(w->backingScaleFactor());
        QelWindowRect content = w->contentRectCached();
        p.x = float(content.x);
        p.y = float(content.y - firstScreenTopPoints(scale, nullptr));
    });
    return p;
}

bool referenceIsFocused(void *window)
{
    bool focused = false;
    QelApp_executeOnMainThread([&] { focused = asWindow(window)->isMainWindow(); });
    return focused;
}

bool referenceIsFullScreen(void *window)
{
    return asWindow(window)->isFullScreen();
}

// The screen is chosen by the centre of the content, turned back into root pixels: x 100 and width
// 800 at scale 2 give 1000.
QelScreen referenceGetScreen(void *window)
{
    QelGraphicsWindow *w = asWindow(window);
    double scale = QelWindowGeometry_sanitizeScale(w->backingScaleFactor());
    QelWindowRect content = w->contentRectCached();
    return QelScreen_makeFromRootPoint(int((content.x + content.width / 2) * scale),
                                       int((content.y + content.height / 2) * scale));
}

void referenceAddDragCallbacks(void *window, void (*entered)(QelDragEvent), void (*movedTo)(QelDragEvent),
                               void (*completed)(QelDragEvent), void (*exited)(QelDragEvent))
{
    QelGraphicsWindow *w = asWindow(window);
    w->dragEntered.addTrigger(entered);
    w->dragMovedTo.addTrigger(movedTo);
    w->dragCompleted.addTrigger(completed);
    w->dragExited.addTrigger(exited);
}

// Removal needs the same function pointers that were passed to referenceAddDragCallbacks(), each
// for the same event.
void referenceRemoveDragCallbacks(void *window, void (*entered)(QelDragEvent), void (*movedTo)(QelDragEvent),
                                  void (*completed)(QelDragEvent), void (*exited)(QelDragEvent))
{
    QelGraphicsWindow *w = asWindow(window);
    w->dragEntered.removeTrigger(entered);
    w->dragMovedTo.removeTrigger(movedTo);
    w->dragCompleted.removeTrigger(completed);
    w->dragExited.removeTrigger(exited);
}

double referenceFirstScreenHeight(void)
{
    double height = 0;
    // Scale 1 leaves the height undivided, so the result is in root-window pixels.
    QelApp_executeOnMainThread([&] { firstScreenTopPoints(1, &height); });
    return height;
}

// The entries are matched to the interface's fields by position, so their order must follow its
// declaration.
const QelWindowReferenceInterface referenceInterface = {
    referenceIsLive,
    referenceCopyTitle,
    referenceGetContentSize,
    referenceGetPosition,
    referenceIsFocused,
    referenceIsFullScreen,
    referenceGetScreen,
    referenceAddDragCallbacks,
    referenceRemoveDragCallbacks,
    referenceFirstScreenHeight,
};

}  // namespace

QelGraphicsWindow *QelWindowOpenGl_getWindow(QelWindowOpenGl window)
{
    return asWindow(window);
}

extern "C" {

// Creates the window on the main thread, starts its fade-in there, then attaches the composition
// state and registers it on the calling thread. Returns null when the window could not be created.
QelWindowOpenGl QelWindowOpenGl_make(QelGraphicsWindowInitCallback initCallback,
                                     QelGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                     QelGraphicsWindowResizeCallback resizeCallback,
                                     QelGraphicsWindowDrawCallback drawCallback, void *userData)
{
    // The state belongs to the calling thread's local storage, which the main thread cannot see,
    // so a copy is taken before switching threads.
    QelCompositionState *state = qelCopyCompositionStateFromThreadLocalStorage();
    QelGraphicsWindow *window = nullptr;
    waitOnMainQueue([&] {
        QelWindowReference_setInterface(&referenceInterface);
        // Makes the composition state available on the main thread while the window is
        // constructed; it is taken off again at the end of the block, on the failure path as well.
        if (state)
            qelAddCompositionStateToThreadLocalStorage(state);
        QelApp_init(true);
        window = new QelGraphicsWindow(initCallback, updateBackingCallback, resizeCallback, drawCallback, userData);
        if (!window->isValid())
        {
            // The window is not registered yet, so it is deleted directly rather than released.
            delete window;
            window = nullptr;
        }
        else
        {
            if (state)
                window->compositionUid.store(qelGetCompositionUniqueIdentifier(state));
            // Made transparent before it is mapped, so that the fade starts from nothing instead
            // of flashing the window at full opacity.
            window->setAlpha(0);
            Display *display = QelX11_getDisplay();
            XMapRaised(display, window->xid());
            XFlush(display);
            window->fadeTo(1, QelApp_windowFadeSeconds, nullptr);
        }
        if (state)
            qelRemoveCompositionStateFromThreadLocalStorage();
    });
    if (!window)
    {
        // The window did not take the copied state, so it is freed here; after success it is
        // handed over through setComposition(). A null state is fine for free().
        free(state);
        return nullptr;
    }
    window->setComposition(state);
    // From here on the window is reference counted, and QelWindowOpenGl_destroy() is what the heap
    // calls to dispose of it.
    QelRegister(window, QelWindowOpenGl_destroy);
    return window;
}

void QelWindowOpenGl_destroy(void *window)
{
    // The last release may happen on any thread, so the deletion is moved to the main thread.
    QelApp_executeOnMainThread([window] { delete asWindow(window); });
}

void QelWindowOpenGl_enableTriggers(QelWindowOpenGl window, QelGraphicsWindowUpdatedWindowTrigger updatedWindow)
{
    if (window)
        asWindow(window)->enableUpdatedWindowTrigger(updatedWindow);
}

void QelWindowOpenGl_enableTriggers_deprecated(QelWindowOpenGl window,
                                               QelGraphicsWindowShowedWindowTrigger showedWindow,
                                               QelGraphicsWindowRequestedFrameTrigger requestedFrame)
{
    if (window)
        asWindow(window)->enableShowedWindowTrigger(showedWindow, requestedFrame);
}

void QelWindowOpenGl_disableTriggers(QelWindowOpenGl window)
{
    if (window)
        asWindow(window)->disableTriggers();
}

void QelWindowOpenGl_redraw(QelWindowOpenGl window)
{
    if (window)
        asWindow(window)->draw();
}

void QelWindowOpenGl_setProperties(QelWindowOpenGl window, QelList_QelWindowProperty properties)
{
    if (!window)
        return;
    // Capturing by reference works because the call returns only after the block has run, so the
    // list need not be retained.
    waitOnMainQueue([&] { asWindow(window)->setProperties(properties); });
}

void QelWindowOpenGl_setAspectRatio(QelWindowOpenGl window, uint32_t width, uint32_t height)
{
    if (!window)
        return;
    // The caller may drop its reference before the queued block runs. This one keeps the window
    // alive until the ratio is set.
    QelRetain(window);
    dispatch_async(dispatch_get_main_queue(), [window, width, height] {
        asWindow(window)->setAspectRatio(width, height);
        QelRelease(window);
    });
}

void QelWindowOpenGl_unlockAspectRatio(QelWindowOpenGl window)
{
    if (!window)
        return;
    // Retained for the same reason as in QelWindowOpenGl_setAspectRatio(). The main queue runs
    // blocks in order, so a lock followed by an unlock from one thread ends unlocked.
    QelRetain(window);
    dispatch_async(dispatch_get_main_queue(), [window] {
        asWindow(window)->unlockAspectRatio();
        QelRelease(window);
    });
}
}

// Fades the window out, closes it and then reports through completion. A null window still calls
// completion, at once and on the calling thread, so callers waiting for it are not left hanging.
void QelWindowOpenGl_close(QelWindowOpenGl window, std::function<void()> completion)
{
    if (!window)
    {
        if (completion)
            completion();
        return;
    }
    // This reference lasts through the fade and is given back in finish, so the caller may release
    // the window meanwhile.
    QelRetain(window);
    waitOnMainQueue([window, completion] {
        // Captures by value, since the fade may call it after this function has returned. The
        // completion comes last, after the release, so it must not count on the window still
        // existing.
        auto finish = [window, completion] {
            asWindow(window)->close();
            QelRelease(window);
            if (completion)
                completion();
        };
        // A full-screen window skips the fade and closes within this call.
        if (asWindow(window)->isFullScreen())
            finish();
        else
            asWindow(window)->fadeTo(0, QelApp_windowFadeSeconds, finish);
    });
}
