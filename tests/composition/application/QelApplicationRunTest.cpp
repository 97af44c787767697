// The application runs its composition from start to stop through the real runtime: it starts,
// keeps running and stops cleanly on SIGTERM;
// and a runner drives it over the ZeroMQ control link and receives its telemetry.
// Each test runs under an X server of its own. Waits are for conditions; their ceilings only
// end a run that hangs.
#include <gtest/gtest.h>

#include "QelApplicationDriver.h"
#include "QelApplicationWindow.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <optional>
#include <string>

using qeltest::waitUntil;

TEST(Application, RunsFromStartToStopAndExitsCleanly)
{
    // Started as from the command line: no runner links, its standard error kept.
    qeltest::ApplicationOptions options;
    options.executable = QEL_APPLICATION_PATH;
    options.name = "application-run";
    options.links = false;
    qeltest::Application application(options);
    ASSERT_TRUE(application.started());
    const pid_t pid = application.processId();

    // Started: its window shows.
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the test runs under its own X server";
    XSetErrorHandler(qeltest::ignoreXErrors);
    EXPECT_TRUE(waitUntil([&] {
        return qeltest::findWindowNamed(display, DefaultRootWindow(display), "Supershape", true) != 0 ||
               !application.process().isRunning();
    })) << "the window shows";
    XCloseDisplay(display);
    ASSERT_TRUE(application.process().isRunning()) << "still running after start";
    kill(pid, SIGTERM);
    EXPECT_EQ(application.process().wait(), 0) << "stops on SIGTERM and exits with status 0";

    std::string log = application.process().standardError();
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

TEST(Application, ARunnerDrivesItOverTheControlLink)
{
    qeltest::ApplicationOptions options;
    options.executable = QEL_APPLICATION_PATH;
    options.name = "engine-runner";
    options.arguments = {"--qel-continue-if-runner-dies"};
    options.topics = {"eventFinished", "nodeExecutionStarted"};
    qeltest::Application application(options);
    ASSERT_TRUE(application.started());
    auto request = [&application](const std::string &json) { return application.request(json); };
    // The first telemetry means the subscription has reached the publisher; requests are refused
    // as "not running" until the start has finished.
    std::optional<qeltest::Telemetry> first = application.receive();
    ASSERT_TRUE(first.has_value()) << "telemetry arrives";
    ASSERT_TRUE(first->whole) << "the message's body";
    ASSERT_TRUE(waitUntil([&] {
        return request("{\"type\":\"getPublishedInputValue\",\"name\":\"Lobes\"}").find("\"ok\":true") !=
               std::string::npos;
    })) << "the composition runs";

    EXPECT_EQ(request("{\"type\":\"setPublishedInputValue\",\"name\":\"Lobes\",\"value\":5}"), "{\"ok\":true}");
    EXPECT_EQ(request("{\"type\":\"getPortValue\",\"port\":\"MakeSupershape5:m\"}"), "{\"ok\":true,\"text\":\"5.0\"}");
    EXPECT_EQ(request("{\"type\":\"getPublishedInputValue\",\"name\":\"Columns\",\"form\":\"summary\"}"),
              "{\"ok\":true,\"text\":\"11\"}");
    EXPECT_EQ(request("{\"type\":\"firePublishedInputEvent\",\"names\":[\"Rows\"]}"), "{\"ok\":true}");
    bool finished = false, supershapeRan = false;
    // Display-refresh frames finish events of their own meanwhile: read until both were seen.
    while (!finished || !supershapeRan)
    {
        std::optional<qeltest::Telemetry> message = application.receive();
        if (!message || !message->whole)
            break;
        finished |= message->topic == "eventFinished";
        supershapeRan |= message->body.find("MakeSupershape5") != std::string::npos;
    }
    EXPECT_TRUE(finished) << "the published-input event is reported finished";
    EXPECT_TRUE(supershapeRan) << "the event reached the supershape node";
    EXPECT_EQ(request("{\"type\":\"stop\"}"), "{\"ok\":true}");

    EXPECT_EQ(application.process().wait(), 0) << "exits with status 0 after the stop request";
}
