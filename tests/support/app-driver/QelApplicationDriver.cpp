// The application driven as a runner drives it; see QelApplicationDriver.h.

#include "QelApplicationDriver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <zmq.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace qeltest {

namespace {

int milliseconds(std::chrono::milliseconds duration)
{
    // The ZeroMQ timeout options are passed as an int of milliseconds, so the 64-bit count is
    // narrowed here; a ceiling has to fit in an int.
    return static_cast<int>(duration.count());
}

// One frame, whole however long; none when the socket's receive ceiling passed.
std::optional<std::string> receiveFrame(void *socket)
{
    zmq_msg_t message;
    zmq_msg_init(&message);
    // A negative result covers the receive timeout as well as any other failure; callers see no
    // frame in either case.
    if (zmq_msg_recv(&message, socket, 0) < 0)
    {
        zmq_msg_close(&message);
        return std::nullopt;
    }
    // The frame is copied by its length, not up to a zero byte, so binary content survives. The
    // copy has to be made before zmq_msg_close releases the data.
    std::string frame(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
    zmq_msg_close(&message);
    return frame;
}

}  // namespace

Application::Application(const ApplicationOptions &options) : options_(options)
{
    // The fixed parts and the final zero take 17 of the 64 bytes, which leaves 47 for the name. A
    // longer name would cut off the X's that mkdtemp requires, and folder_ would stay empty.
    char pattern[64];
    snprintf(pattern, sizeof pattern, "/tmp/qel-%s-XXXXXX", options.name.c_str());
    if (mkdtemp(pattern))
        folder_ = pattern;
    controlAddress_ = options.controlAddress.empty() ? "ipc://" + folder_ + "/control" : options.controlAddress;
    telemetryAddress_ = "ipc://" + folder_ + "/telemetry";

    std::vector<std::string> argv = {options.executable};
    if (options.links)
        argv.insert(argv.end(), {"--qel-control", controlAddress_, "--qel-telemetry", telemetryAddress_});
    int pipeRead = -1;
    if (options.runnerPipe)
    {
        // Only the read end reaches the child; this process holds the write end.
        int ends[2];
        // Both ends start close-on-exec, then the flag is cleared on the read end alone. If the
        // child inherited the write end too, it would hold its own pipe open and never see it
        // close.
        if (pipe2(ends, O_CLOEXEC) == 0)
        {
            pipeRead = ends[0];
            pipeWrite_ = ends[1];
            fcntl(pipeRead, F_SETFD, 0);
            argv.insert(argv.end(),
                        {"--qel-runner-pid", std::to_string(getpid()), "--qel-runner-pipe", std::to_string(pipeRead)});
        }
    }
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    process_ = std::make_unique<Subprocess>(options.executable, argv, options.environment, -1, options.captureOutput);
    // The child got its own copy of the read end when it was spawned, so this copy can go, but not
    // before the spawn.
    if (pipeRead >= 0)
        close(pipeRead);

    if (options.links)
    {
        context_ = zmq_ctx_new();
        // The child may not have bound its endpoints yet. ZeroMQ keeps retrying a connect in the
        // background, so no wait is needed here.
        control_ = connect(ZMQ_REQ, controlAddress_);
        telemetry_ = connect(ZMQ_SUB, telemetryAddress_);
        // connect subscribes a SUB socket to everything, and a message passes if any one
        // subscription matches. The catch-all must therefore go before the chosen topics mean
        // anything; the default topic "" puts it back.
        zmq_setsockopt(telemetry_, ZMQ_UNSUBSCRIBE, "", 0);
        for (const std::string &topic : options.topics)
            zmq_setsockopt(telemetry_, ZMQ_SUBSCRIBE, topic.data(), topic.size());
    }
}

Application::~Application()
{
    // The order matters: zmq_ctx_term blocks until the context's sockets are closed, and the
    // folder goes last, once resetting process_ has killed and reaped a child that may still be
    // using it.
    for (void *socket : sockets_)
        zmq_close(socket);
    if (context_)
        zmq_ctx_term(context_);
    closeRunnerPipe();
    process_.reset();
    if (!folder_.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void *Application::connect(int type, const std::string &address)
{
    void *socket = zmq_socket(context_, type);
    int ceiling = milliseconds(type == ZMQ_SUB ? options_.telemetryCeiling : options_.replyCeiling), linger = 0;
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &ceiling, sizeof ceiling);
    // With no linger, unsent messages are dropped on close, so ending the context does not wait
    // for a peer that has gone.
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    if (type == ZMQ_SUB)
        zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(socket, address.c_str());
    sockets_.push_back(socket);
    return socket;
}

std::optional<std::string> Application::exchange(const std::string &request, void *socket)
{
    if (!socket)
        socket = control_;
    // A REQ socket alternates between sending and receiving, so a send while an earlier reply is
    // still owed fails and gives none at once, without waiting for the ceiling.
    if (zmq_send(socket, request.data(), request.size(), 0) < 0)
        return std::nullopt;
    return receiveFrame(socket);
}

std::string Application::request(const std::string &json)
{
    return exchange(json).value_or("<no reply>");
}

bool Application::awaitReply(const std::string &request, const std::string &part, std::chrono::milliseconds ceiling,
                             std::chrono::milliseconds between)
{
    auto end = std::chrono::steady_clock::now() + ceiling;
    // The question is asked at least once, even with a zero ceiling. The clock is read between
    // exchanges, so a slow reply can carry the wait past the ceiling by up to the reply ceiling.
    while (exchange(request).value_or("").find(part) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(between);
    }
    return true;
}

std::optional<Telemetry> Application::receive(void *socket)
{
    if (!socket)
        socket = telemetry_;
    std::optional<std::string> topic = receiveFrame(socket);
    if (!topic)
        return std::nullopt;
    Telemetry message{*topic, "", false};
    int more = 0;
    size_t moreSize = sizeof more;
    // ZeroMQ delivers the frames of a message together, so this flag tells whether a body follows
    // the topic. An empty body still counts as whole; a missing one does not.
    zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &moreSize);
    if (more)
    {
        std::optional<std::string> body = receiveFrame(socket);
        message.whole = body.has_value();
        message.body = body.value_or("");
    }
    return message;
}

std::vector<Telemetry> Application::collect(std::chrono::milliseconds duration, void *socket)
{
    std::vector<Telemetry> messages;
    auto end = std::chrono::steady_clock::now() + duration;
    // Time is checked between receives, so a quiet link can stretch this beyond the duration by up
    // to the telemetry ceiling. A receive that times out adds nothing and the loop goes on.
    while (std::chrono::steady_clock::now() < end)
        if (std::optional<Telemetry> message = receive(socket))
            messages.push_back(std::move(*message));
    return messages;
}

bool Application::awaitTelemetry(const std::function<bool(const Telemetry &)> &wanted,
                                 std::chrono::milliseconds ceiling)
{
    auto end = std::chrono::steady_clock::now() + ceiling;
    // Messages that are not wanted are consumed and dropped, so a later receive will not see them.
    while (std::chrono::steady_clock::now() < end)
        if (std::optional<Telemetry> message = receive(); message && wanted(*message))
            return true;
    return false;
}

bool Application::stop(std::chrono::milliseconds ceiling)
{
    // The reply is ignored, since the exit is what decides the result. Without links nothing is
    // sent, and this just waits for the application to end by itself.
    if (control_)
        exchange("{\"type\":\"stop\"}");
    if (process_->waitForExit(ceiling))
        return true;
    process_->kill();
    return false;
}

void Application::closeRunnerPipe()
{
    if (pipeWrite_ >= 0)
        close(pipeWrite_);
    // Marking the end as closed lets the destructor call this again after a test did, without
    // closing a descriptor number that has since been reused.
    pipeWrite_ = -1;
}

std::unique_ptr<Application> startUnderDisplay(ApplicationOptions options)
{
    if (!getenv("DISPLAY"))
    {
        fprintf(stderr, "No display: run it under tools/with-xvfb.sh.\n");
        return nullptr;
    }
    options.captureOutput = false;
    auto application = std::make_unique<Application>(options);
    if (!application->started())
    {
        fprintf(stderr, "%s could not be started.\n", options.executable.c_str());
        return nullptr;
    }
    return application;
}

double processCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it are counted from 3.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skipping the parenthesis and the space after it makes the state letter the first field read,
    // which is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 14 and 15 are the user and system times in clock ticks. At 100 ticks a second, 200
    // and 50 give 2.5 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

size_t residentBytes(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    unsigned long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second figure in statm is the resident size in pages: 1000 pages of 4096 bytes give
    // 4096000. When the file cannot be read the result is 0.
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

double statusMegabytes(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t length = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return atof(line.c_str() + length + 1) / 1024.0;
    return 0;
}

}  // namespace qeltest
