// The application driven as a runner drives it, under an X server of the test's own: the
// window's size notices that reach a paused composition are not lost. Started with --qel-pause,
// the runner waits for the first telemetry message and unpauses; the picture then comes at the
// window's size as it does without --qel-pause, and the start event's window description
// (a size, which frees the window from the image's aspect ratio) reaches the window as it does
// then. And a window resized while the composition is paused renders at its new size once
// unpaused.
// GoogleTest before Xlib, whose macros (None, Bool) it would otherwise trip over.
#include <gtest/gtest.h>

#include "QelApplicationDriver.h"
#include "QelApplicationWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <memory>
#include <string>

namespace {

using qeltest::hangCeiling;
using qeltest::waitUntil;

// Pixels in the published colour's default, pink (0.99, 0.44, 0.81), over the black clear colour.
size_t pinkPixels(Display *display, Window window)
{
    return qeltest::countPixels(qeltest::capture(display, window),
                                [](int r, int g, int b) { return r > 150 && b > 110 && g < r - 40; });
}

// The application as a runner starts it, with a control and a telemetry link in a folder of
// its own, and the window it opens.
class PausedApplication : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "the test runs under its own X server";
        XSetErrorHandler(qeltest::ignoreXErrors);
    }

    void TearDown() override
    {
        if (application)
        {
            if (!application->stop())
            {
                ADD_FAILURE() << "the application did not stop";
            }
            else
            {
                int status = application->process().waitStatus();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        }
        application.reset();
        if (display)
            XCloseDisplay(display);
    }

    void launch(bool paused)
    {
        qeltest::ApplicationOptions options;
        options.executable = QEL_APPLICATION_PATH;
        options.name = "paused-start";
        if (paused)
            options.arguments.push_back("--qel-pause");
        application = std::make_unique<qeltest::Application>(options);
        ASSERT_TRUE(application->started());
        ASSERT_TRUE(waitUntil(
            [&] { return (window = qeltest::findWindowNamed(display, DefaultRootWindow(display), "Supershape")) != 0; },
            hangCeiling));
    }

    // Paused events are still reported finished, so a message comes once the link is up.
    bool telemetryArrives() { return application->receive().has_value(); }

    std::string request(const std::string &json) { return application->request(json); }

    std::string renderSize()
    {
        return request("{\"type\":\"getPortValue\",\"port\":\"RenderSceneToImage2:width\"}") + " x " +
               request("{\"type\":\"getPortValue\",\"port\":\"RenderSceneToImage2:height\"}");
    }

    static std::string size(int width, int height)
    {
        return "{\"ok\":true,\"text\":\"" + std::to_string(width) + "\"} x {\"ok\":true,\"text\":\"" +
               std::to_string(height) + "\"}";
    }

    bool lit()
    {
        return waitUntil([&] { return pinkPixels(display, window) > 500; }, hangCeiling);
    }

    bool aspectLocked()
    {
        XSizeHints hints{};
        long supplied = 0;
        return XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PAspect);
    }

    // Without a window manager the application holds the window to a locked aspect ratio
    // itself, so a 900×500 resize would come back as 900×675 (4:3); a free window keeps it and
    // renders at it.
    void expectFreeToResize()
    {
        EXPECT_FALSE(aspectLocked());
        XResizeWindow(display, window, 900, 500);
        XSync(display, False);
        EXPECT_TRUE(waitUntil([&] { return renderSize() == size(900, 500); }, hangCeiling)) << renderSize();
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
        EXPECT_EQ(attributes.width, 900);
        EXPECT_EQ(attributes.height, 500);
        EXPECT_FALSE(aspectLocked());
    }

    Display *display = nullptr;
    std::unique_ptr<qeltest::Application> application;
    Window window = 0;
};

TEST_F(PausedApplication, ShowsThePictureAtTheWindowSizeOnceUnpaused)
{
    launch(true);
    ASSERT_TRUE(telemetryArrives());
    EXPECT_EQ(pinkPixels(display, window), 0u) << "no node runs while paused";
    EXPECT_EQ(request("{\"type\":\"unpause\"}"), "{\"ok\":true}");
    EXPECT_TRUE(lit()) << "the wireframe shows in the published colour";
    EXPECT_TRUE(waitUntil([&] { return renderSize() == size(1024, 768); }, hangCeiling)) << renderSize();
}

TEST_F(PausedApplication, NormalStartLeavesTheWindowFreeOfTheImagesAspectRatio)
{
    launch(false);
    ASSERT_TRUE(lit());
    expectFreeToResize();
}

TEST_F(PausedApplication, PausedStartAppliesTheStartWindowDescriptionOnceUnpaused)
{
    launch(true);
    ASSERT_TRUE(telemetryArrives());
    EXPECT_EQ(request("{\"type\":\"unpause\"}"), "{\"ok\":true}");
    ASSERT_TRUE(lit());
    expectFreeToResize();
}

TEST_F(PausedApplication, RendersAtTheSizeTheWindowTookWhilePaused)
{
    launch(false);
    ASSERT_TRUE(lit());
    EXPECT_EQ(request("{\"type\":\"pause\"}"), "{\"ok\":true}");
    XResizeWindow(display, window, 800, 600);
    XSync(display, False);
    XWindowAttributes attributes{};
    ASSERT_TRUE(waitUntil([&] { return XGetWindowAttributes(display, window, &attributes) && attributes.width == 800; },
                          hangCeiling));
    // Black over the window, then an exposure: the picture comes back only once the application
    // has drawn again, so it has taken the new size (X delivers its events in order) while paused.
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    XFillRectangle(display, window, gc, 0, 0, 800, 600);
    XFreeGC(display, gc);
    XClearArea(display, window, 0, 0, 0, 0, True);
    XSync(display, False);
    ASSERT_TRUE(lit()) << "the application redraws the paused picture";
    EXPECT_EQ(request("{\"type\":\"unpause\"}"), "{\"ok\":true}");
    EXPECT_TRUE(waitUntil([&] { return renderSize() == size(800, 600); }, hangCeiling)) << renderSize();
    EXPECT_TRUE(lit());
}

}  // namespace
