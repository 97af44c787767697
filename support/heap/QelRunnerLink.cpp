// The runner link: control requests are checked strictly (JSON text only, UTF-8 only, no NUL in
// any text, finite numbers, values in their input type's form) before anything is asked of the
// composition, and every reply and telemetry message leaves as valid UTF-8 JSON. Control is a
// ROUTER socket answering each peer by its routing id, so a peer that never completes a
// request cannot hold up the others the way a REP socket's lockstep lets it.
// Telemetry is recorded by publish() on any thread under telemetryLock, which is held only to
// copy the message; the publisher thread formats it (the same bytes json-c's compact printing
// gave, made valid UTF-8) and sends it, so the composition's threads never wait for the socket.
// Threads: the link thread runs serve() and every request; the publisher thread runs
// publishRecorded() and alone uses the telemetry socket. Depends on libzmq, json-c and the
// runtime state's QelException.

#include "QelRunnerLink.h"

#include "QelHeap.h"
#include "QelRuntimeState.hh"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <json-c/json.h>
#include <pthread.h>
#include <string_view>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <zmq.h>

namespace {

// Control messages longer than this are refused unread; far longer ones are not even taken in
// (maxInboundMessageBytes): the peer is disconnected before they fill memory.
constexpr size_t maxControlMessageBytes = 1 << 20;
constexpr int64_t maxInboundMessageBytes = 4 << 20;
constexpr int maxSubscriptionBytes = 64 << 10;
// A peer that has not finished the ZeroMQ handshake by then is dropped, and so is a connected
// peer that stops answering heartbeats; both only hold resources, never other peers' replies.
constexpr int handshakeMilliseconds = 5000;
constexpr int heartbeatMilliseconds = 2000;
constexpr int heartbeatTimeoutMilliseconds = 10000;
constexpr int linkPollMilliseconds = 100;
// How long the publisher lets messages gather once some have come, so that it takes an event's
// messages in a few batches rather than meeting each sender at the lock.
constexpr auto telemetryGathering = std::chrono::microseconds(50);
// Telemetry messages kept for each subscriber that has not taken them yet: the publisher sends an
// event's messages in a burst, and a runner that loses the processor for a few milliseconds
// should not lose them. A subscriber further behind loses messages, as PUB/SUB does.
constexpr int telemetryQueueMessages = 100000;
// A batch store grown past this by a burst is given back once sent.
constexpr size_t keptTelemetryCapacity = 1 << 20;

// ---- Text checks ------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at text[at] (no overlong forms, surrogates or code
// points above U+10FFFF), 0 when there is none.
size_t utf8SequenceLength(std::string_view text, size_t at)
{
    unsigned char first = static_cast<unsigned char>(text[at]);
    if (first < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF)
        length = 2;
    else if (first >= 0xE0 && first <= 0xEF)
    {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        else if (first == 0xED)
            high = 0x9F;
    }
    else if (first >= 0xF0 && first <= 0xF4)
    {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;
    }
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

bool isUtf8(std::string_view text)
{
    for (size_t at = 0; at < text.size();)
    {
        size_t length = utf8SequenceLength(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

enum class TextProblem
{
    None,
    NotJson,
    Nul
};

// What json-c's strict mode still lets through, checked on the raw text: single-quoted
// strings, control characters inside strings, bare words other than true, false and null
// (NaN, Infinity), and an escaped U+0000 anywhere, member names included (json-c cuts a name at
// its first NUL, so it cannot be found after parsing).
TextProblem scanRequestText(std::string_view text)
{
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (inString)
        {
            if (c < 0x20)
                return TextProblem::NotJson;
            if (c == '"')
                inString = false;
            else if (c == '\\')
            {
                if (i + 1 >= text.size())
                    return TextProblem::NotJson;
                if (text[i + 1] == 'u' && text.substr(i + 2, 4) == "0000")
                    return TextProblem::Nul;
                ++i;
            }
            continue;
        }
        if (c == '"')
            inString = true;
        else if (!strchr(" \t\r\n{}[]:,-+.0123456789eEtrufalsn", c) || c == 0)
            return TextProblem::NotJson;
    }
    return TextProblem::None;
}

// json-c reads NaN, Infinity and numbers too large for a double (1e400) as non-finite doubles.
bool hasOnlyFiniteNumbers(json_object *value, int depth = 0)
{
    if (depth > 64)
        return false;
    switch (json_object_get_type(value))
    {
    case json_type_double: return std::isfinite(json_object_get_double(value));
    case json_type_array: {
        size_t count = json_object_array_length(value);
        for (size_t i = 0; i < count; ++i)
            if (!hasOnlyFiniteNumbers(json_object_array_get_idx(value, i), depth + 1))
                return false;
        return true;
    }
    case json_type_object: {
        json_object_object_foreach(value, key, member)
        {
            (void)key;
            if (!hasOnlyFiniteNumbers(member, depth + 1))
                return false;
        }
        return true;
    }
    default: return true;
    }
}

// ---- Replies ----------------------------------------------------------------------------------

json_object *errorReply(const std::string &error)
{
    json_object *reply = json_object_new_object();
    json_object_object_add(reply, "ok", json_object_new_boolean(false));
    json_object_object_add(reply, "error", json_object_new_string_len(error.data(), static_cast<int>(error.size())));
    return reply;
}

json_object *okReply()
{
    json_object *reply = json_object_new_object();
    json_object_object_add(reply, "ok", json_object_new_boolean(true));
    return reply;
}

// Takes over text (freed here); NULL gives the error.
json_object *textReply(char *text, const char *errorIfNone)
{
    if (!text)
        return errorReply(errorIfNone);
    json_object *reply = okReply();
    json_object_object_add(reply, "text", json_object_new_string(text));
    free(text);
    return reply;
}

// Serialises and releases the reply.
std::string replyText(json_object *reply)
{
    std::string text = json_object_to_json_string_ext(reply, JSON_C_TO_STRING_PLAIN);
    json_object_put(reply);
    qelMakeValidUtf8(text);
    return text;
}

// ---- Request members --------------------------------------------------------------------------

// The member's text with its full length, or an empty view with *found false.
std::string_view readString(json_object *message, const char *key, bool *found = nullptr)
{
    json_object *value = nullptr;
    bool isString = json_object_object_get_ex(message, key, &value) && json_object_is_type(value, json_type_string);
    if (found)
        *found = isString;
    if (!isString)
        return {};
    return std::string_view(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
}

std::string_view stringOf(json_object *value)
{
    return std::string_view(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
}

// The value form a runner names: "summary" 0, "value" 1 (also when absent), "interprocess" 2.
bool readValueForm(json_object *message, int *valueForm)
{
    json_object *form = nullptr;
    if (!json_object_object_get_ex(message, "form", &form))
    {
        *valueForm = 1;
        return true;
    }
    if (!json_object_is_type(form, json_type_string))
        return false;
    std::string_view text = stringOf(form);
    if (text == "summary")
        *valueForm = 0;
    else if (text == "value")
        *valueForm = 1;
    else if (text == "interprocess")
        *valueForm = 2;
    else
        return false;
    return true;
}

// The index of the published input named so, or -1.
int findPublishedInput(QelControlTarget &target, std::string_view name)
{
    unsigned count = target.publishedInputCount();
    for (unsigned i = 0; i < count; ++i)
    {
        const char *known = target.publishedInputName(i);
        if (known && name == known)
            return static_cast<int>(i);
    }
    return -1;
}

bool isNumber(json_object *value)
{
    return json_object_is_type(value, json_type_int) || json_object_is_type(value, json_type_double);
}

bool isWholeNumber(json_object *value)
{
    if (json_object_is_type(value, json_type_int))
        return true;
    if (!json_object_is_type(value, json_type_double))
        return false;
    double number = json_object_get_double(value);
    return std::floor(number) == number;
}

bool isColor(json_object *value)
{
    if (!json_object_is_type(value, json_type_object))
        return false;
    json_object_object_foreach(value, key, member)
    {
        std::string_view name(key);
        if ((name != "r" && name != "g" && name != "b" && name != "a") || !isNumber(member))
            return false;
    }
    return true;
}

bool isText(json_object *value)
{
    return !value || json_object_is_type(value, json_type_string);
}

bool isBoolean(json_object *value)
{
    return json_object_is_type(value, json_type_boolean);
}

// The JSON form a value of each type is written in, which is what a runner must send. The
// type readers themselves take anything and fall back to a default, so a value of the wrong
// kind would be stored as that default; types not listed here are left to their reader.
struct ValueForm
{
    const char *type;
    bool (*accepts)(json_object *value);
    const char *description;
};
const ValueForm valueForms[] = {
    {"QelReal", isNumber, "a number"},
    {"QelInteger", isWholeNumber, "a whole number"},
    {"QelBoolean", isBoolean, "true or false"},
    {"QelColor", isColor, "an object of the numbers \"r\", \"g\", \"b\" and \"a\""},
    {"QelText", isText, "a string or null"},
};

// NULL when the value suits the type, else what the type takes.
const char *valueFormMismatch(const char *type, json_object *value)
{
    if (!type)
        return nullptr;
    for (const ValueForm &form : valueForms)
        if (strcmp(form.type, type) == 0)
            return form.accepts(value) ? nullptr : form.description;
    return nullptr;
}

// ---- Composition requests ---------------------------------------------------------------------

constexpr std::string_view compositionRequestTypes[] = {"setPublishedInputValue", "getPublishedInputValue",
                                                        "firePublishedInputEvent", "setPortDataTelemetry",
                                                        "getPortValue"};

const char *const noPublishedInput = "No published input is named so.";
const char *const noPort = "No port has that identifier.";
const char *const badForm = "The \"form\" is not \"summary\", \"value\" or \"interprocess\".";

json_object *setPublishedInputValue(QelControlTarget &target, json_object *message)
{
    std::string_view name = readString(message, "name");
    int input = findPublishedInput(target, name);
    if (input < 0)
        return errorReply(noPublishedInput);
    json_object *value = nullptr;
    if (!json_object_object_get_ex(message, "value", &value))
        return errorReply("The message has no \"value\".");
    std::string inputName(name);
    if (const char *takes = valueFormMismatch(target.publishedInputType(static_cast<unsigned>(input)), value))
        return errorReply("\"" + inputName + "\" cannot take this value: it takes " + takes + ".");
    const char *valueText = value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : "null";
    if (!target.setPublishedInputValue(inputName.c_str(), valueText))
        return errorReply("The composition cannot set published inputs.");
    return okReply();
}

json_object *getPublishedInputValue(QelControlTarget &target, json_object *message)
{
    std::string_view name = readString(message, "name");
    int valueForm;
    if (findPublishedInput(target, name) < 0)
        return errorReply(noPublishedInput);
    if (!readValueForm(message, &valueForm))
        return errorReply(badForm);
    char *text = nullptr;
    if (!target.getPublishedInputValue(std::string(name).c_str(), valueForm, &text))
        return errorReply("The composition cannot read published inputs.");
    return textReply(text, "The published input has no value.");
}

json_object *firePublishedInputEvent(QelControlTarget &target, json_object *message)
{
    json_object *names = nullptr;
    if (!json_object_object_get_ex(message, "names", &names) || !json_object_is_type(names, json_type_array))
        return errorReply("The message has no \"names\" array.");
    std::vector<std::string> nameTexts;
    size_t count = json_object_array_length(names);
    for (size_t i = 0; i < count; ++i)
    {
        json_object *name = json_object_array_get_idx(names, i);
        if (!json_object_is_type(name, json_type_string) || findPublishedInput(target, stringOf(name)) < 0)
            return errorReply(noPublishedInput);
        nameTexts.emplace_back(stringOf(name));
    }
    std::vector<const char *> nameList;
    for (const std::string &name : nameTexts)
        nameList.push_back(name.c_str());
    if (!target.firePublishedInputEvent(nameList.data(), static_cast<unsigned>(nameList.size())))
        return errorReply("The composition cannot fire published-input events.");
    return okReply();
}

json_object *setPortDataTelemetry(QelControlTarget &target, json_object *message)
{
    json_object *all = nullptr, *ports = nullptr;
    bool wantsAll = false;
    bool hasAll = json_object_object_get_ex(message, "all", &all);
    if (hasAll)
    {
        if (!json_object_is_type(all, json_type_boolean))
            return errorReply("\"all\" is not true or false.");
        wantsAll = json_object_get_boolean(all);
    }
    std::vector<std::string> requested;
    if (json_object_object_get_ex(message, "ports", &ports))
    {
        if (!json_object_is_type(ports, json_type_array))
            return errorReply("\"ports\" is not an array.");
        size_t count = json_object_array_length(ports);
        for (size_t i = 0; i < count; ++i)
        {
            json_object *port = json_object_array_get_idx(ports, i);
            if (!json_object_is_type(port, json_type_string))
                return errorReply(noPort);
            std::string identifier(stringOf(port));
            if (!target.hasPort(identifier.c_str()))
                return errorReply(noPort);
            requested.push_back(std::move(identifier));
        }
    }
    else if (!hasAll)
    {
        return errorReply("The message has neither \"ports\" nor \"all\".");
    }
    target.setPortDataTelemetry(wantsAll, std::move(requested));
    return okReply();
}

json_object *getPortValue(QelControlTarget &target, json_object *message)
{
    bool found = false;
    std::string port(readString(message, "port", &found));
    int valueForm;
    if (!found || !target.hasPort(port.c_str()))
        return errorReply(noPort);
    if (!readValueForm(message, &valueForm))
        return errorReply(badForm);
    return textReply(target.getPortValue(port.c_str(), valueForm), "The port has no value.");
}

json_object *handleCompositionRequest(QelControlTarget &target, std::string_view type, json_object *message)
{
    if (type == "setPublishedInputValue")
        return setPublishedInputValue(target, message);
    if (type == "getPublishedInputValue")
        return getPublishedInputValue(target, message);
    if (type == "firePublishedInputEvent")
        return firePublishedInputEvent(target, message);
    if (type == "setPortDataTelemetry")
        return setPortDataTelemetry(target, message);
    return getPortValue(target, message);
}

// Parses a whole request strictly; NULL with *error set when it is refused.
json_object *parseRequest(std::string_view text, const char **error)
{
    const char *notJson = "The message is not a JSON object.";
    *error = nullptr;
    if (text.size() > maxControlMessageBytes)
    {
        *error = "The message is too long.";
        return nullptr;
    }
    if (!isUtf8(text))
    {
        *error = "The message is not UTF-8.";
        return nullptr;
    }
    TextProblem problem = scanRequestText(text);
    if (problem != TextProblem::None)
    {
        *error = problem == TextProblem::Nul ? "A text in the message holds a NUL character." : notJson;
        return nullptr;
    }
    json_tokener *tokener = json_tokener_new();
    if (!tokener)
    {
        *error = "The message couldn't be read: out of memory.";
        return nullptr;
    }
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object *message = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
    // Text after the object, or an object left open, makes the whole message bad.
    bool whole =
        json_tokener_get_error(tokener) == json_tokener_success && json_tokener_get_parse_end(tokener) == text.size();
    json_tokener_free(tokener);
    if (!message || !whole || !json_object_is_type(message, json_type_object) || !hasOnlyFiniteNumbers(message))
    {
        json_object_put(message);
        *error = notJson;
        return nullptr;
    }
    return message;
}

}  // namespace

void qelMakeValidUtf8(std::string &text)
{
    size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80)
        ++at;
    if (at == text.size())
        return;
    std::string mended(text, 0, at);
    while (at < text.size())
    {
        size_t length = utf8SequenceLength(text, at);
        if (length == 0)
        {
            mended += "\xEF\xBF\xBD";
            ++at;
        }
        else
        {
            mended.append(text, at, length);
            at += length;
        }
    }
    text.swap(mended);
}

namespace {

// A JSON string as json-c prints it without options (it escapes '/' too, and control characters
// as \u00xx), with each bad UTF-8 sequence replaced by U+FFFD as qelMakeValidUtf8 does.
void appendJsonString(std::string &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t plainFrom = 0;
    for (size_t at = 0; at < text.size();)
    {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/' && c < 0x80)
        {
            ++at;
            continue;
        }
        size_t length = c < 0x80 ? 1 : utf8SequenceLength(text, at);
        if (length > 1)
        {
            at += length;
            continue;
        }
        out.append(text, plainFrom, at - plainFrom);
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(escaped, sizeof escaped);
            }
            else
                out += "\xEF\xBF\xBD";
        }
        plainFrom = ++at;
    }
    out.append(text, plainFrom, text.size() - plainFrom);
    out += '"';
}

void appendMember(std::string &out, const char *key, bool value)
{
    out += ",\"";
    out += key;
    out += value ? "\":true" : "\":false";
}

void appendTelemetryBody(std::string &body, QelTelemetryTopic topic, std::string_view identifier, bool event, bool data,
                         bool hasSummary, std::string_view summary, unsigned long eventId)
{
    switch (topic)
    {
    case QelTelemetryTopic::nodeExecutionStarted:
    case QelTelemetryTopic::nodeExecutionFinished:
        body += "{\"node\":";
        appendJsonString(body, identifier);
        break;
    case QelTelemetryTopic::inputPortUpdated:
    case QelTelemetryTopic::outputPortUpdated:
    case QelTelemetryTopic::publishedOutputPortUpdated:
        body += "{\"port\":";
        appendJsonString(body, identifier);
        if (topic != QelTelemetryTopic::publishedOutputPortUpdated)
            appendMember(body, "event", event);
        appendMember(body, "data", data);
        if (hasSummary)
        {
            body += ",\"summary\":";
            appendJsonString(body, summary);
        }
        break;
    case QelTelemetryTopic::eventFinished: {
        body += "{\"eventId\":";
        char digits[24];
        char *end = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(eventId)).ptr;
        body.append(digits, end);
        break;
    }
    case QelTelemetryTopic::eventDropped:
        body += "{\"port\":";
        appendJsonString(body, identifier);
        break;
    }
    body += '}';
}

}  // namespace

const char *qelTelemetryTopicName(QelTelemetryTopic topic)
{
    switch (topic)
    {
    case QelTelemetryTopic::nodeExecutionStarted: return "nodeExecutionStarted";
    case QelTelemetryTopic::nodeExecutionFinished: return "nodeExecutionFinished";
    case QelTelemetryTopic::inputPortUpdated: return "inputPortUpdated";
    case QelTelemetryTopic::outputPortUpdated: return "outputPortUpdated";
    case QelTelemetryTopic::publishedOutputPortUpdated: return "publishedOutputPortUpdated";
    case QelTelemetryTopic::eventFinished: return "eventFinished";
    case QelTelemetryTopic::eventDropped: return "eventDropped";
    }
    return "";
}

void qelAppendTelemetryBody(std::string &body, const QelTelemetryMessage &message)
{
    bool hasSummary = message.summary && message.data;
    appendTelemetryBody(body, message.topic, message.identifier ? message.identifier : "", message.event, message.data,
                        hasSummary, hasSummary ? message.summary : "", message.eventId);
}

std::string qelMultiFrameControlReply()
{
    return replyText(errorReply("A control message is one frame."));
}

std::string qelHandleControlRequest(QelControlTarget &target, const void *request, size_t length)
{
    const char *error = nullptr;
    json_object *message = parseRequest(std::string_view(static_cast<const char *>(request), length), &error);
    if (!message)
        return replyText(errorReply(error));

    json_object *reply = nullptr;
    bool hasType = false;
    std::string_view type = readString(message, "type", &hasType);
    if (!hasType)
    {
        reply = errorReply("The message has no \"type\".");
    }
    else if (type == "pause")
    {
        target.pause();
        reply = okReply();
    }
    else if (type == "unpause")
    {
        target.unpause();
        reply = okReply();
    }
    else if (type == "stop")
    {
        target.stop();
        reply = okReply();
    }
    else
    {
        bool known = false;
        for (std::string_view compositionType : compositionRequestTypes)
            known |= type == compositionType;
        if (!known)
            reply = errorReply("Unknown message type \"" + std::string(type) + "\".");
        else if (!target.whileRunning([&] { reply = handleCompositionRequest(target, type, message); }))
            reply = errorReply("The composition is not running.");
    }
    json_object_put(message);
    return replyText(reply);
}

// ---- The link ---------------------------------------------------------------------------------

QelRunnerLink::QelRunnerLink(void *context, const char *controlAddress, const char *telemetryAddress, int pipe,
                             QelControlTarget &controlTarget, std::function<void()> whenRunnerDies)
    : target(controlTarget), runnerDied(std::move(whenRunnerDies)), runnerPipe(pipe)
{
    if (!controlAddress && !telemetryAddress)
        return;
    zmqContext = context ? context : zmq_ctx_new();
    ownsZmqContext = !context;
    auto openSocket = [this](int type, const char *address, const char *role) {
        void *socket = zmq_socket(zmqContext, type);
        if (socket)
        {
            int linger = type == ZMQ_PUB ? 500 : 0;  // let the last telemetry reach the runner
            int64_t maxMessage = type == ZMQ_PUB ? maxSubscriptionBytes : maxInboundMessageBytes;
            zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
            zmq_setsockopt(socket, ZMQ_MAXMSGSIZE, &maxMessage, sizeof maxMessage);
            if (type == ZMQ_PUB)
                zmq_setsockopt(socket, ZMQ_SNDHWM, &telemetryQueueMessages, sizeof telemetryQueueMessages);
            zmq_setsockopt(socket, ZMQ_HANDSHAKE_IVL, &handshakeMilliseconds, sizeof handshakeMilliseconds);
            zmq_setsockopt(socket, ZMQ_HEARTBEAT_IVL, &heartbeatMilliseconds, sizeof heartbeatMilliseconds);
            zmq_setsockopt(socket, ZMQ_HEARTBEAT_TIMEOUT, &heartbeatTimeoutMilliseconds,
                           sizeof heartbeatTimeoutMilliseconds);
        }
        if (!socket || zmq_bind(socket, address) != 0)
        {
            std::string error = std::string("The ") + role + " address \"" + address +
                                "\" couldn't be opened: " + zmq_strerror(zmq_errno());
            if (socket)
                zmq_close(socket);
            close();
            throw QelException(error);
        }
        return socket;
    };
    if (telemetryAddress)
        telemetrySocket = openSocket(ZMQ_PUB, telemetryAddress, "telemetry");
    if (controlAddress)
        controlSocket = openSocket(ZMQ_ROUTER, controlAddress, "control");
    if (telemetrySocket)
    {
        try
        {
            publisherThread = std::thread([this] { publishRecorded(); });
        }
        catch (const std::system_error &error)
        {
            close();
            throw QelException(std::string("The telemetry publisher couldn't be started: ") + error.what());
        }
        publishing = true;
        pthread_setname_np(publisherThread.native_handle(), "qel-telemetry");
    }
}

QelRunnerLink::~QelRunnerLink()
{
    close();
}

void QelRunnerLink::start()
{
    if (!controlSocket && runnerPipe < 0)
        return;
    stopping = false;
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try
    {
        linkThread = std::thread([this] { serve(); });
    }
    catch (const std::system_error &error)
    {
        close();
        throw QelException(std::string("The runner link couldn't be started: ") + error.what());
    }
}

void QelRunnerLink::close()
{
    if (closed)
        return;
    closed = true;
    stopping = true;
    if (wake >= 0)
    {
        uint64_t one = 1;
        ssize_t ignored = write(wake, &one, sizeof one);
        (void)ignored;
    }
    if (linkThread.joinable())
        linkThread.join();
    if (wake >= 0)
        ::close(wake);
    wake = -1;
    if (controlSocket)
    {
        zmq_close(controlSocket);
        controlSocket = nullptr;
    }
    {
        std::lock_guard<TelemetryLock> lock(telemetryLock);
        telemetryClosing = true;
    }
    publisherWake.fetch_add(1, std::memory_order_release);
    publisherWake.notify_one();
    // The publisher sends what was recorded before it ends.
    if (publisherThread.joinable())
        publisherThread.join();
    if (telemetrySocket)
    {
        zmq_close(telemetrySocket);
        telemetrySocket = nullptr;
    }
    if (zmqContext && ownsZmqContext)
        zmq_ctx_term(zmqContext);
    zmqContext = nullptr;
    ownsZmqContext = false;
}

void QelRunnerLink::TelemetryLock::lock()
{
    for (unsigned tries = 0;; ++tries)
    {
        if (!held.load(std::memory_order_relaxed) && !held.exchange(true, std::memory_order_acquire))
            return;
        // The holder copies a few dozen bytes; one that was descheduled is waited for politely.
        if (tries < 128)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        else
            std::this_thread::yield();
    }
}

void QelRunnerLink::publish(const QelTelemetryMessage &message)
{
    if (!publishing)
        return;
    size_t identifierLength = message.identifier ? strlen(message.identifier) : 0;
    bool hasSummary = message.summary && message.data;
    size_t summaryLength = hasSummary ? strlen(message.summary) : 0;
    bool wake;
    {
        std::lock_guard<TelemetryLock> lock(telemetryLock);
        if (telemetryClosing)
            return;
        if (pendingTelemetry.bytes() + sizeof(TelemetryRecord) + identifierLength + summaryLength >
            maxPendingTelemetryBytes)
        {
            ++telemetryDropped;
            return;
        }
        pendingTelemetry.records.push_back(TelemetryRecord{message.topic, message.event, message.data, hasSummary,
                                                           identifierLength, summaryLength, message.eventId});
        pendingTelemetry.texts.append(message.identifier ? message.identifier : "", identifierLength);
        if (hasSummary)
            pendingTelemetry.texts.append(message.summary, summaryLength);
        wake = publisherSleeping;
        publisherSleeping = false;
    }
    if (wake)
    {
        publisherWake.fetch_add(1, std::memory_order_release);
        publisherWake.notify_one();
    }
}

uint64_t QelRunnerLink::droppedTelemetryCount()
{
    std::lock_guard<TelemetryLock> lock(telemetryLock);
    return telemetryDropped;
}

void QelRunnerLink::publishRecorded()
{
    TelemetryBatch sending;
    std::string body;
    uint64_t droppedBefore = 0;
    for (;;)
    {
        uint32_t wakeSeen = publisherWake.load(std::memory_order_acquire);
        bool empty, closing;
        {
            std::lock_guard<TelemetryLock> lock(telemetryLock);
            empty = pendingTelemetry.records.empty();
            closing = telemetryClosing;
            // Whoever records next sees the flag and wakes the publisher, also when that happens
            // before the wait below (the wake count has moved on from wakeSeen then).
            publisherSleeping = empty && !closing;
        }
        if (empty)
        {
            if (closing)
                return;
            publisherWake.wait(wakeSeen, std::memory_order_acquire);
            continue;
        }
        if (!closing)
            std::this_thread::sleep_for(telemetryGathering);
        uint64_t dropped;
        {
            std::lock_guard<TelemetryLock> lock(telemetryLock);
            std::swap(sending, pendingTelemetry);
            dropped = telemetryDropped - droppedBefore;
            droppedBefore = telemetryDropped;
        }
        if (dropped)
            QEL_LOG("Telemetry fell behind: %llu messages were dropped.", static_cast<unsigned long long>(dropped));
        sendBatch(sending, body);
    }
}

void QelRunnerLink::sendBatch(TelemetryBatch &batch, std::string &body)
{
    size_t textAt = 0;
    for (const TelemetryRecord &record : batch.records)
    {
        std::string_view texts(batch.texts);
        std::string_view identifier = texts.substr(textAt, record.identifierLength);
        textAt += record.identifierLength;
        std::string_view summary = texts.substr(textAt, record.summaryLength);
        textAt += record.summaryLength;
        body.clear();
        appendTelemetryBody(body, record.topic, identifier, record.event, record.data, record.hasSummary, summary,
                            record.eventId);
        const char *topic = qelTelemetryTopicName(record.topic);
        // A PUB socket drops rather than blocks when a subscriber falls behind.
        zmq_send(telemetrySocket, topic, strlen(topic), ZMQ_SNDMORE | ZMQ_DONTWAIT);
        zmq_send(telemetrySocket, body.data(), body.size(), ZMQ_DONTWAIT);
    }
    batch.records.clear();
    batch.texts.clear();
    if (batch.records.capacity() * sizeof(TelemetryRecord) > keptTelemetryCapacity)
        std::vector<TelemetryRecord>().swap(batch.records);
    if (batch.texts.capacity() > keptTelemetryCapacity)
        std::string().swap(batch.texts);
}

// One message from the ROUTER socket: the peer's routing id, the envelope a REQ peer puts
// before its request (up to the empty delimiter frame), then the request's frames. The reply
// goes back under the same id and envelope; it never waits for a peer that does not read.
void QelRunnerLink::serveControlMessage()
{
    // A deque, since a frame must stay where it was initialised.
    std::deque<zmq_msg_t> frames;
    zmq_msg_init(&frames.emplace_back());
    if (zmq_msg_recv(&frames[0], controlSocket, ZMQ_DONTWAIT) < 0)
    {
        zmq_msg_close(&frames[0]);
        return;
    }
    // A whole message arrives at once, so the frames after the first are already here.
    for (bool more = zmq_msg_more(&frames[0]); more;)
    {
        zmq_msg_t &frame = frames.emplace_back();
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, controlSocket, 0) < 0)
        {
            zmq_msg_close(&frame);
            frames.pop_back();
            break;
        }
        more = zmq_msg_more(&frame);
    }
    size_t requestStart = 1;
    for (size_t i = 1; i < frames.size(); ++i)
        if (zmq_msg_size(&frames[i]) == 0)
        {
            requestStart = i + 1;
            break;
        }
    size_t requestFrames = frames.size() - requestStart;
    std::string reply;
    if (requestFrames == 1)
        reply =
            qelHandleControlRequest(target, zmq_msg_data(&frames[requestStart]), zmq_msg_size(&frames[requestStart]));
    else if (requestFrames == 0)
        reply = qelHandleControlRequest(target, "", 0);
    else
        reply = qelMultiFrameControlReply();
    bool sending = true;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // zmq_msg_send takes over a frame only when it succeeds.
        if (sending && i < requestStart && zmq_msg_send(&frames[i], controlSocket, ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0)
            continue;
        if (i < requestStart)
            sending = false;
        zmq_msg_close(&frames[i]);
    }
    if (sending)
        zmq_send(controlSocket, reply.data(), reply.size(), ZMQ_DONTWAIT);
}

void QelRunnerLink::serve()
{
    bool watchingPipe = runnerPipe >= 0;
    while (!stopping.load())
    {
        zmq_pollitem_t items[3];
        int count = 0;
        if (wake >= 0)
            items[count++] = zmq_pollitem_t{nullptr, wake, ZMQ_POLLIN, 0};
        int controlItem = -1, pipeItem = -1;
        if (controlSocket)
        {
            items[count] = zmq_pollitem_t{controlSocket, 0, ZMQ_POLLIN, 0};
            controlItem = count++;
        }
        if (watchingPipe)
        {
            items[count] = zmq_pollitem_t{nullptr, runnerPipe, ZMQ_POLLIN, 0};
            pipeItem = count++;
        }
        if (controlItem < 0 && pipeItem < 0)
            return;
        int ready = zmq_poll(items, count, linkPollMilliseconds);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == ETERM)
                return;
            QEL_LOG("Error: polling the runner link failed: %s", zmq_strerror(errno));
            usleep(linkPollMilliseconds * 1000);
            continue;
        }
        if (pipeItem >= 0 && (items[pipeItem].revents & (ZMQ_POLLIN | ZMQ_POLLERR)))
        {
            char bytes[256];
            ssize_t got = read(runnerPipe, bytes, sizeof bytes);
            if (got == 0)
            {
                watchingPipe = false;
                runnerDied();
            }
            else if (got < 0 && errno != EAGAIN && errno != EINTR)
            {
                // A pipe that cannot be read tells nothing about the runner any more: treat it
                // as the runner gone rather than risk outliving it.
                QEL_LOG("The runner pipe %d can't be read: %s", runnerPipe, strerror(errno));
                watchingPipe = false;
                runnerDied();
            }
        }
        if (controlItem >= 0 && (items[controlItem].revents & ZMQ_POLLIN))
            serveControlMessage();
    }
}
