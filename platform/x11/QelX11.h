// The X11 base of the window layer: the process's one window-system connection, the pump that
// hands its events to the window code, and small EWMH and XRandR helpers.
// The main connection is opened lazily when DISPLAY is set and is used on the main thread only;
// queries from other threads (refresh rate, screen lists) use short-lived connections of their
// own, so no Xlib state is ever shared between threads. Knows nothing of the system above it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {

// The main connection, or NULL when DISPLAY is unset or the server cannot be reached (then
// every later call gives NULL as well, without trying again). Main thread only.
Display *QelX11_getDisplay(void);

// The main connection's socket for poll(), or -1 without a connection. The event loop waits on
// it and calls QelX11_processPendingEvents when it becomes readable.
int QelX11_getConnectionDescriptor(void);

// Hands every event already received or buffered to the registered handlers, in registration
// order, and flushes the requests made meanwhile. Returns at once without a connection.
void QelX11_processPendingEvents(void);

// Handlers see every event of the main connection; each decides whether it concerns it.
// A handler may add or remove handlers; the change takes effect from the next event.
typedef void (*QelX11EventHandler)(XEvent *event, void *context);
void QelX11_addEventHandler(QelX11EventHandler handler, void *context);
void QelX11_removeEventHandler(QelX11EventHandler handler, void *context);

// True when DISPLAY names a display (the connection may still fail).
bool QelX11_isDisplayConfigured(void);

}  // extern "C"

// A connection of the caller's own, for a thread that needs one for longer than a query. Losing
// the server does not end the process: Xlib calls return errors from then on and
// QelX11_hasLostConnection tells. Close it with QelX11_closeConnection. NULL without a server.
Display *QelX11_openConnection(void);
bool QelX11_hasLostConnection(Display *display);
void QelX11_closeConnection(Display *display);

// Opens a private connection for the block, from any thread, and closes it afterwards.
// Returns false (the block not run) when no server can be reached.
bool QelX11_withQueryDisplay(const std::function<void(Display *display)> &block);

// EWMH. Atoms are interned on the given connection.
Atom QelX11_getAtom(Display *display, const char *name);
// Whether the window manager lists the atom in _NET_SUPPORTED (false without a manager).
bool QelX11_ewmhIsSupported(Display *display, Atom atom);
// Adds or removes up to two _NET_WM_STATE atoms (second may be None). A mapped window asks the
// window manager with a client message; an unmapped one gets the property written directly,
// which the manager reads when the window is mapped.
void QelX11_ewmhSetState(Display *display, Window window, bool add, Atom first, Atom second);
// The _NET_WM_STATE atoms the window carries now.
std::vector<Atom> QelX11_ewmhGetState(Display *display, Window window);
// Opacity from 0 to 1 as _NET_WM_WINDOW_OPACITY; 1 removes the property (fully opaque).
void QelX11_ewmhSetOpacity(Display *display, Window window, double opacity);

// XRandR.
struct QelX11Output
{
    RROutput output = 0;
    RRCrtc crtc = 0;
    std::string name;
    int x = 0, y = 0;  // top-left in the root window, pixels
    unsigned width = 0, height = 0;  // of the CRTC's current mode, pixels
    unsigned long widthMm = 0, heightMm = 0;
    double refreshRate = 0;  // Hz; 0 when the mode carries no timing (Xvfb)
    bool primary = false;
    std::vector<uint8_t> edid;  // the "EDID" output property's bytes, empty without one
};

// Whether the server has RandR 1.2 or later; event base of its notices when it has.
bool QelX11_hasRandr(Display *display, int *eventBase);
// Outputs that drive a CRTC, the primary one first, then the others in the server's order.
// When the server names no primary output the first one in its order counts as primary.
std::vector<QelX11Output> QelX11_getOutputs(Display *display);
// Refresh rate of a mode: dot clock / (htotal × vtotal), adjusted for interlace and double
// scan; 0 when the mode has no timing.
double QelX11_getModeRefreshRate(const XRRModeInfo &mode);
// The primary output's refresh rate, 0 when unknown.
double QelX11_getPrimaryRefreshRate(Display *display);
