// The application under a runner that sends what the protocol does not allow: texts with NUL
// characters, text that is not strict JSON or not UTF-8, values of the wrong type, requests of
// two frames, and peers that connect to the control endpoint and send random bytes. Each is
// refused (or outlived) with every reply and telemetry message valid UTF-8 JSON, nothing it
// asked for changes, and a proper client is still answered.
#include "QelApplicationDriver.h"
#include "QelRunnerReplies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string applicationPath = QEL_APPLICATION_PATH;
const char *const publishedInputs[] = {"Lobes", "Exponent",  "ShowThirdEdge", "NoiseSpeed", "NoiseScale",
                                       "Color", "LineWidth", "Scale",         "Rows",       "Columns"};

using qeltest::isUtf8;
using qeltest::parseStrictly;
using qeltest::Telemetry;

struct Reply
{
    bool ok = false;
    std::string detail;  // "text" or "error"
};

class HostileRunner : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (int peer : rawPeers)
            close(peer);
        application.reset();
    }

    void launch(bool paused = false, bool awaitStart = true)
    {
        qeltest::ApplicationOptions options;
        options.executable = applicationPath;
        options.name = "hostile-runner";
        options.controlAddress = controlAddress;
        options.runnerPipe = true;
        if (paused)
            options.arguments.push_back("--qel-pause");
        options.telemetryCeiling = 50ms;
        application = std::make_unique<qeltest::Application>(options);
        process = &application->process();
        ASSERT_TRUE(process->started());
        controlAddress = application->controlAddress();
        control = application->control();
        telemetry = application->telemetry();
        if (!awaitStart)
            return;
        // As the protocol says: the first telemetry message means the composition runs.
        ASSERT_TRUE(application->awaitTelemetry([](const Telemetry &) { return true; })) << process->standardError();
    }

    void *connect(int type, const std::string &address) { return application->connect(type, address); }

    // One request; the reply must be valid UTF-8, strict JSON, an object with a boolean "ok".
    Reply ask(const std::string &request, void *socket = nullptr)
    {
        Reply result;
        std::optional<std::string> raw = application->exchange(request, socket);
        EXPECT_TRUE(raw.has_value()) << "no reply to " << request.substr(0, 80);
        if (!raw)
            return result;
        EXPECT_TRUE(isUtf8(*raw)) << *raw;
        json_object *reply = parseStrictly(*raw);
        json_object *ok = nullptr, *detail = nullptr;
        EXPECT_TRUE(reply && json_object_object_get_ex(reply, "ok", &ok) && json_object_is_type(ok, json_type_boolean))
            << *raw;
        result.ok = ok && json_object_get_boolean(ok);
        if (reply &&
            (json_object_object_get_ex(reply, "text", &detail) || json_object_object_get_ex(reply, "error", &detail)))
            result.detail = json_object_get_string(detail);
        json_object_put(reply);
        return result;
    }

    std::vector<std::string> publishedValues()
    {
        std::vector<std::string> values;
        for (const char *name : publishedInputs)
            values.push_back(
                ask(std::string("{\"type\":\"getPublishedInputValue\",\"name\":\"") + name + "\"}").detail);
        return values;
    }

    std::vector<Telemetry> collect(void *subscriber, std::chrono::milliseconds duration)
    {
        return application->collect(duration, subscriber);
    }

    size_t residentBytes() { return qeltest::residentBytes(process->processId()); }

    std::string controlAddress;
    void *control = nullptr, *telemetry = nullptr;
    std::vector<int> rawPeers;
    std::unique_ptr<qeltest::Application> application;
    qeltest::Subprocess *process = nullptr;
};

TEST_F(HostileRunner, RequestsOutsideTheProtocolAreRefusedWithTheirErrorAndChangeNothing)
{
    launch();
    const std::vector<std::string> before = publishedValues();
    const std::string notJson = "The message is not a JSON object.",
                      nul = "A text in the message holds a NUL character.";
    const std::string set = "{\"type\":\"setPublishedInputValue\",";
    struct Case
    {
        std::string request;
        std::string error;
    } cases[] = {
        {"{\"type\":\"stop\\u0000\"}", nul},
        {set + "\"name\":\"Rows\\u0000\",\"value\":4}", nul},
        {set + "\"name\":\"Rows\",\"value\":4,\"x\\u0000\":1}", nul},
        {"{\"type\":\"firePublishedInputEvent\",\"names\":[\"Rows\\u0000\"]}", nul},
        {"{\"type\":\"getPortValue\",\"port\":\"MakeSupershape5:m\\u0000\"}", nul},
        {"{\"type\":\"setPortDataTelemetry\",\"ports\":[\"MakeSupershape5:m\\u0000\"]}", nul},
        {std::string("{\"type\":\"stop\0\"}", 16), notJson},
        {set + "\"name\":\"Lobes\",\"value\":NaN}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":nan}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":Infinity}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":-Infinity}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":1e400}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":06}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":1e}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":7,}", notJson},
        {set + "\"name\":\"Lobes\",\"value\":7}/* comment */", notJson},
        {"{'type':'stop'}", notJson},
        {"{\"type\":\"st\x01op\"}", notJson},
        {"{\"type\":\"\xff\"}", "The message is not UTF-8."},
        {"{\"type\":\"stop\xc0\xaf\"}", "The message is not UTF-8."},
        {"{\"type\":\"\xed\xa0\x80\"}", "The message is not UTF-8."},
        {set + "\"name\":\"Rows\",\"value\":\"abc\"}", "\"Rows\" cannot take this value: it takes a whole number."},
        {set + "\"name\":\"Rows\",\"value\":2.5}", "\"Rows\" cannot take this value: it takes a whole number."},
        {set + "\"name\":\"Lobes\",\"value\":\"3\"}", "\"Lobes\" cannot take this value: it takes a number."},
        {set + "\"name\":\"Lobes\",\"value\":null}", "\"Lobes\" cannot take this value: it takes a number."},
        {set + "\"name\":\"ShowThirdEdge\",\"value\":1}",
         "\"ShowThirdEdge\" cannot take this value: it takes true or false."},
        {set + "\"name\":\"Color\",\"value\":5}",
         "\"Color\" cannot take this value: it takes an object of the numbers \"r\", \"g\", \"b\" and \"a\"."},
        {set + "\"name\":\"Color\",\"value\":{\"r\":1,\"green\":1}}",
         "\"Color\" cannot take this value: it takes an object of the numbers \"r\", \"g\", \"b\" and \"a\"."},
        {set + "\"name\":\"Color\",\"value\":{\"r\":\"1\"}}",
         "\"Color\" cannot take this value: it takes an object of the numbers \"r\", \"g\", \"b\" and \"a\"."},
    };
    for (const Case &c : cases)
    {
        Reply reply = ask(c.request);
        EXPECT_FALSE(reply.ok) << c.request;
        EXPECT_EQ(reply.detail, c.error) << c.request;
    }
    // A lone surrogate escape is read as U+FFFD, and the reply that names the type stays UTF-8.
    EXPECT_EQ(ask("{\"type\":\"\\ud800\"}").detail, "Unknown message type \"\xEF\xBF\xBD\".");

    EXPECT_TRUE(process->isRunning()) << "a stop with a NUL after it stopped the application";
    EXPECT_EQ(publishedValues(), before);

    // What the protocol allows still works.
    EXPECT_TRUE(ask(set + "\"name\":\"Rows\",\"value\":8}").ok);
    EXPECT_TRUE(ask(set + "\"name\":\"Lobes\",\"value\":6.0}").ok);
    EXPECT_TRUE(ask(set + "\"name\":\"Color\",\"value\":{\"r\":1,\"g\":0.5,\"b\":0,\"a\":1}}").ok);
    EXPECT_EQ(ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Rows\"}").detail, "8");
    EXPECT_EQ(ask("{\"type\":\"getPortValue\",\"port\":\"MakeSupershape5:m\",\"form\":\"summary\"}").detail, "6");
    ASSERT_TRUE(ask("{\"type\":\"stop\"}").ok);
    EXPECT_EQ(process->wait(), 0) << process->standardError();
}

// The first telemetry of a start can come before the start has returned; a runner that sends
// at once, or as soon as it sees telemetry, is answered rather than refused.
TEST_F(HostileRunner, RequestsSentWhileTheApplicationStartsWaitForTheStart)
{
    launch(false, false);
    Reply reply = ask("{\"type\":\"setPublishedInputValue\",\"name\":\"Rows\",\"value\":7}");
    EXPECT_TRUE(reply.ok) << reply.detail;
    EXPECT_EQ(ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Rows\"}").detail, "7");
    ASSERT_TRUE(ask("{\"type\":\"stop\"}").ok);
    EXPECT_EQ(process->wait(), 0);
}

TEST_F(HostileRunner, TelemetryIsUtf8JsonAndCarriesSummariesOnlyWithData)
{
    launch();
    ASSERT_TRUE(ask("{\"type\":\"setPortDataTelemetry\",\"all\":true}").ok);
    std::vector<Telemetry> messages;
    for (int round = 0; round < 5; ++round)
    {
        ASSERT_TRUE(
            ask("{\"type\":\"setPublishedInputValue\",\"name\":\"Rows\",\"value\":" + std::to_string(6 + round) + "}")
                .ok);
        ASSERT_TRUE(ask("{\"type\":\"firePublishedInputEvent\",\"names\":[\"Rows\",\"Color\",\"Lobes\"]}").ok);
        std::vector<Telemetry> more = collect(telemetry, 200ms);
        messages.insert(messages.end(), more.begin(), more.end());
    }
    size_t withoutData = 0, withSummary = 0;
    for (const Telemetry &message : messages)
    {
        ASSERT_TRUE(isUtf8(message.topic) && isUtf8(message.body)) << message.body;
        json_object *body = parseStrictly(message.body);
        ASSERT_TRUE(body && json_object_is_type(body, json_type_object)) << message.topic << " " << message.body;
        json_object *data = nullptr, *summary = nullptr;
        bool hasSummary = json_object_object_get_ex(body, "summary", &summary);
        if (json_object_object_get_ex(body, "data", &data))
        {
            withoutData += !json_object_get_boolean(data);
            withSummary += hasSummary;
            EXPECT_TRUE(json_object_get_boolean(data) || !hasSummary) << message.topic << " " << message.body;
        }
        else
        {
            EXPECT_FALSE(hasSummary) << message.topic << " " << message.body;
        }
        json_object_put(body);
    }
    // Event-only cables and data cables both carried updates while every port's data was asked for.
    EXPECT_GT(withoutData, 0u);
    EXPECT_GT(withSummary, 0u);
    ASSERT_TRUE(ask("{\"type\":\"stop\"}").ok);
    EXPECT_EQ(process->wait(), 0);
}

TEST_F(HostileRunner, RequestsOfTwoFramesAreRefusedWithoutTheProcessGrowing)
{
    launch(true);
    auto sendTwoFrameRequests = [this](int count) {
        for (int i = 0; i < count; ++i)
        {
            zmq_send(control, "{\"type\":\"pause\"}", 16, ZMQ_SNDMORE);
            Reply reply = ask("{\"type\":\"stop\"}");
            ASSERT_FALSE(reply.ok);
            ASSERT_EQ(reply.detail, "A control message is one frame.");
        }
    };
    sendTwoFrameRequests(2000);
    size_t settled = residentBytes();
    // Each leaked reply would take about 0.9 KB: 20,000 of them well over 10 MB.
    sendTwoFrameRequests(20000);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(residentBytes(), settled + (4u << 20)) << "from " << settled;
#else
    // The sanitizers keep freed memory in quarantine and shadow, so the size tells nothing here;
    // LeakSanitizer at the application's exit does, through the exit status.
    (void)settled;
#endif
    EXPECT_TRUE(process->isRunning());
    ASSERT_TRUE(ask("{\"type\":\"stop\"}").ok);
    EXPECT_EQ(process->wait(), 0) << process->standardError();
}

// A TCP port nobody listens on now.
int freePort()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(probe);
    return port;
}

int connectRaw(int port)
{
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return peer;
        std::this_thread::sleep_for(10ms);  // the application has not bound the port yet
    }
    close(peer);
    return -1;
}

TEST_F(HostileRunner, AProperClientIsAnsweredWhileBrokenPeersAreConnected)
{
    int port = freePort();
    ASSERT_GT(port, 0);
    controlAddress = "tcp://127.0.0.1:" + std::to_string(port);
    launch();
    std::mt19937 random(18);
    auto randomBytes = [&random](size_t count) {
        std::string bytes(count, '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(random());
        return bytes;
    };
    // Ten peers that never speak ZeroMQ properly: random bytes, half a greeting, a whole
    // greeting followed by rubbish, a short old-style frame, and one that sends nothing.
    std::string greeting(64, '\0');
    greeting[0] = '\xff';
    greeting[9] = '\x7f';
    greeting[10] = '\x03';
    for (int i = 0; i < 10; ++i)
    {
        int peer = connectRaw(port);
        ASSERT_GE(peer, 0);
        rawPeers.push_back(peer);
        std::string bytes;
        if (i < 6)
            bytes = randomBytes(1 + random() % 200);
        else if (i == 6)
            bytes = greeting.substr(0, 10);
        else if (i == 7)
            bytes = greeting + randomBytes(100);
        else if (i == 8)
            bytes = "\x05\x00" + randomBytes(2);
        if (!bytes.empty())
            ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // A peer that speaks ZeroMQ but puts no empty delimiter before its request frames.
    void *undelimited = connect(ZMQ_DEALER, controlAddress);
    // Half the requests on one client, half on a new client each; the broken peers keep
    // sending in between (those the application has not dropped yet). With a REP socket the
    // rubbish, read as old-style ZeroMQ frames, left it never again reporting a request.
    for (int i = 0; i < 20; ++i)
    {
        zmq_send(undelimited, "nobody", 6, ZMQ_SNDMORE | ZMQ_DONTWAIT);
        zmq_send(undelimited, "{\"type\":\"pause\"}", 16, ZMQ_DONTWAIT);
        void *client = i % 2 == 0 ? control : connect(ZMQ_REQ, controlAddress);
        Reply reply = ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Rows\"}", client);
        EXPECT_TRUE(reply.ok) << "request " << i << ": " << reply.detail;
        std::string more = randomBytes(4000);
        for (int peer : rawPeers)
            send(peer, more.data(), more.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    EXPECT_TRUE(process->isRunning());
    ASSERT_TRUE(ask("{\"type\":\"stop\"}").ok);
    EXPECT_EQ(process->wait(), 0) << process->standardError();
}

}  // namespace
