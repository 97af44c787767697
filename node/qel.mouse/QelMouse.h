// Mouse listeners and the pointer status: node classes observe moves, drags, presses, releases,
// single/double/triple clicks, scrolls, movement deltas and touches, filtered by render window,
// button and modifier key, and poll the pointer's position and buttons.
// Listeners are started and stopped from any thread; their monitors run on the main thread,
// click decisions on the context's serial "qel.mouse.click" queue. Pressure comes from devices
// with a pressure axis (tablets, some touchpads), in 0–1; force clicks have no source on X11, so
// the force-press trigger never fires.
// Depends on the mouse events (XInput 2), the render window and its coordinate conversions.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <functional>

#include "type/QelModifierKey.h"
#include "type/QelMouseButton.h"
#include "type/QelPoint2d.h"
#include "type/QelReal.h"
#include "type/QelWindowReference.h"
#include "type/list/QelList_QelPoint2d.h"

typedef void *QelMouse;

extern "C" {

// A new listener context, registered on the heap (count 0; the caller retains it).
QelMouse QelMouse_make(void);

void QelMouse_startListeningForMoves(QelMouse mouse, void (*moved)(QelPoint2d), QelWindowReference window,
                                     QelModifierKey modifierKey);
void QelMouse_startListeningForDrags(QelMouse mouse, void (*dragged)(QelPoint2d), QelMouseButton button,
                                     QelWindowReference window, QelModifierKey modifierKey);
void QelMouse_startListeningForPresses(QelMouse mouse, void (*pressed)(QelPoint2d), void (*forcePressed)(QelPoint2d),
                                       QelMouseButton button, QelWindowReference window, QelModifierKey modifierKey);
void QelMouse_startListeningForPressureChanges(QelMouse mouse, void (*pressureChanged)(QelReal), QelMouseButton button,
                                               QelModifierKey modifierKey);
void QelMouse_startListeningForReleases(QelMouse mouse, void (*released)(QelPoint2d), QelMouseButton button,
                                        QelWindowReference window, QelModifierKey modifierKey, bool alwaysFire);
void QelMouse_startListeningForClicks(QelMouse mouse, void (*singleClicked)(QelPoint2d),
                                      void (*doubleClicked)(QelPoint2d), void (*tripleClicked)(QelPoint2d),
                                      QelMouseButton button, QelWindowReference window, QelModifierKey modifierKey);
void QelMouse_startListeningForScrolls(QelMouse mouse, void (*scrolled)(QelPoint2d), QelWindowReference window,
                                       QelModifierKey modifierKey);
void QelMouse_startListeningForDeltas(QelMouse mouse, void (*moved)(QelPoint2d), QelWindowReference window,
                                      QelModifierKey modifierKey);
void QelMouse_startListeningForTouches(QelMouse mouse, void (*touchesMoved)(QelList_QelPoint2d),
                                       void (*zoomed)(QelReal), void (*swipedLeft)(void), void (*swipedRight)(void),
                                       QelWindowReference window);

// Removes the monitors, waits for pending click decisions (they never wait for the main thread,
// so this may run there too) and takes the touch triggers off the window's view.
void QelMouse_stopListening(QelMouse mouse);

void QelMouseStatus_use(void);
void QelMouseStatus_disuse(void);
// Polls the status kept while QelMouseStatus_use is in effect; false (nothing written) when
// onlyWhenActive and no window of the application has the input focus.
bool QelMouse_getStatus(QelPoint2d *position, bool *isPressed, QelMouseButton button, QelWindowReference window,
                        QelModifierKey modifierKey, bool onlyWhenActive);
// X11 shows no resize cursor of its own to compare with: always false.
bool QelMouse_isResizing(void);
// The screen's size in pixels; not on the main thread.
void QelMouse_GetScreenDimensions(int64_t *width, int64_t *height);
}

typedef std::function<void(QelPoint2d)> QelMousePointCallback;
void QelMouse_startListeningForMovesWithCallback(QelMouse mouse, QelMousePointCallback moved, QelWindowReference window,
                                                 QelModifierKey modifierKey);
void QelMouse_startListeningForDragsWithCallback(QelMouse mouse, QelMousePointCallback dragged, QelMouseButton button,
                                                 QelWindowReference window, QelModifierKey modifierKey,
                                                 bool alwaysFire);
void QelMouse_startListeningForPressesWithCallback(QelMouse mouse, QelMousePointCallback pressed,
                                                   QelMousePointCallback forcePressed, QelMouseButton button,
                                                   QelWindowReference window, QelModifierKey modifierKey);
void QelMouse_startListeningForReleasesWithCallback(QelMouse mouse, QelMousePointCallback released,
                                                    QelMouseButton button, QelWindowReference window,
                                                    QelModifierKey modifierKey, bool alwaysFire);
typedef std::function<void(QelReal)> QelMousePressureCallback;
// Fires while the button is held (any button: always), for each change of pressure.
void QelMouse_startListeningForPressureChangesWithCallback(QelMouse mouse, QelMousePressureCallback pressureChanged,
                                                           QelMouseButton button, QelModifierKey modifierKey);
void QelMouse_startListeningForClicksWithCallback(QelMouse mouse, QelMousePointCallback singleClicked,
                                                  QelMousePointCallback doubleClicked,
                                                  QelMousePointCallback tripleClicked, QelMouseButton button,
                                                  QelWindowReference window, QelModifierKey modifierKey);
void QelMouse_startListeningForScrollsWithCallback(QelMouse mouse, QelMousePointCallback scrolled,
                                                   QelWindowReference window, QelModifierKey modifierKey);
void QelMouse_startListeningForDeltasWithCallback(QelMouse mouse, QelMousePointCallback moved,
                                                  QelWindowReference window, QelModifierKey modifierKey);
