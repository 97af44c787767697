// Shared by the render-window tests: a draw callback that renders a known picture with plain GL
// into a surface-pool entry (bottom half red, top half blue), the main-loop pump, and reads of
// the window through a second X connection, as another client sees it.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "library/window/QelWindowOpenGl.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

#include <GL/glext.h>
#include <X11/Xutil.h>

// The software rasterizer's worker threads synchronise inside uninstrumented driver code, which
// the thread sanitizer reports as races of ours; these tests rasterise on the calling thread.
inline const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

struct TestNode {
    std::atomic<int> inits{0}, resizes{0}, draws{0};
    std::atomic<unsigned> width{0}, height{0};
    std::atomic<float> initScale{0};
    std::atomic<bool> drawNothing{false};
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

// Runs the main loop until the condition holds or the time is up; true when it held.
inline bool pumpUntil(const std::function<bool()> &condition, double seconds = 5)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        QelEventLoop_processEvent(0);
    }
    return condition();
}

inline void pumpFor(double seconds)
{
    pumpUntil([] { return false; }, seconds);
}

// Another client's view of the window. Requests of two connections reach the server in no set
// order, so each read first waits until the server has handled everything the window sent.
struct OtherClient {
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
        XResizeWindow(display, window, width, height);
        XSync(display, False);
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

struct WindowFixture : ::testing::Test {
    uint64_t liveAtStart = 0;
    void SetUp() override
    {
        QelApp_windowFadeSeconds = 0;
        liveAtStart = QelHeap_getLiveCount();
    }
    void TearDown() override
    {
        // Releases and destructors queued on the main queue finish first.
        pumpUntil([&] { return QelHeap_getLiveCount() == liveAtStart; }, 2);
        EXPECT_EQ(QelHeap_getLiveCount(), liveAtStart);
    }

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
