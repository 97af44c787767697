// Starting an executable under test as a child process (no shell), with its output captured in
// files, and waiting for it with a deadline. Used by the entry and runner-link tests.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace qeltest {

inline std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string makeTemporaryFolder()
{
    char pattern[] = "/tmp/qel-runtime-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    return made ? made : "/tmp";
}

class Subprocess
{
public:
    // argv[0] is what the child sees as its name; `path` is what is executed. stdinDescriptor
    // (if not -1) becomes the child's standard input; descriptors in `inherited` stay open.
    Subprocess(const std::string &path, const std::vector<std::string> &argv, const std::vector<std::string> &extraEnvironment = {},
               int stdinDescriptor = -1)
    {
        folder = makeTemporaryFolder();
        stdoutPath = folder + "/stdout";
        stderrPath = folder + "/stderr";
        std::vector<char *> arguments;
        for (const std::string &argument : argv)
            arguments.push_back(const_cast<char *>(argument.c_str()));
        arguments.push_back(nullptr);
        std::vector<std::string> environmentTexts;
        for (char **entry = environ; *entry; ++entry)
            environmentTexts.push_back(*entry);
        for (const std::string &entry : extraEnvironment)
            environmentTexts.push_back(entry);
        std::vector<char *> environment;
        for (std::string &entry : environmentTexts)
            environment.push_back(entry.data());
        environment.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (stdinDescriptor >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdinDescriptor, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments.data(), environment.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Subprocess()
    {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(stdoutPath.c_str());
        unlink(stderrPath.c_str());
        rmdir(folder.c_str());
    }

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }

    // The exit status, or -1 when the child is still running at the deadline (or died by a signal).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited) {
            int status = 0;
            pid_t result = waitpid(pid, &status, WNOHANG);
            if (result == pid) {
                exited = true;
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exitStatus;
    }

    bool isRunning() { return !exited && wait(std::chrono::milliseconds(0)) == -1 && !exited; }

    void signal(int number)
    {
        if (pid > 0 && !exited)
            kill(pid, number);
    }

    // Waits until standard error holds the text (or the child ended, or the deadline passed).
    bool waitForError(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (standardError().find(text) != std::string::npos)
                return true;
            if (!isRunning())
                return standardError().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string standardOutput() const { return readFile(stdoutPath); }
    std::string standardError() const { return readFile(stderrPath); }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = -1;
    std::string folder, stdoutPath, stderrPath;
};

}  // namespace qeltest
