// The link to a runner: the control protocol of docs/runner-protocol.md (one JSON request, one
// JSON reply), the sockets that carry it and telemetry, and the runner pipe. The protocol
// handler is a plain function over a QelControlTarget, the composition side it serves, so it
// runs without sockets (the fuzz target calls it directly). One link thread serves control and
// the pipe; telemetry may be published from any thread (telemetrySocketMutex). Depends on
// libzmq and json-c.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct json_object;

// What control requests ask of the composition. Names and texts handed in are NUL-free,
// valid UTF-8 and live for the call only; texts handed out are new heap texts (free) or NULL.
class QelControlTarget
{
public:
    virtual ~QelControlTarget() = default;

    // Calls request if composition requests may run now (not while the composition starts or
    // stops) and holds a stop off until it returns; false when they may not.
    virtual bool whileRunning(const std::function<void()> &request) = 0;

    // The rest but pause, unpause and stop are called only from inside whileRunning.
    virtual unsigned publishedInputCount() = 0;
    virtual const char *publishedInputName(unsigned index) = 0;
    // The type name ("QelReal", …), or NULL when the composition does not say.
    virtual const char *publishedInputType(unsigned index) = 0;
    virtual bool hasPort(const char *portIdentifier) = 0;
    // Each false when the composition lacks the entry point that does it.
    virtual bool setPublishedInputValue(const char *name, const char *valueText) = 0;
    virtual bool getPublishedInputValue(const char *name, int valueForm, char **text) = 0;
    virtual bool firePublishedInputEvent(const char *const *names, unsigned count) = 0;
    virtual char *getPortValue(const char *portIdentifier, int valueForm) = 0;
    virtual void setPortDataTelemetry(bool all, std::vector<std::string> ports) = 0;

    virtual void pause() = 0;
    virtual void unpause() = 0;
    virtual void stop() = 0;
};

// The reply text (compact JSON, valid UTF-8) to one single-frame control request of any bytes.
std::string qelHandleControlRequest(QelControlTarget &target, const void *request, size_t length);

// The reply to a request of several frames.
std::string qelMultiFrameControlReply();

// Replaces each byte sequence that is not UTF-8 with U+FFFD, so the text can go to a peer.
void qelMakeValidUtf8(std::string &text);

class QelRunnerLink
{
public:
    // Binds the sockets for the addresses given (either may be NULL) on zmqContext, or on a
    // context of its own when that is NULL. Throws QelException when an address cannot be bound.
    QelRunnerLink(void *zmqContext, const char *controlAddress, const char *telemetryAddress, int runnerPipe,
                  QelControlTarget &target, std::function<void()> runnerDied);
    // Closes the link if that has not happened yet.
    ~QelRunnerLink();
    QelRunnerLink(const QelRunnerLink &) = delete;
    QelRunnerLink &operator=(const QelRunnerLink &) = delete;

    // Starts the link thread when there is a control socket or a pipe to serve. Throws
    // QelException when the thread cannot be had.
    void start();
    // Ends the link thread and closes the sockets (telemetry lingers briefly); idempotent.
    void close();
    // One telemetry message: a topic frame and the body (taken over and released here).
    void publish(const char *topic, json_object *body);

private:
    void serve();
    void serveControlMessage();

    QelControlTarget &target;
    std::function<void()> runnerDied;
    int runnerPipe;
    void *zmqContext = nullptr;
    bool ownsZmqContext = false;
    void *controlSocket = nullptr;
    std::mutex telemetrySocketMutex;  // guards telemetrySocket's use and its closing
    void *telemetrySocket = nullptr;
    std::thread linkThread;
    std::atomic<bool> stopping{false};
    int wake = -1;  // eventfd that ends the link thread's wait when the link closes
    bool closed = false;
};
