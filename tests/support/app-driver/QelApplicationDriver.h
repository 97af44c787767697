// Driving an application the way a runner does: it is started as a child process with its
// control and telemetry links (ipc:// endpoints in a folder of its own), asked over a ZeroMQ
// REQ socket and heard over a SUB socket, and stopped and reaped at the end. Tests and
// benchmarks share it; waits take a ceiling that only a hung run reaches.
#pragma once

#include "QelSubprocess.h"
#include "QelTestKit.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qeltest {

// One telemetry message: its topic frame and its body frame (none when `whole` is false).
struct Telemetry
{
    std::string topic, body;
    bool whole = false;
};

// How the application is started and linked.
struct ApplicationOptions
{
    std::string executable;
    std::string name = "application";  // the folder is /tmp/qel-<name>-XXXXXX
    std::vector<std::string> arguments;  // after the link options, e.g. "--qel-pause"
    std::vector<std::string> environment;  // "NAME=value", added to this process's
    bool links = true;  // --qel-control and --qel-telemetry, and the sockets
    std::string controlAddress;  // empty: ipc:// in the folder
    // --qel-runner-pid and --qel-runner-pipe: the application ends when the pipe closes, i.e.
    // when this process dies or closeRunnerPipe is called.
    bool runnerPipe = false;
    bool captureOutput = true;  // standard output and error into files
    std::vector<std::string> topics = {""};  // the telemetry subscribed to
    std::chrono::milliseconds replyCeiling = hangCeiling;  // how long a request waits for its reply
    std::chrono::milliseconds telemetryCeiling = hangCeiling;  // how long receive waits for a message
};

class Application
{
public:
    // Starts the application and connects the links (they come up once it binds them).
    explicit Application(const ApplicationOptions &options);
    // Closes the sockets, ends and reaps an application still running, removes the folder.
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    bool started() const { return process_ && process_->started(); }
    Subprocess &process() { return *process_; }
    pid_t processId() const { return process_->processId(); }
    const std::string &folder() const { return folder_; }
    const std::string &controlAddress() const { return controlAddress_; }
    const std::string &telemetryAddress() const { return telemetryAddress_; }
    void *control() const { return control_; }
    void *telemetry() const { return telemetry_; }

    // Another socket on the links' context (a SUB one subscribed to everything), with the
    // request or telemetry ceiling; it is closed with the others.
    void *connect(int type, const std::string &address);

    // One request frame and its raw reply, or none when no reply came within the ceiling.
    std::optional<std::string> exchange(const std::string &request, void *socket = nullptr);
    // The reply's text, "<no reply>" when none came.
    std::string request(const std::string &json);
    // Asks until the reply holds `part` (true) or the ceiling passes, `between` apart.
    bool awaitReply(const std::string &request, const std::string &part,
                    std::chrono::milliseconds ceiling = hangCeiling,
                    std::chrono::milliseconds between = std::chrono::milliseconds(1));

    // The next telemetry message, none when none came within the telemetry ceiling.
    std::optional<Telemetry> receive(void *socket = nullptr);
    // The messages that come over the given time.
    std::vector<Telemetry> collect(std::chrono::milliseconds duration, void *socket = nullptr);
    // Receives until a message is wanted (true) or the ceiling passes.
    bool awaitTelemetry(const std::function<bool(const Telemetry &)> &wanted,
                        std::chrono::milliseconds ceiling = hangCeiling);

    // Sends "stop" and waits for the application to end; at the ceiling it is killed (false).
    bool stop(std::chrono::milliseconds ceiling = hangCeiling);
    // Closes this end of the runner pipe, as a runner's death does.
    void closeRunnerPipe();

private:
    std::string folder_, controlAddress_, telemetryAddress_;
    ApplicationOptions options_;
    void *context_ = nullptr, *control_ = nullptr, *telemetry_ = nullptr;
    std::vector<void *> sockets_;
    int pipeWrite_ = -1;
    std::unique_ptr<Subprocess> process_;
};

// For programs that print figures: the application started under the display this program was
// given (output left on this program's); none, after saying why, without a display or when it
// cannot be started.
std::unique_ptr<Application> startUnderDisplay(ApplicationOptions options);

// A process's user plus system CPU seconds.
double processCpuSeconds(pid_t pid);
// A process's resident size in bytes (from /proc/<pid>/statm).
size_t residentBytes(pid_t pid);
// A kilobyte field of /proc/<pid>/status ("VmRSS", "VmHWM") in megabytes, 0 when it cannot be read.
double statusMegabytes(pid_t pid, const char *field);

}  // namespace qeltest
