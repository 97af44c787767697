// Runs the dialog program with posix_spawnp and an argument vector, reads its standard
// output through a pipe, and waits for it. Exit status 0 means confirmed.

#include "QelDialog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Both dialogs build an argument vector that starts with the command and pass it to one routine,
// which spawns the program, collects its output and reaps it. The save panel accepts only status 0
// and then checks the printed path, while the alert needs just a normal exit. Calls share no state
// besides the environment.
extern char **environ;

namespace {

// Runs the program; fills output with what it wrote; returns its exit status, or -1 when it
// could not be started or did not exit normally.
int runDialog(const std::vector<std::string> &arguments, std::string &output)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; only the duplicate made on its
    // standard output stays open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char *> argv;
    // These pointers borrow the strings' storage, so arguments must stay unchanged until the spawn
    // returns.
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's write end, the read loop would never see end of file.
    close(fds[1]);
    if (status != 0)
    {
        close(fds[0]);
        return -1;
    }
    char buffer[1024];
    for (;;)
    {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
        {
            // Past the limit the loop still reads but discards, so the child cannot block on a
            // full pipe. The check precedes the append, so output can reach 65535 + 1024 bytes.
            if (output.size() < 65536)
                output.append(buffer, size_t(n));
        }
        else if (n == 0 || errno != EINTR)
        {
            break;
        }
    }
    close(fds[0]);
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR)
    {}
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    // The size check comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string QelDialog_getCommand()
{
    // An empty variable counts as unset.
    const char *command = getenv("QEL_DIALOG_COMMAND");
    return (command && *command) ? command : "zenity";
}

std::string QelDialog_runSavePanel(const QelSavePanelOptions &options)
{
    std::string proposed = options.proposedName;
    if (!options.fileType.empty())
        proposed += "." + options.fileType;
    std::vector<std::string> arguments{QelDialog_getCommand(), "--file-selection",         "--save",
                                       "--confirm-overwrite",  "--title=" + options.title, "--filename=" + proposed};
    if (!options.fileType.empty())
        arguments.push_back("--file-filter=" + options.label + " *." + options.fileType);
    std::string output;
    // Cancelling and failing to start both end here.
    if (runDialog(arguments, output) != 0)
        return "";
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    // A newline left after trimming means several lines, which is not taken as one path.
    if (output.empty() || output[0] != '/' || output.find('\n') != std::string::npos)
        return "";
    // With type "mov", "/tmp/Clip" becomes "/tmp/Clip.mov", while "/tmp/Clip.mov" stays as it is.
    if (!options.fileType.empty() && !endsWith(output, "." + options.fileType))
        output += "." + options.fileType;
    return output;
}

bool QelDialog_showAlert(const std::string &title, const std::string &message)
{
    std::string output;
    std::vector<std::string> arguments{QelDialog_getCommand(), "--error", "--title=" + title, "--no-markup",
                                       "--text=" + message};
    // Any normal exit status counts as shown, however the alert was dismissed.
    return runDialog(arguments, output) >= 0;
}
