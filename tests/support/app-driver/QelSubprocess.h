// Starting an executable under test as a child process (no shell), with its output captured in
// files (or left on this process's), and waiting for it with a ceiling only a hung child reaches.
#pragma once

#include "QelTestKit.h"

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
    // (if not -1) becomes the child's standard input; descriptors not marked close-on-exec stay
    // open in the child. Without captureOutput the child writes to this process's output.
    Subprocess(const std::string &path, const std::vector<std::string> &argv,
               const std::vector<std::string> &extraEnvironment = {}, int stdinDescriptor = -1,
               bool captureOutput = true)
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
        if (captureOutput)
        {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        }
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
        kill();
        unlink(stdoutPath.c_str());
        unlink(stderrPath.c_str());
        rmdir(folder.c_str());
    }

    bool started() const { return pid > 0; }
    pid_t processId() const { return pid; }

    // Waits until the child ends (true) or the ceiling passes (false: it still runs).
    bool waitForExit(std::chrono::milliseconds ceiling = hangCeiling)
    {
        return waitUntil([this] { return reap(); }, ceiling);
    }

    // The exit status, or -1 when the child is still running at the ceiling (or died by a signal).
    int wait(std::chrono::milliseconds ceiling = hangCeiling)
    {
        return waitForExit(ceiling) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Its status as waitpid gave it once it ended (for WIFEXITED and the like); -1 before.
    int waitStatus() const { return status; }

    bool isRunning() { return pid > 0 && !reap(); }

    // Ends a child that still runs (SIGKILL) and reaps it.
    void kill()
    {
        if (pid > 0 && !exited)
        {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            exited = true;
        }
    }

    void signal(int number)
    {
        if (pid > 0 && !exited)
            ::kill(pid, number);
    }

    // Waits until standard error holds the text (or the child ended, or the ceiling passed).
    bool waitForError(const std::string &text, std::chrono::milliseconds ceiling = hangCeiling)
    {
        waitUntil([&] { return standardError().find(text) != std::string::npos || !isRunning(); }, ceiling);
        return standardError().find(text) != std::string::npos;
    }

    std::string standardOutput() const { return readFile(stdoutPath); }
    std::string standardError() const { return readFile(stderrPath); }

private:
    // Whether it has ended, taking its status if it just did.
    bool reap()
    {
        if (!exited && pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        return exited;
    }

    pid_t pid = -1;
    bool exited = false;
    int status = -1;
    std::string folder, stdoutPath, stderrPath;
};

}  // namespace qeltest
