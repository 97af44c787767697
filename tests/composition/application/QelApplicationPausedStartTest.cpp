// The application driven as a runner drives it, under an X server of the test's own: the
// window's size notices that reach a paused composition are not lost. Started with --qel-pause,
// the runner waits for the first telemetry message and unpauses; the picture then comes at the
// window's size as it does without --qel-pause. And a window resized while the composition is
// paused renders at its new size once unpaused.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

Window findWindowNamed(Display *display, Window window, const char *name) {
    char *windowName = nullptr;
    if (XFetchName(display, window, &windowName) && windowName) {
        bool found = strcmp(windowName, name) == 0;
        XFree(windowName);
        if (found) return window;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window result = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !result; ++i) result = findWindowNamed(display, children[i], name);
        if (children) XFree(children);
    }
    return result;
}

// A window that is not viewable yet answers XGetImage with an error: that is a failed capture.
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

// Pixels in the published colour's default, pink (0.99, 0.44, 0.81), over the black clear colour.
size_t pinkPixels(Display *display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    size_t pink = 0;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
            pink += r > 150 && b > 110 && g < r - 40;
        }
    XDestroyImage(image);
    return pink;
}

// Ceilings only end a run that hangs; a loaded machine is slower, not red.
constexpr int ceilingMilliseconds = 120000;

bool waitFor(const std::function<bool()> &done, int milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The application as a runner starts it, with a control and a telemetry link in a folder of
// its own, and the window it opens.
class PausedApplication : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "the test runs under its own X server";
        XSetErrorHandler(ignoreErrors);
        char name[] = "/tmp/qel-paused-startXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        context = zmq_ctx_new();
        requests = zmq_socket(context, ZMQ_REQ);
        messages = zmq_socket(context, ZMQ_SUB);
        int timeout = ceilingMilliseconds, linger = 0;
        zmq_setsockopt(requests, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        zmq_setsockopt(requests, ZMQ_LINGER, &linger, sizeof linger);
        zmq_setsockopt(messages, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        zmq_setsockopt(messages, ZMQ_LINGER, &linger, sizeof linger);
        zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "", 0);
    }

    void TearDown() override {
        if (pid > 0) {
            request("{\"type\":\"stop\"}");
            int status = 0;
            if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ceilingMilliseconds)) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the application did not stop";
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        }
        if (requests) zmq_close(requests);
        if (messages) zmq_close(messages);
        if (context) zmq_ctx_term(context);
        if (display) XCloseDisplay(display);
        if (!folder.empty()) EXPECT_EQ(system(("rm -rf " + folder).c_str()), 0);
    }

    void launch(bool paused) {
        const std::string control = "ipc://" + folder + "/control", telemetry = "ipc://" + folder + "/telemetry";
        std::vector<char *> argv = {const_cast<char *>(QEL_APPLICATION_PATH), const_cast<char *>("--qel-control"),
                                    const_cast<char *>(control.c_str()), const_cast<char *>("--qel-telemetry"),
                                    const_cast<char *>(telemetry.c_str())};
        if (paused) argv.push_back(const_cast<char *>("--qel-pause"));
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, QEL_APPLICATION_PATH, nullptr, nullptr, argv.data(), environ), 0);
        zmq_connect(requests, control.c_str());
        zmq_connect(messages, telemetry.c_str());
        ASSERT_TRUE(waitFor([&] { return (window = findWindowNamed(display, DefaultRootWindow(display), "Supershape")) != 0; },
                            ceilingMilliseconds));
    }

    // Paused events are still reported finished, so a message comes once the link is up.
    bool telemetryArrives() {
        char buffer[4096];
        return zmq_recv(messages, buffer, sizeof buffer, 0) >= 0;
    }

    std::string request(const std::string &json) {
        zmq_send(requests, json.data(), json.size(), 0);
        char reply[8192];
        int n = zmq_recv(requests, reply, sizeof reply - 1, 0);
        if (n < 0) return "<no reply>";
        reply[std::min<int>(n, sizeof reply - 1)] = 0;
        return reply;
    }

    std::string renderSize() {
        return request("{\"type\":\"getPortValue\",\"port\":\"RenderSceneToImage2:width\"}") + " x " +
               request("{\"type\":\"getPortValue\",\"port\":\"RenderSceneToImage2:height\"}");
    }

    static std::string size(int width, int height) {
        return "{\"ok\":true,\"text\":\"" + std::to_string(width) + "\"} x {\"ok\":true,\"text\":\"" +
               std::to_string(height) + "\"}";
    }

    bool lit() {
        return waitFor([&] { return pinkPixels(display, window) > 500; }, ceilingMilliseconds);
    }

    Display *display = nullptr;
    std::string folder;
    void *context = nullptr, *requests = nullptr, *messages = nullptr;
    pid_t pid = 0;
    Window window = 0;
};

TEST_F(PausedApplication, ShowsThePictureAtTheWindowSizeOnceUnpaused) {
    launch(true);
    ASSERT_TRUE(telemetryArrives());
    EXPECT_EQ(pinkPixels(display, window), 0u) << "no node runs while paused";
    EXPECT_EQ(request("{\"type\":\"unpause\"}"), "{\"ok\":true}");
    EXPECT_TRUE(lit()) << "the wireframe shows in the published colour";
    EXPECT_TRUE(waitFor([&] { return renderSize() == size(1024, 768); }, ceilingMilliseconds)) << renderSize();
}

TEST_F(PausedApplication, RendersAtTheSizeTheWindowTookWhilePaused) {
    launch(false);
    ASSERT_TRUE(lit());
    EXPECT_EQ(request("{\"type\":\"pause\"}"), "{\"ok\":true}");
    XResizeWindow(display, window, 800, 600);
    XSync(display, False);
    XWindowAttributes attributes{};
    ASSERT_TRUE(waitFor([&] { return XGetWindowAttributes(display, window, &attributes) && attributes.width == 800; },
                        ceilingMilliseconds));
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
    EXPECT_TRUE(waitFor([&] { return renderSize() == size(800, 600); }, ceilingMilliseconds)) << renderSize();
    EXPECT_TRUE(lit());
}

}  // namespace
