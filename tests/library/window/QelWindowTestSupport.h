// Shared by the render-window tests: a draw callback that renders a known picture with plain GL
// into a surface-pool entry (bottom half red, top half blue), the main-loop pump, and reads of
// the window through a second X connection, as another client sees it.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "library/window/QelWindowOpenGl.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

#include <GL/glext.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

// The software rasterizer's worker threads synchronise inside uninstrumented driver code, which
// the thread sanitizer reports as races of ours; these tests rasterise on the calling thread.
inline const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

struct TestNode
{
    std::atomic<int> inits{0}, resizes{0}, draws{0};
    std::atomic<unsigned> width{0}, height{0};
    std::atomic<float> initScale{0};
    std::atomic<bool> drawNothing{false};
    // A producer's frame number, and the numbers the draws found; a draw may be made slow.
    std::atomic<int> produced{0};
    std::mutex seenLock;
    std::vector<int> seen;
    std::atomic<int> drawMilliseconds{0};
};

inline void testInit(void *userData, float scale)
{
    auto *node = static_cast<TestNode *>(userData);
    node->initScale = scale;
    node->inits++;
}

inline void testUpdateBacking(void *, float) {}

inline void testResize(void *userData, unsigned width, unsigned height)
{
    auto *node = static_cast<TestNode *>(userData);
    node->width = width;
    node->height = height;
    node->resizes++;
}

inline QelIoSurface testDraw(void *userData)
{
    auto *node = static_cast<TestNode *>(userData);
    node->draws++;
    {
        std::lock_guard<std::mutex> lock(node->seenLock);
        node->seen.push_back(node->produced.load());
    }
    if (int milliseconds = node->drawMilliseconds.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (node->drawNothing)
        return nullptr;
    unsigned w = node->width, h = node->height;
    QelIoSurface surface = nullptr;
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint texture = 0;
        surface = QelIoSurfacePool_use(context, w, h, &texture);
        if (!surface)
            return;
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
        glViewport(0, 0, GLsizei(w), GLsizei(h));
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, GLsizei(w), GLsizei(h / 2));
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(0, GLint(h / 2), GLsizei(w), GLsizei(h - h / 2));
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        QelSurface_markWritten(QelIoSurfacePool_getIOSurfaceRef(surface));
    });
    return surface;
}

// Runs the main loop until the condition holds or the time is up; true when it held. The time is
// a ceiling only a hung run reaches.
inline bool pumpUntil(const std::function<bool()> &condition, double seconds = 120)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        QelEventLoop_processEvent(0);
    }
    return condition();
}

// Runs the main loop until every block queued on the main queue so far has run.
inline bool drainMainQueue()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    dispatch_async(dispatch_get_main_queue(), [done] { done->store(true); });
    return pumpUntil([&] { return done->load(); });
}

inline void pumpFor(double seconds)
{
    pumpUntil([] { return false; }, seconds);
}

// Another client's view of the window. Requests of two connections reach the server in no set
// order, so each read first waits until the server has handled everything the window sent.
struct OtherClient
{
    Display *display = XOpenDisplay(nullptr);
    ~OtherClient()
    {
        if (display)
            XCloseDisplay(display);
    }
    static void syncMain()
    {
        if (Display *main = QelX11_getDisplay())
            XSync(main, False);
    }
    void geometry(unsigned long window, unsigned *width, unsigned *height)
    {
        syncMain();
        Window root;
        int x, y;
        unsigned border, depth;
        XGetGeometry(display, window, &root, &x, &y, width, height, &border, &depth);
    }
    void resize(unsigned long window, unsigned width, unsigned height)
    {
        syncMain();
        XResizeWindow(display, window, width, height);
        XSync(display, False);
    }
    // The pixel once it has the expected value, or as it is after the time is up. The GL driver
    // presents through an X connection of its own, whose requests may reach the server after a
    // read of ours, so a frame counted as shown can take a moment to be seen.
    unsigned long pixelOnceItIs(unsigned long window, int x, int y, unsigned long expected)
    {
        unsigned long value = 0;
        pumpUntil([&] { return (value = pixel(window, x, y)) == expected; });
        return value;
    }
    // 0xRRGGBB of the pixel, counted from the window's top-left corner.
    unsigned long pixel(unsigned long window, int x, int y)
    {
        syncMain();
        XImage *image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xdeadbeef;
        unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return value;
    }
};

// The window manager named on the root window (_NET_SUPPORTING_WM_CHECK), 0 when none runs.
inline unsigned long runningWindowManager(Display *display)
{
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    unsigned long check = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                           0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        check = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return check;
}

// A real window manager (Debian's openbox) on the test's own X server, started by the test that
// needs it and stopped with it. The main loop keeps turning while it starts, so windows that are
// already open see it arrive as they would on a desktop.
struct WindowManager
{
    pid_t pid = 0;
    ~WindowManager() { stop(); }
    bool start()
    {
        if (pid)
            return true;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char program[] = "openbox", noSession[] = "--sm-disable";
        char *arguments[] = {program, noSession, nullptr};
        extern char **environ;
        int failed = posix_spawnp(&pid, program, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
        {
            pid = 0;
            return false;
        }
        // The check window comes early in its start; the work area once it has read the screens
        // and listens for changes to them.
        Display *display = XOpenDisplay(nullptr);
        bool running = display &&
                       pumpUntil([&] { return (runningWindowManager(display) && hasWorkArea(display)) || exited(); }) &&
                       !exited();
        if (display)
            XCloseDisplay(display);
        return running;
    }
    void stop()
    {
        if (!pid)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
    static bool hasWorkArea(Display *display)
    {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), 0, 4,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data);
        if (data)
            XFree(data);
        return count == 4;
    }
    bool exited()
    {
        if (!pid || waitpid(pid, nullptr, WNOHANG) == 0)
            return false;
        pid = 0;
        return true;
    }
};

// QEL_TEST_WINDOW_MANAGER=openbox runs every window test under a manager of its own.
inline bool testsRunUnderAWindowManager()
{
    const char *wanted = getenv("QEL_TEST_WINDOW_MANAGER");
    return wanted && std::string(wanted) == "openbox";
}

struct WindowFixture : ::testing::Test
{
    WindowManager manager;
    void SetUp() override
    {
        QelApp_windowFadeSeconds = 0;
        qeltest::countHeapValuesFromHere();
        // Releases and destructors queued on the main queue run while the heap check waits.
        qeltest::setHeapSettleHook([] { QelEventLoop_processEvent(0); });
        if (testsRunUnderAWindowManager())
            ASSERT_TRUE(manager.start()) << "openbox did not start";
    }
    void TearDown() override { manager.stop(); }

    // A window held by the test, closed and released by closeWindow.
    QelWindowOpenGl open(TestNode &node)
    {
        QelWindowOpenGl window = QelWindowOpenGl_make(testInit, testUpdateBacking, testResize, testDraw, &node);
        if (window)
            QelRetain(window);
        return window;
    }
    void closeWindow(QelWindowOpenGl window)
    {
        bool done = false;
        QelWindowOpenGl_close(window, [&] { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        QelRelease(window);
    }
};
