// The composition from start to stop on the real runtime support library, driven the way a
// runner drives it: published inputs set and fired, port values read, pause and stop over the
// ZeroMQ control link, and telemetry received by a subscriber that records every message.
// Graphics are the fakes: a ticker fired by hand, a window of a set size, a renderer that records.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <json-c/json.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QelFakeGraphics.h"
#include "composition/QelCompositionTables.h"
#include "runtime/QelRuntimeEntry.h"
#include "support/heap/QelHeap.h"

namespace {

// Takes one composition through its whole life in the test's own process and judges it from
// outside, by telemetry, control replies and the fakes' records. A background thread turns what
// the engine publishes into Message records, while the test thread sends requests or ticks and
// turns the main loop until the count of finished events shows the work is done. The usual order
// is clear, trigger, wait, inspect, because counts run from the last clear. Both addresses are
// inproc, so every socket that uses them must come from one ZeroMQ context.
const char *controlAddress = "inproc://engine-test-control";
const char *telemetryAddress = "inproc://engine-test-telemetry";

struct Message
{
    // First part of the two-part message, such as eventFinished or inputPortUpdated; the fields
    // below come from the JSON body and keep their defaults when it lacks them.
    std::string topic;
    std::string name;  // node or port
    bool event = false;
    // Tells a body without a summary apart from one whose summary is empty.
    bool hasSummary = false;
    std::string summary;
};

// Records every telemetry message on a thread of its own.
class TelemetryRecorder
{
public:
    explicit TelemetryRecorder(void *context) : socket(zmq_socket(context, ZMQ_SUB))
    {
        // The empty prefix matches every topic; without a subscription a SUB socket receives
        // nothing.
        zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
        // Bounds each receive to 50 ms, so that the thread gets back to checking the running flag
        // even when nothing is published.
        int timeout = 50;
        zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        zmq_connect(socket, telemetryAddress);
        // Started last, once the socket is set up: ZeroMQ sockets must not be used by two threads
        // at once, and from here until the join this one belongs to the new thread.
        thread = std::thread([this] { receive(); });
    }
    ~TelemetryRecorder()
    {
        // The join can take up to one receive timeout. Only after it may the socket be closed, as
        // the thread could still be receiving on it.
        running = false;
        thread.join();
        zmq_close(socket);
    }
    std::vector<Message> messages()
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Returns a copy made under the lock, so callers can iterate while the thread goes on
        // appending.
        return recorded;
    }
    size_t count(const std::string &topic)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::count_if(recorded.begin(), recorded.end(), [&](const Message &m) { return m.topic == topic; });
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        recorded.clear();
    }

private:
    void receive()
    {
        char topic[64], body[4096];
        while (running)
        {
            int n = zmq_recv(socket, topic, sizeof topic - 1, 0);
            if (n < 0)
                continue;
            // zmq_recv returns the message's full length even when it cut the message to fit, so
            // the index is capped: a 5000-byte body would put its terminator at body[4095].
            topic[std::min<int>(n, sizeof topic - 1)] = 0;
            int m = zmq_recv(socket, body, sizeof body - 1, 0);
            if (m < 0)
                continue;
            body[std::min<int>(m, sizeof body - 1)] = 0;
            Message message;
            message.topic = topic;
            // A body that does not parse gives null, which the lookups below treat as having no
            // members; the message is then recorded with its topic alone.
            json_object *json = json_tokener_parse(body);
            json_object *member = nullptr;
            if (json_object_object_get_ex(json, "node", &member) || json_object_object_get_ex(json, "port", &member))
                message.name = json_object_get_string(member);
            if (json_object_object_get_ex(json, "event", &member))
                message.event = json_object_get_boolean(member);
            if (json_object_object_get_ex(json, "summary", &member))
            {
                message.hasSummary = true;
                message.summary = json_object_get_string(member);
            }
            // Frees the whole tree, including the strings that member pointed into; the message
            // holds its own copies by now.
            json_object_put(json);
            std::lock_guard<std::mutex> guard(mutex);
            recorded.push_back(message);
        }
    }
    void *socket;
    // Atomic because the destructor clears it on one thread while the loop reads it on another.
    std::atomic<bool> running{true};
    std::mutex mutex;  // guards recorded
    std::vector<Message> recorded;
    std::thread thread;
};

// A runner's control socket: one request, one reply.
class Control
{
public:
    explicit Control(void *context) : socket(zmq_socket(context, ZMQ_REQ)) { zmq_connect(socket, controlAddress); }
    ~Control() { zmq_close(socket); }
    // Sends the request while the main loop keeps turning (the reply may need the main thread).
    std::string request(const std::string &json)
    {
        // A REQ socket must alternate send and receive, so a request left without a reply would
        // keep the next one from being sent.
        zmq_send(socket, json.data(), json.size(), 0);
        char reply[8192];
        int n = -1;
        // Polls without blocking, at most 2000 passes, and turns the loop between polls; a
        // blocking receive here would stall a reply that depends on this thread.
        for (int i = 0; i < 2000 && n < 0; ++i)
        {
            n = zmq_recv(socket, reply, sizeof reply - 1, ZMQ_DONTWAIT);
            if (n < 0)
                QelEventLoop_processEvent(0);
        }
        if (n < 0)
            return "<no reply>";
        reply[std::min<int>(n, sizeof reply - 1)] = 0;
        return reply;
    }

private:
    void *socket;
};

// Turns the main loop until the condition holds or a few seconds pass.
template <typename Condition> bool pumpUntil(Condition condition, double seconds = 120)
{
    // The limit is 120 seconds unless the caller gives another. The condition is tested before the
    // clock, so one that already holds succeeds without turning the loop.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QelEventLoop_processEvent(0);
    }
    return true;
}

std::set<std::string> nodesStarted(const std::vector<Message> &messages)
{
    // A set drops order and repeats: it shows which nodes started, not how often.
    std::set<std::string> started;
    for (const Message &m : messages)
        if (m.topic == "nodeExecutionStarted")
            started.insert(m.name);
    return started;
}

}  // namespace

TEST(CompositionOnRuntime, RunsFromStartToStopDrivenByARunner)
{
    using namespace QelCompositionTables;
    QelFakeGraphics::reset();
    // Baseline for the leak check at the end, taken before the engine allocates anything.
    const uint64_t liveAtStart = QelHeap_getLiveCount();
    void *context = zmq_ctx_new();
    {
        // Subscribes before the engine starts, since a publisher does not keep messages for later
        // subscribers and the start events are counted below.
        TelemetryRecorder telemetry(context);
        // A null path yields a handle to the running program itself, so symbols are looked up in
        // the test executable.
        void *executable = dlopen(nullptr, RTLD_NOW);
        qelInitInProcess(context, controlAddress, telemetryAddress, false, getpid(), -1, true, "", executable, nullptr,
                         false);
        ASSERT_TRUE(qelIsCompositionStarted());
        Control control(context);
        // The start, reload and window events.
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") >= 3; }));
        QelFakeGraphics::Record record = QelFakeGraphics::record();
        EXPECT_EQ(record.lastDescriptionSizeCount, 1);
        EXPECT_EQ(record.lastDescriptionWidth, 1024);
        EXPECT_EQ(record.lastDescriptionHeight, 768);

        // The first frame runs the supershape path, the second does not.
        telemetry.clear();
        ASSERT_TRUE(QelFakeGraphics::tick(0));
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") == 1; }));
        std::set<std::string> expected;
        // Relies on the enumerators from the first to the last driver being contiguous indices
        // into nodes. Comparing whole sets fails on a missing node as well as on an extra one.
        for (unsigned n = AllowFirstValue_Driver; n <= RenderImageToWindow_Driver; ++n)
            expected.insert(nodes[n].identifier);
        std::vector<Message> messages = telemetry.messages();
        EXPECT_EQ(nodesStarted(messages), expected);
        // With eventFinished last, waiting for it also means the event's node messages have
        // already been recorded.
        EXPECT_EQ(messages.back().topic, "eventFinished");
        telemetry.clear();
        ASSERT_TRUE(QelFakeGraphics::tick(1.0 / 60));
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") == 1; }));
        EXPECT_FALSE(nodesStarted(telemetry.messages()).count("MakeSupershape5"));
        // Twice the 1024 by 768 of the description in each direction; after the resize below, with
        // 1 as its last argument, the render size equals the window size.
        EXPECT_EQ(QelFakeGraphics::record().renderSizes.back(), (std::pair<int64_t, int64_t>{2048, 1536}));

        // A resize shows at the next frame.
        telemetry.clear();
        QelFakeGraphics::resizeWindow(1000, 600, 1);
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") == 1; }));
        ASSERT_TRUE(QelFakeGraphics::tick(2.0 / 60));
        // The resize finished one event of its own and nothing was cleared since, so this frame
        // brings the count to two.
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") == 2; }));
        EXPECT_EQ(QelFakeGraphics::record().renderSizes.back(), (std::pair<int64_t, int64_t>{1000, 600}));

        // Published inputs over the control link.
        EXPECT_EQ(control.request("{\"type\":\"setPublishedInputValue\",\"name\":\"Lobes\",\"value\":5}"),
                  "{\"ok\":true}");
        // The new value can be read at the connected port before any event is fired; the 5 that
        // was sent reads back as 5.0.
        EXPECT_EQ(control.request("{\"type\":\"getPortValue\",\"port\":\"MakeSupershape5:m\"}"),
                  "{\"ok\":true,\"text\":\"5.0\"}");
        EXPECT_EQ(control.request("{\"type\":\"getPublishedInputValue\",\"name\":\"Rows\"}"),
                  "{\"ok\":true,\"text\":\"6\"}");
        EXPECT_NE(control.request("{\"type\":\"setPublishedInputValue\",\"name\":\"Nothing\",\"value\":5}")
                      .find("\"ok\":false"),
                  std::string::npos);
        telemetry.clear();
        EXPECT_EQ(control.request("{\"type\":\"firePublishedInputEvent\",\"names\":[\"Rows\",\"Columns\"]}"),
                  "{\"ok\":true}");
        // Two names in one request make a single event, so one finish is awaited.
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") == 1; }));
        std::set<std::string> received;
        for (const Message &m : telemetry.messages())
            if (m.topic == "inputPortUpdated" && m.event)
                received.insert(m.name);
        EXPECT_TRUE(received.count("MakeSupershape5:rows"));
        EXPECT_TRUE(received.count("MakeSupershape5:columns"));
        // Lobes was set but not fired, so its port gets no event, yet the shape is computed with
        // the new value 5.
        EXPECT_FALSE(received.count("MakeSupershape5:m"));
        EXPECT_EQ(QelFakeGraphics::record().lastM, 5);

        // Port-data telemetry carries summaries for the ports asked for.
        EXPECT_EQ(control.request("{\"type\":\"setPortDataTelemetry\",\"ports\":[\"ChangeSpeed:time\"]}"),
                  "{\"ok\":true}");
        telemetry.clear();
        ASSERT_TRUE(QelFakeGraphics::tick(0.5));
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") == 1; }));
        bool summarised = false;
        for (const Message &m : telemetry.messages())
            summarised |= m.topic == "inputPortUpdated" && m.name == "ChangeSpeed:time" && m.hasSummary;
        EXPECT_TRUE(summarised);

        // Paused: events are finished without running nodes.
        EXPECT_EQ(control.request("{\"type\":\"pause\"}"), "{\"ok\":true}");
        telemetry.clear();
        ASSERT_TRUE(QelFakeGraphics::tick(0.6));
        // A paused composition still reports the event finished, which is what lets this wait end;
        // the empty set then shows that no node ran.
        ASSERT_TRUE(pumpUntil([&] { return telemetry.count("eventFinished") == 1; }));
        EXPECT_TRUE(nodesStarted(telemetry.messages()).empty());
        EXPECT_EQ(control.request("{\"type\":\"unpause\"}"), "{\"ok\":true}");

        EXPECT_EQ(control.request("{\"type\":\"stop\"}"), "{\"ok\":true}");
        // The reply alone is not taken as proof of the stop; the loop is turned until the runtime
        // reports it.
        ASSERT_TRUE(pumpUntil([] { return qelIsCurrentCompositionStopped(); }));
        EXPECT_FALSE(QelFakeGraphics::tickerEnabled());
    }
    // The block above has closed the test's own sockets. zmq_ctx_term blocks until every socket of
    // the context is closed, so the engine has to shut down first.
    qelFini();
    zmq_ctx_term(context);
    // Compared only after shutdown, when everything taken from the heap since the baseline must
    // have been released.
    EXPECT_EQ(QelHeap_getLiveCount(), liveAtStart);
}
