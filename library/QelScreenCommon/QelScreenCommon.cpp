// The screen library; see QelScreenCommon.h. Every query opens a short connection of its own,
// so any thread may ask. Locks: monitorLock (the monitoring thread and its wake pipe, taken by
// use and disuse) and debounceLock (the generation of the newest change notice); neither is
// held while the other is taken or while triggers run. The devices-changed trigger set is made
// at first use and lives for the process, since delayed fires may still reach it at exit.
// Depends on the screen type and list, the trigger set, the PnP id and status texts, X11.
#include "library/QelScreenCommon/QelScreenCommon.h"

#include "library/QelOsStatus/QelOsStatus.h"
#include "library/QelPnpId/QelPnpId.h"
#include "library/QelScreenCommon/QelScreenEdid.h"
#include "library/QelTriggerSet/QelTriggerSet.h"
#include "platform/dispatch/QelDispatch.h"
#include "platform/x11/QelX11.h"
#include "support/heap/QelHeap.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Describes the monitor outputs of the X server as screen values and announces changes to them.
// The getters share one path: read the outputs, primary first, choose one and convert it into a
// realized screen, or hand back an unrealized one when nothing fits. Realizing resolves a search
// description through those same getters. Change notices travel separately: the first use starts a
// thread that turns RandR events into flags, and the callback delays and merges these before the
// triggers get a freshly read list. Each use needs a matching disuse, the last of which ends that
// thread.
const char *QelScreenCommon__moduleDetails =
    "{ \"title\" : \"QelScreenCommon\", \"dependencies\" : [ \"QelOsStatus\", \"QelPnpId\", \"QelScreen\", "
    "\"QelList_QelScreen\" ] }";

namespace {

// What a display-list failure reports: the connection to the display server is not usable.
constexpr int32_t invalidConnectionStatus = 1002;
// 250 milliseconds, written as 250,000,000 nanoseconds because dispatch_time counts in
// nanoseconds.
constexpr int64_t debounceNanoseconds = 250 * NSEC_PER_MSEC;
constexpr int64_t dotsPerInch = 72;  // X11 has no backing scale: one point is one pixel

typedef QelTriggerSet<QelList_QelScreen, void *> QelScreenTriggerSet;

// The function-local static is initialised once even when several threads arrive together. The
// object behind the pointer is never deleted.
QelScreenTriggerSet &QelScreen_callbacks()
{
    static QelScreenTriggerSet *callbacks = new QelScreenTriggerSet;
    return *callbacks;
}

// Uses minus disuses. The step from 0 to 1 starts monitoring and the step from 1 to 0 ends it;
// both are taken under monitorLock, so a start and a stop cannot overlap.
std::atomic<int32_t> QelScreen_useCount{0};

std::mutex monitorLock;  // guards monitorThread and monitorWakePipe
// Made on the heap and never destroyed: a process that ends while screens are in use must not
// meet the destructor of a thread still running.
std::thread *monitorThread = nullptr;
// Index 0 is the read end the thread polls, index 1 the write end used to wake it; -1 marks an end
// that is not open.
int monitorWakePipe[2] = {-1, -1};

std::mutex debounceLock;  // guards debounceGeneration
// Grows by one with each notice that is not ignored. A delayed block compares its own number with
// this one to learn whether a newer notice has come since.
uint64_t debounceGeneration = 0;

// The answer for "no such screen". Zeroing leaves the name null and realized false, and together
// with the match-by-name type this means that passing the result to QelScreen_realize finds
// nothing instead of some arbitrary screen.
QelScreen QelScreen__makeUnrealized()
{
    QelScreen screen;
    memset(&screen, 0, sizeof screen);
    screen.type = QelScreenType_MatchName;
    screen.id = -1;
    screen.glDisplayMask = -1;
    return screen;
}

// The present outputs, primary first; false when DISPLAY is set but the server or its RandR
// cannot be used (no display at all is not a failure: the list is just empty).
bool QelScreen__getOutputs(std::vector<QelX11Output> &outputs)
{
    // Cleared first, so callers that ignore the result see an empty list after a failure and take
    // their no-screen path.
    outputs.clear();
    if (!QelX11_isDisplayConfigured())
        return true;
    // Stays false unless the query actually runs and finds RandR, so a connection that could not
    // be used counts as a failure.
    bool usable = false;
    QelX11_withQueryDisplay([&](Display *display) {
        usable = QelX11_hasRandr(display, nullptr);
        if (usable)
            outputs = QelX11_getOutputs(display);
    });
    return usable;
}

void QelScreen__logListFailure()
{
    char *status = QelOsStatus_getText(invalidConnectionStatus);
    QEL_LOG("Error: Couldn't get display info: %s", status);
    free(status);
}

// Needs a non-empty list and an index inside it, since the first entry is read as the primary. The
// whole list is passed because the position decides the mask and the primary decides the origin.
QelScreen QelScreen__makeFromOutput(const std::vector<QelX11Output> &outputs, size_t index)
{
    const QelX11Output &output = outputs[index];
    const QelX11Output &primary = outputs.front();
    QelScreen screen = QelScreen__makeUnrealized();
    screen.type = QelScreenType_MatchId;
    screen.id = static_cast<int64_t>(output.output);
    // One bit per position: index 0 gives 1, index 2 gives 4. From index 63 on the shift would
    // reach the sign bit or beyond, so the mask is 0.
    screen.glDisplayMask = index < 63 ? (int64_t(1) << index) : 0;

    QelScreenEdid edid;
    bool hasEdid = !output.edid.empty() && QelScreenEdid_parse(output.edid.data(), output.edid.size(), &edid);
    if (!output.edid.empty() && !hasEdid && QelIsDebugEnabled())
        QEL_LOG("Ignoring the EDID data of output %s: %zu bytes without a valid EDID block.", output.name.c_str(),
                output.edid.size());
    std::string manufacturer, product;
    if (hasEdid)
    {
        // The returned text belongs to this function; it is copied into the string before being
        // freed.
        char *company = QelPnpId_getString(edid.manufacturerId);
        manufacturer = company;
        free(company);
        product = edid.productName;
    }
    else
    {
        // Without EDID the connector's name is the only name the server has for the display.
        product = output.name;
    }
    std::string name = QelScreenEdid_composeName(manufacturer, product, hasEdid, edid.serial, edid.year, edid.week);
    screen.name = QelText_make(name.c_str());

    screen.realized = true;
    // Positions are relative to the primary's top left corner, so they can be negative: with the
    // primary at x 1920, an output at x 0 gets -1920. QelScreen_getRootFrame gives the unshifted
    // root coordinates.
    screen.frameTopLeft =
        QelPoint2d{static_cast<float>(output.x - primary.x), static_cast<float>(output.y - primary.y)};
    screen.width = output.width;
    screen.height = output.height;
    screen.dpiX = screen.dpiY = dotsPerInch;
    return screen;
}

QelScreen QelScreen__makeFromOutputs(const std::vector<QelX11Output> &outputs, int64_t displayId)
{
    for (size_t i = 0; i < outputs.size(); ++i)
        if (static_cast<int64_t>(outputs[i].output) == displayId)
            return QelScreen__makeFromOutput(outputs, i);
    return QelScreen__makeUnrealized();
}

// Gives a realized copy a text of its own instead of sharing the source screen's; a null name
// stays null.
QelText QelScreen__copyName(QelText name)
{
    return name ? QelText_make(name) : nullptr;
}

// The list is read when the delay has run out, not when the notice came, so triggers see the
// settled arrangement.
void QelScreen__fireDevicesChanged()
{
    QelList_QelScreen screens = QelScreen_getList();
    // Held across the fire: every trigger gets the same live list, whatever the others do with
    // their references, and the list goes away afterwards when none kept it.
    QelList_QelScreen_retain(screens);
    QelScreen_callbacks().fire(screens);
    QelList_QelScreen_release(screens);
}

// Translates an X event into change flags. A lone BeginConfiguration means "drop this", while 0 is
// a real change without a flag and still leads to a fire. The display value is an output id or,
// for a CRTC change, a CRTC id, so it must not be taken for a screen id in general.
uint32_t QelScreen__flagsOf(const XEvent &event, int eventBase, int64_t *display)
{
    *display = 0;
    // RandR events are numbered from a base the server assigns at run time, so the type has to be
    // compared with base plus offset.
    if (event.type == eventBase + RRScreenChangeNotify)
        return QelScreenChange_DesktopShapeChanged | QelScreenChange_SetMode;
    if (event.type != eventBase + RRNotify)
        return QelScreenChange_BeginConfiguration;  // not a display notice: ignored
    const XRRNotifyEvent &notice = reinterpret_cast<const XRRNotifyEvent &>(event);
    switch (notice.subtype)
    {
    case RRNotify_CrtcChange:
        *display = static_cast<int64_t>(reinterpret_cast<const XRRCrtcChangeNotifyEvent &>(event).crtc);
        return QelScreenChange_SetMode | QelScreenChange_Moved;
    case RRNotify_OutputChange: {
        const auto &change = reinterpret_cast<const XRROutputChangeNotifyEvent &>(event);
        *display = static_cast<int64_t>(change.output);
        // An output whose connection state is unknown is reported as removed too, since just
        // RR_Connected counts as added.
        return change.connection == RR_Connected ? QelScreenChange_Add : QelScreenChange_Remove;
    }
    case RRNotify_OutputProperty:
        // A new EDID renames the screen: the list changes although no mode did.
        *display = static_cast<int64_t>(reinterpret_cast<const XRROutputPropertyNotifyEvent &>(event).output);
        return 0;
    default: return QelScreenChange_BeginConfiguration;
    }
}

// The monitoring thread: its own connection, woken by the server's notices or by the pipe.
void QelScreen__monitor(int wakeDescriptor)
{
    Display *display = QelX11_openConnection();
    int eventBase = 0;
    if (!display || !QelX11_hasRandr(display, &eventBase))
    {
        QelX11_closeConnection(display);
        return;
    }
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                       RROutputPropertyNotifyMask);
    XFlush(display);
    // The order matters below: entry 0 is the X connection, entry 1 the wake pipe.
    struct pollfd descriptors[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
    while (!QelX11_hasLostConnection(display))
    {
        // Xlib may already have read events from the socket into its own queue, where poll cannot
        // see them. Draining the queue before waiting keeps such a notice from lying there until
        // the next one arrives.
        while (XPending(display) > 0 && !QelX11_hasLostConnection(display))
        {
            XEvent event;
            XNextEvent(display, &event);
            // Lets Xlib refresh its cached screen size and configuration, which it does not do by
            // itself for RandR events.
            XRRUpdateConfiguration(&event);
            int64_t changed = 0;
            uint32_t flags = QelScreen__flagsOf(event, eventBase, &changed);
            QelScreen_reconfigurationCallback(changed, flags, nullptr);
        }
        // The connection may have broken while the queue was being drained, and then there is
        // nothing left to wait for.
        if (QelX11_hasLostConnection(display))
            break;
        // A failed poll, for instance one interrupted by a signal, goes back to the loop's checks
        // and does not end monitoring.
        if (poll(descriptors, 2, -1) < 0)
            continue;
        // The byte's value is not read: anything reported on the pipe means stop.
        if (descriptors[1].revents)
            break;
        if (descriptors[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            break;
    }
    QelX11_closeConnection(display);
}

}  // namespace

extern "C" {

QelScreen QelScreen_makeFromDisplay(int64_t displayId)
{
    std::vector<QelX11Output> outputs;
    QelScreen__getOutputs(outputs);
    return QelScreen__makeFromOutputs(outputs, displayId);
}

// Takes root window coordinates, not ones relative to the primary. Where outputs overlap, as when
// mirrored, the earliest in the list wins; a point outside them all gives the primary.
QelScreen QelScreen_makeFromRootPoint(int x, int y)
{
    std::vector<QelX11Output> outputs;
    QelScreen__getOutputs(outputs);
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const QelX11Output &o = outputs[i];
        // The right and bottom edges are exclusive: an output at x 0 with width 1920 holds 0 to
        // 1919, and 1920 belongs to its neighbour. The casts keep the sums signed, so negative
        // coordinates compare correctly.
        if (x >= o.x && y >= o.y && x < o.x + static_cast<int>(o.width) && y < o.y + static_cast<int>(o.height))
            return QelScreen__makeFromOutput(outputs, i);
    }
    return outputs.empty() ? QelScreen__makeUnrealized() : QelScreen__makeFromOutput(outputs, 0);
}

// Resolves the screen, then reads the outputs again to find its rectangle. Null pointers are
// skipped, and on false the caller's variables are left untouched, which also happens when the
// output vanished between the two reads.
bool QelScreen_getRootFrame(QelScreen screen, int *x, int *y, int *width, int *height)
{
    QelScreen realized;
    if (!QelScreen_realize(screen, &realized))
        return false;
    QelScreen_retain(realized);
    bool found = false;
    std::vector<QelX11Output> outputs;
    QelScreen__getOutputs(outputs);
    // The realized check is needed because resolving an active, primary or secondary screen
    // reports success even when it yields an unrealized one.
    for (const QelX11Output &o : outputs)
        if (realized.realized && static_cast<int64_t>(o.output) == realized.id)
        {
            if (x)
                *x = o.x;
            if (y)
                *y = o.y;
            if (width)
                *width = static_cast<int>(o.width);
            if (height)
                *height = static_cast<int>(o.height);
            found = true;
        }
    QelScreen_release(realized);
    return found;
}

// After a failure the list is empty, not null, so callers can count and release it as usual. The
// primary comes first, at position 1.
QelList_QelScreen QelScreen_getList(void)
{
    QelList_QelScreen list = QelListCreate_QelScreen();
    std::vector<QelX11Output> outputs;
    if (!QelScreen__getOutputs(outputs))
    {
        QelScreen__logListFailure();
        return list;
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        QelListAppendValue_QelScreen(list, QelScreen__makeFromOutput(outputs, i));
    return list;
}

// Picks the output holding the centre of the window named by _NET_ACTIVE_WINDOW. Without such a
// window, or with its centre outside the outputs, the primary is the answer.
QelScreen QelScreen_getActive(void)
{
    std::vector<QelX11Output> outputs;
    QelScreen__getOutputs(outputs);
    if (outputs.empty())
        return QelScreen__makeUnrealized();
    int centreX = 0, centreY = 0;
    bool haveWindow = false;
    QelX11_withQueryDisplay([&](Display *display) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        Window root = DefaultRootWindow(display);
        if (XGetWindowProperty(display, root, QelX11_getAtom(display, "_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
        {
            // Xlib hands back format 32 items as longs, whatever their size on the wire, so the
            // data can be read as a Window directly.
            Window active = *reinterpret_cast<Window *>(data);
            XWindowAttributes attributes;
            Window child;
            // The centre is taken in the window's own coordinates and then translated to the root,
            // because the window's x and y are relative to its parent, often a window manager
            // frame. An 800 by 600 window asks for the point 400, 300.
            if (active && XGetWindowAttributes(display, active, &attributes) &&
                XTranslateCoordinates(display, active, root, attributes.width / 2, attributes.height / 2, &centreX,
                                      &centreY, &child))
                haveWindow = true;
        }
        // Property data can come back even when the checks above refuse it, so it is freed outside
        // them.
        if (data)
            XFree(data);
    });
    if (haveWindow)
        for (size_t i = 0; i < outputs.size(); ++i)
        {
            const QelX11Output &o = outputs[i];
            if (centreX >= o.x && centreY >= o.y && centreX < o.x + static_cast<int>(o.width) &&
                centreY < o.y + static_cast<int>(o.height))
                return QelScreen__makeFromOutput(outputs, i);
        }
    return QelScreen__makeFromOutput(outputs, 0);
}

QelScreen QelScreen_getPrimary(void)
{
    std::vector<QelX11Output> outputs;
    QelScreen__getOutputs(outputs);
    return outputs.empty() ? QelScreen__makeUnrealized() : QelScreen__makeFromOutput(outputs, 0);
}

// A failed read is logged and answered with whatever QelScreen_getPrimary finds in a read of its
// own. A working server with fewer than two outputs gives an unrealized screen.
QelScreen QelScreen_getSecondary(void)
{
    std::vector<QelX11Output> outputs;
    if (!QelScreen__getOutputs(outputs))
    {
        QelScreen__logListFailure();
        return QelScreen_getPrimary();
    }
    return outputs.size() < 2 ? QelScreen__makeUnrealized() : QelScreen__makeFromOutput(outputs, 1);
}

// Turns a description into a concrete screen. For the active, primary and secondary types true
// means just that the result was filled in, so check its realized field; for the match types false
// means no screen fitted, and the result is left unchanged.
bool QelScreen_realize(QelScreen screen, QelScreen *realized)
{
    if (!realized)
        return false;
    // An already realized screen is copied as it stands and not looked up again, so its frame may
    // be older than the current arrangement.
    if (screen.realized)
    {
        *realized = screen;
        realized->name = QelScreen__copyName(screen.name);
        return true;
    }
    switch (screen.type)
    {
    case QelScreenType_Active: *realized = QelScreen_getActive(); return true;
    case QelScreenType_Primary: *realized = QelScreen_getPrimary(); return true;
    case QelScreenType_Secondary: *realized = QelScreen_getSecondary(); return true;
    case QelScreenType_MatchId:
    case QelScreenType_MatchName: {
        QelList_QelScreen list = QelScreen_getList();
        QelList_QelScreen_retain(list);
        bool found = false;
        uint64_t count = QelListGetCount_QelScreen(list);
        // List positions start at 1. The search stops at the first match, so the primary is
        // preferred when several names fit.
        for (uint64_t position = 1; position <= count && !found; ++position)
        {
            QelScreen candidate = QelListGetValue_QelScreen(list, position);
            // Names match on any part, with case respected: "HDMI" finds "HDMI-1" but "hdmi" does
            // not.
            bool matches = screen.type == QelScreenType_MatchId
                               ? candidate.id == screen.id
                               // A search for no name (JSON null) finds no screen.
                               : (screen.name && candidate.name && strstr(candidate.name, screen.name));
            if (matches)
            {
                *realized = candidate;
                realized->type = QelScreenType_MatchId;
                realized->name = QelScreen__copyName(candidate.name);
                found = true;
            }
        }
        QelList_QelScreen_release(list);
        return found;
    }
    }
    return false;
}

// The count rises even when no thread can be started, so the matching disuse stays balanced.
void QelScreen_use(void)
{
    std::lock_guard<std::mutex> guard(monitorLock);
    if (QelScreen_useCount.fetch_add(1) != 0)
        return;
    if (!QelX11_isDisplayConfigured() || pipe2(monitorWakePipe, O_CLOEXEC) != 0)
        return;
    monitorThread = new std::thread(QelScreen__monitor, monitorWakePipe[0]);
}

// Waits for the thread while holding monitorLock. That cannot deadlock, because the thread takes
// just debounceLock and triggers run on a dispatch queue. A fire already scheduled is not
// cancelled and may still arrive afterwards.
void QelScreen_disuse(void)
{
    std::lock_guard<std::mutex> guard(monitorLock);
    int32_t count = QelScreen_useCount.load();
    if (count <= 0)
    {
        QEL_LOG("Error: Unbalanced QelScreen_use() / _disuse() calls.");
        return;
    }
    if (QelScreen_useCount.fetch_sub(1) != 1)
        return;
    if (monitorThread)
    {
        // The thread waits in poll without a timeout, so without this byte the join could last
        // until the next server event.
        char wake = 1;
        ssize_t written = write(monitorWakePipe[1], &wake, 1);
        (void)written;
        monitorThread->join();
        delete monitorThread;
        monitorThread = nullptr;
    }
    // Closing comes after the join, as the thread polls the read end until it finishes. Resetting
    // to -1 keeps a later disuse from closing descriptor numbers that may have been reused.
    for (int &descriptor : monitorWakePipe)
    {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
    }
}

// The trigger is also called at once, on the caller's thread, with the current list. Registering
// before reading the list means a change in between still reaches the trigger, at the price of a
// possible second call.
void QelScreen_addDevicesChangedTriggers(QelScreen_devicesChangedTrigger trigger)
{
    if (!trigger)
        return;
    QelScreen_callbacks().addTrigger(trigger);
    QelList_QelScreen screens = QelScreen_getList();
    QelList_QelScreen_retain(screens);
    trigger(screens);
    QelList_QelScreen_release(screens);
}

void QelScreen_removeDevicesChangedTriggers(QelScreen_devicesChangedTrigger trigger)
{
    QelScreen_callbacks().removeTrigger(trigger);
}

void QelScreen_reconfigurationCallback(int64_t display, uint32_t flags, void *context)
{
    // An exact comparison: the flag combined with others is not dropped.
    if (flags == QelScreenChange_BeginConfiguration)
        return;
    if (QelIsDebugEnabled())
    {
        static const struct
        {
            uint32_t flag;
            const char *name;
        } flagNames[] = {
            {0x1, "kCGDisplayBeginConfigurationFlag"},
            {0x2, "kCGDisplayMovedFlag"},
            {0x4, "kCGDisplaySetMainFlag"},
            {0x8, "kCGDisplaySetModeFlag"},
            {0x10, "kCGDisplayAddFlag"},
            {0x20, "kCGDisplayRemoveFlag"},
            {0x100, "kCGDisplayEnabledFlag"},
            {0x200, "kCGDisplayDisabledFlag"},
            {0x400, "kCGDisplayMirrorFlag"},
            {0x800, "kCGDisplayUnMirrorFlag"},
            {0x1000, "kCGDisplayDesktopShapeChangedFlag"},
        };
        // For flags 0x1008 this logs the set-mode and desktop-shape names; for 0 it logs no names.
        QEL_LOG("display %x, flags %x", static_cast<unsigned>(display), flags);
        for (const auto &row : flagNames)
            if (flags & row.flag)
                QEL_LOG("    %s", row.name);
    }

    // Each notice pushes the fire back: only the wait of the newest notice fires.
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(debounceLock);
        // With notices at 0, 100 and 200 milliseconds numbered 1, 2 and 3, the first two blocks
        // wake to find 3 and give up, and the third fires at about 450. A steady stream of notices
        // less than 250 milliseconds apart therefore holds the fire back until it pauses.
        generation = ++debounceGeneration;
    }
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, debounceNanoseconds),
                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [generation] {
                       {
                           // The inner scope releases the lock before the fire, so a slow trigger
                           // does not hold up the monitoring thread when it numbers the next
                           // notice.
                           std::lock_guard<std::mutex> guard(debounceLock);
                           if (generation != debounceGeneration)
                               return;
                       }
                       QelScreen__fireDevicesChanged();
                   });
}

}  // extern "C"
