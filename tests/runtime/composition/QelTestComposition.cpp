// A small composition for the runtime's tests, written as tables the engine runs: nine nodes,
// three triggers (a frame-guarded ticker carrying a real, an event-only button, the
// published-input trigger), a chain joined from two upstream chains one of which is scheduled
// later, two published inputs. Its classes and named functions count what the tests check.
// Threads: as the engine's; the observer is safe to read from any thread. Depends on the engine
// and the runtime support library.

#include "QelTestComposition.h"

#include "composition/engine/QelEngine.h"
#include "runtime/QelRuntimeEntry.h"
#include "support/heap/QelHeap.h"
#include "support/heap/QelRuntime.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <json-c/json.h>
#include <string>
#include <mutex>
#include <thread>
#include <unordered_map>

using namespace QelCompositionTables;

namespace {

// ---- Types ----------------------------------------------------------------------------------------

enum : uint8_t
{
    // These values index portTypes and types, so both tables keep the order Integer, Real, Text.
    // EventOnly has no row in either, which is why TypeCount stays at 3.
    Integer = 0,
    Real = 1,
    Text = 2,
    EventOnly = QEL_EVENT_ONLY_TYPE_INDEX
};
constexpr unsigned TypeCount = 3;

// Null or malformed text gives null, the same as a JSON null, so the store functions need a single
// test. The caller owns the returned reference and gives it up with json_object_put.
json_object *parse(const char *valueText)
{
    return valueText ? json_tokener_parse(valueText) : nullptr;
}

// Takes over the caller's reference to json. The printed text belongs to the json object, so it
// has to be copied before json_object_put; the caller frees the copy. A null json prints as
// "null".
char *jsonText(json_object *json)
{
    char *result = strdup(json ? json_object_to_json_string_ext(json, 0) : "null");
    json_object_put(json);
    return result;
}

char *formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *formatted(const char *format, ...)
{
    // Ample for both callers: a 64-bit integer needs at most 20 characters and %g fewer. Longer
    // output would be cut by vsnprintf, not overflow.
    char buffer[64];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return strdup(buffer);
}

// Writes eight bytes at buffer. Text that doesn't parse stores 0, so the slot is defined after a
// failed store too.
void integerStore(void *buffer, const char *valueText)
{
    json_object *json = parse(valueText);
    *static_cast<int64_t *>(buffer) = json ? json_object_get_int64(json) : 0;
    json_object_put(json);
}
char *integerString(const void *buffer)
{
    return jsonText(json_object_new_int64(*static_cast<const int64_t *>(buffer)));
}
char *integerSummary(const void *buffer)
{
    return formatted("%lld", static_cast<long long>(*static_cast<const int64_t *>(buffer)));
}

// Accepts a JSON integer as well as a real: the default "1" of Speed is parsed as an integer and
// stored as 1.0.
void realStore(void *buffer, const char *valueText)
{
    json_object *json = parse(valueText);
    *static_cast<double *>(buffer) = json ? json_object_get_double(json) : 0;
    json_object_put(json);
}
char *realString(const void *buffer)
{
    return jsonText(json_object_new_double(*static_cast<const double *>(buffer)));
}
char *realSummary(const void *buffer)
{
    return formatted("%g", *static_cast<const double *>(buffer));
}

// A text is a registered heap copy.
void textStore(void *buffer, const char *valueText)
{
    // Only a JSON string makes a text: "\"hello\"" with its quotes stores hello, while a bare
    // hello fails to parse and stores a null pointer, as a number does. The pointer already in
    // buffer is overwritten without being released; that is left to the caller.
    json_object *json = parse(valueText);
    char *text = nullptr;
    if (json_object_is_type(json, json_type_string))
    {
        // json_object_get_string returns memory owned by json, which is put below, so the text
        // needs a copy of its own. Registering it with free lets textRetain and textRelease count
        // its users.
        text = strdup(json_object_get_string(json));
        QelRegisterF(text, free, nullptr, 0, nullptr, nullptr);
    }
    *static_cast<char **>(buffer) = text;
    json_object_put(json);
}
const char *textAt(const void *buffer)
{
    return *static_cast<char *const *>(buffer);
}
// A null text becomes "null", which textStore reads back as a null pointer, so the two round-trip.
// An empty text stays distinct, as a pair of quotes.
char *textString(const void *buffer)
{
    return jsonText(textAt(buffer) ? json_object_new_string(textAt(buffer)) : nullptr);
}
char *textSummary(const void *buffer)
{
    return strdup(textAt(buffer) ? textAt(buffer) : "(no text)");
}
// The slot holds a pointer, so the count belongs to the text it points to, not to the slot.
// Integer and Real hold their values in place and leave these two entries null.
void textRetain(const void *buffer)
{
    QelRetain(textAt(buffer));
}
void textRelease(const void *buffer)
{
    QelRelease(textAt(buffer));
}

const QelPortType portTypes[TypeCount] = {
    {integerStore, integerString, integerSummary, nullptr, nullptr, nullptr, nullptr, false},
    {realStore, realString, realSummary, nullptr, nullptr, nullptr, nullptr, false},
    {textStore, textString, textSummary, nullptr, textRetain, textRelease, nullptr, false},
};
const TypeDescription types[TypeCount] = {{"Integer", 8}, {"Real", 8}, {"Text", 8}};

// ---- Observer -------------------------------------------------------------------------------------

QelTestObserver observer;
// The id of the event now inside each node, 0 when it is empty, indexed by Node. The length has to
// match NodeCount.
std::atomic<unsigned long> insideNode[9];
// This flag and the next stay as a test set them: QelTestObserver::reset doesn't clear them, so a
// test that turns one on must turn it off again.
std::atomic<bool> stopAtTriggerStart{false};
std::atomic<bool> stopFromJoin{false};

std::mutex tickEventsMutex;  // guards tickEvents
// Used as a set: the presence of an id is what counts, not the value. The ticker's trigger worker
// adds ids, joinClass looks them up and qelCleanup empties it.
std::unordered_map<unsigned long, bool> tickEvents;

// An id of 0 means that the fire started no event. The id is recorded after the fire has returned
// and nothing here orders that against recordFinished, so a test can't rely on started being
// filled first.
void recordStarted(unsigned long eventId)
{
    if (!eventId)
        return;
    std::lock_guard<std::mutex> lock(observer.mutex);
    observer.started.insert(eventId);
}

// The table's hook for a finished event. It keeps a count per event instead of a set, so an event
// finished twice shows as 2.
void recordFinished(QelCompositionState *state, unsigned long eventId)
{
    {
        // The inner scope drops the mutex before the message goes out. Whoever receives that
        // message can lock the observer and already find the finish counted.
        std::lock_guard<std::mutex> lock(observer.mutex);
        ++observer.finished[eventId];
    }
    qelSendEventFinished(state, eventId);
}

bool isTickEvent(unsigned long eventId)
{
    std::lock_guard<std::mutex> lock(tickEventsMutex);
    return tickEvents.count(eventId) != 0;
}

void syncWithMainThread(std::atomic<bool> &reached)
{
    // dispatch_sync returns after the block has run, so capturing reached by reference is sound.
    // Called on the main thread itself, it would wait for itself forever.
    dispatch_sync(dispatch_get_main_queue(), [&reached] { reached = QelDispatch_isMainThread(); });
}

// ---- Nodes, ports and cables ----------------------------------------------------------------------

struct JoinInstance
{
    // Starts at 0 because newInstance zeroes its memory. It is a plain integer, so it relies on
    // Join running one event at a time.
    uint64_t executions;
};

// The values are row numbers in nodes and are also used in cables, claims and chains. A node
// inserted in the middle shifts them, and allNodes, NodeCount and insideNode have to follow.
enum Node : uint8_t
{
    Ticker,
    Button,
    PublishedInputs,
    PublishedInputsTrigger,
    Left,
    Mid,
    Right,
    Join,
    PublishedOutputs
};
constexpr unsigned NodeCount = 9;

// A class run: counts the execution, notes two events meeting in one node, and gives other
// events every chance to meet this one here if the node locks let them.
template <typename Body> void observed(QelNodeCall &call, Node node, Body body)
{
    // The exchange succeeds only if the node was empty. If event 7 is inside when event 8 arrives,
    // expected is overwritten with 7 and overlaps goes up by one; the body of 8 runs all the same.
    unsigned long expected = 0;
    if (!insideNode[node].compare_exchange_strong(expected, call.eventId))
        ++observer.overlaps;
    ++observer.nodeExecutions;
    body();
    // The yields come before the mark is cleared, so the node counts as occupied for longer than
    // its tiny body takes.
    for (int i = 0; i < 3; ++i)
        std::this_thread::yield();
    insideNode[node].store(0);
}

// Port 1 is the input and port 2 the output here, in Mid and in Right. A tick at time 2 gives Left
// 3, Mid 4 and Right 4.5, so Join sums 7.5.
void leftClass(QelNodeCall &c)
{
    observed(c, Left, [&] { *c.out<double>(2) = c.value<double>(1) + 1; });
}
void midClass(QelNodeCall &c)
{
    observed(c, Mid, [&] { *c.out<double>(2) = c.value<double>(1) * 2; });
}
// The input has two sources: Mid on a tick, and SpeedOut on a published-input event. A Speed of 1
// therefore yields 1.5.
void rightClass(QelNodeCall &c)
{
    observed(c, Right, [&] { *c.out<double>(2) = c.value<double>(1) + 0.5; });
}
void joinClass(QelNodeCall &c)
{
    observed(c, Join, [&] {
        *c.out<double>(4) = c.value<double>(1) + c.value<double>(2);
        ++observer.joinExecutions;
        // A tick reaches Join through both Left and Right, so both a and b must carry an event.
        // Other events are left out because one side is right for them: a button press arrives
        // through Left alone.
        if (isTickEvent(c.eventId) && !(c.event(1) && c.event(2)))
            ++observer.joinBeforeBothUpstream;
        // Both levels are tested, since the call may have no cell or the cell may hold no instance
        // yet.
        if (c.cell && *c.cell)
            ++static_cast<JoinInstance *>(*c.cell)->executions;
        // Asks for the stop from inside a running node, while this event still has
        // PublishedOutputs ahead of it.
        if (stopFromJoin)
            qelStopComposition(nullptr);
    });
}
// Each input with an event reaches its output; the engine keeps the references.
void publishedInputsClass(QelNodeCall &c)
{
    // Input p belongs to output p + 2: Label 1 to LabelOut 3, Speed 2 to SpeedOut 4. Eight bytes
    // cover both the text pointer and the real. An output whose input had no event keeps its flag
    // untouched; these two are the outputs declared as decided, and this class sets their flags
    // itself.
    observed(c, PublishedInputs, [&] {
        for (unsigned p = 1; p <= 2; ++p)
            if (c.event(p))
            {
                memcpy(c.data(p + 2), c.data(p), 8);
                *c.flag(p + 2) = true;
            }
    });
}

// Comes first among the ports of every node, which makes refresh port 0 throughout.
#define QEL_REFRESH(node)                                                                                              \
    {                                                                                                                  \
        "refresh", #node ":refresh", EventOnly, Role::Passing, false, false, "", 0, 0                                  \
    }
// The init text is JSON read by the type's store function, so a text default carries its own
// quotes, as in "\"none\"".
#define QEL_IN(node, name, type, role, init)                                                                           \
    {                                                                                                                  \
        name, #node ":" name, type, Role::role, false, false, init, 0, 0                                               \
    }
// first and count select a run of rows in cables: sum has 5 and 1, the sixth row. Reordering
// cables means changing these numbers and the &cables entries of publishedInputs.
#define QEL_OUT(node, name, type, decided, first, count)                                                               \
    {                                                                                                                  \
        name, #node ":" name, type, Role::Output, false, decided, "", first, count                                     \
    }
// Has no cable run, because what a trigger feeds is listed in its deliveries and not in cables.
#define QEL_TRIGGER(node, name, type)                                                                                  \
    {                                                                                                                  \
        name, #node ":" name, type, Role::Output, true, false, "", 0, 0                                                \
    }

// Port indices by node.
enum : uint8_t
{
    // Port 0 is refresh, so the named ports start at 1, and each "= 1" starts over for another
    // node. Label, Speed, LabelOut and SpeedOut are thus 1 to 4.
    tick = 1,
    pressed = 1,
    Label = 1,
    Speed,
    LabelOut,
    SpeedOut,
    fire = 1,
    spunOff,
    time = 1,
    in = 1
};
enum : uint8_t
{
    // Left, Mid and Right share out. For Join the names give a 1, b 2, label 3 and sum 4, the
    // numbers joinClass uses directly.
    out = 2,
    a = 1,
    b,
    label,
    sum,
    gather = 1
};

const Cable cables[] = {
    {PublishedInputs, LabelOut, Join, label, CableKind::Data},
    {PublishedInputs, SpeedOut, Right, in, CableKind::Data},
    {Left, out, Join, a, CableKind::Data},
    {Mid, out, Right, in, CableKind::Data},
    {Right, out, Join, b, CableKind::Data},
    {Join, sum, PublishedOutputs, gather, CableKind::EventOnly},
};

const Port ports[] = {
    QEL_REFRESH(Ticker),
    QEL_TRIGGER(Ticker, "tick", Real),
    QEL_REFRESH(Button),
    QEL_TRIGGER(Button, "pressed", EventOnly),
    QEL_REFRESH(PublishedInputs),
    QEL_IN(PublishedInputs, "Label", Text, Door, ""),
    QEL_IN(PublishedInputs, "Speed", Real, Door, ""),
    QEL_OUT(PublishedInputs, "LabelOut", Text, true, 0, 1),
    QEL_OUT(PublishedInputs, "SpeedOut", Real, true, 1, 1),
    QEL_REFRESH(PublishedInputsTrigger),
    QEL_IN(PublishedInputsTrigger, "fire", EventOnly, Passing, ""),
    QEL_TRIGGER(PublishedInputsTrigger, "spunOff", EventOnly),
    QEL_REFRESH(Left),
    QEL_IN(Left, "time", Real, Passing, "0"),
    QEL_OUT(Left, "out", Real, false, 2, 1),
    QEL_REFRESH(Mid),
    QEL_IN(Mid, "time", Real, Passing, "0"),
    QEL_OUT(Mid, "out", Real, false, 3, 1),
    QEL_REFRESH(Right),
    QEL_IN(Right, "in", Real, Passing, "0.25"),
    QEL_OUT(Right, "out", Real, false, 4, 1),
    QEL_REFRESH(Join),
    QEL_IN(Join, "a", Real, Passing, "0"),
    QEL_IN(Join, "b", Real, Passing, "0"),
    QEL_IN(Join, "label", Text, Passing, "\"none\""),
    QEL_OUT(Join, "sum", Real, false, 5, 1),
    QEL_REFRESH(PublishedOutputs),
    QEL_IN(PublishedOutputs, "gather", EventOnly, Passing, ""),
};

// The two numbers are the node's first row in ports and its port count, and the runs follow one
// another without gaps: Join starts at 21 with 5 ports, so PublishedOutputs starts at 26. Adding a
// port shifts the start of every later node. The flag is true for Ticker and Join, the nodes with
// a row in statefulNodes.
const NodeDescription nodes[NodeCount] = {
    {"Ticker", "test.ticker", true, NodeKind::Trigger, 0, 2, nullptr},
    {"Button", "test.button", false, NodeKind::Trigger, 2, 2, nullptr},
    {"PublishedInputs", "test.in", false, NodeKind::Plain, 4, 5, publishedInputsClass},
    {"PublishedInputsTrigger", "test.spinOff", false, NodeKind::Trigger, 9, 3, nullptr},
    {"Left", "test.left", false, NodeKind::Plain, 12, 3, leftClass},
    {"Mid", "test.mid", false, NodeKind::Plain, 15, 3, midClass},
    {"Right", "test.right", false, NodeKind::Plain, 18, 3, rightClass},
    {"Join", "test.join", true, NodeKind::Plain, 21, 5, joinClass},
    {"PublishedOutputs", "test.out", false, NodeKind::PublishedOutputs, 26, 2, nullptr},
};

// ---- Chains and triggers --------------------------------------------------------------------------

template <unsigned T, unsigned C> void chainWorker(void *context)
{
    // A worker receives nothing but its context, so trigger and chain number are built into the
    // function. Both must equal the positions in the tables: Join is row 3 of tickChains and hence
    // uses chainWorker<0, 3>.
    QelEngine::runChainWorker(context, T, C);
}
// Declared ahead because triggers needs its address, while its body needs description, which in
// turn refers to triggers.
template <unsigned T> void triggerWorker(void *context);

// The scheduling column of a chain holds one of these three or the number of the chain that
// schedules it. Chains marked IN have no worker function; the others do.
constexpr int8_t TB = static_cast<int8_t>(ScheduledBy::TriggerBefore);
constexpr int8_t TA = static_cast<int8_t>(ScheduledBy::TriggerAfter);
constexpr int8_t IN = static_cast<int8_t>(ScheduledBy::Inline);

const uint8_t left[] = {Left}, mid[] = {Mid}, right[] = {Right}, join[] = {Join}, outputs[] = {PublishedOutputs},
              inputs[] = {PublishedInputs};
// Lists of the chains to wait for, ended by 0xff because 0 is a valid chain number. The count
// beside them in the chain tables leaves the end mark out: after0and2 goes with 2.
const uint8_t none[] = {0xff}, after0[] = {0, 0xff}, after1[] = {1, 0xff}, after2[] = {2, 0xff}, after3[] = {3, 0xff},
              after0and1[] = {0, 1, 0xff}, after0and2[] = {0, 2, 0xff};
const unsigned long rightAndJoin[] = {Right, Join};

// Join waits for Left (chain 0) and Right (chain 2); chain 0 schedules Join as soon as Left is
// done, possibly before Right's chain has been scheduled at all.
const Chain tickChains[] = {
    {left, 1, none, 0, TB, LockKind::Node, Join, nullptr, 0, chainWorker<0, 0>},
    {mid, 1, none, 0, IN, LockKind::Node, Right, nullptr, 0, nullptr},
    {right, 1, after1, 1, 1, LockKind::Node, Join, nullptr, 0, chainWorker<0, 2>},
    {join, 1, after0and2, 2, 0, LockKind::Node, PublishedOutputs, nullptr, 0, chainWorker<0, 3>},
    {outputs, 1, after3, 1, 3, LockKind::Nothing, 0, nullptr, 0, chainWorker<0, 4>},
};
// A press reruns Left and then Join. Mid and Right take no part, so Join waits for chain 0 alone.
const Chain buttonChains[] = {
    {left, 1, none, 0, IN, LockKind::Node, Join, nullptr, 0, nullptr},
    {join, 1, after0, 1, TA, LockKind::Node, PublishedOutputs, nullptr, 0, chainWorker<1, 1>},
    {outputs, 1, after1, 1, 1, LockKind::Nothing, 0, nullptr, 0, chainWorker<1, 2>},
};
// PublishedInputs feeds Right through SpeedOut and Join through LabelOut, hence the fan-out over
// both. Join also waits for Right, so a new Speed has passed through Right before the sum is made.
const Chain publishedInputChains[] = {
    {inputs, 1, none, 0, IN, LockKind::FanOut, 0, rightAndJoin, 2, nullptr},
    {right, 1, after0, 1, TA, LockKind::Node, Join, nullptr, 0, chainWorker<2, 1>},
    {join, 1, after0and1, 2, TA, LockKind::Node, PublishedOutputs, nullptr, 0, chainWorker<2, 2>},
    {outputs, 1, after2, 1, 2, LockKind::Nothing, 0, nullptr, 0, chainWorker<2, 3>},
};

// A claim names the trigger's own node and every node in its chains, in ascending order, so nodes
// shared by two claims come in the same order in both. A chain that gains a node needs it here
// too.
const unsigned long tickClaim[] = {Ticker, Left, Mid, Right, Join, PublishedOutputs};
const unsigned long buttonClaim[] = {Button, Left, Join, PublishedOutputs};
const unsigned long publishedEventClaim[] = {PublishedInputs, PublishedInputsTrigger, Right, Join, PublishedOutputs};
const Delivery tickDeliveries[] = {{Left, time, CableKind::Data}, {Mid, time, CableKind::Data}};
// Goes to port 0, Left's refresh, as a bare event: a button has no time to hand over, so Left runs
// again without new data.
const Delivery buttonDeliveries[] = {{Left, 0, CableKind::EventOnly}};

// Row numbers of triggers, also passed to fireTrigger and triggerWorker. The first argument of
// chainWorker repeats them as plain numbers.
enum : uint8_t
{
    TickTrigger,
    ButtonTrigger,
    PublishedInputTrigger
};

}  // namespace

extern "C" {
void Top__QelTestComposition__PublishedInputsTrigger__spunOff(void);
}

namespace {

const Trigger triggers[] = {
    {TriggerKind::Frame, Ticker, tick, "Ticker:tick", 1, 5, tickClaim, 6, tickDeliveries, 2, tickChains, 5, 1,
     functionAddress(&Top__QelTestComposition__Ticker__tick), triggerWorker<TickTrigger>, callBoundWithValue<double>},
    {TriggerKind::Plain, Button, pressed, "Button:pressed", 1, 3, buttonClaim, 4, buttonDeliveries, 1, buttonChains, 3,
     0, functionAddress(&Top__QelTestComposition__Button__pressed), triggerWorker<ButtonTrigger>, callBoundWithNothing},
    {TriggerKind::PublishedInputs, PublishedInputsTrigger, spunOff, "PublishedInputsTrigger:spunOff", 1, 4,
     publishedEventClaim, 5, nullptr, 0, publishedInputChains, 4, 0,
     functionAddress(&Top__QelTestComposition__PublishedInputsTrigger__spunOff), triggerWorker<PublishedInputTrigger>,
     callBoundWithNothing},
};
const uint8_t bindingOrder[] = {TickTrigger, ButtonTrigger, PublishedInputTrigger};

// ---- Stateful nodes -------------------------------------------------------------------------------

std::atomic<bool> tickerRunning{false};
std::thread tickerThread;

// The memory is zeroed and registered with free as its destructor. The Ticker asks for one byte:
// it keeps no state there but still gets an instance.
void *newInstance(size_t size)
{
    void *instance = calloc(1, size);
    QelRegisterF(instance, free, nullptr, 0, nullptr, nullptr);
    return instance;
}

// Sleeps before it fires, so the first tick comes one interval after the start. The flag is read
// before the sleep, so a stop during it still lets one last tick through.
void tickerLoop(int milliseconds)
{
    auto start = std::chrono::steady_clock::now();
    while (tickerRunning.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        Top__QelTestComposition__Ticker__tick(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The ticker ticks on a thread of its own when the environment asks for it.
void tickerStart(void **, const void *)
{
    // Without the variable, or with a value atoi turns into 0 or less, no thread starts and ticks
    // come from direct calls. The exchange keeps a second start from assigning over a running
    // thread, which would terminate the process.
    if (const char *interval = getenv("QEL_TEST_TICKER_MS"))
    {
        int milliseconds = atoi(interval);
        if (milliseconds > 0 && !tickerRunning.exchange(true))
            tickerThread = std::thread(tickerLoop, milliseconds);
    }
    if (stopAtTriggerStart)
        qelStopComposition(nullptr);
}

// A library that needs the main thread while its triggers stop: only a stop that runs off the
// main thread, with the main loop pumping, gets through.
void tickerStop(void **)
{
    // The flag has to fall before the join, or the loop would not end. Joining before the
    // main-thread call means that the ticker's last tick has been fired by then.
    tickerRunning = false;
    if (tickerThread.joinable())
        tickerThread.join();
    syncWithMainThread(observer.triggerStopReachedMainThread);
}

void joinFini(void **)
{
    syncWithMainThread(observer.instanceFiniReachedMainThread);
}

const StatefulNode statefulNodes[] = {
    {Ticker, [] { return newInstance(1); }, nullptr, tickerStart, tickerStop, tick},
    {Join, [] { return newInstance(sizeof(JoinInstance)); }, joinFini, nullptr, nullptr, 0},
};
// The single entry stands for the Ticker, the stateful node with start and stop functions;
// description passes the list twice.
const uint8_t tickerOnly[] = {0};

// ---- Published inputs -----------------------------------------------------------------------------

const PublishedInput publishedInputs[] = {
    {"Label", "Text", "\"hello\"", "{}", Label, &cables[0], 1},
    {"Speed", "Real", "1", "{}", Speed, &cables[1], 1},
};
const uint8_t inputOrder[] = {0, 1};
// These arrays repeat the names, types and details of publishedInputs in the same order, as the
// bare pointer arrays that description and getPublishedInputPortNames hand out.
const char *const publishedNames[] = {"Label", "Speed"};
const char *const publishedTypes[] = {"Text", "Real"};
const char *const publishedDetails[] = {"{}", "{}"};
const DataOnlyNode dataOnlyNodes[] = {{PublishedInputs, rightAndJoin, 2}};
const unsigned long allNodes[NodeCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

extern "C" {
QelNodeContext *QelTestComposition__createContextForNode(unsigned long nodeIndex);
void QelTestComposition__setPortValue(QelCompositionState *state, const char *portIdentifier, const char *valueAsString,
                                      bool lockNode, bool updateDownstream, bool sendTelemetry, bool releaseOldValue,
                                      bool storeNewValue);
char *QelTestComposition__getPortValue(QelCompositionState *state, const char *portIdentifier, int valueForm,
                                       bool lockNode);
void QelTestComposition__fireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier);
void QelTestComposition__releasePortData(void *portData, unsigned long typeIndex);
}

namespace {

// Filled by position, so the order of the entries matters. Apart from ports and cables, counts are
// written out by hand and must change with their arrays.
const Description description = {
    types,
    portTypes,
    TypeCount,
    nodes,
    NodeCount,
    ports,
    sizeof(ports) / sizeof(ports[0]),
    cables,
    sizeof(cables) / sizeof(cables[0]),
    triggers,
    3,
    bindingOrder,
    statefulNodes,
    2,
    tickerOnly,
    1,
    tickerOnly,
    1,
    allNodes,
    publishedInputs,
    2,
    inputOrder,
    inputOrder,
    publishedNames,
    publishedTypes,
    publishedDetails,
    PublishedInputs,
    PublishedInputTrigger,
    PublishedOutputs,
    dataOnlyNodes,
    1,
    "org.qel.test.composition.",
    {QelTestComposition__createContextForNode, QelTestComposition__setPortValue, QelTestComposition__getPortValue,
     QelTestComposition__fireTriggerPortEvent, QelTestComposition__releasePortData},
    recordFinished,
};

// The trigger workers; the ticker's notes its event first, so Join can tell a tick's event.
template <unsigned T> void triggerWorker(void *context)
{
    // The id must be in the set before the worker runs, or a Join of this tick could miss it and
    // skip its upstream check unnoticed. The inner scope frees the mutex first, since Join takes
    // it in isTickEvent.
    if (T == TickTrigger)
    {
        std::lock_guard<std::mutex> lock(tickEventsMutex);
        tickEvents[*static_cast<QelTriggerWorkerContext *>(context)->eventIdCopy] = true;
    }
    QelEngine::runTriggerWorker(description, context, T);
}

}  // namespace

// The mutex covers the two containers shared with recordStarted and recordFinished. Call it while
// no event is under way, or a finish may be counted whose start was wiped.
void QelTestObserver::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    started.clear();
    finished.clear();
    droppedTicks = 0;
    overlaps = 0;
    nodeExecutions = 0;
    joinExecutions = 0;
    joinBeforeBothUpstream = 0;
    triggerStopReachedMainThread = false;
    instanceFiniReachedMainThread = false;
    setupCount = 0;
    cleanupCount = 0;
}

QelTestObserver &QelTestComposition_observer()
{
    return observer;
}

void QelTestComposition_stopAtTriggerStart(bool enabled)
{
    stopAtTriggerStart = enabled;
}

void QelTestComposition_stopFromJoin(bool enabled)
{
    stopFromJoin = enabled;
}

extern "C" {

void Top__QelTestComposition__Ticker__tick(double time)
{
    // The engine gets the address of the parameter. A result of 0 means that the tick was not
    // taken and is counted as dropped; the other two triggers ignore a 0.
    unsigned long eventId = QelEngine::fireTrigger(description, TickTrigger, &time);
    if (eventId)
        recordStarted(eventId);
    else
        ++observer.droppedTicks;
}

void Top__QelTestComposition__Button__pressed(void)
{
    recordStarted(QelEngine::fireTrigger(description, ButtonTrigger, nullptr));
}

void Top__QelTestComposition__PublishedInputsTrigger__spunOff(void)
{
    // The mask 0 names no published input: the event runs without marking Label or Speed as
    // changed.
    recordStarted(QelEngine::firePublishedInputEvent(description, 0));
}

// This function and the four after it bind the engine's general calls to this composition's
// tables; description hands their addresses back to the engine.
QelNodeContext *QelTestComposition__createContextForNode(unsigned long nodeIndex)
{
    return QelEngine::createContextForNode(description, nodeIndex);
}

void QelTestComposition__setPortValue(QelCompositionState *state, const char *portIdentifier, const char *valueAsString,
                                      bool lockNode, bool updateDownstream, bool sendTelemetry, bool releaseOldValue,
                                      bool storeNewValue)
{
    QelEngine::setPortValue(description, state, portIdentifier, valueAsString, lockNode, updateDownstream,
                            sendTelemetry, releaseOldValue, storeNewValue);
}

char *QelTestComposition__getPortValue(QelCompositionState *state, const char *portIdentifier, int valueForm,
                                       bool lockNode)
{
    return QelEngine::getPortValue(description, state, portIdentifier, valueForm, lockNode);
}

void QelTestComposition__fireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier)
{
    QelEngine::fireTriggerPortEvent(description, state, portIdentifier);
}

void QelTestComposition__releasePortData(void *portData, unsigned long typeIndex)
{
    QelEngine::releasePortData(description, portData, typeIndex);
}

void qelSetup(void)
{
    // Counted on entry, whereas cleanupCount goes up after the engine's cleanup has returned, so
    // equal counts mean completed cleanups.
    ++observer.setupCount;
    QelEngine::setup(description);
}

void qelInstanceInit(void)
{
    QelEngine::instanceInit(description);
}

void qelInstanceTriggerStart(void)
{
    QelEngine::instanceTriggerStart(description);
}

void qelInstanceTriggerStop(void)
{
    QelEngine::instanceTriggerStop(description);
}

void qelInstanceFini(void)
{
    QelEngine::instanceFini(description);
}

void qelCleanup(void)
{
    QelEngine::cleanup(description);
    ++observer.cleanupCount;
    // Ids noted in one run must not mark events of the next as ticks.
    std::lock_guard<std::mutex> lock(tickEventsMutex);
    tickEvents.clear();
}

unsigned int getPublishedInputPortCount(void)
{
    return description.publishedInputCount;
}

char **getPublishedInputPortNames(void)
{
    // The cast only fits the C signature: the array and its strings are static constants, which a
    // caller must neither change nor free.
    return const_cast<char **>(publishedNames);
}

char *getPublishedInputPortValue(const char *name, int valueForm)
{
    return QelEngine::getPublishedInputPortValue(description, name, valueForm);
}

void setPublishedInputPortValue(const char *name, const char *valueAsString)
{
    // The call comes from outside any event, so it makes a state for the top-level composition and
    // frees it once the value is set.
    QelCompositionState *state = qelCreateCompositionState(qelRuntimeState, qelTopLevelCompositionIdentifier);
    QelEngine::setPublishedInputPortValue(description, state, name, valueAsString, true);
    qelFreeCompositionState(state);
}

void firePublishedInputPortEvent(const char *const *names, unsigned int count)
{
    // One bit per published input: Speed alone, input 1, gives 2, and Label with Speed gives 3 in
    // either order. A repeated name sets the same bit again and an unknown one is skipped; if none
    // match, the event is still fired with mask 0.
    uint32_t mask = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        int input = QelEngine::publishedInputNamed(description, names ? names[i] : nullptr);
        if (input >= 0)
            mask |= 1u << input;
    }
    recordStarted(QelEngine::firePublishedInputEvent(description, mask));
}

}  // extern "C"
