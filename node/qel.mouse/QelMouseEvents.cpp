// Pointer events from XInput 2 raw events on the root window of the main connection. Raw
// events carry only the button and the device; position, modifiers and the window under the
// pointer come from a pointer query made as each event is handled. Click counts and the window
// a held button belongs to are kept here, as the server gives neither. Pressure is read from the
// valuators of raw events (and of device events, where a window selects them), scaled by the
// range of the axis the device labels "Abs Pressure". Main thread only.
// Depends on platform/x11, the X11 event-loop hook, the interaction type's double-click interval.
#include "QelMouseEvents.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "library/QelX11EventLoop/QelX11EventLoop.h"
#include "platform/x11/QelX11.h"
#include "support/heap/QelHeap.h"
#include "type/QelInteraction.h"

namespace {

struct Monitor
{
    QelMouseEventMask mask;
    QelMouseEventHandler handler;
};

// All main-thread state; no lock.
std::map<uint64_t, Monitor> monitors;
uint64_t nextMonitor = 1;
bool listening = false;
int xiOpcode = -1;
bool xiQueried = false;
QelMouseEventsGenericHandler genericHandler = nullptr;

unsigned buttonsDown = 0;  // bit per X button 1..31
unsigned long grabWindow = 0;  // where the first held button went down
double lastRootX = NAN, lastRootY = NAN;
int lastPressButton = 0;
double lastPressTime = -1e9, lastPressX = 0, lastPressY = 0;
int64_t lastClickCount = 0;
std::map<int, int64_t> clickCountOfHeldButton;
// Modifier keys held, from the raw key events, in the order the server sent them: a pointer
// query made when a button event is handled may already see the key released.
std::map<int, uint64_t> heldModifierKeys;  // keycode → flag
bool modifiersKnown = false;

// Pressure axes by device id, for every device seen; one without an axis keeps number -1, so a
// plain mouse costs a single query. Forgotten when devices come or go (ids are reused).
struct PressureAxis
{
    int number = -1;
    double minimum = 0, maximum = 0;
};
std::map<int, PressureAxis> pressureAxes;
double lastPressure = NAN;  // the last pressure delivered: only changes are

uint64_t heldModifierFlags()
{
    uint64_t flags = 0;
    for (auto &key : heldModifierKeys)
        flags |= key.second;
    return flags;
}

void handleRawKey(Display *display, int evtype, XIRawEvent *raw)
{
    KeySym keysym = XkbKeycodeToKeysym(display, KeyCode(raw->detail), 0, 0);
    uint64_t flag = 0;
    switch (keysym)
    {
    case XK_Shift_L:
    case XK_Shift_R: flag = QelMouseEventFlag_Shift; break;
    case XK_Control_L:
    case XK_Control_R: flag = QelMouseEventFlag_Control; break;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: flag = QelMouseEventFlag_Alternate; break;
    case XK_Super_L:
    case XK_Super_R: flag = QelMouseEventFlag_Command; break;
    default: return;
    }
    if (evtype == XI_RawKeyPress)
        heldModifierKeys[raw->detail] = flag;
    else
        heldModifierKeys.erase(raw->detail);
}

double now()
{
    return QelLogGetTime();
}

int queryOpcode(Display *display)
{
    if (xiQueried)
        return xiOpcode;
    xiQueried = true;
    int event, error;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error))
    {
        xiOpcode = -1;
        return -1;
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    {
        QEL_LOG("Warning: The X server has no XInput 2.2; mouse listeners hear nothing.");
        xiOpcode = -1;
    }
    return xiOpcode;
}

// The deepest window under the pointer that is one of our render windows, and where in it.
unsigned long renderWindowUnderPointer(Display *display, int rootX, int rootY, double *wx, double *wy)
{
    Window root = DefaultRootWindow(display);
    Window current = root;
    for (int depth = 0; depth < 8; depth++)
    {
        Window rootReturn, child = 0;
        int rx, ry, x, y;
        unsigned mask;
        if (!XQueryPointer(display, current, &rootReturn, &child, &rx, &ry, &x, &y, &mask) || !child)
            break;
        current = child;
        if (QelMouseEvents_isRenderWindow(child))
        {
            int cx = 0, cy = 0;
            Window ignored;
            XTranslateCoordinates(display, root, child, rootX, rootY, &cx, &cy, &ignored);
            *wx = cx;
            *wy = cy;
            return child;
        }
    }
    return 0;
}

QelMouseEventType downType(int button)
{
    if (button == 1)
        return QelMouseEventType_LeftMouseDown;
    if (button == 3)
        return QelMouseEventType_RightMouseDown;
    return QelMouseEventType_OtherMouseDown;
}

QelMouseEventType upType(int button)
{
    if (button == 1)
        return QelMouseEventType_LeftMouseUp;
    if (button == 3)
        return QelMouseEventType_RightMouseUp;
    return QelMouseEventType_OtherMouseUp;
}

bool isScrollButton(int button)
{
    return button >= 4 && button <= 7;
}

void deliver(const QelMouseEvent &event)
{
    // Handlers may add or remove monitors: walk a snapshot, skipping those removed meanwhile.
    std::vector<uint64_t> ids;
    for (auto &entry : monitors)
        if (entry.second.mask & QelMouseEventMask_of(event.type))
            ids.push_back(entry.first);
    for (uint64_t id : ids)
    {
        auto it = monitors.find(id);
        if (it == monitors.end())
            continue;
        QelMouseEventHandler handler = it->second.handler;
        handler(event);
    }
}

PressureAxis pressureAxisOf(Display *display, const XIDeviceInfo &device)
{
    PressureAxis axis;
    // Only-if-exists: when no device ever named the axis, the server has no such atom.
    Atom label = XInternAtom(display, "Abs Pressure", True);
    if (label == None)
        return axis;
    for (int i = 0; i < device.num_classes; i++)
    {
        const XIAnyClassInfo *any = device.classes[i];
        if (!any || any->type != XIValuatorClass)
            continue;
        auto *valuator = reinterpret_cast<const XIValuatorClassInfo *>(any);
        // An axis without a range cannot be scaled to 0–1.
        if (valuator->label == label && valuator->max > valuator->min)
        {
            axis.number = valuator->number;
            axis.minimum = valuator->min;
            axis.maximum = valuator->max;
            break;
        }
    }
    return axis;
}

const PressureAxis &pressureAxisOfDevice(Display *display, int deviceid)
{
    auto known = pressureAxes.find(deviceid);
    if (known != pressureAxes.end())
        return known->second;
    PressureAxis axis;
    int count = 0;
    if (XIDeviceInfo *info = XIQueryDevice(display, deviceid, &count))
    {
        if (count > 0)
            axis = pressureAxisOf(display, info[0]);
        XIFreeDeviceInfo(info);
    }
    return pressureAxes[deviceid] = axis;
}

bool valuatorValue(const XIValuatorState &valuators, int number, double *value)
{
    if (number < 0 || number >= valuators.mask_len * 8 || !XIMaskIsSet(valuators.mask, number))
        return false;
    // The values hold only the valuators set in the mask, in axis order.
    int position = 0;
    for (int i = 0; i < number; i++)
        if (XIMaskIsSet(valuators.mask, i))
            position++;
    *value = valuators.values[position];
    return true;
}

// X buttons 1, 3 and 2 held (a bit per X button) as the listeners' left, right, middle bits.
unsigned pressedButtonsOf(unsigned xButtons)
{
    return ((xButtons >> 1) & 1u) | (((xButtons >> 3) & 1u) << 1) | (((xButtons >> 2) & 1u) << 2);
}

void handlePressure(Display *display, int sourceid, const XIValuatorState &valuators, unsigned xButtons,
                    uint64_t modifierFlags)
{
    const PressureAxis &axis = pressureAxisOfDevice(display, sourceid);
    double value = 0;
    if (axis.number < 0 || !valuatorValue(valuators, axis.number, &value))
        return;
    double pressure = std::clamp((value - axis.minimum) / (axis.maximum - axis.minimum), 0.0, 1.0);
    if (pressure == lastPressure)
        return;
    lastPressure = pressure;
    QelMouseEvent event;
    event.type = QelMouseEventType_Pressure;
    event.time = now();
    event.pressure = pressure;
    event.pressedButtons = pressedButtonsOf(xButtons);
    event.modifierFlags = modifierFlags;
    event.rootX = lastRootX;
    event.rootY = lastRootY;
    deliver(event);
}

// Moves and buttons reach us as raw events; a device event adds only its pressure.
void handleDevice(Display *display, int evtype, const XIDeviceEvent *device)
{
    unsigned xButtons = 0;  // held before this event
    for (int b = 1; b < 32 && b < device->buttons.mask_len * 8; b++)
        if (XIMaskIsSet(device->buttons.mask, b))
            xButtons |= 1u << b;
    if (device->detail >= 1 && device->detail <= 31)
    {
        if (evtype == XI_ButtonPress)
            xButtons |= 1u << device->detail;
        else if (evtype == XI_ButtonRelease)
            xButtons &= ~(1u << device->detail);
    }
    handlePressure(display, device->sourceid, device->valuators, xButtons,
                   QelMouseEvents_flagsFromState(unsigned(device->mods.effective)));
}

void handleRaw(Display *display, int evtype, XIRawEvent *raw)
{
    Window rootReturn, child;
    int rx = 0, ry = 0, x, y;
    unsigned state = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rx, &ry, &x, &y, &state))
        return;
    QelMouseEvent event;
    event.time = now();
    event.rootX = rx;
    event.rootY = ry;
    // Keys held since listening began are known from the first query; later ones from events.
    event.modifierFlags = modifiersKnown ? heldModifierFlags() : QelMouseEvents_flagsFromState(state);
    double wx = 0, wy = 0;
    unsigned long under = renderWindowUnderPointer(display, rx, ry, &wx, &wy);
    event.overRenderWindow = under != 0;
    event.xWindow = under;
    event.windowX = wx;
    event.windowY = wy;

    int button = raw->detail;
    if (evtype == XI_RawButtonPress && isScrollButton(button))
    {
        event.type = QelMouseEventType_ScrollWheel;
        event.deltaY = button == 4 ? 1 : button == 5 ? -1 : 0;
        event.deltaX = button == 6 ? 1 : button == 7 ? -1 : 0;
        deliver(event);
        return;
    }
    if (evtype == XI_RawButtonRelease && isScrollButton(button))
        return;

    if (evtype == XI_RawButtonPress)
    {
        if (button < 1 || button > 31)
            return;
        double t = event.time;
        bool sameSpot = std::fabs(rx - lastPressX) <= 4 && std::fabs(ry - lastPressY) <= 4;
        if (button == lastPressButton && sameSpot && t - lastPressTime < QelMouseUtility_getDoubleClickInterval())
            lastClickCount++;
        else
            lastClickCount = 1;
        lastPressButton = button;
        lastPressTime = t;
        lastPressX = rx;
        lastPressY = ry;
        clickCountOfHeldButton[button] = lastClickCount;
        if (!buttonsDown)
            grabWindow = under;
        buttonsDown |= 1u << button;
        event.type = downType(button);
        event.button = button;
        event.clickCount = lastClickCount;
    }
    else if (evtype == XI_RawButtonRelease)
    {
        if (button < 1 || button > 31 || !(buttonsDown & (1u << button)))
            return;
        event.type = upType(button);
        event.button = button;
        event.clickCount = clickCountOfHeldButton[button];
        clickCountOfHeldButton.erase(button);
    }
    else
    {
        double dx = std::isnan(lastRootX) ? 0 : rx - lastRootX;
        double dy = std::isnan(lastRootY) ? 0 : ry - lastRootY;
        if (dx == 0 && dy == 0)
            return;
        event.deltaX = dx;
        event.deltaY = dy;
        if (buttonsDown & (1u << 1))
            event.type = QelMouseEventType_LeftMouseDragged;
        else if (buttonsDown & (1u << 3))
            event.type = QelMouseEventType_RightMouseDragged;
        else if (buttonsDown)
            event.type = QelMouseEventType_OtherMouseDragged;
        else
            event.type = QelMouseEventType_MouseMoved;
    }
    lastRootX = rx;
    lastRootY = ry;

    // While a button is held, its events belong to the window it went down in, as with the
    // server's own implicit grab.
    if (buttonsDown && grabWindow && grabWindow != under)
    {
        Window ignored;
        int cx = 0, cy = 0;
        XTranslateCoordinates(display, DefaultRootWindow(display), grabWindow, rx, ry, &cx, &cy, &ignored);
        event.xWindow = grabWindow;
        event.windowX = cx;
        event.windowY = cy;
    }
    if (evtype == XI_RawButtonRelease)
    {
        buttonsDown &= ~(1u << button);
        if (!buttonsDown)
            grabWindow = 0;
    }
    deliver(event);
}

void handleX11Event(XEvent *xevent, void *)
{
    if (xevent->type != GenericEvent || xiOpcode < 0 || xevent->xcookie.extension != xiOpcode)
        return;
    Display *display = QelX11_getDisplay();
    XGenericEventCookie *cookie = &xevent->xcookie;
    bool fetched = XGetEventData(display, cookie);
    if (!cookie->data)
        return;
    QelMouseEvents_handleXInputEvent(cookie->data, cookie->evtype);
    if (fetched)
        XFreeEventData(display, cookie);
}

bool startListening()
{
    if (listening)
        return true;
    QelX11EventLoop_attach();
    Display *display = QelX11_getDisplay();
    if (!display || queryOpcode(display) < 0)
        return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask masks[] = {{XIAllMasterDevices, int(sizeof bits), bits},
                           {XIAllDevices, int(sizeof hierarchyBits), hierarchyBits}};
    XISelectEvents(display, DefaultRootWindow(display), masks, 2);
    QelX11_addEventHandler(handleX11Event, nullptr);
    XFlush(display);
    double x, y;
    uint64_t flags;
    if (QelMouseEvents_queryPointer(&x, &y, &flags))
    {
        lastRootX = x;
        lastRootY = y;
    }
    // Modifiers already held now are seen through the keyboard map once; from here on the key
    // events keep the set.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int code = 8; code < 256; code++)
        if (keys[code / 8] & (1 << (code % 8)))
        {
            XIRawEvent fake{};
            fake.detail = code;
            handleRawKey(display, XI_RawKeyPress, &fake);
        }
    modifiersKnown = true;
    listening = true;
    return true;
}

}  // namespace

uint64_t QelMouseEvents_addMonitor(QelMouseEventMask mask, QelMouseEventHandler handler)
{
    if (!startListening())
        return 0;
    uint64_t id = nextMonitor++;
    monitors[id] = Monitor{mask, std::move(handler)};
    return id;
}

void QelMouseEvents_removeMonitor(uint64_t monitor)
{
    monitors.erase(monitor);
}

bool QelMouseEvents_queryPointer(double *rootX, double *rootY, uint64_t *modifierFlags)
{
    Display *display = QelX11_getDisplay();
    if (!display)
        return false;
    Window rootReturn, child;
    int rx, ry, x, y;
    unsigned state;
    if (!XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rx, &ry, &x, &y, &state))
        return false;
    if (rootX)
        *rootX = rx;
    if (rootY)
        *rootY = ry;
    if (modifierFlags)
        *modifierFlags = QelMouseEvents_flagsFromState(state);
    return true;
}

uint64_t QelMouseEvents_flagsFromState(unsigned int state)
{
    // The Super key stands in for the command key (the menus' Command became Ctrl, but the
    // control key keeps its own flag here so control-click can count as the right button).
    uint64_t flags = 0;
    if (state & ShiftMask)
        flags |= QelMouseEventFlag_Shift;
    if (state & ControlMask)
        flags |= QelMouseEventFlag_Control;
    if (state & Mod1Mask)
        flags |= QelMouseEventFlag_Alternate;
    if (state & Mod4Mask)
        flags |= QelMouseEventFlag_Command;
    return flags;
}

bool QelMouseEvents_isRenderWindow(unsigned long xWindow)
{
    Display *display = QelX11_getDisplay();
    if (!display || !xWindow)
        return false;
    XClassHint hint{};
    if (!XGetClassHint(display, xWindow, &hint))
        return false;
    bool ours = hint.res_class && strcmp(hint.res_class, "Qel") == 0;
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return ours;
}

int QelMouseEvents_getXInputOpcode(void)
{
    Display *display = QelX11_getDisplay();
    return display ? queryOpcode(display) : -1;
}

void QelMouseEvents_handleXInputEvent(void *xiEvent, int evtype)
{
    Display *display = QelX11_getDisplay();
    if (!display || !xiEvent)
        return;
    switch (evtype)
    {
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
    case XI_RawMotion: {
        auto *raw = static_cast<XIRawEvent *>(xiEvent);
        handleRaw(display, evtype, raw);
        handlePressure(display, raw->sourceid, raw->valuators, buttonsDown, modifiersKnown ? heldModifierFlags() : 0);
        break;
    }
    case XI_RawKeyPress:
    case XI_RawKeyRelease: handleRawKey(display, evtype, static_cast<XIRawEvent *>(xiEvent)); break;
    case XI_Motion:
    case XI_ButtonPress:
    case XI_ButtonRelease: handleDevice(display, evtype, static_cast<XIDeviceEvent *>(xiEvent)); break;
    case XI_HierarchyChanged: pressureAxes.clear(); break;
    default:
        if (genericHandler)
            genericHandler(xiEvent, evtype);
    }
}

void QelMouseEvents_learnDevice(const XIDeviceInfo *device)
{
    Display *display = QelX11_getDisplay();
    if (display && device)
        pressureAxes[device->deviceid] = pressureAxisOf(display, *device);
}

void QelMouseEvents_setGenericHandler(QelMouseEventsGenericHandler handler)
{
    genericHandler = handler;
    startListening();
}
