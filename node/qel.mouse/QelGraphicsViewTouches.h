// The render view's touch, zoom and swipe triggers: per render window, four sets of trigger
// functions (each held at most once) that touches, pinches and swipes reaching the window through
// XInput 2 (touch and gesture events, where the server has them) fire on the main queue.
// Sets are changed and fired only on the main thread, by blocks queued there; adding and
// removing may be called from any thread. Depends on the mouse events' XInput 2 hook.
#pragma once

#include <vector>

#include "type/QelReal.h"
#include "type/list/QelList_QelPoint2d.h"

class QelGraphicsWindow;

typedef void (*QelGraphicsViewTouchesTrigger)(QelList_QelPoint2d);
typedef void (*QelGraphicsViewZoomedTrigger)(QelReal);
typedef void (*QelGraphicsViewSwipedTrigger)(void);

// One touch as the view reads it: position normalised to 0..1 from the lower left of the touch
// surface, and that surface's size (any unit).
struct QelGraphicsViewTouch
{
    float normalizedX, normalizedY;
    double deviceWidth, deviceHeight;
};

void QelGraphicsViewTouches_addTriggers(QelGraphicsWindow *window, QelGraphicsViewTouchesTrigger touchesMoved,
                                        QelGraphicsViewZoomedTrigger zoomed, QelGraphicsViewSwipedTrigger swipedLeft,
                                        QelGraphicsViewSwipedTrigger swipedRight);
void QelGraphicsViewTouches_removeTriggers(QelGraphicsWindow *window, QelGraphicsViewTouchesTrigger touchesMoved,
                                           QelGraphicsViewZoomedTrigger zoomed, QelGraphicsViewSwipedTrigger swipedLeft,
                                           QelGraphicsViewSwipedTrigger swipedRight);
// Drops the window's sets at once; windows that closed are also dropped on their own.
void QelGraphicsViewTouches_forgetWindow(QelGraphicsWindow *window);
// Number of triggers in the window's four sets (main thread), for checks.
int QelGraphicsViewTouches_countTriggers(QelGraphicsWindow *window);

// The view's reactions (main thread): the touches sorted left to right in composition units;
// a magnification other than exactly 0; a swipe by its horizontal delta (> 0 left, < 0 right).
void QelGraphicsViewTouches_fireTouches(QelGraphicsWindow *window, std::vector<QelGraphicsViewTouch> touches);
void QelGraphicsViewTouches_magnify(QelGraphicsWindow *window, double magnification);
void QelGraphicsViewTouches_swipe(QelGraphicsWindow *window, double deltaX);

// Orders touches by normalised x, as single-precision floats: -1, 0 (same) or 1.
int QelGraphicsView_touchComparator(const QelGraphicsViewTouch *a, const QelGraphicsViewTouch *b, void *context);
