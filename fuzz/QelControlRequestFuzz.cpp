// Fuzz target: arbitrary bytes as one control request, handled against a stand-in composition
// (no sockets, no threads), once while it runs and once while it starts or stops. Fails on
// sanitizer reports (leaks included), on a reply that is not valid UTF-8 strict JSON with a
// boolean "ok", on a refusal that changed something, and on a value handed to the composition
// that is not NUL-free UTF-8 JSON. Depends on the runtime support library's runner link and on the
// readers of replies the hostile-runner test checks with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>
#include <string_view>

#include <json-c/json.h>

#include "QelRunnerReplies.h"
#include "support/heap/QelRunnerLink.h"

namespace {

[[noreturn]] void fail(const char *what, std::string_view request, std::string_view reply)
{
    fprintf(stderr, "%s\n  request: %.*s\n  reply:   %.*s\n", what, static_cast<int>(request.size()), request.data(),
            static_cast<int>(reply.size()), reply.data());
    abort();
}

using qeltest::isUtf8;
using qeltest::parseStrictly;

struct Input
{
    const char *name;
    const char *type;
};

// A composition with one published input of each checked type and one of a type the link does
// not know; its texts hold bytes that are not UTF-8, which no reply may pass on.
class StandInComposition : public QelControlTarget
{
public:
    bool running = true;
    int changes = 0;
    std::string_view request;

    bool whileRunning(const std::function<void()> &call) override
    {
        if (!running)
            return false;
        call();
        return true;
    }
    unsigned publishedInputCount() override { return sizeof inputs / sizeof inputs[0]; }
    const char *publishedInputName(unsigned index) override { return inputs[index].name; }
    const char *publishedInputType(unsigned index) override { return inputs[index].type; }
    bool hasPort(const char *port) override
    {
        return checkText(port) && (!strcmp(port, "Make:m") || !strcmp(port, "Tick:t"));
    }
    bool setPublishedInputValue(const char *name, const char *valueText) override
    {
        checkText(name);
        checkText(valueText);
        // Wrapped, since a bare number has no end the tokener could see.
        json_object *value = parseStrictly(std::string("[") + valueText + "]");
        if (!value)
            fail("the value handed to the composition is not JSON", request, valueText);
        json_object_put(value);
        ++changes;
        return true;
    }
    bool getPublishedInputValue(const char *name, int valueForm, char **text) override
    {
        checkText(name);
        *text = valueForm == 1 ? strdup("{\"x\":\"\xff\xc0\"}") : nullptr;
        return true;
    }
    bool firePublishedInputEvent(const char *const *names, unsigned count) override
    {
        for (unsigned i = 0; i < count; ++i)
            checkText(names[i]);
        ++changes;
        return true;
    }
    char *getPortValue(const char *port, int) override
    {
        checkText(port);
        return strdup("5 \xed\xa0\x80");
    }
    void setPortDataTelemetry(bool, std::vector<std::string> ports) override
    {
        for (const std::string &port : ports)
            checkText(port.c_str());
        ++changes;
    }
    void pause() override { ++changes; }
    void unpause() override { ++changes; }
    void stop() override { ++changes; }

private:
    bool checkText(const char *text)
    {
        if (!isUtf8(text))
            fail("a text handed to the composition is not UTF-8", request, text);
        return true;
    }
    static constexpr Input inputs[] = {{"Lobes", "QelReal"},  {"Rows", "QelInteger"}, {"ShowThirdEdge", "QelBoolean"},
                                       {"Color", "QelColor"}, {"Label", "QelText"},   {"Shape", nullptr}};
};

void checkReply(StandInComposition &composition, std::string_view request)
{
    composition.changes = 0;
    composition.request = request;
    std::string reply = qelHandleControlRequest(composition, request.data(), request.size());
    if (!isUtf8(reply))
        fail("the reply is not UTF-8", request, reply);
    json_object *parsed = parseStrictly(reply);
    json_object *ok = nullptr, *error = nullptr;
    if (!parsed || !json_object_object_get_ex(parsed, "ok", &ok) || !json_object_is_type(ok, json_type_boolean))
        fail("the reply is not an object with a boolean \"ok\"", request, reply);
    if (!json_object_get_boolean(ok))
    {
        if (!json_object_object_get_ex(parsed, "error", &error) || !json_object_is_type(error, json_type_string))
            fail("a refusal has no error text", request, reply);
        if (composition.changes != 0)
            fail("a refused request changed the composition", request, reply);
    }
    json_object_put(parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view request(reinterpret_cast<const char *>(data), size);
    StandInComposition composition;
    checkReply(composition, request);
    composition.running = false;
    checkReply(composition, request);
    return 0;
}
