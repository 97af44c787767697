// The link to a runner: the control protocol of docs/runner-protocol.md (one JSON request, one
// JSON reply), the sockets that carry it and telemetry, and the runner pipe. The protocol
// handler is a plain function over a QelControlTarget, the composition side it serves, so it
// runs without sockets (the fuzz target calls it directly). One link thread serves control and
// the pipe. Telemetry may be recorded from any thread: publish() only queues the message, in call
// order, and one publisher thread per link formats and sends it. Depends on libzmq and json-c.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The kinds of telemetry message; each names its topic frame (qelTelemetryTopicName).
enum class QelTelemetryTopic : uint8_t
{
    nodeExecutionStarted,
    nodeExecutionFinished,
    inputPortUpdated,
    outputPortUpdated,
    publishedOutputPortUpdated,
    eventFinished,
    eventDropped,
};

// One telemetry message as its sender has it: texts are borrowed for the call (NULL is "").
struct QelTelemetryMessage
{
    QelTelemetryTopic topic;
    const char *identifier = nullptr;  // the node or port
    bool event = false;  // port updates but published outputs
    bool data = false;  // port updates
    const char *summary = nullptr;  // sent only with data
    unsigned long eventId = 0;  // eventFinished
};

const char *qelTelemetryTopicName(QelTelemetryTopic topic);

// Appends the message's JSON body (compact, valid UTF-8) to body.
void qelAppendTelemetryBody(std::string &body, const QelTelemetryMessage &message);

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
    // context of its own when that is NULL, and starts the telemetry publisher. Throws
    // QelException when an address cannot be bound or the publisher cannot be had.
    QelRunnerLink(void *zmqContext, const char *controlAddress, const char *telemetryAddress, int runnerPipe,
                  QelControlTarget &target, std::function<void()> runnerDied);
    // Closes the link if that has not happened yet.
    ~QelRunnerLink();
    QelRunnerLink(const QelRunnerLink &) = delete;
    QelRunnerLink &operator=(const QelRunnerLink &) = delete;

    // Starts the link thread when there is a control socket or a pipe to serve. Throws
    // QelException when the thread cannot be had.
    void start();
    // Ends the link thread, sends the telemetry recorded until now and closes the sockets
    // (telemetry lingers briefly); idempotent. Telemetry recorded later is not sent.
    void close();
    // Records one telemetry message (a topic frame and its body) to be sent after those recorded
    // before it. Takes no system call unless the publisher sleeps; a message that finds
    // maxPendingTelemetryBytes waiting is dropped and counted, as a PUB socket drops for a
    // subscriber that falls behind.
    void publish(const QelTelemetryMessage &message);
    // Messages dropped so far because too many were waiting.
    uint64_t droppedTelemetryCount();

    static constexpr size_t maxPendingTelemetryBytes = size_t(64) << 20;

private:
    // What publish() keeps of a message: its texts go to a batch's text store in order.
    struct TelemetryRecord
    {
        QelTelemetryTopic topic;
        bool event;
        bool data;
        bool hasSummary;
        size_t identifierLength;
        size_t summaryLength;
        unsigned long eventId;
    };
    struct TelemetryBatch
    {
        std::vector<TelemetryRecord> records;
        std::string texts;
        size_t bytes() const { return records.size() * sizeof(TelemetryRecord) + texts.size(); }
    };

    void serve();
    void serveControlMessage();
    void publishRecorded();
    void sendBatch(TelemetryBatch &batch, std::string &body);

    QelControlTarget &target;
    std::function<void()> runnerDied;
    int runnerPipe;
    void *zmqContext = nullptr;
    bool ownsZmqContext = false;
    void *controlSocket = nullptr;
    void *telemetrySocket = nullptr;  // used by the publisher thread only while it runs
    bool publishing = false;  // there is a publisher thread; set by the constructor only

    // A spin lock, held only to copy a message in or to take the batch out: the composition's
    // threads record from the middle of their steps, and a sleeping lock would put them to sleep
    // whenever two of them meet.
    class TelemetryLock
    {
    public:
        void lock();
        void unlock() { held.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> held{false};
    };
    TelemetryLock telemetryLock;  // guards the members up to publisherWake
    TelemetryBatch pendingTelemetry;
    bool publisherSleeping = false;
    bool telemetryClosing = false;
    uint64_t telemetryDropped = 0;
    std::atomic<uint32_t> publisherWake{0};  // counts wake-ups of a sleeping publisher
    std::thread publisherThread;
    std::thread linkThread;
    std::atomic<bool> stopping{false};
    int wake = -1;  // eventfd that ends the link thread's wait when the link closes
    bool closed = false;
};
