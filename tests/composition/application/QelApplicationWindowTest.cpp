// The whole application under an X server of the test's own: it opens its 1024×768 window,
// shows the noise-deformed wireframe supershape changing from frame to frame, follows a runner
// that changes the published colour over the control link, and exits with status 0 on "stop".
// Screenshots are read with XGetImage through the test's own connection.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
};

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

Screenshot capture(Display *display, Window window) {
    Screenshot shot;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return shot;
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(size_t(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) shot.pixels[size_t(y) * shot.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return shot;
}

size_t countPixels(const Screenshot &shot, const std::function<bool(int, int, int)> &matches) {
    return std::count_if(shot.pixels.begin(), shot.pixels.end(), [&](uint32_t p) {
        return matches(int(p >> 16) & 255, int(p >> 8) & 255, int(p) & 255);
    });
}

// The published colour's default is pink (0.99, 0.44, 0.81); the clear colour is black.
bool pinkish(int r, int g, int b) { return r > 150 && b > 110 && g < r - 40; }
bool greenish(int r, int g, int b) { return g > 120 && r < g / 2 && b < g / 2; }
bool black(int r, int g, int b) { return r < 8 && g < 8 && b < 8; }

std::string request(void *socket, const std::string &json) {
    zmq_send(socket, json.data(), json.size(), 0);
    char reply[8192];
    int n = zmq_recv(socket, reply, sizeof reply - 1, 0);
    if (n < 0) return "<no reply>";
    reply[std::min<int>(n, sizeof reply - 1)] = 0;
    return reply;
}

// Ceilings only end a run that hangs; a loaded machine is slower, not red.
constexpr int ceilingMilliseconds = 120000;

bool waitFor(const std::function<bool()> &done, int milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace

TEST(ApplicationWindow, ShowsTheDeformedWireframeAndFollowsARunner) {
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the test runs under its own X server";
    XSetErrorHandler(ignoreErrors);

    const std::string folder = "/tmp/qel-app-window-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    const std::string control = "ipc://" + folder + "/control", telemetry = "ipc://" + folder + "/telemetry";
    char *argv[] = {const_cast<char *>(QEL_APPLICATION_PATH), const_cast<char *>("--qel-control"),
                    const_cast<char *>(control.c_str()), const_cast<char *>("--qel-telemetry"),
                    const_cast<char *>(telemetry.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QEL_APPLICATION_PATH, nullptr, nullptr, argv, environ), 0);

    Window window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = findWindowNamed(display, DefaultRootWindow(display), "Supershape")) != 0; },
                        ceilingMilliseconds))
        << "a window titled by the application's name";
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.width, 1024);
    EXPECT_EQ(attributes.height, 768);

    // Frames come: the wireframe in the published colour over the clear colour.
    Screenshot first;
    ASSERT_TRUE(waitFor([&] {
        first = capture(display, window);
        return countPixels(first, pinkish) > 500;
    }, ceilingMilliseconds)) << "the wireframe shows in the published colour";
    EXPECT_GT(countPixels(first, black), first.pixels.size() / 4) << "over the clear colour";
    Screenshot second;
    ASSERT_TRUE(waitFor([&] {
        second = capture(display, window);
        return second.pixels != first.pixels;
    }, ceilingMilliseconds)) << "the noise deforms the shape from frame to frame";
    EXPECT_GT(countPixels(second, pinkish), 500u);

    // A runner changes the colour and the number of lobes; the picture follows.
    void *context = zmq_ctx_new();
    void *requests = zmq_socket(context, ZMQ_REQ);
    int timeout = ceilingMilliseconds;
    zmq_setsockopt(requests, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_connect(requests, control.c_str());
    EXPECT_EQ(request(requests, "{\"type\":\"setPublishedInputValue\",\"name\":\"Color\",\"value\":{\"r\":0,\"g\":1,\"b\":0,\"a\":1}}"),
              "{\"ok\":true}");
    EXPECT_EQ(request(requests, "{\"type\":\"setPublishedInputValue\",\"name\":\"Lobes\",\"value\":9}"), "{\"ok\":true}");
    EXPECT_EQ(request(requests, "{\"type\":\"firePublishedInputEvent\",\"names\":[\"Color\",\"Lobes\"]}"), "{\"ok\":true}");
    Screenshot changed;
    EXPECT_TRUE(waitFor([&] {
        changed = capture(display, window);
        return countPixels(changed, greenish) > 500 && countPixels(changed, pinkish) < 50;
    }, ceilingMilliseconds)) << "the wireframe turns green";

    EXPECT_EQ(request(requests, "{\"type\":\"stop\"}"), "{\"ok\":true}");
    int status = -1;
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ceilingMilliseconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the application stops";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    zmq_close(requests);
    zmq_ctx_term(context);
    XCloseDisplay(display);
}
