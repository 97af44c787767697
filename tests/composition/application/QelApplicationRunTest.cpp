// The application runs its composition from start to stop through the real runtime: it starts,
// keeps running (its placeholders log once each and do nothing), and stops cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Start ran the start and window events through the composition (the window-size node ran).
    EXPECT_NE(log.find("qel.window.size2 is not built yet"), std::string::npos) << log;
    EXPECT_EQ(log.find("qel.window.size2 is not built yet"), log.rfind("qel.window.size2 is not built yet"))
        << "each placeholder logs once";
}
