// The whole application under an X server of the test's own: it opens its 1024×768 window,
// shows the noise-deformed wireframe supershape changing from frame to frame, follows a runner
// that changes the published colour over the control link, and exits with status 0 on "stop".
// Screenshots are read with XGetImage through the test's own connection.
#include <gtest/gtest.h>

#include "QelApplicationDriver.h"
#include "QelApplicationWindow.h"

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <string>

namespace {

using qeltest::capture;
using qeltest::countPixels;
using qeltest::hangCeiling;
using qeltest::Screenshot;
using qeltest::waitUntil;

// The published colour's default is pink (0.99, 0.44, 0.81); the clear colour is black.
bool pinkish(int r, int g, int b)
{
    return r > 150 && b > 110 && g < r - 40;
}
bool greenish(int r, int g, int b)
{
    return g > 120 && r < g / 2 && b < g / 2;
}
bool black(int r, int g, int b)
{
    return r < 8 && g < 8 && b < 8;
}

}  // namespace

TEST(ApplicationWindow, ShowsTheDeformedWireframeAndFollowsARunner)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the test runs under its own X server";
    XSetErrorHandler(qeltest::ignoreXErrors);

    qeltest::ApplicationOptions options;
    options.executable = QEL_APPLICATION_PATH;
    options.name = "app-window";
    qeltest::Application application(options);
    ASSERT_TRUE(application.started());

    Window window = 0;
    ASSERT_TRUE(waitUntil(
        [&] { return (window = qeltest::findWindowNamed(display, DefaultRootWindow(display), "Supershape")) != 0; },
        hangCeiling))
        << "a window titled by the application's name";
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.width, 1024);
    EXPECT_EQ(attributes.height, 768);

    // Frames come: the wireframe in the published colour over the clear colour.
    Screenshot first;
    ASSERT_TRUE(waitUntil(
        [&] {
            first = capture(display, window);
            return countPixels(first, pinkish) > 500;
        },
        hangCeiling))
        << "the wireframe shows in the published colour";
    EXPECT_GT(countPixels(first, black), first.pixels.size() / 4) << "over the clear colour";
    Screenshot second;
    ASSERT_TRUE(waitUntil(
        [&] {
            second = capture(display, window);
            return second.pixels != first.pixels;
        },
        hangCeiling))
        << "the noise deforms the shape from frame to frame";
    EXPECT_GT(countPixels(second, pinkish), 500u);

    // A runner changes the colour and the number of lobes; the picture follows.
    EXPECT_EQ(
        application.request(
            "{\"type\":\"setPublishedInputValue\",\"name\":\"Color\",\"value\":{\"r\":0,\"g\":1,\"b\":0,\"a\":1}}"),
        "{\"ok\":true}");
    EXPECT_EQ(application.request("{\"type\":\"setPublishedInputValue\",\"name\":\"Lobes\",\"value\":9}"),
              "{\"ok\":true}");
    EXPECT_EQ(application.request("{\"type\":\"firePublishedInputEvent\",\"names\":[\"Color\",\"Lobes\"]}"),
              "{\"ok\":true}");
    Screenshot changed;
    EXPECT_TRUE(waitUntil(
        [&] {
            changed = capture(display, window);
            return countPixels(changed, greenish) > 500 && countPixels(changed, pinkish) < 50;
        },
        hangCeiling))
        << "the wireframe turns green";

    EXPECT_EQ(application.request("{\"type\":\"stop\"}"), "{\"ok\":true}");
    bool ended = application.process().waitForExit(hangCeiling);
    if (!ended)
        application.process().kill();
    int status = application.process().waitStatus();
    EXPECT_TRUE(ended) << "the application stops";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    XCloseDisplay(display);
}
