// Tests of the X11 base under the test's own Xvfb: the one main connection, the event pump and
// its handlers, EWMH state and opacity properties, RandR outputs and mode refresh rates.
#include <gtest/gtest.h>

// Xlib defines macros (None, Bool, Status) that must come after GoogleTest.
#include "platform/x11/QelX11.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace {

// Repeated calls must return the same connection, and the descriptor must belong to it, so that
// waiting on the descriptor covers the events the pump reads.
TEST(X11Base, OpensOneMainConnectionWhenDisplayIsSet)
{
    ASSERT_TRUE(QelX11_isDisplayConfigured());
    Display *display = QelX11_getDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(QelX11_getDisplay(), display);
    EXPECT_EQ(QelX11_getConnectionDescriptor(), ConnectionNumber(display));
}

// Handler context: the window to watch and how many times it was reported mapped.
struct Seen
{
    Window window = 0;
    int mapNotices = 0;
};

// Filters by window, because a handler can be handed events of other windows on the same
// connection.
void countMaps(XEvent *event, void *context)
{
    auto *seen = static_cast<Seen *>(context);
    if (event->type == MapNotify && event->xmap.window == seen->window)
        ++seen->mapNotices;
}

TEST(X11Base, PumpHandsEventsToRegisteredHandlers)
{
    Display *display = QelX11_getDisplay();
    ASSERT_NE(display, nullptr);
    // Both registrations use the same function and differ only in context, so removing one must
    // match on the pair and leave the other in place.
    Seen seen, removed;
    seen.window = removed.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    // Has to precede the mapping, or the server would not send the MapNotify.
    XSelectInput(display, seen.window, StructureNotifyMask);
    QelX11_addEventHandler(countMaps, &seen);
    QelX11_addEventHandler(countMaps, &removed);
    QelX11_removeEventHandler(countMaps, &removed);
    XMapWindow(display, seen.window);
    // The round trip makes sure the MapNotify has reached the client's queue before the pump looks
    // at it.
    XSync(display, False);
    QelX11_processPendingEvents();
    EXPECT_EQ(seen.mapNotices, 1);
    EXPECT_EQ(removed.mapNotices, 0);
    // The context lives on this function's stack, so the handler must be gone before the test
    // returns.
    QelX11_removeEventHandler(countMaps, &seen);
    XDestroyWindow(display, seen.window);
    XSync(display, False);
}

// No window manager is there to act on a request, so the property itself must change. It goes from
// full screen plus above, through a repeated add that leaves two atoms, to above alone.
TEST(X11Base, StateOfAnUnmappedWindowIsWrittenDirectly)
{
    Display *display = QelX11_getDisplay();
    ASSERT_NE(display, nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    Atom fullScreen = QelX11_getAtom(display, "_NET_WM_STATE_FULLSCREEN");
    Atom above = QelX11_getAtom(display, "_NET_WM_STATE_ABOVE");
    QelX11_ewmhSetState(display, window, true, fullScreen, above);
    QelX11_ewmhSetState(display, window, true, fullScreen, None);  // no duplicate
    std::vector<Atom> state = QelX11_ewmhGetState(display, window);
    EXPECT_EQ(state.size(), 2u);
    EXPECT_NE(std::find(state.begin(), state.end(), fullScreen), state.end());
    QelX11_ewmhSetState(display, window, false, fullScreen, None);
    state = QelX11_ewmhGetState(display, window);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0], above);
    // Xvfb runs no window manager.
    EXPECT_FALSE(QelX11_ewmhIsSupported(display, fullScreen));
    XDestroyWindow(display, window);
    XSync(display, False);
}

TEST(X11Base, OpacityIsACardinalFractionAndOneRemovesIt)
{
    Display *display = QelX11_getDisplay();
    ASSERT_NE(display, nullptr);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    Atom property = QelX11_getAtom(display, "_NET_WM_WINDOW_OPACITY");
    // Returns whether the property holds one cardinal. Xlib hands 32-bit items back as longs,
    // hence the unsigned long even where that is 64 bits wide. The buffer is freed separately from
    // the presence check because it can be allocated with no items in it.
    auto read = [&](unsigned long *value) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data);
        bool present = data && count == 1;
        if (present)
            *value = *reinterpret_cast<unsigned long *>(data);
        if (data)
            XFree(data);
        return present;
    };
    unsigned long value = 0;
    QelX11_ewmhSetOpacity(display, window, 0.5);
    ASSERT_TRUE(read(&value));
    // The full 32-bit range stands for 1, so 0.5 is stored as about 0x7FFFFFFF.
    EXPECT_NEAR(static_cast<double>(value) / 0xFFFFFFFFu, 0.5, 1e-6);
    QelX11_ewmhSetOpacity(display, window, 1);
    // Full opacity is expressed by the property's absence, not by a stored maximum.
    EXPECT_FALSE(read(&value));
    XDestroyWindow(display, window);
    XSync(display, False);
}

// A failed ASSERT inside the lambda leaves only the lambda. Checking the return value catches the
// case where the callback never ran and its checks were skipped.
TEST(X11Base, RandrListsTheServersOutputWithoutTiming)
{
    bool ran = QelX11_withQueryDisplay([](Display *display) {
        ASSERT_TRUE(QelX11_hasRandr(display, nullptr));
        std::vector<QelX11Output> outputs = QelX11_getOutputs(display);
        ASSERT_FALSE(outputs.empty());
        EXPECT_TRUE(outputs.front().primary);
        EXPECT_EQ(outputs.front().width, 1280u);
        EXPECT_EQ(outputs.front().height, 1024u);
        EXPECT_EQ(QelX11_getPrimaryRefreshRate(display), 0);
    });
    EXPECT_TRUE(ran);
}

// The rate is the dot clock divided by the total pixels per frame: 148500000 / (2200 * 1125) = 60.
// At half that clock the base is 30, which interlacing doubles to 60 and double scan halves to 15.
// A zero clock or total gives 0 instead of a division by zero.
TEST(X11Base, ModeRefreshRateFollowsTheTiming)
{
    struct Case
    {
        unsigned long dotClock;
        unsigned hTotal, vTotal;
        XRRModeFlags flags;
        double expected;
    } cases[] = {
        {148500000, 2200, 1125, 0, 60.0},
        {74250000, 2200, 1125, RR_Interlace, 60.0},
        {74250000, 2200, 1125, RR_DoubleScan, 15.0},
        {0, 2200, 1125, 0, 0.0},
        {148500000, 0, 1125, 0, 0.0},
    };
    for (const Case &c : cases)
    {
        XRRModeInfo mode{};
        mode.dotClock = c.dotClock;
        mode.hTotal = c.hTotal;
        mode.vTotal = c.vTotal;
        mode.modeFlags = c.flags;
        EXPECT_NEAR(QelX11_getModeRefreshRate(mode), c.expected, 1e-9);
    }
}

}  // namespace
