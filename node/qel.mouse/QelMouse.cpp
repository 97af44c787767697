// Mouse listeners and status over the mouse events: the position filter, click decisions,
// scroll and movement deltas, the process-wide status and its poll. Monitors are installed and
// removed on the main thread; a context's fields are written only there as well, except the
// atomics the click queue reads. Status globals: written by the status monitor on the main
// thread, read without a lock by polls (each flag is atomic). No lock is held across a callback.
// Depends on the mouse events, the render window's conversions and the app library.
#include "QelMouse.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "QelGraphicsViewTouches.h"
#include "QelMouseEvents.h"
#include "library/window/QelMouseCoordinates.h"
#include "library/window/QelWindowOpenGl.h"
#include "platform/dispatch/QelDispatch.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"
#include "type/QelInteraction.h"

namespace {

// Turns monitored mouse events into listener callbacks, and keeps a pointer status that can be
// polled. A start function wraps its filters and callback in a closure and, on the main thread,
// installs it as a monitor whose id the context keeps for stopOnMainThread. Positions pass through
// fireMousePositionIfNeeded; clicks first wait out a double-click interval on a queue and are then
// decided on the main thread. A context has room for one listener, so stop it before starting
// another. The status is separate and counted: call QelMouseStatus_use before polling and
// QelMouseStatus_disuse afterwards.
struct QelMouseContext
{
    // 0 means that no monitor is installed.
    uint64_t monitor = 0;
    // Used by right-button listeners, for left-button events with control held.
    uint64_t secondMonitor = 0;
    // Made by the first click listener and released by stopping or by destroyContext; null for
    // other listeners.
    dispatch_queue_t clickQueue = nullptr;
    // Entered once per scheduled click decision, so that stopping can wait for those still on the
    // click queue.
    dispatch_group_t clickGroup = nullptr;
    // Click count of the latest matching click, or 0 once it has fired. A decision whose own count
    // differs is out of date.
    std::atomic<int32_t> pendingClickCount{0};
    int32_t lastPressureStage = 0;
    // Kept with the four triggers so that stopping can hand removeTriggers the same values that
    // were added.
    QelWindowReference touchWindow = nullptr;
    void (*touchesMovedTrigger)(QelList_QelPoint2d) = nullptr;
    void (*zoomedTrigger)(QelReal) = nullptr;
    void (*swipedLeftTrigger)(void) = nullptr;
    void (*swipedRightTrigger)(void) = nullptr;
    // Bumped by every stop: a click decision made before it no longer fires.
    std::atomic<uint64_t> generation{0};
};

QelMouseContext *asContext(QelMouse mouse)
{
    return static_cast<QelMouseContext *>(mouse);
}

// A null reference stays null, which the listeners read as "not tied to a window".
QelGraphicsWindow *asWindow(QelWindowReference window)
{
    return window ? QelWindowOpenGl_getWindow(window) : nullptr;
}

QelPoint2d point(double x, double y)
{
    QelPoint2d p{};
    p.x = float(x);
    p.y = float(y);
    return p;
}

// Root point into the window's own pixels (y down from its top-left). Main thread.
QelPoint2d rootToWindow(QelGraphicsWindow *window, double rootX, double rootY)
{
    // Without a display the result is (0, 0). The X call takes whole pixels, so 10.6 is passed as
    // 11; child must be supplied although its value is not used.
    Display *display = QelX11_getDisplay();
    int x = 0, y = 0;
    Window child;
    if (display)
        XTranslateCoordinates(display, DefaultRootWindow(display), window->xid(), int(std::lround(rootX)),
                              int(std::lround(rootY)), &x, &y, &child);
    return point(x, y);
}

// Declared ahead because destroyContext needs it.
void stopOnMainThread(QelMouseContext *mouse);

bool windowIsLive(QelGraphicsWindow *window)
{
    return QelHeap_isLive(window, QelWindowOpenGl_destroy);
}

void destroyContext(void *pointer)
{
    QelMouseContext *mouse = asContext(pointer);
    // The monitors' closures may hold the bare context pointer, so they must be gone before the
    // context is deleted.
    QelApp_executeOnMainThread([&] { stopOnMainThread(mouse); });
    // Every pending decision holds a reference, so none is left to wait for here.
    if (mouse->clickQueue)
    {
        // Both are null after QelMouse_stopListening, which releases them itself; this covers a
        // context destroyed without it.
        dispatch_release(mouse->clickQueue);
        dispatch_release(mouse->clickGroup);
    }
    delete mouse;
}

// The position filter. Main thread.
void fireMousePositionIfNeeded(const QelMouseEvent &event, QelGraphicsWindow *window, QelModifierKey modifierKey,
                               bool alwaysFire, const QelMousePointCallback &callback)
{
    // The modifier key comes as a parameter, not from the context, because a right-button listener
    // runs this with two different ones.
    if (!callback || !QelModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey))
        return;
    QelPoint2d pos{};
    bool inside = false;
    if (window)
    {
        // A click decision can come due after its window closed.
        if (!windowIsLive(window))
            return;
        // Full screen goes by the root position, whatever window the event names. Otherwise an
        // event of this window brings its own window position, and one of another window is
        // dropped. An event that names no window counts only while this is the main window, and
        // its root position is then translated.
        bool key = window->isMainWindow();
        if (window->isFullScreen())
            pos = QelMouse_convertFullScreenToQelCoordinates(window, &inside, point(event.rootX, event.rootY));
        else if (event.xWindow == window->xid())
            pos = QelMouse_convertWindowToQelCoordinates(point(event.windowX, event.windowY), window, &inside);
        else if (event.xWindow || !key)
            return;
        else
            pos =
                QelMouse_convertWindowToQelCoordinates(rootToWindow(window, event.rootX, event.rootY), window, &inside);
        // Listeners that always fire skip this, since they do not depend on inside.
        if (!alwaysFire)
            inside = inside && !QelMouse_isResizing();
    }
    else
    {
        // Root pixels are already measured down from the top of the screen.
        inside = event.overRenderWindow;
        // With no window there is nothing to convert to: the callback gets root pixels, not
        // composition coordinates.
        pos = point(event.rootX, event.rootY);
    }
    // Moves and drags pass alwaysFire as true, so they go on reporting once the pointer has left
    // the window.
    if (inside || alwaysFire)
        callback(pos);
}

QelMouseEventMask maskFor(QelMouseEventType left, QelMouseEventType other, QelMouseEventType right,
                          QelMouseButton button)
{
    // The middle button arrives as the "other" event types. For a drag listener on the right
    // button the mask holds RightMouseDragged alone, while Any joins all three.
    switch (button)
    {
    case QelMouseButton_Left: return QelMouseEventMask_of(left);
    case QelMouseButton_Middle: return QelMouseEventMask_of(other);
    case QelMouseButton_Right: return QelMouseEventMask_of(right);
    case QelMouseButton_Any:
        return QelMouseEventMask_of(left) | QelMouseEventMask_of(other) | QelMouseEventMask_of(right);
    }
    // A button outside the four gives an empty mask, for which install adds no main monitor.
    return 0;
}

// Installs the listener's monitor, and for the right button the one that lets a control-left
// event count as the right button. Main thread.
void install(QelMouseContext *mouse, QelMouseEventMask mask, QelMouseButton button, QelMouseEventType leftType,
             const std::function<void(const QelMouseEvent &, QelModifierKey)> &handler, QelModifierKey modifierKey)
{
    // The handler is copied into the closure, so it outlives this call.
    if (mask)
        mouse->monitor = QelMouseEvents_addMonitor(
            mask, [handler, modifierKey](const QelMouseEvent &event) { handler(event, modifierKey); });
    if (button == QelMouseButton_Right)
        mouse->secondMonitor =
            QelMouseEvents_addMonitor(QelMouseEventMask_of(leftType), [handler](const QelMouseEvent &event) {
                // Control replaces the listener's own modifier key here: a right-button listener
                // that asks for no modifier still gets a left click with control held.
                handler(event, QelModifierKey_Control);
            });
}

// Carries one click over the waiting time. It is made by fireMouseClickIfNeeded and deleted by
// whichever of the two deciding functions ends it.
struct ClickDecision
{
    // Holds a reference taken when the decision was made; the function that deletes the decision
    // releases it.
    QelMouseContext *mouse;
    QelMouseEvent event;  // a copy: the event handed to the monitor is gone by the time this runs
    // Only a pointer: fireMousePositionIfNeeded checks that the window is live before using it.
    QelGraphicsWindow *window;
    QelModifierKey modifierKey;
    QelMousePointCallback trigger;
    int64_t clickCount;
    // The context's generation when the click came, compared later to notice a stop in between.
    uint64_t generation;
};

// On the main thread: the decision's verdict. The count is compared there, where every new click
// is counted, so no click can slip in between the check and the firing.
void decideClickOnMainThread(void *context)
{
    auto *decision = static_cast<ClickDecision *>(context);
    QelMouseContext *mouse = decision->mouse;
    // A variable, because compare_exchange_strong writes the value it found into it when the
    // comparison fails.
    int32_t expected = int32_t(decision->clickCount);
    // Fires only if no stop came in between and no later click changed the count. In a double
    // click the second release stores 2, so the decision for 1 fails here and the one for 2 fires.
    // Swapping in 0 keeps a second decision with the same count from firing again.
    if (mouse->generation.load() == decision->generation &&
        mouse->pendingClickCount.compare_exchange_strong(expected, 0))
        fireMousePositionIfNeeded(decision->event, decision->window, decision->modifierKey, false, decision->trigger);
    delete decision;
    // Released last, as this may be the final reference; the context must not be touched
    // afterwards.
    QelRelease(mouse);
}

// On the click queue, a double-click interval after the button went up. It hands the verdict to
// the main thread without waiting for it, so stopping (which waits for this) may run there.
void decideClick(void *context)
{
    auto *decision = static_cast<ClickDecision *>(context);
    // Read first: once the decision is handed over, the main thread may delete it at any moment.
    dispatch_group_t group = decision->mouse->clickGroup;
    // An early look that spares the main thread outdated decisions. The one that counts is made
    // there.
    if (decision->mouse->pendingClickCount.load() == decision->clickCount)
        dispatch_async_f(dispatch_get_main_queue(), decision, decideClickOnMainThread);
    else
    {
        // Saved before the decision that holds it is deleted.
        QelMouseContext *mouse = decision->mouse;
        delete decision;
        QelRelease(mouse);
    }
    // Matches the enter in fireMouseClickIfNeeded and must be reached on both paths, or stopping
    // would wait forever.
    dispatch_group_leave(group);
}

void fireMouseClickIfNeeded(QelMouseContext *mouse, const QelMouseEvent &event, QelGraphicsWindow *window,
                            QelModifierKey modifierKey, const QelMousePointCallback &single,
                            const QelMousePointCallback &twice, const QelMousePointCallback &triple)
{
    // A click with other modifiers leaves here before it is counted, so it does not cancel a
    // pending one.
    if (!QelModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey))
        return;
    int64_t n = event.clickCount;
    // Stored even when no callback is set for this count, so a double click still cancels the
    // pending single click of a listener that only wants single ones.
    mouse->pendingClickCount.store(int32_t(n));
    // Counts of 3 and more share the triple callback. A fourth click stores 4 and so voids the
    // decision for 3: a quick run of four gives one call, not two.
    const QelMousePointCallback *trigger = n == 1 ? &single : n == 2 ? &twice : n >= 3 ? &triple : nullptr;
    if (!trigger || !*trigger || !mouse->clickQueue)
        return;
    auto *decision = new ClickDecision{mouse, event, window, modifierKey, *trigger, n, mouse->generation.load()};
    // Taken before scheduling, so the context cannot be destroyed while the decision waits.
    QelRetain(mouse);
    // Entered before the timer is set, so a stop from now on waits for this decision.
    dispatch_group_enter(mouse->clickGroup);
    // Seconds into nanoseconds: an interval of 0.5 becomes 500000000.
    dispatch_time_t due = dispatch_time(DISPATCH_TIME_NOW, int64_t(QelMouseUtility_getDoubleClickInterval() * 1e9));
    dispatch_after_f(due, mouse->clickQueue, decision, decideClick);
}

void stopOnMainThread(QelMouseContext *mouse)
{
    // Comes first, so that verdicts already queued on the main thread find a newer generation and
    // fire nothing.
    mouse->generation.fetch_add(1);
    if (mouse->monitor)
        QelMouseEvents_removeMonitor(mouse->monitor);
    if (mouse->secondMonitor)
        QelMouseEvents_removeMonitor(mouse->secondMonitor);
    // Cleared so that a second stop, such as the one in destroyContext, does not remove the same
    // monitors again.
    mouse->monitor = mouse->secondMonitor = 0;
    if (mouse->touchesMovedTrigger)
    {
        QelGraphicsViewTouches_removeTriggers(asWindow(mouse->touchWindow), mouse->touchesMovedTrigger,
                                              mouse->zoomedTrigger, mouse->swipedLeftTrigger,
                                              mouse->swipedRightTrigger);
        // The removal is only queued at this point, but it has copied the values, so the fields
        // can be cleared.
        mouse->touchWindow = nullptr;
        mouse->touchesMovedTrigger = nullptr;
        mouse->zoomedTrigger = nullptr;
        mouse->swipedLeftTrigger = nullptr;
        mouse->swipedRightTrigger = nullptr;
    }
}

// Status.
std::atomic<int32_t> statusUseCount{0};
std::atomic<double> statusX{0}, statusY{0};  // root pixels, y down
// Written by trackStatus and combined by QelMouse_getStatus; Middle stands for the "other" button
// events.
std::atomic<bool> statusLeft{false}, statusMiddle{false}, statusRight{false};
uint64_t statusMonitor = 0;  // main thread only

void trackStatus(const QelMouseEvent &event)
{
    // Each monitored event brings a position, so presses and releases update it as well as moves.
    statusX.store(event.rootX);
    statusY.store(event.rootY);
    // Only presses are held back during a resize. Releases always clear their flag, so a button
    // cannot stay down because its release fell into one.
    bool resizing = QelMouse_isResizing();
    switch (event.type)
    {
    case QelMouseEventType_LeftMouseDown:
        if (!resizing)
            statusLeft.store(true);
        break;
    case QelMouseEventType_RightMouseDown:
        if (!resizing)
            statusRight.store(true);
        break;
    case QelMouseEventType_OtherMouseDown:
        if (!resizing)
            statusMiddle.store(true);
        break;
    case QelMouseEventType_LeftMouseUp: statusLeft.store(false); break;
    case QelMouseEventType_RightMouseUp: statusRight.store(false); break;
    case QelMouseEventType_OtherMouseUp: statusMiddle.store(false); break;
    default: break;
    }
}

bool applicationIsActive()
{
    bool active = false;
    // The block writes to a local by reference, here and elsewhere in these functions, so this
    // relies on the call returning only after the block has run.
    QelApp_executeOnMainThread([&] {
        Display *display = QelX11_getDisplay();
        if (!display)
            return;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // X reports "no focus" as 0 and "focus follows the pointer" as PointerRoot, which is 1.
        // Neither is a window, so only larger values are looked up.
        active = focus > PointerRoot && QelMouseEvents_isRenderWindow(focus);
    });
    return active;
}

QelMouseContext *prepare(QelMouse mouse)
{
    return asContext(mouse);
}

}  // namespace

extern "C" {

QelMouse QelMouse_make(void)
{
    QelApp_init(true);
    auto *mouse = new QelMouseContext;
    // Ties destroyContext to the context, so that it cleans up when the last reference is
    // released.
    QelRegister(mouse, destroyContext);
    return mouse;
}

void QelMouse_startListeningForMoves(QelMouse mouse, void (*moved)(QelPoint2d), QelWindowReference window,
                                     QelModifierKey modifierKey)
{
    // A null function becomes an empty callback, which the filter tests for; the other wrappers
    // below do the same.
    QelMouse_startListeningForMovesWithCallback(mouse, moved ? QelMousePointCallback(moved) : nullptr, window,
                                                modifierKey);
}

void QelMouse_startListeningForDrags(QelMouse mouse, void (*dragged)(QelPoint2d), QelMouseButton button,
                                     QelWindowReference window, QelModifierKey modifierKey)
{
    // The final true is alwaysFire: a drag is followed beyond the window's edge.
    QelMouse_startListeningForDragsWithCallback(mouse, dragged ? QelMousePointCallback(dragged) : nullptr, button,
                                                window, modifierKey, true);
}

void QelMouse_startListeningForPresses(QelMouse mouse, void (*pressed)(QelPoint2d), void (*forcePressed)(QelPoint2d),
                                       QelMouseButton button, QelWindowReference window, QelModifierKey modifierKey)
{
    QelMouse_startListeningForPressesWithCallback(mouse, pressed ? QelMousePointCallback(pressed) : nullptr,
                                                  forcePressed ? QelMousePointCallback(forcePressed) : nullptr, button,
                                                  window, modifierKey);
}

void QelMouse_startListeningForPressureChanges(QelMouse mouse, void (*pressureChanged)(QelReal), QelMouseButton button,
                                               QelModifierKey modifierKey)
{
    // Here a null function means that no monitor is installed at all.
    QelMouse_startListeningForPressureChangesWithCallback(
        mouse, pressureChanged ? QelMousePressureCallback(pressureChanged) : nullptr, button, modifierKey);
}

void QelMouse_startListeningForReleases(QelMouse mouse, void (*released)(QelPoint2d), QelMouseButton button,
                                        QelWindowReference window, QelModifierKey modifierKey, bool alwaysFire)
{
    QelMouse_startListeningForReleasesWithCallback(mouse, released ? QelMousePointCallback(released) : nullptr, button,
                                                   window, modifierKey, alwaysFire);
}

void QelMouse_startListeningForClicks(QelMouse mouse, void (*singleClicked)(QelPoint2d),
                                      void (*doubleClicked)(QelPoint2d), void (*tripleClicked)(QelPoint2d),
                                      QelMouseButton button, QelWindowReference window, QelModifierKey modifierKey)
{
    // A count without a function stays silent but still cancels the lower ones.
    QelMouse_startListeningForClicksWithCallback(mouse, singleClicked ? QelMousePointCallback(singleClicked) : nullptr,
                                                 doubleClicked ? QelMousePointCallback(doubleClicked) : nullptr,
                                                 tripleClicked ? QelMousePointCallback(tripleClicked) : nullptr, button,
                                                 window, modifierKey);
}

void QelMouse_startListeningForScrolls(QelMouse mouse, void (*scrolled)(QelPoint2d), QelWindowReference window,
                                       QelModifierKey modifierKey)
{
    QelMouse_startListeningForScrollsWithCallback(mouse, scrolled ? QelMousePointCallback(scrolled) : nullptr, window,
                                                  modifierKey);
}

void QelMouse_startListeningForDeltas(QelMouse mouse, void (*moved)(QelPoint2d), QelWindowReference window,
                                      QelModifierKey modifierKey)
{
    QelMouse_startListeningForDeltasWithCallback(mouse, moved ? QelMousePointCallback(moved) : nullptr, window,
                                                 modifierKey);
}

void QelMouse_startListeningForTouches(QelMouse mouse, void (*touchesMoved)(QelList_QelPoint2d),
                                       void (*zoomed)(QelReal), void (*swipedLeft)(void), void (*swipedRight)(void),
                                       QelWindowReference window)
{
    QelMouseContext *m = prepare(mouse);
    // Touches belong to a window's view, so unlike the other listeners this one does nothing
    // without a window.
    if (!m || !window)
        return;
    QelApp_executeOnMainThread([&] {
        // Remembered for stopOnMainThread, which has to remove exactly what is added here.
        m->touchWindow = window;
        m->touchesMovedTrigger = touchesMoved;
        m->zoomedTrigger = zoomed;
        m->swipedLeftTrigger = swipedLeft;
        m->swipedRightTrigger = swipedRight;
        QelGraphicsViewTouches_addTriggers(asWindow(window), touchesMoved, zoomed, swipedLeft, swipedRight);
    });
}

void QelMouse_stopListening(QelMouse mouse)
{
    QelMouseContext *m = prepare(mouse);
    if (!m)
        return;
    // Must come before the wait: with the monitors gone, no new decision can enter the group.
    QelApp_executeOnMainThread([&] { stopOnMainThread(m); });
    if (m->clickGroup)
    {
        // Decisions hand their verdict to the main thread without waiting, so this wait ends
        // within one double-click interval on any thread, the main one included; verdicts still
        // queued there see the new generation and fire nothing.
        dispatch_group_wait(m->clickGroup, DISPATCH_TIME_FOREVER);
        dispatch_release(m->clickQueue);
        dispatch_release(m->clickGroup);
        // Cleared so that destroyContext does not release them again and the next click listener
        // makes new ones.
        m->clickQueue = nullptr;
        m->clickGroup = nullptr;
    }
}

void QelMouseStatus_use(void)
{
    // Only the step from 0 to 1 installs the monitor; later users share it.
    if (statusUseCount.fetch_add(1) != 0)
        return;
    QelApp_init(true);
    QelApp_executeOnMainThread([] {
        double x = 0, y = 0;
        // Asks the server once, so a poll has a position before the first event comes in.
        QelMouseEvents_queryPointer(&x, &y, nullptr);
        statusX.store(x);
        statusY.store(y);
        // The flags follow events only: a button already held at this moment reads as up until it
        // is pressed again.
        statusLeft.store(false);
        statusMiddle.store(false);
        statusRight.store(false);
        // Takes in moves, drags, presses and releases of all buttons. Drags are needed because the
        // pointer's moves arrive under those types while a button is held.
        QelMouseEventMask mask = 0;
        for (QelMouseEventType type :
             {QelMouseEventType_LeftMouseDown, QelMouseEventType_LeftMouseUp, QelMouseEventType_RightMouseDown,
              QelMouseEventType_RightMouseUp, QelMouseEventType_MouseMoved, QelMouseEventType_LeftMouseDragged,
              QelMouseEventType_RightMouseDragged, QelMouseEventType_OtherMouseDown, QelMouseEventType_OtherMouseUp,
              QelMouseEventType_OtherMouseDragged})
            mask |= QelMouseEventMask_of(type);
        statusMonitor = QelMouseEvents_addMonitor(mask, trackStatus);
    });
}

void QelMouseStatus_disuse(void)
{
    // Only the last user, taking the count from 1 to 0, removes the monitor. Each disuse must
    // match one earlier use.
    if (statusUseCount.fetch_sub(1) != 1)
        return;
    QelApp_executeOnMainThread([] {
        if (statusMonitor)
            QelMouseEvents_removeMonitor(statusMonitor);
        statusMonitor = 0;
    });
}

// False means no answer, and then isPressed is left as it was. isPressed is read as well as
// written: it must hold the previous poll's result, so pass the same variable each time. With true
// from a press inside the window, a poll with the pointer outside goes on to check the button;
// with false it returns the position alone.
bool QelMouse_getStatus(QelPoint2d *position, bool *isPressed, QelMouseButton button, QelWindowReference window,
                        QelModifierKey modifierKey, bool onlyWhenActive)
{
    if (!position || !isPressed)
        return false;
    if (onlyWhenActive && !applicationIsActive())
        return false;
    double x = statusX.load(), y = statusY.load();
    QelGraphicsWindow *w = asWindow(window);
    // Checked before the window's methods are called, as a poll can come after it closed.
    if (w && !windowIsLive(w))
        return false;
    if (w)
    {
        bool inWindow = false;
        if (w->isFullScreen())
        {
            *position = QelMouse_convertFullScreenToQelCoordinates(w, &inWindow, point(x, y));
        }
        else
        {
            QelPoint2d p{};
            bool key = false;
            // The X call and the main-window test share one trip to the main thread, while the
            // conversion below runs on the caller's.
            QelApp_executeOnMainThread([&] {
                p = rootToWindow(w, x, y);
                key = w->isMainWindow();
            });
            bool inside = false;
            *position = QelMouse_convertWindowToQelCoordinates(p, w, &inside);
            // A window that is not the main one counts as not under the pointer, so no press
            // begins there.
            inWindow = inside && key;
        }
        // A press that began inside is followed until it ends, wherever the pointer goes.
        if (!inWindow && !*isPressed)
            return true;
    }
    else
    {
        *position = point(x, y);
    }
    uint64_t flags = 0;
    // The modifiers are asked for now rather than remembered, because a key can change without a
    // mouse event.
    QelApp_executeOnMainThread([&] { QelMouseEvents_queryPointer(nullptr, nullptr, &flags); });
    bool pressed = false;
    switch (button)
    {
    case QelMouseButton_Left: pressed = statusLeft.load(); break;
    case QelMouseButton_Middle: pressed = statusMiddle.load(); break;
    case QelMouseButton_Right:
        // Matches the second monitor in install: control and the left button count as the right
        // one. It returns before the modifier check, as control is already used up by the button.
        if (statusLeft.load() && (flags & QelMouseEventFlag_Control))
        {
            *isPressed = true;
            return true;
        }
        pressed = statusRight.load();
        break;
    case QelMouseButton_Any: pressed = statusLeft.load() || statusMiddle.load() || statusRight.load(); break;
    }
    *isPressed = pressed && QelModifierKey_doMacEventFlagsMatch(flags, modifierKey);
    return true;
}

// Answers false throughout, so the resize conditions in the filter and in trackStatus currently
// hold nothing back.
bool QelMouse_isResizing(void)
{
    return false;
}

void QelMouse_GetScreenDimensions(int64_t *width, int64_t *height)
{
    // Without a display both sizes come out as 0. Either pointer may be null when only one size is
    // wanted.
    int64_t w = 0, h = 0;
    QelApp_executeOnMainThread([&] {
        if (Display *display = QelX11_getDisplay())
        {
            w = int32_t(DisplayWidth(display, DefaultScreen(display)));
            h = int32_t(DisplayHeight(display, DefaultScreen(display)));
        }
    });
    if (width)
        *width = w;
    if (height)
        *height = h;
}
}

void QelMouse_startListeningForMovesWithCallback(QelMouse mouse, QelMousePointCallback moved, QelWindowReference window,
                                                 QelModifierKey modifierKey)
{
    QelMouseContext *m = prepare(mouse);
    if (!m)
        return;
    QelGraphicsWindow *w = asWindow(window);
    QelApp_executeOnMainThread([&] {
        // While a button is held, movement arrives as a drag type, so listening for MouseMoved
        // alone would go quiet during a drag.
        QelMouseEventMask mask = QelMouseEventMask_of(QelMouseEventType_MouseMoved) |
                                 QelMouseEventMask_of(QelMouseEventType_LeftMouseDragged) |
                                 QelMouseEventMask_of(QelMouseEventType_RightMouseDragged) |
                                 QelMouseEventMask_of(QelMouseEventType_OtherMouseDragged);
        m->monitor = QelMouseEvents_addMonitor(
            mask, [=](const QelMouseEvent &event) { fireMousePositionIfNeeded(event, w, modifierKey, true, moved); });
    });
    // The initial event: a move listener on a window learns where the pointer is at once.
    if (w && moved && (modifierKey == QelModifierKey_Any || modifierKey == QelModifierKey_None))
    {
        // Polling needs the status to be in use. If nobody else uses it, this installs the monitor
        // and asks for the position, and the disuse below takes it away again.
        QelMouseStatus_use();
        QelPoint2d position{};
        bool pressed = false;
        // With pressed false, a pointer outside the window still gives a position, in keeping with
        // a listener that always fires. This call runs on the caller's thread, while later ones
        // come from the monitor.
        if (QelMouse_getStatus(&position, &pressed, QelMouseButton_Any, window, QelModifierKey_Any, false))
            moved(position);
        QelMouseStatus_disuse();
    }
}

namespace {

// Installs a listener that reports the pointer's position for one kind of button event.
void listenForPositions(QelMouse mouse, QelMousePointCallback callback, QelMouseButton button,
                        QelWindowReference window, QelModifierKey modifierKey, bool alwaysFire, QelMouseEventType left,
                        QelMouseEventType other, QelMouseEventType right)
{
    QelMouseContext *m = prepare(mouse);
    if (!m)
        return;
    QelGraphicsWindow *w = asWindow(window);
    QelMouseEventMask mask = maskFor(left, other, right, button);
    QelApp_executeOnMainThread([&] {
        // The key is a parameter of the handler so that one handler serves both monitors: the main
        // one passes the listener's key, the control-left one passes Control.
        install(
            m, mask, button, left,
            [=](const QelMouseEvent &event, QelModifierKey key) {
                fireMousePositionIfNeeded(event, w, key, alwaysFire, callback);
            },
            modifierKey);
    });
}

}  // namespace

void QelMouse_startListeningForDragsWithCallback(QelMouse mouse, QelMousePointCallback dragged, QelMouseButton button,
                                                 QelWindowReference window, QelModifierKey modifierKey, bool alwaysFire)
{
    listenForPositions(mouse, dragged, button, window, modifierKey, alwaysFire, QelMouseEventType_LeftMouseDragged,
                       QelMouseEventType_OtherMouseDragged, QelMouseEventType_RightMouseDragged);
}

void QelMouse_startListeningForPressureChangesWithCallback(QelMouse mouse, QelMousePressureCallback pressureChanged,
                                                           QelMouseButton button, QelModifierKey modifierKey)
{
    QelMouseContext *m = prepare(mouse);
    if (!m || !pressureChanged)
        return;
    // The button's bit in pressedButtons; 0 for Any switches the button check off.
    unsigned needed = button == QelMouseButton_Left     ? 1u
                      : button == QelMouseButton_Right  ? 2u
                      : button == QelMouseButton_Middle ? 4u
                                                        : 0u;
    // An unknown button also gives 0 and would otherwise be treated as Any.
    if (button != QelMouseButton_Any && !needed)
        return;
    QelApp_executeOnMainThread([&] {
        m->monitor = QelMouseEvents_addMonitor(
            QelMouseEventMask_of(QelMouseEventType_Pressure), [=](const QelMouseEvent &event) {
                // With left and right both held pressedButtons is 3, so a left listener (3 & 1)
                // passes; with right alone it is 2, and 2 & 1 drops the event.
                if (needed && !(event.pressedButtons & needed))
                    return;
                if (!QelModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey))
                    return;
                // The server has no pressure stages (no force clicks): the pressure stays in 0–1.
                pressureChanged(QelReal(float(event.pressure)));
            });
    });
}

void QelMouse_startListeningForPressesWithCallback(QelMouse mouse, QelMousePointCallback pressed,
                                                   QelMousePointCallback forcePressed, QelMouseButton button,
                                                   QelWindowReference window, QelModifierKey modifierKey)
{
    // Force presses come from pressure stages, which this platform never reports.
    listenForPositions(mouse, pressed, button, window, modifierKey, false, QelMouseEventType_LeftMouseDown,
                       QelMouseEventType_OtherMouseDown, QelMouseEventType_RightMouseDown);
}

void QelMouse_startListeningForReleasesWithCallback(QelMouse mouse, QelMousePointCallback released,
                                                    QelMouseButton button, QelWindowReference window,
                                                    QelModifierKey modifierKey, bool alwaysFire)
{
    // With alwaysFire a release is also reported after the pointer was dragged out of the window.
    listenForPositions(mouse, released, button, window, modifierKey, alwaysFire, QelMouseEventType_LeftMouseUp,
                       QelMouseEventType_OtherMouseUp, QelMouseEventType_RightMouseUp);
}

void QelMouse_startListeningForClicksWithCallback(QelMouse mouse, QelMousePointCallback singleClicked,
                                                  QelMousePointCallback doubleClicked,
                                                  QelMousePointCallback tripleClicked, QelMouseButton button,
                                                  QelWindowReference window, QelModifierKey modifierKey)
{
    QelMouseContext *m = prepare(mouse);
    if (!m)
        return;
    QelGraphicsWindow *w = asWindow(window);
    // Kept while the context listens for clicks again without a stop, and made anew after one.
    if (!m->clickQueue)
    {
        m->clickQueue = dispatch_queue_create("qel.mouse.click", DISPATCH_QUEUE_SERIAL);
        m->clickGroup = dispatch_group_create();
    }
    // Starts without a pending click, so a count from earlier listening matches no decision.
    m->pendingClickCount.store(0);
    // Clicks are judged when the button goes up, not when it goes down.
    QelMouseEventMask mask =
        maskFor(QelMouseEventType_LeftMouseUp, QelMouseEventType_OtherMouseUp, QelMouseEventType_RightMouseUp, button);
    QelApp_executeOnMainThread([&] {
        install(
            m, mask, button, QelMouseEventType_LeftMouseUp,
            [=](const QelMouseEvent &event, QelModifierKey key) {
                // The closure holds the context without a reference. That works because
                // destroyContext removes the monitor before deleting the context.
                fireMouseClickIfNeeded(m, event, w, key, singleClicked, doubleClicked, tripleClicked);
            },
            modifierKey);
    });
}

void QelMouse_startListeningForScrollsWithCallback(QelMouse mouse, QelMousePointCallback scrolled,
                                                   QelWindowReference window, QelModifierKey modifierKey)
{
    QelMouseContext *m = prepare(mouse);
    if (!m)
        return;
    QelGraphicsWindow *w = asWindow(window);
    QelApp_executeOnMainThread([&] {
        m->monitor = QelMouseEvents_addMonitor(
            QelMouseEventMask_of(QelMouseEventType_ScrollWheel), [=](const QelMouseEvent &event) {
                if (!scrolled || !QelModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey))
                    return;
                // Dropped only if both axes are this small: (0, 0.5) still goes through.
                if (std::fabs(event.deltaX) < 1e-5 && std::fabs(event.deltaY) < 1e-5)
                    return;
                // With a window set, only scrolls that name exactly that window count; without
                // one, every window's do.
                if (w && event.xWindow != w->xid())
                    return;
                // Only the horizontal sign is turned: an event with deltas (3, -2) is reported as
                // (-3, -2).
                scrolled(point(-event.deltaX, event.deltaY));
            });
    });
}

void QelMouse_startListeningForDeltasWithCallback(QelMouse mouse, QelMousePointCallback moved,
                                                  QelWindowReference window, QelModifierKey modifierKey)
{
    QelMouseContext *m = prepare(mouse);
    if (!m)
        return;
    QelGraphicsWindow *w = asWindow(window);
    QelApp_executeOnMainThread([&] {
        QelMouseEventMask mask = QelMouseEventMask_of(QelMouseEventType_MouseMoved) |
                                 QelMouseEventMask_of(QelMouseEventType_LeftMouseDragged) |
                                 QelMouseEventMask_of(QelMouseEventType_RightMouseDragged) |
                                 QelMouseEventMask_of(QelMouseEventType_OtherMouseDragged);
        m->monitor = QelMouseEvents_addMonitor(mask, [=](const QelMouseEvent &event) {
            if (!moved || !QelModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey))
                return;
            double dx = event.deltaX, dy = event.deltaY;
            // As with scrolls, both axes must be tiny for the event to be dropped, here below
            // 0.0001.
            if (std::fabs(dx) < 1e-4 && std::fabs(dy) < 1e-4)
                return;
            // Passed on unchanged for a listener without a window; with one it is replaced by the
            // converted delta below.
            QelPoint2d delta = point(dx, dy);
            if (w)
            {
                if (w->isFullScreen())
                {
                    bool inside = false;
                    // Called only for its inside answer; the converted position is not used.
                    QelMouse_convertFullScreenToQelCoordinates(w, &inside, point(event.rootX, event.rootY));
                    if (!inside)
                        return;
                }
                else if (event.xWindow != w->xid() && (event.xWindow || !w->isMainWindow()))
                {
                    // Leaves out movement over another window, and movement that names no window
                    // while this is not the main one.
                    return;
                }
                delta = QelMouse_convertDeltaToQelCoordinates(w, dx, dy);
            }
            moved(delta);
        });
    });
}
