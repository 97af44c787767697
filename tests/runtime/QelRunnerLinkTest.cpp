// A runner written against the documented protocol: it starts the test executable with control
// and telemetry addresses, receives telemetry, pauses, sets and reads published inputs, asks
// for port data, sends malformed requests that are refused without harm, and stops it.

#include "QelApplicationDriver.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zmq.h>

namespace {

using namespace std::chrono_literals;

const std::string testApp = QEL_TEST_APP_PATH;

using Message = qeltest::Telemetry;

class Runner : public ::testing::Test
{
protected:
    void TearDown() override { application.reset(); }

    void launch(std::vector<std::string> extra = {})
    {
        qeltest::ApplicationOptions options;
        options.executable = testApp;
        options.name = "runner-link";
        options.arguments = {"--qel-pause"};
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        options.environment = {"QEL_TEST_TICKER_MS=5"};
        options.runnerPipe = true;
        options.telemetryCeiling = 50ms;
        application = std::make_unique<qeltest::Application>(options);
        process = &application->process();
        ASSERT_TRUE(process->started());
        control = application->control();
        // Requests to the composition are refused until it has started; its first telemetry
        // says its triggers run (paused frames are reported too), and a request that is not
        // refused says the start has finished.
        ASSERT_TRUE(awaitTelemetry("eventFinished")) << process->standardError();
        std::string error;
        qeltest::waitUntil([&] {
            return ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Speed\"}", &error) ||
                   error != "The composition is not running.";
        });
    }

    // Sends one frame and returns the parsed reply (the caller puts it), NULL on no reply.
    json_object *request(const std::string &text)
    {
        std::optional<std::string> reply = application->exchange(text);
        return reply ? json_tokener_parse(reply->c_str()) : nullptr;
    }

    // The reply's "ok", and its "text" or "error" in *detail.
    bool ask(const std::string &text, std::string *detail = nullptr)
    {
        json_object *reply = request(text);
        EXPECT_NE(reply, nullptr) << text;
        if (!reply)
            return false;
        json_object *ok = nullptr, *field = nullptr;
        bool isOk = json_object_object_get_ex(reply, "ok", &ok) && json_object_get_boolean(ok);
        if (detail &&
            (json_object_object_get_ex(reply, "text", &field) || json_object_object_get_ex(reply, "error", &field)))
            *detail = json_object_get_string(field);
        json_object_put(reply);
        return isOk;
    }

    // Collects telemetry for the given time.
    std::vector<Message> collect(std::chrono::milliseconds duration) { return application->collect(duration); }

    // Waits until a message with the topic (and body text, if given) arrives.
    bool awaitTelemetry(const std::string &topic, const std::string &bodyPart = "",
                        std::chrono::milliseconds timeout = 120s)
    {
        return application->awaitTelemetry(
            [&](const Message &message) {
                return message.topic == topic && message.body.find(bodyPart) != std::string::npos;
            },
            timeout);
    }

    // Waits until `finishes` events in a row are reported finished with no node starting among
    // them (false if that does not happen before the ceiling).
    bool awaitQuiet(int finishes, std::chrono::milliseconds timeout = 120s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        int inARow = 0;
        while (std::chrono::steady_clock::now() < deadline)
            for (const Message &message : collect(50ms))
            {
                if (message.topic == "nodeExecutionStarted")
                    inARow = 0;
                else if (message.topic == "eventFinished" && ++inARow >= finishes)
                    return true;
            }
        return false;
    }

    static size_t count(const std::vector<Message> &messages, const std::string &topic)
    {
        size_t n = 0;
        for (const Message &message : messages)
            n += message.topic == topic;
        return n;
    }

    void *control = nullptr;
    std::unique_ptr<qeltest::Application> application;
    qeltest::Subprocess *process = nullptr;
};

TEST_F(Runner, DrivesTheCompositionThroughControlAndTelemetry)
{
    launch();
    // Started paused: frames are reported finished, no node runs.
    ASSERT_TRUE(awaitTelemetry("eventFinished"));
    EXPECT_EQ(count(collect(200ms), "nodeExecutionStarted"), 0u);

    // Published inputs, while paused: the ticker's chain also feeds Right:in, so only with no
    // node running does the port keep the value the set sent it.
    std::string text;
    ASSERT_TRUE(ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Speed\"}", &text));
    EXPECT_DOUBLE_EQ(atof(text.c_str()), 1.0);
    ASSERT_TRUE(ask("{\"type\":\"setPublishedInputValue\",\"name\":\"Speed\",\"value\":3}"));
    ASSERT_TRUE(ask("{\"type\":\"setPublishedInputValue\",\"name\":\"Label\",\"value\":\"a \\\"quoted\\\" label\"}"));
    ASSERT_TRUE(ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Speed\",\"form\":\"value\"}", &text));
    EXPECT_DOUBLE_EQ(atof(text.c_str()), 3.0);
    ASSERT_TRUE(ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Label\",\"form\":\"summary\"}", &text));
    EXPECT_EQ(text, "a \"quoted\" label");
    ASSERT_TRUE(ask("{\"type\":\"getPortValue\",\"port\":\"Right:in\",\"form\":\"summary\"}", &text));
    EXPECT_EQ(text, "3");

    ASSERT_TRUE(ask("{\"type\":\"unpause\"}"));
    ASSERT_TRUE(awaitTelemetry("nodeExecutionStarted", "{\"node\":\"Join\"}"));
    EXPECT_TRUE(awaitTelemetry("outputPortUpdated", "\"port\":\"Ticker:tick\""));

    // Port data only where asked for.
    std::vector<Message> before = collect(100ms);
    for (const Message &message : before)
        EXPECT_EQ(message.body.find("\"summary\""), std::string::npos) << message.body;
    ASSERT_TRUE(ask("{\"type\":\"setPortDataTelemetry\",\"ports\":[\"Left:time\"]}"));
    EXPECT_TRUE(
        awaitTelemetry("inputPortUpdated", "{\"port\":\"Left:time\",\"event\":true,\"data\":true,\"summary\":"));

    ASSERT_TRUE(ask("{\"type\":\"firePublishedInputEvent\",\"names\":[\"Speed\"]}"));
    EXPECT_TRUE(awaitTelemetry("nodeExecutionStarted", "{\"node\":\"PublishedInputs\"}"));

    // Pause: once the events under way have finished, nodes stop running; frames go on. An event
    // paused at its start finishes only after the one before it has let go of its nodes, so a
    // few finished events in a row with no node run between them mean nothing is under way.
    ASSERT_TRUE(ask("{\"type\":\"pause\"}"));
    EXPECT_TRUE(awaitQuiet(3)) << "nodes kept running after the pause";
    std::vector<Message> paused = collect(300ms);
    EXPECT_EQ(count(paused, "nodeExecutionStarted"), 0u);
    EXPECT_GT(count(paused, "eventFinished"), 0u);

    ASSERT_TRUE(ask("{\"type\":\"stop\"}"));
    EXPECT_EQ(process->wait(), 0) << process->standardError();
}

TEST_F(Runner, MalformedAndUnknownRequestsAreRefusedAndChangeNothing)
{
    launch();
    ASSERT_TRUE(ask("{\"type\":\"setPublishedInputValue\",\"name\":\"Speed\",\"value\":2.5}"));
    struct Case
    {
        std::string request;
        std::string error;
    } cases[] = {
        {"", "The message is not a JSON object."},
        {"not json", "The message is not a JSON object."},
        {"[1,2]", "The message is not a JSON object."},
        {"{\"type\":\"pause\"} trailing", "The message is not a JSON object."},
        {"{\"type\":\"setPublishedInputValue\",\"name\":\"Speed\",\"value\":", "The message is not a JSON object."},
        {"{}", "The message has no \"type\"."},
        {"{\"type\":42}", "The message has no \"type\"."},
        {"{\"type\":\"explode\"}", "Unknown message type \"explode\"."},
        {"{\"type\":\"setPublishedInputValue\",\"name\":\"Nope\",\"value\":1}", "No published input is named so."},
        {"{\"type\":\"setPublishedInputValue\",\"name\":7,\"value\":1}", "No published input is named so."},
        {"{\"type\":\"setPublishedInputValue\",\"name\":\"Speed\"}", "The message has no \"value\"."},
        {"{\"type\":\"getPublishedInputValue\",\"name\":\"Speed\",\"form\":\"binary\"}",
         "The \"form\" is not \"summary\", \"value\" or \"interprocess\"."},
        {"{\"type\":\"firePublishedInputEvent\",\"names\":[\"Speed\",3]}", "No published input is named so."},
        {"{\"type\":\"firePublishedInputEvent\",\"names\":\"Speed\"}", "The message has no \"names\" array."},
        {"{\"type\":\"getPortValue\",\"port\":\"Nope:x\"}", "No port has that identifier."},
        {"{\"type\":\"getPortValue\"}", "No port has that identifier."},
        {"{\"type\":\"setPortDataTelemetry\",\"ports\":\"Left:time\"}", "\"ports\" is not an array."},
        {"{\"type\":\"setPortDataTelemetry\",\"ports\":[\"Left:time\",\"Nope:x\"]}", "No port has that identifier."},
        {"{\"type\":\"setPortDataTelemetry\",\"all\":\"yes\"}", "\"all\" is not true or false."},
        {"{\"type\":\"setPortDataTelemetry\"}", "The message has neither \"ports\" nor \"all\"."},
        {std::string(2 << 20, ' '), "The message is too long."},
    };
    for (const Case &c : cases)
    {
        std::string error;
        EXPECT_FALSE(ask(c.request, &error)) << c.request.substr(0, 80);
        EXPECT_EQ(error, c.error) << c.request.substr(0, 80);
    }
    // A request of several frames is refused as a whole.
    zmq_send(control, "{\"type\":\"stop\"}", 15, ZMQ_SNDMORE);
    std::string error;
    EXPECT_FALSE(ask("{\"type\":\"stop\"}", &error));
    EXPECT_EQ(error, "A control message is one frame.");

    std::string text;
    ASSERT_TRUE(ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Speed\"}", &text));
    EXPECT_DOUBLE_EQ(atof(text.c_str()), 2.5);
    // The refused port list left port data off: no summaries arrive.
    ASSERT_TRUE(ask("{\"type\":\"unpause\"}"));
    ASSERT_TRUE(awaitTelemetry("inputPortUpdated", "Left:time"));
    for (const Message &message : collect(200ms))
        EXPECT_EQ(message.body.find("\"summary\""), std::string::npos) << message.body;
    EXPECT_TRUE(process->isRunning());
    ASSERT_TRUE(ask("{\"type\":\"stop\"}"));
    EXPECT_EQ(process->wait(), 0) << process->standardError();
}

TEST_F(Runner, MutatedRequestsAlwaysGetAReplyAndNeverBringTheApplicationDown)
{
    launch();
    const std::vector<std::string> seeds = {
        "{\"type\":\"setPublishedInputValue\",\"name\":\"Speed\",\"value\":2}",
        "{\"type\":\"setPublishedInputValue\",\"name\":\"Label\",\"value\":\"x\"}",
        "{\"type\":\"getPublishedInputValue\",\"name\":\"Label\",\"form\":\"summary\"}",
        "{\"type\":\"firePublishedInputEvent\",\"names\":[\"Speed\",\"Label\"]}",
        "{\"type\":\"getPortValue\",\"port\":\"Join:label\",\"form\":\"interprocess\"}",
        "{\"type\":\"setPortDataTelemetry\",\"ports\":[\"Left:time\"],\"all\":false}",
        "{\"type\":\"unpause\"}",
    };
    const std::string alphabet = "{}[]\":,\\ 0123456789.eE-+truefalsnul\x01\xff\xc3\xa9";
    uint32_t random = 12345;
    auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    for (int i = 0; i < 400; ++i)
    {
        std::string message = seeds[next() % seeds.size()];
        int edits = 1 + next() % 4;
        for (int e = 0; e < edits && !message.empty(); ++e)
        {
            size_t at = next() % message.size();
            switch (next() % 3)
            {
            case 0: message[at] = alphabet[next() % alphabet.size()]; break;
            case 1: message.erase(at, 1 + next() % 3); break;
            default: message.insert(at, 1, alphabet[next() % alphabet.size()]); break;
            }
        }
        json_object *reply = request(message);
        ASSERT_NE(reply, nullptr) << message;
        json_object *ok = nullptr;
        EXPECT_TRUE(json_object_object_get_ex(reply, "ok", &ok)) << message;
        json_object_put(reply);
    }
    EXPECT_TRUE(process->isRunning());
    ASSERT_TRUE(ask("{\"type\":\"stop\"}"));
    EXPECT_EQ(process->wait(), 0) << process->standardError();
}

TEST_F(Runner, RunnerDeathStopsTheCompositionUnlessToldToContinue)
{
    launch({"--qel-continue-if-runner-dies"});
    ASSERT_TRUE(awaitTelemetry("eventFinished"));
    application->closeRunnerPipe();
    ASSERT_TRUE(process->waitForError("keeps running"));
    std::string text;
    EXPECT_TRUE(ask("{\"type\":\"getPublishedInputValue\",\"name\":\"Speed\"}", &text));
    ASSERT_TRUE(ask("{\"type\":\"stop\"}"));
    EXPECT_EQ(process->wait(), 0) << process->standardError();
}

TEST_F(Runner, RunnerDeathStopsTheComposition)
{
    launch();
    ASSERT_TRUE(awaitTelemetry("eventFinished"));
    application->closeRunnerPipe();
    EXPECT_EQ(process->wait(), 0) << process->standardError();
    EXPECT_NE(process->standardError().find("The runner's pipe closed, so the composition stops."), std::string::npos);
}

}  // namespace
