// The screen library: lists the present displays (XRandR outputs that drive a CRTC) as
// realized screens named from their EDID data, resolves screen descriptions to displays, and
// tells node triggers about display changes, 250 ms after the last change notice of a burst.
// Any thread. Change notices arrive on a monitoring thread of the library's own while screens
// are in use; the triggers run on the global queue inside the trigger set's fire.
// Depends on the screen type and list, the trigger set, the PnP id and status texts, X11.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "type/QelScreen.h"
#include "type/list/QelList_QelScreen.h"

extern "C" {

typedef void (*QelScreen_devicesChangedTrigger)(QelList_QelScreen screens);

extern const char *QelScreenCommon__moduleDetails;

// The realized screen of a display (a RandR output id); unrealized (type match-name, id -1, no
// name) when no such display is present.
QelScreen QelScreen_makeFromDisplay(int64_t displayId);
// The realized screen of the display holding the root-window point (pixels), else the primary.
QelScreen QelScreen_makeFromRootPoint(int x, int y);
// The display's rectangle in the root window (pixels); false when the description does not
// realize to a present display.
bool QelScreen_getRootFrame(QelScreen screen, int *x, int *y, int *width, int *height);

// A new list of the realized screens of all present displays, the primary first. Empty without
// a display.
QelList_QelScreen QelScreen_getList(void);
// The screen holding the active window (_NET_ACTIVE_WINDOW), else the primary one.
QelScreen QelScreen_getActive(void);
QelScreen QelScreen_getPrimary(void);
// The second present display, or the unrealized screen when there are fewer than two.
QelScreen QelScreen_getSecondary(void);
// Resolves a description to a present display; true when `realized` was filled (its name is a
// new text).
bool QelScreen_realize(QelScreen screen, QelScreen *realized);

// Counted start and stop of display-change monitoring.
void QelScreen_use(void);
void QelScreen_disuse(void);

// Adds the trigger, then calls it once at once with the current list. The lists handed to
// triggers are held only for the call: a trigger that keeps one retains it.
void QelScreen_addDevicesChangedTriggers(QelScreen_devicesChangedTrigger trigger);
void QelScreen_removeDevicesChangedTriggers(QelScreen_devicesChangedTrigger trigger);

// One display-change notice with its change flags (the values of the flag names below);
// exactly the begin-configuration flag alone is ignored, anything else (re)arms the 250 ms wait.
void QelScreen_reconfigurationCallback(int64_t display, uint32_t flags, void *context);
}

// Change-notice flags.
enum : uint32_t
{
    QelScreenChange_BeginConfiguration = 0x1,
    QelScreenChange_Moved = 0x2,
    QelScreenChange_SetMain = 0x4,
    QelScreenChange_SetMode = 0x8,
    QelScreenChange_Add = 0x10,
    QelScreenChange_Remove = 0x20,
    QelScreenChange_Enabled = 0x100,
    QelScreenChange_Disabled = 0x200,
    QelScreenChange_Mirror = 0x400,
    QelScreenChange_UnMirror = 0x800,
    QelScreenChange_DesktopShapeChanged = 0x1000,
};
