// The plain-function interface through which a node class opens, drives and closes a render
// window. make, setProperties and close wait for their block on the main queue (run inline when
// called on the main thread); setAspectRatio and unlockAspectRatio queue theirs and return;
// enable, disable and redraw run on the caller's thread. Off the main thread, redraw returns once
// a frame's draw callback has taken what the caller set up (at most 0.4 s), so a caller's event
// lasts until its image is on its way to the screen. The handle is the window, registered
// on the heap (QelWindowOpenGl_destroy) and not retained by the maker.
// Depends on the window classes, the app library and the runtime's composition state.
#pragma once

#include <stdint.h>

#include <functional>

#include "library/window/QelGraphicsWindow.h"

typedef void *QelWindowOpenGl;

extern "C" {

// The callbacks get the user data first. init: once, on the main thread, before make returns.
// updateBacking: after a backing-scale change. resize: in pixels, before the first draw and
// whenever the drawing rectangle or scale changed (never with a zero side). draw: once per shown
// frame, on the layer's draw queue, returning the frame's surface or NULL; the window gives the
// surface back to the pool when the next frame is drawn. NULL when no window can be opened.
QelWindowOpenGl QelWindowOpenGl_make(QelGraphicsWindowInitCallback initCallback,
                                     QelGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                     QelGraphicsWindowResizeCallback resizeCallback,
                                     QelGraphicsWindowDrawCallback drawCallback, void *userData);
void QelWindowOpenGl_destroy(void *window);
void QelWindowOpenGl_enableTriggers(QelWindowOpenGl window, QelGraphicsWindowUpdatedWindowTrigger updatedWindow);
void QelWindowOpenGl_enableTriggers_deprecated(QelWindowOpenGl window,
                                               QelGraphicsWindowShowedWindowTrigger showedWindow,
                                               QelGraphicsWindowRequestedFrameTrigger requestedFrame);
void QelWindowOpenGl_disableTriggers(QelWindowOpenGl window);
void QelWindowOpenGl_redraw(QelWindowOpenGl window);
void QelWindowOpenGl_setProperties(QelWindowOpenGl window, QelList_QelWindowProperty properties);
void QelWindowOpenGl_setAspectRatio(QelWindowOpenGl window, uint32_t width, uint32_t height);
void QelWindowOpenGl_unlockAspectRatio(QelWindowOpenGl window);
}

// Fades the window out (at once when full screen), closes it, drops the window's own reference
// and then runs the completion on the main thread.
void QelWindowOpenGl_close(QelWindowOpenGl window, std::function<void()> completion);

// For tests and the full-screen half: the window object behind a handle (NULL stays NULL).
QelGraphicsWindow *QelWindowOpenGl_getWindow(QelWindowOpenGl window);
