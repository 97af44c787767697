// The pointer events the mouse library listens to, read from the X server through XInput 2 raw
// events on the root window (they reach us wherever the pointer is, like a local event monitor),
// each completed with a pointer query: position, modifiers, the render window it belongs to.
// Pressure comes from the valuator a device labels "Abs Pressure" (tablets, some touchpads);
// devices without one never give a pressure event.
// Monitors are added, removed and called on the main thread only; handlers may add or remove
// monitors. Depends on platform/x11 and the X11 event-loop hook.
#pragma once

#include <X11/extensions/XInput2.h>

#include <cstdint>
#include <functional>

// Event kinds, numbered as the listeners' masks count them (mask bit = 1 << kind).
enum QelMouseEventType : uint32_t
{
    QelMouseEventType_LeftMouseDown = 1,
    QelMouseEventType_LeftMouseUp = 2,
    QelMouseEventType_RightMouseDown = 3,
    QelMouseEventType_RightMouseUp = 4,
    QelMouseEventType_MouseMoved = 5,
    QelMouseEventType_LeftMouseDragged = 6,
    QelMouseEventType_RightMouseDragged = 7,
    QelMouseEventType_ScrollWheel = 22,
    QelMouseEventType_OtherMouseDown = 25,
    QelMouseEventType_OtherMouseUp = 26,
    QelMouseEventType_OtherMouseDragged = 27,
    QelMouseEventType_Pressure = 34,
};

typedef uint64_t QelMouseEventMask;
constexpr QelMouseEventMask QelMouseEventMask_of(QelMouseEventType type)
{
    return QelMouseEventMask(1) << type;
}

// Event modifier bits as the modifier-key type reads them.
enum : uint64_t
{
    QelMouseEventFlag_Shift = 1ull << 17,
    QelMouseEventFlag_Control = 1ull << 18,
    QelMouseEventFlag_Alternate = 1ull << 19,
    QelMouseEventFlag_Command = 1ull << 20,
};

// One pointer event, a plain value: handlers that keep it for later copy it.
struct QelMouseEvent
{
    QelMouseEventType type = QelMouseEventType_MouseMoved;
    int button = 0;  // X button number of a press or release, 0 otherwise
    int64_t clickCount = 0;  // presses of this button in quick succession, for downs and ups
    uint64_t modifierFlags = 0;
    double rootX = 0, rootY = 0;  // pointer on the screen, root pixels, y down
    unsigned long xWindow = 0;  // the render window the event belongs to (under the pointer,
        // or the one a held button was pressed in), 0 for none
    double windowX = 0, windowY = 0;  // location in that window, pixels from its top-left
    bool overRenderWindow = false;  // the pointer is over the content of a render window
    double deltaX = 0, deltaY = 0;  // movement in pixels (y down), or scroll steps (y up)
    double time = 0;
    double pressure = 0;  // pressure events: 0 (none) to 1 (the device's maximum)
    unsigned pressedButtons = 0;  // pressure events: bit 0 left, bit 1 right, bit 2 middle held
};

typedef std::function<void(const QelMouseEvent &)> QelMouseEventHandler;

// Main thread. Starts listening to the server the first time; 0 when there is no display.
uint64_t QelMouseEvents_addMonitor(QelMouseEventMask mask, QelMouseEventHandler handler);
void QelMouseEvents_removeMonitor(uint64_t monitor);

// Main thread. The pointer now: root position, modifier bits; false without a display.
bool QelMouseEvents_queryPointer(double *rootX, double *rootY, uint64_t *modifierFlags);
// Modifier bits of an X key-and-button state.
uint64_t QelMouseEvents_flagsFromState(unsigned int state);
// Whether the X window is a render window of this application.
bool QelMouseEvents_isRenderWindow(unsigned long xWindow);
// The XInput 2 opcode, or -1 when the server has no XInput 2.2 (main thread).
int QelMouseEvents_getXInputOpcode(void);

// Main thread. Handles one XInput 2 event of the main connection as the event loop hands it
// over (the cookie's data and event type): raw pointer and key events, the valuators of device
// events, the rest to the generic hook.
void QelMouseEvents_handleXInputEvent(void *xiEvent, int evtype);
// Main thread. Takes a device's pressure axis from its description, as the server's device query
// gives it, so later events of that device need no query of their own.
void QelMouseEvents_learnDevice(const XIDeviceInfo *device);

// Other XInput 2 events of the main connection (touches, gestures) go to this one hook.
typedef void (*QelMouseEventsGenericHandler)(void *xiEvent, int evtype);
void QelMouseEvents_setGenericHandler(QelMouseEventsGenericHandler handler);
