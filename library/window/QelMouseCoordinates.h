// Pointer positions and movements of a render window in composition coordinates: x spans -1 to 1
// across the rectangle where the frame is drawn, y has the same unit, is 0 at its centre and
// grows upward. X11 reports positions in pixels from the top-left, y down; these functions take
// them as X11 gives them and turn them around. The reads run on the main thread (inline when
// already there), so any thread may call. Depends on the window classes and the app library.
#pragma once

#include <stdbool.h>

#include "type/QelPoint2d.h"

class QelGraphicsWindow;

extern "C" {

// A point in the window (pixels from its top-left corner, y down, as X11 events carry it).
// *inside tells whether it lies in the content.
QelPoint2d QelMouse_convertWindowToQelCoordinates(QelPoint2d pointInWindow, QelGraphicsWindow *window, bool *inside);
// A point in the content view in points, y up from its lower-left corner.
QelPoint2d QelMouse_convertViewToQelCoordinates(QelGraphicsWindow *window, QelPoint2d pointInView);
// A point on the screen (root-window pixels, y down) for a window in full screen.
QelPoint2d QelMouse_convertFullScreenToQelCoordinates(QelGraphicsWindow *window, bool *inside, QelPoint2d pointInRoot);
// A pointer movement (pixels, y down) in composition units; (0, 0) for a window without width.
QelPoint2d QelMouse_convertDeltaToQelCoordinates(QelGraphicsWindow *window, double dx, double dy);
}
