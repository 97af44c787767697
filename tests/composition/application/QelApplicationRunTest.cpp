// The application runs its composition from start to stop through the real runtime: it starts,
// keeps running and stops cleanly on SIGTERM;
// and a runner drives it over the ZeroMQ control link and receives its telemetry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>

#include <chrono>
#include <string>
#include <thread>

extern char **environ;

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

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running after start";
    kill(pid, SIGTERM);
    pid_t ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = waitpid(pid, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "did not stop within 5 s of SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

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
    int timeout = 5000;
    zmq_setsockopt(requests, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(messages, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "eventFinished", 13);
    zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "nodeExecutionStarted", 20);
    zmq_connect(requests, control.c_str());
    zmq_connect(messages, telemetry.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the subscription reach the publisher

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

    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = waitpid(pid, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "did not exit within 5 s of the stop request";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    zmq_close(requests);
    zmq_close(messages);
    zmq_ctx_term(context);
    std::string cleanup = "rm -rf " + folder;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}
