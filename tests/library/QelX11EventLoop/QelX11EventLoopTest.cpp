// Tests that the runtime's main-thread event loop hands X events to the window code once the
// connection is attached, and stops reading it once detached.
#include <gtest/gtest.h>

// Xlib's macros (None, Bool, Status) must come after GoogleTest.
#include "library/QelX11EventLoop/QelX11EventLoop.h"
#include "platform/x11/QelX11.h"
#include "support/heap/QelEventLoop.h"

namespace {

struct Seen
{
    Window window = 0;
    int mapNotices = 0;
};

void countMaps(XEvent *event, void *context)
{
    auto *seen = static_cast<Seen *>(context);
    if (event->type == MapNotify && event->xmap.window == seen->window)
        ++seen->mapNotices;
}

TEST(X11EventLoop, TheMainLoopHandsXEventsToTheWindowCode)
{
    ASSERT_TRUE(QelX11EventLoop_attach());
    EXPECT_TRUE(QelX11EventLoop_attach());  // once only
    Display *display = QelX11_getDisplay();
    ASSERT_NE(display, nullptr);

    Seen seen;
    seen.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    XSelectInput(display, seen.window, StructureNotifyMask);
    QelX11_addEventHandler(countMaps, &seen);
    XMapWindow(display, seen.window);
    XFlush(display);
    for (int i = 0; i < 50 && seen.mapNotices == 0; ++i)
        QelEventLoop_processEvent(0);
    EXPECT_EQ(seen.mapNotices, 1);

    // Detached, the loop no longer reads the connection.
    QelX11EventLoop_detach();
    XUnmapWindow(display, seen.window);
    XMapWindow(display, seen.window);
    XSync(display, False);  // the notice now waits in Xlib's queue
    for (int i = 0; i < 3; ++i)
        QelEventLoop_processEvent(1);
    EXPECT_EQ(seen.mapNotices, 1);
    QelX11_processPendingEvents();
    EXPECT_EQ(seen.mapNotices, 2);

    QelX11_removeEventHandler(countMaps, &seen);
    XDestroyWindow(display, seen.window);
    XSync(display, False);
}

}  // namespace
