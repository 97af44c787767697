// The application runs its composition from start to stop through the real runtime: it starts,
// keeps running and stops cleanly on SIGTERM;
// and a runner drives it over the ZeroMQ control link and receives its telemetry.
// Each test runs under an X server of its own. Waits are for conditions; their ceilings only
// end a run that hangs.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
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

extern char **environ;

namespace {

constexpr int ceilingMilliseconds = 120000;

bool waitUntil(const std::function<bool()> &done, int milliseconds = ceilingMilliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A window may go away between listing and asking about it: that answer is an error, not a fault.
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

bool hasViewableWindowNamed(Display *display, Window window, const char *name) {
    char *windowName = nullptr;
    if (XFetchName(display, window, &windowName) && windowName) {
        bool found = strcmp(windowName, name) == 0;
        XFree(windowName);
        XWindowAttributes attributes;
        if (found && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            return true;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    bool result = false;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !result; ++i) result = hasViewableWindowNamed(display, children[i], name);
        if (children) XFree(children);
    }
    return result;
}

// The exit status of the child, or -1 when it did not end before the ceiling (then it is killed).
int waitForExit(pid_t pid) {
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Application, RunsFromStartToStopAndExitsCleanly) {
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    char *argv[] = {const_cast<char *>(QEL_APPLICATION_PATH), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QEL_APPLICATION_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);

    // Started: its window shows.
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the test runs under its own X server";
    XSetErrorHandler(ignoreErrors);
    int status = 0;
    EXPECT_TRUE(waitUntil([&] {
        return hasViewableWindowNamed(display, DefaultRootWindow(display), "Supershape") ||
               waitpid(pid, &status, WNOHANG) != 0;
    })) << "the window shows";
    XCloseDisplay(display);
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running after start";
    kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid), 0) << "stops on SIGTERM and exits with status 0";

    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<size_t>(n));
    close(errors[0]);
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

namespace {

std::string request(void *socket, const std::string &json) {
    zmq_send(socket, json.data(), json.size(), 0);
    char reply[8192];
    int n = zmq_recv(socket, reply, sizeof reply - 1, 0);
    if (n < 0) return "<no reply>";
    reply[std::min<int>(n, sizeof reply - 1)] = 0;
    return reply;
}

}  // namespace

TEST(Application, ARunnerDrivesItOverTheControlLink) {
    const std::string folder = "/tmp/qel-engine-runner-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    const std::string control = "ipc://" + folder + "/control", telemetry = "ipc://" + folder + "/telemetry";
    char *argv[] = {const_cast<char *>(QEL_APPLICATION_PATH), const_cast<char *>("--qel-control"),
                    const_cast<char *>(control.c_str()), const_cast<char *>("--qel-telemetry"),
                    const_cast<char *>(telemetry.c_str()), const_cast<char *>("--qel-continue-if-runner-dies"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QEL_APPLICATION_PATH, nullptr, nullptr, argv, environ), 0);

    void *context = zmq_ctx_new();
    void *requests = zmq_socket(context, ZMQ_REQ);
    void *messages = zmq_socket(context, ZMQ_SUB);
    int timeout = ceilingMilliseconds;
    zmq_setsockopt(requests, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(messages, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "eventFinished", 13);
    zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "nodeExecutionStarted", 20);
    zmq_connect(requests, control.c_str());
    zmq_connect(messages, telemetry.c_str());
    // The first telemetry means the subscription has reached the publisher; requests are refused
    // as "not running" until the start has finished.
    char first[1024];
    ASSERT_GE(zmq_recv(messages, first, sizeof first, 0), 0) << "telemetry arrives";
    ASSERT_GE(zmq_recv(messages, first, sizeof first, 0), 0) << "the message's body";
    ASSERT_TRUE(waitUntil([&] {
        return request(requests, "{\"type\":\"getPublishedInputValue\",\"name\":\"Lobes\"}").find("\"ok\":true") !=
               std::string::npos;
    })) << "the composition runs";

    EXPECT_EQ(request(requests, "{\"type\":\"setPublishedInputValue\",\"name\":\"Lobes\",\"value\":5}"), "{\"ok\":true}");
    EXPECT_EQ(request(requests, "{\"type\":\"getPortValue\",\"port\":\"MakeSupershape5:m\"}"), "{\"ok\":true,\"text\":\"5.0\"}");
    EXPECT_EQ(request(requests, "{\"type\":\"getPublishedInputValue\",\"name\":\"Columns\",\"form\":\"summary\"}"),
              "{\"ok\":true,\"text\":\"11\"}");
    EXPECT_EQ(request(requests, "{\"type\":\"firePublishedInputEvent\",\"names\":[\"Rows\"]}"), "{\"ok\":true}");
    bool finished = false, supershapeRan = false;
    char topic[64], body[1024];
    // Display-refresh frames finish events of their own meanwhile: read until both were seen.
    while (!finished || !supershapeRan) {
        int n = zmq_recv(messages, topic, sizeof topic - 1, 0);
        if (n < 0) break;
        topic[std::min<int>(n, sizeof topic - 1)] = 0;
        int m = zmq_recv(messages, body, sizeof body - 1, 0);
        if (m < 0) break;
        body[std::min<int>(m, sizeof body - 1)] = 0;
        finished |= std::string(topic) == "eventFinished";
        supershapeRan |= std::string(body).find("MakeSupershape5") != std::string::npos;
    }
    EXPECT_TRUE(finished) << "the published-input event is reported finished";
    EXPECT_TRUE(supershapeRan) << "the event reached the supershape node";
    EXPECT_EQ(request(requests, "{\"type\":\"stop\"}"), "{\"ok\":true}");

    EXPECT_EQ(waitForExit(pid), 0) << "exits with status 0 after the stop request";
    zmq_close(requests);
    zmq_close(messages);
    zmq_ctx_term(context);
    std::string cleanup = "rm -rf " + folder;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}
