// The composition from start to stop with the recording runtime fake and the graphics fakes:
// which nodes each event runs, in which order, what telemetry says, published inputs, pause,
// the manual trigger, and that nothing is left alive after clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "QelFakeGraphics.h"
#include "QelFakeRuntime.h"
#include "composition/QelCompositionTables.h"
#include "support/heap/QelHeap.h"

extern "C" {
// The name is a plain char pointer, so the tests pass literals through const_cast. A set stores
// the value and starts no event; firing is a separate call.
void setPublishedInputPortValue(char *portName, const char *valueAsString);
void firePublishedInputPortEvent(const char *const *names, unsigned int count);
// The caller owns the returned string and frees it with free(). An unknown port name gives a null
// pointer.
char *getPublishedInputPortValue(char *portName, int form);
// Takes the full "Node:port" identifier of a trigger and the state to fire it in, which the tests
// get from topState().
void QelComposition8QQEZo__compositionFireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier);
}

using QelFakeRuntime::Telemetry;
using Size = std::pair<int64_t, int64_t>;

namespace {

// Keeps the order of the reports and any repeats, so a caller can compare the length with a set of
// the same names to find a node that ran twice.
std::vector<std::string> nodesStarted(const std::vector<Telemetry> &records)
{
    std::vector<std::string> started;
    for (const Telemetry &t : records)
        if (t.kind == Telemetry::NodeStarted)
            started.push_back(t.name);
    return started;
}

// Gives the first match only. With no match it returns records.size(), so an index below the size
// proves that the record exists, and a missing record sorts after all real ones in an ordering
// check.
size_t indexOf(const std::vector<Telemetry> &records, Telemetry::Kind kind, const std::string &name)
{
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].kind == kind && records[i].name == name)
            return i;
    return records.size();
}

// Polls once a millisecond until the predicate holds or the time is up. It serves conditions that
// another thread brings about and that no finished-event count announces.
template <typename Predicate> bool eventually(Predicate predicate, double seconds = 5)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts, and the predicate runs at least once even with a zero timeout.
    return predicate();
}

// The event-finished report comes from the last chain before it frees its node.
bool allNodesFreeSoon()
{
    return eventually([] {
        // An owner of 0 means that the node is free. The nodes are read one after another, not as
        // one snapshot, so the answer is only meaningful once the test fires nothing more.
        for (unsigned n = 0; n < QelCompositionTables::NodeCount; ++n)
            if (QelFakeRuntime::lockOwner(n) != 0)
                return false;
        return true;
    });
}

// Builds a state for the composition under the name "Top" on the shared runtime state. The caller
// frees it with qelFreeCompositionState, and the tests here do so before stop() compares the heap
// count.
QelCompositionState *topState()
{
    return qelCreateCompositionState(qelRuntimeState, "Top");
}

}  // namespace

// Each test drives the composition through start(), frame() and stop(), and must call stop()
// itself, because there is no TearDown: the leak check lives there. The fakes report finished
// events as a running total, so the fixture carries the total expected so far, and a test that
// fires something itself has to raise it by one before waiting.
class Engine : public ::testing::Test
{
protected:
    // Taken after both fakes are reset, so only what the test itself leaves alive shows up as a
    // difference in stop().
    uint64_t liveAtStart = 0;
    // Expected total of finished events since the reset, not the number for the latest step. After
    // start() it is 3, so the first frame waits for 4.
    unsigned long finished = 0;

    void SetUp() override
    {
        QelFakeRuntime::reset();
        QelFakeGraphics::reset();
        liveAtStart = QelHeap_getLiveCount();
    }
    // Start runs the start, reload and window events.
    void start()
    {
        QelFakeRuntime::startComposition();
        // One finished report for each of the three events named above. Waiting for all of them
        // keeps their work out of the telemetry and counts that the test looks at next.
        finished = 3;
        ASSERT_TRUE(QelFakeRuntime::waitForEvents(finished));
    }
    // Fires one display refresh and waits until its event is reported finished. An ASSERT in a
    // helper leaves only the helper, so after a failure here the test body still goes on.
    void frame(double time)
    {
        // Cleared before the tick, so that afterwards the telemetry describes this frame. The
        // finished count is not touched by this, which is why the wait below uses the running
        // total.
        QelFakeRuntime::clearTelemetry();
        ASSERT_TRUE(QelFakeGraphics::tick(time));
        ASSERT_TRUE(QelFakeRuntime::waitForEvents(++finished));
    }
    // Stops the composition and then expects the heap count to be back at its starting value.
    // Whatever the test took itself, such as a state from topState(), has to be released before
    // this call.
    void stop()
    {
        QelFakeRuntime::stopComposition();
        EXPECT_EQ(QelHeap_getLiveCount(), liveAtStart);
    }
};

// The description is given in points and the rendering happens in pixels: 1024 by 768 points
// become 2048 by 1536 pixels, a scale of 2 in both directions.
TEST_F(Engine, StartSetsTheWindowSizeOnceAndRendersAtTheWindowsPixelSize)
{
    start();
    QelFakeGraphics::Record record = QelFakeGraphics::record();
    EXPECT_EQ(record.windowDescriptionsApplied, 1);
    EXPECT_EQ(record.lastDescriptionSizeCount, 1);
    EXPECT_EQ(record.lastDescriptionWidth, 1024);
    EXPECT_EQ(record.lastDescriptionHeight, 768);
    EXPECT_EQ(record.lastDescriptionUnit, 0) << "points";
    frame(0);
    record = QelFakeGraphics::record();
    // Guards the back() below, which is undefined on an empty vector.
    ASSERT_FALSE(record.renderSizes.empty());
    EXPECT_EQ(record.renderSizes.back(), (Size{2048, 1536}));
    stop();
}

// The first frame has to run every node in its range. The second must leave out the nodes that
// build the shape, the shader and the transform, while those that depend on time run again.
TEST_F(Engine, FirstFrameRunsTheSupershapePathAndTheSecondSkipsIt)
{
    using namespace QelCompositionTables;
    start();
    frame(0);
    std::vector<Telemetry> records = QelFakeRuntime::telemetry();
    std::vector<std::string> started = nodesStarted(records);
    std::set<std::string> expected;
    // Relies on the node numbers: the nodes that a frame runs form one unbroken range, from
    // AllowFirstValue_Driver to RenderImageToWindow_Driver. A node numbered inside this range that
    // a frame doesn't run would break the comparison.
    for (unsigned n = AllowFirstValue_Driver; n <= RenderImageToWindow_Driver; ++n)
        expected.insert(nodes[n].identifier);
    EXPECT_EQ(std::set<std::string>(started.begin(), started.end()), expected);
    // The set comparison above cannot see repeats. Equal sizes as well mean that no node started
    // twice.
    EXPECT_EQ(started.size(), expected.size()) << "each node runs once";

    // Chains respect their partial order.
    struct Before
    {
        const char *upstream, *downstream;
    } orders[] = {
        {"Make3DTransform", "MakeSupershape5"},
        {"MakeWireframeShader", "MakeSupershape5"},
        {"AllowFirstValue_Driver", "MakeSupershape5"},
        {"ShowBackOf3DObject", "AddNoiseTo3DObject"},
        {"ChangeSpeed", "AddNoiseTo3DObject"},
        {"MakeList2", "RenderSceneToImage2"},
        {"SelectLatest_Driver", "RenderSceneToImage2"},
        {"SelectLatest_Driver2", "RenderSceneToImage2"},
        {"AllowFirstValue_Driver7", "MakeWireframeShader"},
        {"AllowFirstValue_Driver4", "ChangeSpeed"},
    };
    // The upstream node must have finished, not just started, before the downstream one starts. A
    // missing upstream record fails here, since its index is the size. A missing downstream record
    // would pass, which is why the full set of started nodes is checked first.
    for (const Before &order : orders)
        EXPECT_LT(indexOf(records, Telemetry::NodeFinished, order.upstream),
                  indexOf(records, Telemetry::NodeStarted, order.downstream))
            << order.upstream << " before " << order.downstream;
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, Telemetry::EventFinished) << "the event is reported finished last";
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const Telemetry &t) { return t.kind == Telemetry::EventFinished; }),
              1);

    frame(1.0 / 60);
    started = nodesStarted(QelFakeRuntime::telemetry());
    std::set<std::string> second(started.begin(), started.end());
    // These nodes depend on values that did not change since the first frame, so a start here
    // would mean needless work.
    for (const char *skipped : {"Make3DPoint", "Make3DTransform", "MakeWireframeShader", "MakeSupershape5",
                                "ShowBackOf3DObject", "SelectLatest_Driver", "SelectLatest_Driver2"})
        EXPECT_FALSE(second.count(skipped)) << skipped;
    for (const char *ran : {"ChangeSpeed", "AddNoiseTo3DObject", "MakeList2", "RenderSceneToImage2",
                            "RenderImageToWindow_Driver", "AllowFirstValue_Driver5"})
        EXPECT_TRUE(second.count(ran)) << ran;
    QelFakeGraphics::Record record = QelFakeGraphics::record();
    // Still one run after two frames: the second frame reuses the shape made by the first.
    EXPECT_EQ(record.supershapeRuns, 1);
    EXPECT_EQ(record.lastM, 16);
    EXPECT_EQ(record.lastRows, 6);
    EXPECT_EQ(record.lastColumns, 11);
    // The second frame is at 1/60 of a second, and 0.15 times that is 0.0025. The tolerance only
    // allows for floating-point rounding.
    EXPECT_NEAR(record.lastNoiseTime, 0.15 / 60, 1e-12) << "noise time runs at the published noise speed";
    stop();
}

// A resize is an event of its own, but it does not render. The new size is kept until a frame asks
// for an image.
TEST_F(Engine, WindowResizeChangesTheRenderSizeAtTheNextFrame)
{
    start();
    frame(0);
    QelFakeGraphics::resizeWindow(1000, 600, 1);
    // The resize raises one event that the test did not fire through frame(), so the expected
    // total is raised here by hand.
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(++finished));
    // The latest render is still the one from the first frame, which shows that the resize event
    // alone drew nothing.
    EXPECT_EQ(QelFakeGraphics::record().renderSizes.back(), (Size{2048, 1536}));
    frame(0.1);
    EXPECT_EQ(QelFakeGraphics::record().renderSizes.back(), (Size{1000, 600}));
    stop();
}

// Setting only writes data: the value arrives at each consumer's input port at once, the ports
// carry no event, and no finished report follows.
TEST_F(Engine, SettingAPublishedInputStoresItInItsConsumersWithoutAnEvent)
{
    start();
    // Asked for before the set, because the records it produces are checked below for their
    // summary and data.
    QelFakeRuntime::setPortDataWanted({"*"});
    QelFakeRuntime::clearTelemetry();
    setPublishedInputPortValue(const_cast<char *>("Lobes"), "5");
    // The port data comes back untyped. Lobes is a real number, so the text "5" has been converted
    // to a double by the time it reaches the consumer.
    EXPECT_EQ(*static_cast<double *>(QelFakeRuntime::portData("MakeSupershape5:m")), 5);
    EXPECT_EQ(*static_cast<double *>(QelFakeRuntime::portData("AllowFirstValue_Driver:value")), 5);
    EXPECT_FALSE(QelFakeRuntime::portEvent("MakeSupershape5:m"));
    std::vector<Telemetry> records = QelFakeRuntime::telemetry();
    for (const char *consumer : {"AllowFirstValue_Driver:value", "MakeSupershape5:m"})
    {
        size_t i = indexOf(records, Telemetry::InputUpdated, consumer);
        ASSERT_LT(i, records.size()) << consumer;
        // The record tells of new data without an event, matching the port's own event flag above.
        EXPECT_FALSE(records[i].event);
        EXPECT_EQ(records[i].summary, "5");
    }
    size_t set = indexOf(records, Telemetry::InputUpdated, "PublishedInputs:Lobes");
    ASSERT_LT(set, records.size());
    EXPECT_TRUE(records[set].data);
    EXPECT_EQ(QelFakeRuntime::finishedEventCount(), finished) << "a set starts no event";
    char *value = getPublishedInputPortValue(const_cast<char *>("Lobes"), 0);
    EXPECT_STREQ(value, "5");
    free(value);
    // An unknown name is answered with null instead of an empty string, so a caller can tell the
    // two apart.
    EXPECT_EQ(getPublishedInputPortValue(const_cast<char *>("NoSuchInput"), 0), nullptr);
    stop();
}

// A fire names the inputs it covers. Only their consumers see an event, and a name that is no
// input doesn't disturb the others.
TEST_F(Engine, FiringRowsAndColumnsPassesOnlyThose)
{
    start();
    frame(0);
    // Set before the telemetry is cleared, so the update records read below come from the fire and
    // not from this set.
    setPublishedInputPortValue(const_cast<char *>("Rows"), "8");
    QelFakeRuntime::clearTelemetry();
    const char *names[] = {"Rows", "Columns", "NotAnInput"};
    // Three names make one event, so one finished report is expected. "NotAnInput" is there to
    // show that an unknown name is passed over.
    firePublishedInputPortEvent(names, 3);
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(++finished));
    std::set<std::string> withEvents;
    // rfind with position 0 is a prefix test. It drops the records of the nodes whose names begin
    // with PublishedInputs and leaves the inputs of other nodes that received an event.
    for (const Telemetry &t : QelFakeRuntime::telemetry())
        if (t.kind == Telemetry::InputUpdated && t.event && t.name.rfind("PublishedInputs", 0) != 0)
            withEvents.insert(t.name);
    std::set<std::string> fromPublished;
    // The event travels on through the composition, so other inputs can be in the set too. Only
    // the four direct consumers are picked out, two for Rows and two for Columns.
    for (const std::string &name : withEvents)
        if (name == "AllowFirstValue_Driver9:value" || name == "MakeSupershape5:rows" ||
            name == "AllowFirstValue_Driver10:value" || name == "MakeSupershape5:columns")
            fromPublished.insert(name);
    EXPECT_EQ(fromPublished.size(), 4u);
    // Each of these is fed by a published input that was not fired, so an event here would have
    // leaked from one input to another.
    for (const char *other : {"MakeSupershape5:m", "MakeWireframeShader:width", "ChangeSpeed:speed", "Make3DPoint:z"})
        EXPECT_FALSE(withEvents.count(other)) << other;
    QelFakeGraphics::Record record = QelFakeGraphics::record();
    // One run in the first frame and one for this fire, the latter with the 8 rows set above.
    EXPECT_EQ(record.supershapeRuns, 2);
    EXPECT_EQ(record.lastRows, 8);
    EXPECT_TRUE(allNodesFreeSoon());
    stop();
}

// While paused, an event still gets its finished report, so nobody waits for it in vain, but no
// node starts and its claimed nodes are let go.
TEST_F(Engine, PausedCompositionOnlyFinishesItsEvents)
{
    start();
    QelFakeRuntime::setPaused(true);
    frame(0);
    const char *names[] = {"Lobes"};
    firePublishedInputPortEvent(names, 1);
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(++finished));
    std::vector<Telemetry> records = QelFakeRuntime::telemetry();
    EXPECT_TRUE(nodesStarted(records).empty());
    // frame() clears the telemetry before its tick and the fire does not, so the records hold both
    // events: the frame and the fire.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const Telemetry &t) { return t.kind == Telemetry::EventFinished; }),
              2);
    EXPECT_TRUE(allNodesFreeSoon());
    QelFakeRuntime::setPaused(false);
    stop();
}

// Started paused, the start and reload events wait for the unpause; the window's notice and a
// frame are finished unrun meanwhile. Once unpaused the two run in firing order, ahead of a
// frame fired at once, and the start event's window description reaches the window once.
TEST_F(Engine, PausedStartRunsItsStartEventsOnceUnpausedAheadOfLaterEvents)
{
    QelFakeRuntime::setPaused(true);
    QelFakeRuntime::startComposition();
    // Only the window's notice finishes here. The start and reload events stay held, so waiting
    // for three as start() does would run into the timeout.
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(1));
    ASSERT_TRUE(QelFakeGraphics::tick(0));
    // The paused frame brings the total to two, still without the two held events.
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(2));
    EXPECT_EQ(QelFakeRuntime::finishedEventCount(), 2u) << "the start and reload events are held";
    EXPECT_TRUE(nodesStarted(QelFakeRuntime::telemetry()).empty());
    EXPECT_EQ(QelFakeGraphics::record().windowDescriptionsApplied, 0);

    // Cleared before the unpause. Afterwards the held events may run at once, and their records
    // would be lost to the order check below.
    QelFakeRuntime::clearTelemetry();
    QelFakeRuntime::setPaused(false);
    // The paused frame lets go of its trigger only after it is reported finished: a frame that
    // still finds it there is dropped, and fired again.
    for (unsigned long dropped = QelFakeRuntime::droppedEventCount();; dropped = QelFakeRuntime::droppedEventCount())
    {
        ASSERT_TRUE(QelFakeGraphics::tick(1.0 / 60));
        if (QelFakeRuntime::droppedEventCount() == dropped)
            break;
    }
    // Five in all: the window's notice, the paused frame, the two held events and the accepted
    // frame. Dropped frames get no finished report and don't count.
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(5));
    QelFakeGraphics::Record record = QelFakeGraphics::record();
    EXPECT_EQ(record.windowDescriptionsApplied, 1);
    EXPECT_EQ(record.lastDescriptionWidth, 1024);
    EXPECT_EQ(record.lastDescriptionHeight, 768);
    std::vector<Telemetry> records = QelFakeRuntime::telemetry();
    size_t reload = indexOf(records, Telemetry::OutputUpdated, "FireOnLiveEditingReload_Driver:reloaded");
    size_t started = indexOf(records, Telemetry::OutputUpdated, "FireOnStart_Driver:started");
    size_t frame = indexOf(records, Telemetry::OutputUpdated, "FireOnDisplayRefresh_Driver:requestedFrame");
    // The three checks form a chain that ends below the size, so together they also prove that all
    // three records exist.
    EXPECT_LT(reload, started);
    EXPECT_LT(started, frame);
    EXPECT_LT(frame, records.size());
    // Maps each event's number to how often it was reported finished. Five entries with a count of
    // one rule out both a lost event and a double report.
    std::map<unsigned long, int> reports = QelFakeRuntime::finishedReportsPerEvent();
    EXPECT_EQ(reports.size(), 5u);
    for (auto [id, count] : reports)
        EXPECT_EQ(count, 1) << "event " << id;
    EXPECT_TRUE(allNodesFreeSoon());
    stop();
}

// Stopping must not leave the held events waiting for an unpause. They are finished without
// running, and the heap check in stop() covers what they held.
TEST_F(Engine, StopDuringAPausedStartFinishesTheHeldStartEventsUnrun)
{
    QelFakeRuntime::setPaused(true);
    QelFakeRuntime::startComposition();
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(1));
    stop();
    // The window's notice from before the stop and the two held events that the stop itself
    // finishes.
    EXPECT_EQ(QelFakeRuntime::finishedEventCount(), 3u);
    for (auto [id, count] : QelFakeRuntime::finishedReportsPerEvent())
        EXPECT_EQ(count, 1) << "event " << id;
    EXPECT_TRUE(nodesStarted(QelFakeRuntime::telemetry()).empty());
    EXPECT_EQ(QelFakeGraphics::record().windowDescriptionsApplied, 0);
    QelFakeRuntime::setPaused(false);  // an unpause after the stop finds nothing to run
    EXPECT_EQ(QelFakeRuntime::finishedEventCount(), 3u);
}

// The manual trigger updates its own output and lets its node go. It has no chains, so no node
// starts and no event is reported finished.
TEST_F(Engine, ManuallyFirableTriggerReachesNoNode)
{
    start();
    QelFakeRuntime::clearTelemetry();
    QelCompositionState *state = topState();
    QelComposition8QQEZo__compositionFireTriggerPortEvent(state, "ManuallyFirableTrigger:spunOff");
    // With no finished report to wait for, the test polls the telemetry for the trigger's own
    // output record instead.
    ASSERT_TRUE(eventually([] {
        for (const Telemetry &t : QelFakeRuntime::telemetry())
            if (t.kind == Telemetry::OutputUpdated && t.name == "ManuallyFirableTrigger:spunOff")
                return true;
        return false;
    }));
    // Polled separately, because the output record only shows that the trigger wrote its port, not
    // that its node is free again.
    EXPECT_TRUE(
        eventually([] { return QelFakeRuntime::lockOwner(QelCompositionTables::ManuallyFirableTrigger) == 0; }));
    std::vector<Telemetry> records = QelFakeRuntime::telemetry();
    EXPECT_TRUE(nodesStarted(records).empty());
    EXPECT_EQ(QelFakeRuntime::finishedEventCount(), finished) << "no event-finished report";
    // An identifier that matches no trigger. Nothing is checked right after it; the test only
    // needs the call to return and the stop below to come out even.
    QelComposition8QQEZo__compositionFireTriggerPortEvent(state, "NoSuchNode:port");
    qelFreeCompositionState(state);
    stop();
}

// Fires the published input trigger a second time, after the start has already used it. If its
// event kept a node locked, the wait, the free check or the following frame would fail.
TEST_F(Engine, RefiringThePublishedInputTriggerClaimsItsOwnNodes)
{
    start();
    QelCompositionState *state = topState();
    QelComposition8QQEZo__compositionFireTriggerPortEvent(state, "PublishedInputsTrigger:spunOff");
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(++finished));
    qelFreeCompositionState(state);
    EXPECT_TRUE(allNodesFreeSoon());
    frame(0);  // the nodes are free: the next frame runs
    stop();
}

// The frame trigger takes one event at a time. A tick that arrives while the previous one is still
// in its direct stage is dropped, gets a dropped record and leaves the trigger's port alone.
TEST_F(Engine, FramesWhileTheDirectStageRunsAreDroppedAndReported)
{
    start();
    // Hold the first frame in its worker's claim by holding a node it claims.
    QelCompositionState *state = topState();
    // The frame claims PublishedOutputs because its last chain runs that node. With the node held
    // here, the first frame cannot get past its claim.
    qelLockNode(state, QelCompositionTables::PublishedOutputs, 999999);
    QelFakeRuntime::clearTelemetry();
    ASSERT_TRUE(QelFakeGraphics::tick(0));
    // Meant to find the trigger still in use by the first frame. Its time differs from the first
    // one, so the port shows below which of the two was kept.
    ASSERT_TRUE(QelFakeGraphics::tick(0.5));
    ASSERT_TRUE(eventually([] {
        for (const Telemetry &t : QelFakeRuntime::telemetry())
            if (t.kind == Telemetry::EventDropped)
                return true;
        return false;
    }));
    // Must come before the wait: the first frame can only go on to finish once this node is free.
    qelUnlockNode(state, QelCompositionTables::PublishedOutputs);
    // Two ticks but only one more finished event, since the dropped one is not reported finished.
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(++finished));
    std::vector<Telemetry> records = QelFakeRuntime::telemetry();
    size_t dropped = indexOf(records, Telemetry::EventDropped, "FireOnDisplayRefresh_Driver:requestedFrame");
    EXPECT_LT(dropped, records.size());
    // Still 0, the time of the accepted frame. The dropped frame's 0.5 never reached the port.
    EXPECT_EQ(*static_cast<double *>(QelFakeRuntime::portData("FireOnDisplayRefresh_Driver:requestedFrame")), 0);
    qelFreeCompositionState(state);
    stop();
}

// Sets, fires and frames from three threads at once. A deadlock would show as a wait that times
// out, and a lost or doubled event as a wrong count in the reports.
TEST_F(Engine, PublishedSetsAndFiresFromOtherThreadsNeverWaitOnEachOther)
{
    start();
    // Keeps ten thousand frames of records from piling up. The finished and dropped counts work
    // without them.
    QelFakeRuntime::keepTelemetry(false);
    constexpr int frames = 10000;
    std::atomic<bool> done{false};
    std::atomic<int> fires{0};
    std::thread setter([&] {
        // The value runs from 3 to 12 and starts over: i = 9 gives 12 and i = 10 gives 3 again.
        // Sets start no event, so they are left out of the total below.
        for (int i = 0; !done; ++i)
            setPublishedInputPortValue(const_cast<char *>("Lobes"), std::to_string(3 + i % 10).c_str());
    });
    std::thread firer([&] {
        const char *names[] = {"Lobes", "Rows"};
        while (!done)
        {
            // Two names but one event, so the counter goes up by one for each call.
            firePublishedInputPortEvent(names, 2);
            ++fires;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Ten thousand accepted frames; a frame that finds the previous one still in its direct
    // stage is dropped (and reported) and fired again.
    for (int accepted = 0, i = 0; accepted < frames; ++i)
    {
        unsigned long droppedBefore = QelFakeRuntime::droppedEventCount();
        QelFakeGraphics::tick(i / 60.0);
        if (QelFakeRuntime::droppedEventCount() == droppedBefore)
            ++accepted;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    // Both threads look at this flag before each round, so after the joins no further set or fire
    // can come, and fires holds its final value for the total below.
    done = true;
    setter.join();
    firer.join();
    // The three start events, the accepted frames and the fires. The long timeout leaves room for
    // the backlog to drain.
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(finished + frames + fires, 120));
    std::map<unsigned long, int> reports = QelFakeRuntime::finishedReportsPerEvent();
    EXPECT_EQ(reports.size(), finished + frames + fires);
    for (auto [id, count] : reports)
        EXPECT_EQ(count, 1) << "event " << id;
    EXPECT_TRUE(allNodesFreeSoon());
    stop();
}
