// Touch, zoom and swipe triggers of render views. The trigger sets and the touch tracking are
// main-thread state without a lock: every change and every fire is a block on the main queue.
// X11 touch screens report window positions, not positions on a pad: the window stands in for
// the touch surface. Depends on the mouse events' XInput 2 hook and the render window.
#include "QelGraphicsViewTouches.h"

#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <map>
#include <set>

#include "QelMouseEvents.h"
#include "library/window/QelGraphicsWindow.h"
#include "library/window/QelWindowOpenGl.h"
#include "platform/dispatch/QelDispatch.h"
#include "platform/x11/QelX11.h"
#include "support/heap/QelHeap.h"

namespace {

// Turns XInput 2 touch, pinch and swipe events into calls of the triggers registered for a window.
// handleGeneric finds the window by its X id, updates that window's tracking and calls
// fireTouches, magnify or swipe; these queue a block that looks the sets up again before calling
// the triggers. The shared state is views: addTriggers makes an entry, and removeTriggers,
// forgetWindow or the sweep of closed windows erases it. The first add must come before events can
// arrive, since it is selectTouches that asks the server for them.
struct TriggerSets
{
    std::set<QelGraphicsViewTouchesTrigger> touches;
    std::set<QelGraphicsViewZoomedTrigger> zoomed;
    std::set<QelGraphicsViewSwipedTrigger> swipedLeft, swipedRight;
    std::map<int, std::pair<double, double>> activeTouches;  // touch id → window pixels
    // Scale of the last pinch event, against which the next one is measured; 1 means unchanged.
    double pinchScale = 1;
    double swipeDeltaX = 0;
    // Stays false when selectTouches had to give up, so the next add tries again.
    bool selected = false;
    unsigned long xid = 0;  // matched against events without touching the window object
};

std::map<QelGraphicsWindow *, TriggerSets> views;  // main thread only

// Gives null for an unknown window where views[window] would make an entry, so a late block cannot
// bring a forgotten window back.
TriggerSets *setsOf(QelGraphicsWindow *window)
{
    auto it = views.find(window);
    return it == views.end() ? nullptr : &it->second;
}

// Windows that closed without their listeners stopping leave the list here, before any of
// them is looked at.
void forgetClosedWindows()
{
    // erase already returns the next entry, so the iterator is advanced by hand only when the
    // entry stays.
    for (auto it = views.begin(); it != views.end();)
        if (!QelHeap_isLive(it->first, QelWindowOpenGl_destroy))
            it = views.erase(it);
        else
            ++it;
}

// Sweeps first, so the window it returns may be used by the caller. An entry without an X id (0)
// matches no event.
QelGraphicsWindow *windowOfXid(unsigned long xid)
{
    forgetClosedWindows();
    for (auto &entry : views)
        if (entry.second.xid && entry.second.xid == xid)
            return entry.first;
    return nullptr;
}

void handleGeneric(void *data, int evtype)
{
    if (evtype == XI_TouchBegin || evtype == XI_TouchUpdate || evtype == XI_TouchEnd)
    {
        auto *event = static_cast<XIDeviceEvent *>(data);
        QelGraphicsWindow *window = windowOfXid(event->event);
        if (!window)
            return;
        // The entry exists, because windowOfXid has just found it; no new one is made here.
        TriggerSets &sets = views[window];
        sets.activeTouches[event->detail] = {event->event_x, event->event_y};
        QelWindowSize size = window->framePixels();
        if (size.width < 1 || size.height < 1)
            return;
        // Each event reports all fingers that are down, not only the one that moved. X counts y
        // downwards, so it is flipped: in an 800×600 window a touch at (200, 150) becomes (0.25,
        // 0.75).
        std::vector<QelGraphicsViewTouch> touches;
        for (auto &touch : sets.activeTouches)
            touches.push_back({float(touch.second.first / size.width), float(1 - touch.second.second / size.height),
                               size.width, size.height});
        // Done after the list is built, so a lifted finger is still reported once at its last
        // position.
        if (evtype == XI_TouchEnd)
            sets.activeTouches.erase(event->detail);
        QelGraphicsViewTouches_fireTouches(window, touches);
    }
    else if (evtype == XI_GesturePinchBegin || evtype == XI_GesturePinchUpdate)
    {
        auto *event = static_cast<XIGesturePinchEvent *>(data);
        QelGraphicsWindow *window = windowOfXid(event->event);
        if (!window)
            return;
        TriggerSets &sets = views[window];
        // Scales of 1.2 and then 1.5 after a begin at 1 report changes of 0.2 and 0.3; without the
        // reset the first step would be measured against the previous pinch.
        if (evtype == XI_GesturePinchBegin)
            sets.pinchScale = 1;
        // The server gives the scale since the pinch began; each step reports its own change.
        double magnification = event->scale - sets.pinchScale;
        sets.pinchScale = event->scale;
        QelGraphicsViewTouches_magnify(window, magnification);
    }
    else if (evtype == XI_GestureSwipeBegin || evtype == XI_GestureSwipeUpdate || evtype == XI_GestureSwipeEnd)
    {
        auto *event = static_cast<XIGestureSwipeEvent *>(data);
        QelGraphicsWindow *window = windowOfXid(event->event);
        if (!window)
            return;
        TriggerSets &sets = views[window];
        if (evtype == XI_GestureSwipeBegin)
            sets.swipeDeltaX = 0;
        // Movement is only summed here; the trigger waits for the end of the gesture, and a
        // cancelled one fires nothing. Vertical movement plays no part.
        sets.swipeDeltaX += event->delta_x;
        if (evtype == XI_GestureSwipeEnd && !(event->flags & XIGestureSwipeEventCancelled))
            // Fingers moving left read as a positive swipe delta, a swipe to the left.
            QelGraphicsViewTouches_swipe(window, -sets.swipeDeltaX);
    }
}

void selectTouches(QelGraphicsWindow *window, TriggerSets &sets)
{
    Display *display = QelX11_getDisplay();
    // Selecting once per entry is enough. Without a display, an X id or an XInput opcode nothing
    // is selected.
    if (sets.selected || !display || !window->xid() || QelMouseEvents_getXInputOpcode() < 0)
        return;
    QelMouseEvents_setGenericHandler(handleGeneric);
    // The call takes the version the client knows and writes back the one the server offers.
    // Gesture events came with 2.4, so a server answering 2.2 gets the touch bits alone.
    int major = 2, minor = 4;
    bool gestures = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || minor >= 4);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_TouchBegin);
    XISetMask(bits, XI_TouchUpdate);
    XISetMask(bits, XI_TouchEnd);
    if (gestures)
    {
        XISetMask(bits, XI_GesturePinchBegin);
        XISetMask(bits, XI_GesturePinchUpdate);
        XISetMask(bits, XI_GesturePinchEnd);
        XISetMask(bits, XI_GestureSwipeBegin);
        XISetMask(bits, XI_GestureSwipeUpdate);
        XISetMask(bits, XI_GestureSwipeEnd);
    }
    // A selection replaces this client's earlier mask for the same window and device id, so all
    // wanted bits must go into one mask.
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, window->xid(), &mask, 1);
    // Sends the buffered request now instead of with some later Xlib call.
    XFlush(display);
    sets.selected = true;
}

// Returns a copy, so firing does not walk the set itself. Nulls are stored by the adds and left
// out here; the order is that of the set, not of adding.
template <typename T> std::vector<T> nonNull(const std::set<T> &set)
{
    std::vector<T> out;
    for (T trigger : set)
        if (trigger)
            out.push_back(trigger);
    return out;
}

}  // namespace

void QelGraphicsViewTouches_addTriggers(QelGraphicsWindow *window, QelGraphicsViewTouchesTrigger touchesMoved,
                                        QelGraphicsViewZoomedTrigger zoomed, QelGraphicsViewSwipedTrigger swipedLeft,
                                        QelGraphicsViewSwipedTrigger swipedRight)
{
    if (!window)
        return;
    dispatch_async(dispatch_get_main_queue(), [=] {
        forgetClosedWindows();
        // The window may have closed between the call and this block, so it is checked before
        // xid() is read.
        if (!QelHeap_isLive(window, QelWindowOpenGl_destroy))
            return;
        TriggerSets &sets = views[window];
        sets.xid = window->xid();
        sets.touches.insert(touchesMoved);
        sets.zoomed.insert(zoomed);
        sets.swipedLeft.insert(swipedLeft);
        sets.swipedRight.insert(swipedRight);
        selectTouches(window, sets);
    });
}

// Uses the window only as a key, so it also works after the window closed. Pass the same four
// values as to the add, nulls included: the entry goes once all four sets are empty.
void QelGraphicsViewTouches_removeTriggers(QelGraphicsWindow *window, QelGraphicsViewTouchesTrigger touchesMoved,
                                           QelGraphicsViewZoomedTrigger zoomed, QelGraphicsViewSwipedTrigger swipedLeft,
                                           QelGraphicsViewSwipedTrigger swipedRight)
{
    if (!window)
        return;
    dispatch_async(dispatch_get_main_queue(), [=] {
        TriggerSets *sets = setsOf(window);
        if (!sets)
            return;
        sets->touches.erase(touchesMoved);
        sets->zoomed.erase(zoomed);
        sets->swipedLeft.erase(swipedLeft);
        sets->swipedRight.erase(swipedRight);
        // A window nobody listens to is forgotten, so a closed window leaves nothing behind.
        if (sets->touches.empty() && sets->zoomed.empty() && sets->swipedLeft.empty() && sets->swipedRight.empty())
            views.erase(window);
    });
}

void QelGraphicsViewTouches_forgetWindow(QelGraphicsWindow *window)
{
    // Queued behind earlier adds and removals, so it also undoes an add that has not run yet.
    dispatch_async(dispatch_get_main_queue(), [window] { views.erase(window); });
}

int QelGraphicsViewTouches_countTriggers(QelGraphicsWindow *window)
{
    // Counts what the queued blocks have done so far. Stored nulls count too, so a first add gives
    // 4 whatever mix it passes.
    TriggerSets *sets = setsOf(window);
    if (!sets)
        return 0;
    return int(sets->touches.size() + sets->zoomed.size() + sets->swipedLeft.size() + sets->swipedRight.size());
}

int QelGraphicsView_touchComparator(const QelGraphicsViewTouch *a, const QelGraphicsViewTouch *b, void *)
{
    // Both locals are x positions, y being that of the second touch.
    float x = a->normalizedX, y = b->normalizedX;
    return x < y ? -1 : x > y ? 1 : 0;
}

void QelGraphicsViewTouches_fireTouches(QelGraphicsWindow *window, std::vector<QelGraphicsViewTouch> touches)
{
    // A stable sort keeps touches with the same x in the order they came in.
    std::stable_sort(touches.begin(), touches.end(), [](const QelGraphicsViewTouch &a, const QelGraphicsViewTouch &b) {
        return QelGraphicsView_touchComparator(&a, &b, nullptr) < 0;
    });
    QelPoint2d zero{};
    QelList_QelPoint2d list = QelListCreateWithCount_QelPoint2d(touches.size(), zero);
    QelPoint2d *points = QelListGetData_QelPoint2d(list);
    for (size_t i = 0; i < touches.size(); i++)
    {
        const QelGraphicsViewTouch &t = touches[i];
        // x runs from -1 to 1 and y is scaled by the surface's shape. On an 800×600 surface (0.25,
        // 0.75) becomes (-0.5, 0.375). A width of 0 gives y = 0 instead of a division by zero.
        double w = t.deviceWidth, h = t.deviceHeight;
        points[i].x = float(2.0 * t.normalizedX - 1);
        points[i].y = float((2.0 * t.normalizedY - 1) * (w > 0 ? h / w : 0));
    }
    // The view holds no reference: a trigger that keeps the list retains it. One reference for
    // the queued block keeps the list alive until the triggers ran.
    QelRetain(list);
    dispatch_async(dispatch_get_main_queue(), [window, list] {
        if (TriggerSets *sets = setsOf(window))
            for (QelGraphicsViewTouchesTrigger trigger : nonNull(sets->touches))
                trigger(list);
        QelRelease(list);
    });
}

void QelGraphicsViewTouches_magnify(QelGraphicsWindow *window, double magnification)
{
    if (magnification == 0)
        return;
    dispatch_async(dispatch_get_main_queue(), [window, magnification] {
        if (TriggerSets *sets = setsOf(window))
            for (QelGraphicsViewZoomedTrigger trigger : nonNull(sets->zoomed))
                trigger(magnification);
    });
}

void QelGraphicsViewTouches_swipe(QelGraphicsWindow *window, double deltaX)
{
    if (deltaX == 0)
        return;
    dispatch_async(dispatch_get_main_queue(), [window, deltaX] {
        // A delta of 120 calls the left triggers, -120 the right ones; 0 was turned away above.
        if (TriggerSets *sets = setsOf(window))
            for (QelGraphicsViewSwipedTrigger trigger : nonNull(deltaX > 0 ? sets->swipedLeft : sets->swipedRight))
                trigger();
    });
}
