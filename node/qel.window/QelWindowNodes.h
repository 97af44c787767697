// The window node classes: Change Window Size appends a size property to a window description;
// Get Window Dimensions turns the window's updated-window value into its position, corners,
// size and aspect ratio in a chosen unit, only when something changed. Run on the composition's
// event threads with the node locked; the window reads go to the main thread through the window
// reference. Depends on the window description, rendered layers and window reference types.
#pragma once

#include <stdbool.h>

#include "type/QelCoordinateUnit.h"
#include "type/QelInteger.h"
#include "type/QelPoint2d.h"
#include "type/QelReal.h"
#include "type/QelRenderedLayers.h"
#include "type/QelWindowDescription.h"

extern "C" {

extern const char *qel_window_size2__moduleDetails;
extern const char *qel_window_get_dimensions3__moduleDetails;

void qel_window_size2__nodeEvent(QelWindowDescription windowDescription, QelInteger width, QelInteger height,
                                 QelCoordinateUnit unit, QelWindowDescription *changedWindowDescription);

void *qel_window_get_dimensions3__nodeInstanceInit(void);
void qel_window_get_dimensions3__nodeInstanceEvent(void **instance, QelRenderedLayers window, bool windowEvent,
                                                   QelCoordinateUnit unit, bool unitEvent, QelPoint2d *topLeft,
                                                   bool *topLeftEvent, QelPoint2d *bottomRight, bool *bottomRightEvent,
                                                   QelReal *width, bool *widthEvent, QelReal *height, bool *heightEvent,
                                                   QelReal *aspectRatio, bool *aspectRatioEvent);
void qel_window_get_dimensions3__nodeInstanceFini(void **instance);
}
