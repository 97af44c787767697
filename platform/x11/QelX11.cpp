// The X11 base: the main connection, its event pump, private query connections, EWMH and
// XRandR helpers. Locks: mainConnectionLock (opening the main connection), eventHandlersLock
// (the handler list; never held while a handler runs), lostConnectionsLock (broken
// connections). None is held while another is taken.
// Protocol errors are logged and survived instead of ending the process (Xlib's default).
// Depends on Xlib and libXrandr only.
#include "QelX11.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

std::mutex mainConnectionLock;  // guards the lazy open of mainDisplay
// Null both before the first attempt and after a failed one; mainDisplayTried tells the two apart.
Display *mainDisplay = nullptr;
bool mainDisplayTried = false;

struct Handler
{
    // The pair of function and context identifies a registration, so one function can serve
    // several contexts.
    QelX11EventHandler function;
    void *context;
};
std::mutex eventHandlersLock;  // guards handlers
std::vector<Handler> handlers;

// Xlib calls this for an error reply to an earlier request. It must not issue requests on the
// display; XGetErrorText just looks the message up on the client side.
int QelX11__logProtocolError(Display *display, XErrorEvent *error)
{
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    fprintf(stderr, "Warning: X11 request %d.%d failed: %s\n", error->request_code, error->minor_code, text);
    // Xlib ignores the value; returning at all is what lets the process go on.
    return 0;
}

std::mutex lostConnectionsLock;  // guards lostConnections
// Entries are not taken out again. QelX11_closeConnection leaves a broken Display allocated, so
// its address cannot come back for a new connection that would then look lost.
std::set<Display *> lostConnections;

// Xlib ends the process when a connection breaks unless an exit handler returns instead.
void QelX11__recordLostConnection(Display *display, void *)
{
    std::lock_guard<std::mutex> guard(lostConnectionsLock);
    lostConnections.insert(display);
}

std::once_flag errorHandlerOnce;
void QelX11__installErrorHandler()
{
    // The handler is process-wide in Xlib, not per display, so one installation covers the main
    // connection and the private ones.
    std::call_once(errorHandlerOnce, [] { XSetErrorHandler(QelX11__logProtocolError); });
}

}  // namespace

extern "C" {

bool QelX11_isDisplayConfigured(void)
{
    const char *name = getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as unset.
    return name && *name;
}

Display *QelX11_getDisplay(void)
{
    std::lock_guard<std::mutex> guard(mainConnectionLock);
    if (!mainDisplayTried)
    {
        // Set before the attempt, so a failure is remembered too and later calls return the null
        // mainDisplay.
        mainDisplayTried = true;
        if (QelX11_isDisplayConfigured())
        {
            QelX11__installErrorHandler();
            mainDisplay = XOpenDisplay(nullptr);
            // Unlike the protocol error handler, the exit handler belongs to one Display and has
            // to be set on each new connection.
            if (mainDisplay)
                XSetIOErrorExitHandler(mainDisplay, QelX11__recordLostConnection, nullptr);
        }
    }
    return mainDisplay;
}

int QelX11_getConnectionDescriptor(void)
{
    Display *display = QelX11_getDisplay();
    return display ? ConnectionNumber(display) : -1;
}

void QelX11_processPendingEvents(void)
{
    Display *display = QelX11_getDisplay();
    if (!display || QelX11_hasLostConnection(display))
        return;
    // XPending reports what can be read without waiting, so XNextEvent does not block here. The
    // order of the tests matters: XPending itself may discover a broken connection, and the second
    // test then keeps XNextEvent from touching it. A handler may also break it between rounds.
    while (XPending(display) > 0 && !QelX11_hasLostConnection(display))
    {
        XEvent event;
        XNextEvent(display, &event);
        std::vector<Handler> current;
        {
            // The copy is made under the lock and run without it, since std::mutex is not
            // recursive and a handler that adds or removes handlers would otherwise deadlock. A
            // handler removed during an event can still be called for that event, so its context
            // has to stay valid until the event has been handed out.
            std::lock_guard<std::mutex> guard(eventHandlersLock);
            current = handlers;
        }
        for (const Handler &handler : current)
            handler.function(&event, handler.context);
    }
    if (!QelX11_hasLostConnection(display))
        XFlush(display);
}

void QelX11_addEventHandler(QelX11EventHandler handler, void *context)
{
    if (!handler)
        return;
    std::lock_guard<std::mutex> guard(eventHandlersLock);
    // Duplicates are kept: a pair registered twice is called twice for each event.
    handlers.push_back({handler, context});
}

void QelX11_removeEventHandler(QelX11EventHandler handler, void *context)
{
    std::lock_guard<std::mutex> guard(eventHandlersLock);
    // Drops every registration of the pair, including duplicates; an unknown pair changes nothing.
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                  [&](const Handler &h) { return h.function == handler && h.context == context; }),
                   handlers.end());
}

}  // extern "C"

// Each call opens a new connection that the caller owns; it is unrelated to mainDisplay and takes
// no lock of the main connection.
Display *QelX11_openConnection(void)
{
    if (!QelX11_isDisplayConfigured())
        return nullptr;
    QelX11__installErrorHandler();
    Display *display = XOpenDisplay(nullptr);
    if (display)
        XSetIOErrorExitHandler(display, QelX11__recordLostConnection, nullptr);
    return display;
}

// Gives false for a null display as well, so callers check for null separately.
bool QelX11_hasLostConnection(Display *display)
{
    std::lock_guard<std::mutex> guard(lostConnectionsLock);
    return lostConnections.count(display) != 0;
}

void QelX11_closeConnection(Display *display)
{
    if (!display)
        return;
    {
        // The lock is released at the end of this block, before XCloseDisplay. Closing still talks
        // to the server, and if the connection breaks at that point QelX11__recordLostConnection
        // takes the same lock.
        std::lock_guard<std::mutex> guard(lostConnectionsLock);
        // A broken connection would only fail again while flushing; its few bytes are left.
        if (lostConnections.count(display))
            return;
    }
    XCloseDisplay(display);
}

// The block runs synchronously on the calling thread. Its Display is closed before this returns,
// so neither the pointer nor resources made on that connection may be kept.
bool QelX11_withQueryDisplay(const std::function<void(Display *display)> &block)
{
    Display *display = QelX11_openConnection();
    if (!display)
        return false;
    block(display);
    QelX11_closeConnection(display);
    return true;
}

Atom QelX11_getAtom(Display *display, const char *name)
{
    // False for only-if-exists makes the server create an atom it does not know yet, so an
    // unfamiliar name still yields a usable atom.
    return display && name ? XInternAtom(display, name, False) : None;
}

bool QelX11_ewmhIsSupported(Display *display, Atom atom)
{
    if (!display || atom == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    // The length counts 32-bit units, so up to 4096 atoms are read. When the root window lacks the
    // property the call still succeeds, but with format 0, and the format test turns that into
    // false.
    if (XGetWindowProperty(display, DefaultRootWindow(display), QelX11_getAtom(display, "_NET_SUPPORTED"), 0, 4096,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
    {
        // Xlib delivers format 32 data as an array of C longs, even where a long has 64 bits. Atom
        // is an unsigned long, so the cast fits; a uint32_t pointer would not.
        const Atom *atoms = reinterpret_cast<const Atom *>(data);
        found = std::find(atoms, atoms + count, atom) != atoms + count;
    }
    // Outside the test above because Xlib can allocate a buffer even when the value is empty or of
    // another type.
    if (data)
        XFree(data);
    return found;
}

std::vector<Atom> QelX11_ewmhGetState(Display *display, Window window)
{
    std::vector<Atom> state;
    if (!display || !window)
        return state;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // A window without the property yields format 0 and thus an empty list, the same result as a
    // window whose property holds no atoms.
    if (XGetWindowProperty(display, window, QelX11_getAtom(display, "_NET_WM_STATE"), 0, 1024, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32)
    {
        const Atom *atoms = reinterpret_cast<const Atom *>(data);
        state.assign(atoms, atoms + count);
    }
    if (data)
        XFree(data);
    return state;
}

void QelX11_ewmhSetState(Display *display, Window window, bool add, Atom first, Atom second)
{
    if (!display || !window || first == None)
        return;
    Atom netWmState = QelX11_getAtom(display, "_NET_WM_STATE");
    XWindowAttributes attributes;
    // Anything but IsUnmapped counts as mapped, including a window that is mapped inside an
    // unmapped parent. If the attributes cannot be read, the property is written directly.
    bool mapped = XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
    if (mapped)
    {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = netWmState;
        event.xclient.format = 32;
        event.xclient.data.l[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
        event.xclient.data.l[1] = static_cast<long>(first);
        event.xclient.data.l[2] = static_cast<long>(second);
        event.xclient.data.l[3] = 1;  // source: a normal application
        // Sent to the root window with the masks a window manager selects there, which is how it
        // receives the request. The manager changes the property later, so QelX11_ewmhGetState
        // right after this may still give the old state.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        return;
    }
    std::vector<Atom> state = QelX11_ewmhGetState(display, window);
    // Works on the current list so that other atoms survive. With the list {A}, adding A and B
    // gives {A, B}, A not being doubled; removing A from that gives {B}.
    for (Atom atom : {first, second})
    {
        if (atom == None)
            continue;
        auto at = std::find(state.begin(), state.end(), atom);
        if (add && at == state.end())
            state.push_back(atom);
        else if (!add && at != state.end())
            state.erase(at);
    }
    // Replaces the whole property; an emptied list leaves it present with no atoms. Format 32
    // makes Xlib read longs, which the Atom elements are.
    XChangeProperty(display, window, netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(state.data()), static_cast<int>(state.size()));
}

void QelX11_ewmhSetOpacity(Display *display, Window window, double opacity)
{
    if (!display || !window)
        return;
    Atom property = QelX11_getAtom(display, "_NET_WM_WINDOW_OPACITY");
    // Written as a negation because every comparison with NaN is false, which sends NaN down this
    // branch together with 1 and above.
    if (!(opacity < 1))
    {  // also NaN: opaque
        XDeleteProperty(display, window, property);
        return;
    }
    // Negative values become fully transparent. From here on opacity is at least 0 and below 1, so
    // the conversion below cannot overflow.
    if (!(opacity > 0))
        opacity = 0;
    // Scales to the full 32-bit range and cuts the fraction off: 0.5 gives 2147483647.5, stored as
    // 2147483647 (0x7FFFFFFF). The variable is an unsigned long because Xlib reads format 32
    // values as longs.
    unsigned long value = static_cast<unsigned long>(opacity * 0xFFFFFFFFu);
    XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&value), 1);
}

bool QelX11_hasRandr(Display *display, int *eventBase)
{
    if (!display)
        return false;
    int events = 0, errors = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &events, &errors) || !XRRQueryVersion(display, &major, &minor))
        return false;
    // Outputs and CRTCs came with RandR 1.2. Version 1.1 is refused, 1.2 and 2.0 pass. eventBase
    // is left untouched whenever the result is false.
    if (major < 1 || (major == 1 && minor < 2))
        return false;
    if (eventBase)
        *eventBase = events;
    return true;
}

// For example, a 148500000 Hz dot clock with totals of 2200 by 1125 gives 60. Interlaced, 74250000
// Hz with the same totals halves vTotal to 562.5 and also gives 60, counted in fields. Double scan
// sends each line twice and so doubles vTotal.
double QelX11_getModeRefreshRate(const XRRModeInfo &mode)
{
    double vTotal = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan)
        vTotal *= 2;
    if (mode.modeFlags & RR_Interlace)
        vTotal /= 2;
    if (mode.dotClock == 0 || mode.hTotal == 0 || vTotal <= 0)
        return 0;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * vTotal);
}

namespace {

std::vector<uint8_t> QelX11__getEdid(Display *display, RROutput output)
{
    std::vector<uint8_t> bytes;
    // True asks for an existing atom only: if nobody has created "EDID", no output can carry the
    // property and the request is spared.
    Atom edidAtom = XInternAtom(display, "EDID", True);
    if (edidAtom == None)
        return bytes;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The limit of 1024 counts 32-bit units, so up to 4096 bytes are read. Format 8 is required
    // because count is then the number of bytes.
    if (XRRGetOutputProperty(display, output, edidAtom, 0, 1024, False, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success &&
        data && format == 8)
        bytes.assign(data, data + count);
    if (data)
        XFree(data);
    return bytes;
}

}  // namespace

std::vector<QelX11Output> QelX11_getOutputs(Display *display)
{
    std::vector<QelX11Output> outputs;
    if (!QelX11_hasRandr(display, nullptr))
        return outputs;
    Window root = DefaultRootWindow(display);
    // The Current variant returns the configuration the server already holds, without probing the
    // monitors again, which can be slow.
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources)
        return outputs;
    RROutput primary = XRRGetOutputPrimary(display, root);
    for (int i = 0; i < resources->noutput; ++i)
    {
        XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info)
            continue;
        // An output whose connection state is unknown is kept as long as it has a CRTC.
        if (info->crtc && info->connection != RR_Disconnected)
        {
            XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, info->crtc);
            if (crtc && crtc->mode)
            {
                QelX11Output output;
                output.output = resources->outputs[i];
                output.crtc = info->crtc;
                output.name.assign(info->name, info->nameLen);
                output.x = crtc->x;
                output.y = crtc->y;
                output.width = crtc->width;
                output.height = crtc->height;
                output.widthMm = info->mm_width;
                output.heightMm = info->mm_height;
                // The CRTC names its mode by id only, so the timing is looked up in the shared
                // mode list. Without a match refreshRate stays 0.
                for (int m = 0; m < resources->nmode; ++m)
                    if (resources->modes[m].id == crtc->mode)
                        output.refreshRate = QelX11_getModeRefreshRate(resources->modes[m]);
                output.primary = output.output == primary;
                output.edid = QelX11__getEdid(display, output.output);
                outputs.push_back(std::move(output));
            }
            // The CRTC record is released even when it has no mode; everything needed from it has
            // been copied by now.
            if (crtc)
                XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);

    // No entry is marked when the server names no primary output or names one that was skipped
    // above, for instance because it drives no CRTC.
    auto primaryAt = std::find_if(outputs.begin(), outputs.end(), [](const QelX11Output &o) { return o.primary; });
    if (primaryAt == outputs.end())
    {
        if (!outputs.empty())
            outputs.front().primary = true;
    }
    else
    {
        // Moves the primary to the front and keeps the order of the rest: A, B, C, D with C
        // primary becomes C, A, B, D.
        std::rotate(outputs.begin(), primaryAt, primaryAt + 1);
    }
    return outputs;
}

double QelX11_getPrimaryRefreshRate(Display *display)
{
    std::vector<QelX11Output> outputs = QelX11_getOutputs(display);
    // QelX11_getOutputs puts the primary output first, so front() is the one asked for.
    return outputs.empty() ? 0 : outputs.front().refreshRate;
}
