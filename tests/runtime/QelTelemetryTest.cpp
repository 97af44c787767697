// Telemetry of the runner link on its own: the bodies it writes are the bytes json-c wrote for
// them (what runners were given so far), and messages recorded from many threads reach a
// subscriber whole, in each thread's order, also those recorded right before the link closes.

#include "support/heap/QelRunnerLink.h"

#include "QelTestKit.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <string>
#include <thread>
#include <vector>
#include <zmq.h>

#if defined(__SANITIZE_THREAD__)
// libzmq is not built for the thread sanitizer: its lock-free message pipes between the
// publishing and the receiving thread look like races to it.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so.5\nrace:libzmq.so.5\n";
}
#endif

namespace {

// The body as it was made before: a json-c object printed plainly, then made valid UTF-8.
std::string jsonCBody(const QelTelemetryMessage &message)
{
    json_object *body = json_object_new_object();
    auto addText = [&](const char *key, const char *text) {
        json_object_object_add(body, key, json_object_new_string(text ? text : ""));
    };
    switch (message.topic)
    {
    case QelTelemetryTopic::nodeExecutionStarted:
    case QelTelemetryTopic::nodeExecutionFinished: addText("node", message.identifier); break;
    case QelTelemetryTopic::eventDropped: addText("port", message.identifier); break;
    case QelTelemetryTopic::eventFinished:
        json_object_object_add(body, "eventId", json_object_new_uint64(message.eventId));
        break;
    default:
        addText("port", message.identifier);
        if (message.topic != QelTelemetryTopic::publishedOutputPortUpdated)
            json_object_object_add(body, "event", json_object_new_boolean(message.event));
        json_object_object_add(body, "data", json_object_new_boolean(message.data));
        if (message.summary && message.data)
            addText("summary", message.summary);
    }
    std::string text = json_object_to_json_string_ext(body, JSON_C_TO_STRING_PLAIN);
    json_object_put(body);
    qelMakeValidUtf8(text);
    return text;
}

TEST(TelemetryBody, IsWhatJsonCWroteForEveryTopicAndAwkwardText)
{
    const char *texts[] = {
        nullptr,
        "",
        "MakeSupershape5:object",
        "a/b\\c\"d'e",  // '/' is escaped by json-c's plain printing
        "\b\f\n\r\t\x01\x1f\x7f end",  // control characters, DEL left as it is
        "<b>Color</b> r=1&amp;g=0",  // summaries may carry markup
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // valid UTF-8 passes untouched
        "\xFF\xFEx\xC3",  // stray bytes, a sequence cut at the end
        "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",  // overlong, surrogate, past U+10FFFF
        "\xE2\x82\"\xC3\\",  // a cut sequence before an escaped character
    };
    const QelTelemetryTopic topics[] = {
        QelTelemetryTopic::nodeExecutionStarted,       QelTelemetryTopic::nodeExecutionFinished,
        QelTelemetryTopic::inputPortUpdated,           QelTelemetryTopic::outputPortUpdated,
        QelTelemetryTopic::publishedOutputPortUpdated, QelTelemetryTopic::eventDropped,
    };
    for (QelTelemetryTopic topic : topics)
        for (const char *identifier : texts)
            for (const char *summary : texts)
                for (int flags = 0; flags < 4; ++flags)
                {
                    QelTelemetryMessage message{topic, identifier, (flags & 1) != 0, (flags & 2) != 0, summary};
                    std::string body;
                    qelAppendTelemetryBody(body, message);
                    ASSERT_EQ(body, jsonCBody(message))
                        << qelTelemetryTopicName(topic) << " " << (identifier ? identifier : "(null)") << " / "
                        << (summary ? summary : "(null)") << " flags " << flags;
                }
    for (unsigned long eventId : {0ul, 1234ul, ~0ul})
    {
        QelTelemetryMessage message{QelTelemetryTopic::eventFinished};
        message.eventId = eventId;
        std::string body;
        qelAppendTelemetryBody(body, message);
        EXPECT_EQ(body, jsonCBody(message));
    }
}

class QuietTarget : public QelControlTarget
{
public:
    bool whileRunning(const std::function<void()> &) override { return false; }
    unsigned publishedInputCount() override { return 0; }
    const char *publishedInputName(unsigned) override { return nullptr; }
    const char *publishedInputType(unsigned) override { return nullptr; }
    bool hasPort(const char *) override { return false; }
    bool setPublishedInputValue(const char *, const char *) override { return false; }
    bool getPublishedInputValue(const char *, int, char **) override { return false; }
    bool firePublishedInputEvent(const char *const *, unsigned) override { return false; }
    char *getPortValue(const char *, int) override { return nullptr; }
    void setPortDataTelemetry(bool, std::vector<std::string>) override {}
    void pause() override {}
    void unpause() override {}
    void stop() override {}
};

struct Received
{
    std::string topic, body;
};

TEST(TelemetryPublisher, MessagesFromManyThreadsArriveWholeInOrderAndNoneRecordedBeforeCloseIsLost)
{
    char folder[] = "/tmp/qel-telemetry-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string address = std::string("ipc://") + folder + "/telemetry";
    void *context = zmq_ctx_new();
    QuietTarget target;
    auto link = std::make_unique<QelRunnerLink>(context, nullptr, address.c_str(), -1, target, [] {});

    void *subscriber = zmq_socket(context, ZMQ_SUB);
    ASSERT_EQ(zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0), 0);
    int timeout = 100;
    zmq_setsockopt(subscriber, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    // The link's socket lingers only half a second once closed; what it sends in that time is
    // taken in whole, however slowly this test reads it.
    int unbounded = 0;
    zmq_setsockopt(subscriber, ZMQ_RCVHWM, &unbounded, sizeof unbounded);
    ASSERT_EQ(zmq_connect(subscriber, address.c_str()), 0);
    auto receive = [&](Received *message) {
        char buffer[512];
        int size = zmq_recv(subscriber, buffer, sizeof buffer, 0);
        if (size < 0)
            return false;
        message->topic.assign(buffer, std::min<size_t>(size, sizeof buffer));
        int more = 0;
        size_t moreSize = sizeof more;
        zmq_getsockopt(subscriber, ZMQ_RCVMORE, &more, &moreSize);
        EXPECT_TRUE(more) << "a topic came without its body";
        size = zmq_recv(subscriber, buffer, sizeof buffer, 0);
        EXPECT_GE(size, 0);
        message->body.assign(buffer, std::min<size_t>(std::max(size, 0), sizeof buffer));
        return size >= 0;
    };
    // What is published before the subscription has reached the link is dropped, as PUB/SUB does.
    bool subscribed = false;
    for (int attempt = 0; attempt < 600 && !subscribed; ++attempt)
    {
        link->publish({QelTelemetryTopic::eventDropped, "probe"});
        Received message;
        subscribed = receive(&message);
    }
    ASSERT_TRUE(subscribed);

    constexpr int threadCount = 4, perThread = 3000;
    constexpr size_t expected = threadCount * perThread;
    std::vector<Received> received;
    std::atomic<size_t> receivedCount{0};
    std::atomic<bool> draining{true};
    std::thread drainer([&] {
        Received message;
        while (draining)
            if (receive(&message) && message.body != "{\"port\":\"probe\"}")
            {
                received.push_back(message);
                receivedCount = received.size();
            }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < threadCount; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
            {
                std::string port = "Sender" + std::to_string(t) + ":" + std::to_string(i);
                std::string summary = "value/" + std::to_string(i);
                // The texts are the caller's only for the call: overwritten right after it.
                link->publish({QelTelemetryTopic::inputPortUpdated, port.c_str(), true, i % 2 == 0, summary.c_str()});
                port.assign(port.size(), '#');
                summary.assign(summary.size(), '#');
            }
        });
    for (std::thread &sender : senders)
        sender.join();
    // Closing straight away: what was recorded is sent before the socket goes.
    link->close();
    EXPECT_EQ(link->droppedTelemetryCount(), 0u);
    qeltest::waitUntil([&] { return receivedCount >= expected; });
    draining = false;
    drainer.join();

    ASSERT_EQ(received.size(), expected);
    int next[threadCount] = {};
    for (const Received &message : received)
    {
        ASSERT_EQ(message.topic, "inputPortUpdated");
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(message.body.c_str(), "{\"port\":\"Sender%d:%d\"", &t, &i), 2) << message.body;
        ASSERT_TRUE(t >= 0 && t < threadCount) << message.body;
        ASSERT_EQ(i, next[t]) << "sender " << t << " out of order";
        ++next[t];
        std::string body = "{\"port\":\"Sender" + std::to_string(t) + ":" + std::to_string(i) + "\",\"event\":true," +
                           (i % 2 == 0 ? "\"data\":true,\"summary\":\"value\\/" + std::to_string(i) + "\"}"
                                       : std::string("\"data\":false}"));
        ASSERT_EQ(message.body, body);
    }

    link.reset();
    zmq_close(subscriber);
    zmq_ctx_term(context);
    std::filesystem::remove_all(folder);
}

}  // namespace
