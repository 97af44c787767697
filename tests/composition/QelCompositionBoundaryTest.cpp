// The composition's boundary with the runtime and its callers: port values in and out, value
// texts that name addresses, releases, instance cells after fini, unbound triggers, trigger
// stop on the main thread, the published-port tables and the declaration order.
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <chrono>
#include <string>
#include <thread>

#include "QelFakeGraphics.h"
#include "QelFakeRuntime.h"
#include "composition/QelCompositionTables.h"
#include "support/heap/QelHeap.h"
#include "type/QelText.h"

namespace {
// Takes a malloc'd text and gives it back as a string.
std::string ownText(char *text)
{
    // A null text becomes "<NULL>", since a std::string must not be built from a null pointer, and
    // free accepts null. The mark lets a missing text be compared like any other.
    std::string copy = text ? text : "<NULL>";
    free(text);
    return copy;
}
}  // namespace

extern "C" {
// These have C linkage, so their symbols carry no parameter types: a declaration that differs from
// the definition still links and goes wrong only when called. Change both sides together.
void qelSetup(void);
void qelCleanup(void);
void qelInstanceInit(void);
void qelInstanceFini(void);
void qelInstanceTriggerStart(void);
void qelInstanceTriggerStop(void);
void qelSetInputPortValue(const char *portIdentifier, const char *valueAsString);
// Five bools in a row are passed by position, so the compiler cannot catch two that are swapped.
// Check every call against this order: lock, downstream, telemetry, release, store.
void QelComposition8QQEZo__compositionSetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, bool lockNode, bool updateDownstream,
                                                   bool sendTelemetry, bool releaseOldValue, bool storeNewValue);
// The caller frees the text. The tests below use valueForm 0 for the summary, 1 for the value text
// and other numbers for the interprocess text, which falls back to the value text when a type has
// none.
char *QelComposition8QQEZo__compositionGetPortValue(QelCompositionState *state, const char *portIdentifier,
                                                    int valueForm, bool lockNode);
void QelComposition8QQEZo__compositionFireTriggerPortEvent(QelCompositionState *state, const char *portIdentifier);
// Nothing ties typeIndex to portData, so the caller has to pass the index of the port's own type;
// the tests use 9 for a scene object port and 0 for an integer port.
void QelComposition8QQEZo__compositionReleasePortData(void *portData, unsigned long typeIndex);
void QelComposition8QQEZo__compositionAddNodeMetadata(QelCompositionState *state);
int getPublishedInputPortCount(void);
int getPublishedOutputPortCount(void);
char **getPublishedInputPortNames(void);
char **getPublishedInputPortTypes(void);
char **getPublishedInputPortDetails(void);
char *getPublishedOutputPortValue(char *name, int form);
void firePublishedInputPortEvent(const char *const *names, unsigned int count);
}

extern "C" uint64_t QelListGetCount_QelSceneObject(QelList_QelSceneObject list);
// Positions count from 1: the list test reads the only item of a one-item list at position 1.
extern "C" QelSceneObject QelListGetValue_QelSceneObject(QelList_QelSceneObject list, uint64_t position);

using QelFakeRuntime::Telemetry;

namespace {

// The address is written in decimal without spaces, because accepted texts are compared character
// by character with what the port gives back. For example, 0x12345678 becomes
// {"pointer":305419896}.
std::string pointerText(const void *address)
{
    return "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(address)) + "}";
}

// Reads a port with its node locked and frees the returned text. "<NULL>" means the getter
// returned no text at all; an object port that is merely empty answers "null", so the two cases
// stay apart.
std::string valueOf(QelCompositionState *state, const char *port, int form = 1)
{
    char *text = QelComposition8QQEZo__compositionGetPortValue(state, port, form, true);
    std::string value = text ? text : "<NULL>";
    free(text);
    return value;
}

}  // namespace

// Each test starts from reset fakes and a fresh top-level state. Set-up of the composition itself
// is left to the test, because some tests must configure the fakes or record calls before qelSetup
// runs; a test that calls qelSetup also calls qelCleanup at its end.
class Boundary : public ::testing::Test
{
protected:
    QelCompositionState *state = nullptr;
    void SetUp() override
    {
        QelFakeRuntime::reset();
        QelFakeGraphics::reset();
        qeltest::countHeapValuesFromHere();
        state = qelCreateCompositionState(qelRuntimeState, "Top");
    }
    // Runs also when an ASSERT has ended the test body early, so the state is freed in either
    // case.
    void TearDown() override { qelFreeCompositionState(state); }
};

// Feeds one shader port a row of address texts and tells acceptance by two signs: the port reports
// an update, and its value reads back as the text that was set. A refused text must show neither.
TEST_F(Boundary, AddressTextsAreAcceptedOnlyForLiveValuesOfThePortsType)
{
    qelSetup();
    // Shaders travel by address ({"pointer": …}) inside the process.
    QelShader object = QelFakeGraphics::makeShader();
    QelText text = QelText_make("not a shader");
    // The test holds its own reference to both values, so they stay live through every row
    // whatever the port does with its reference. Without it the "live, but a text" row could end
    // up testing a dead address.
    QelShader_retain(object);
    QelRetain(text);
    struct Case
    {
        std::string text;
        bool accepted;
    } cases[] = {
        {pointerText(reinterpret_cast<void *>(0x12345678)), false},  // not a registered block
        {pointerText(text), false},  // live, but a text
        {pointerText(reinterpret_cast<const char *>(object) + 2), false},  // inside a live block
        {pointerText(object), true},
        {"null", true},
    };
    const char *port = "MakeSupershape5:material";
    for (const Case &c : cases)
    {
        // Cleared for each row; otherwise a report from an earlier accepted text would count for
        // this one.
        QelFakeRuntime::clearTelemetry();
        // Read before the set, as a refused text is judged by the port still giving this value.
        std::string before = valueOf(state, port);
        qelSetInputPortValue(port, c.text.c_str());
        bool reported = false;
        for (const Telemetry &t : QelFakeRuntime::telemetry())
            reported |= t.kind == Telemetry::InputUpdated && t.name == port;
        EXPECT_EQ(reported, c.accepted) << c.text;
        if (c.accepted)
            EXPECT_EQ(valueOf(state, port), c.text) << c.text;
        else
            EXPECT_EQ(valueOf(state, port), before) << c.text << " leaves the port as it was";
    }
    // The last row set the port to null, so the port no longer refers to the shader when the test
    // gives up its reference.
    QelShader_release(object);
    QelRelease(text);
    qelCleanup();
}

// Checks that releasing the old value without storing a new one also empties the port; an address
// left behind would dangle once the last reference goes.
TEST_F(Boundary, ReleaseWithoutStoreLeavesNoAddressInThePort)
{
    qelSetup();
    QelSceneObject object = QelFakeGraphics::makeSceneObject();
    QelSceneObject_retain(object);
    const char *port = "ShowBackOf3DObject:object";
    qelSetInputPortValue(port, pointerText(object).c_str());
    // The flags say: lock the node, do not update downstream, send no telemetry, release the old
    // value, store nothing.
    QelComposition8QQEZo__compositionSetPortValue(state, port, nullptr, true, false, false, true, false);
    // portData gives the address of the port's storage, so it is read as a pointer to the object
    // pointer. This must be checked while the object still lives, before the release below.
    EXPECT_EQ(*static_cast<void **>(QelFakeRuntime::portData(port)), nullptr);
    QelSceneObject_release(object);  // our own reference: the object goes now, and nothing refers to it
    EXPECT_EQ(valueOf(state, port), "null");
    // The port is already empty here, so this release has to cope with a null value.
    QelComposition8QQEZo__compositionReleasePortData(QelFakeRuntime::portData(port), 9);
    qelCleanup();
}

// The object has two holders, the test and the port. The first release gives back the port's
// reference, and the second must find nothing left to release, or it would take the test's.
TEST_F(Boundary, ReleasingPortDataTwiceReleasesOnce)
{
    qelSetup();
    QelSceneObject object = QelFakeGraphics::makeSceneObject();
    QelSceneObject_retain(object);
    const char *port = "ShowBackOf3DObject:object";
    qelSetInputPortValue(port, pointerText(object).c_str());
    void *data = QelFakeRuntime::portData(port);
    QelComposition8QQEZo__compositionReleasePortData(data, 9);
    QelComposition8QQEZo__compositionReleasePortData(data, 9);
    EXPECT_TRUE(QelHeap_isLive(object, nullptr)) << "the second release must not take our reference";
    QelSceneObject_release(object);
    // Integer ports have nothing to release; an index outside the table is ignored.
    QelComposition8QQEZo__compositionReleasePortData(QelFakeRuntime::portData("MakeSupershape5:rows"), 0);
    QelComposition8QQEZo__compositionReleasePortData(QelFakeRuntime::portData("MakeSupershape5:rows"), 99);
    qelCleanup();
}

// Reads ports in several forms. The value text is JSON, so the multisampling choice is "4" with
// its quotes in form 1, while its summary in form 0 is the plain 4x.
TEST_F(Boundary, PortValuesComeInTheFormAskedFor)
{
    qelSetup();
    QelSceneObject object = QelFakeGraphics::makeSceneObject();
    QelSceneObject_retain(object);
    // Both texts are taken from the object directly, so the port's answers are compared with the
    // type's own functions and not with a fixed address.
    std::string objectText = ownText(QelSceneObject_getString(object));
    std::string objectSummary = ownText(QelSceneObject_getSummary(object));
    qelSetInputPortValue("ShowBackOf3DObject:object", objectText.c_str());
    struct Case
    {
        const char *port;
        int form;
        // "<NULL>" is expected both for a port declared without data and for an identifier no port
        // has: the getter answers the two alike.
        std::string expected;
    } cases[] = {
        {"MakeSupershape5:n3", 1, "3.4000000000000004"},
        {"MakeSupershape5:n3", 2, "3.4000000000000004"},  // no interprocess form: the value text
        {"RenderSceneToImage2:multisampling", 1, "\"4\""},
        {"RenderSceneToImage2:multisampling", 0, "4x"},
        {"ShowBackOf3DObject:object", 0, objectSummary},
        {"ShowBackOf3DObject:object", 3, objectText},  // no interprocess form: the value text
        {"PublishedOutputs:gather", 1, "<NULL>"},
        {"NoSuchNode:port", 1, "<NULL>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valueOf(state, c.port, c.form), c.expected) << c.port << " form " << c.form;
    // An image port answers a non-zero form other than 1 with its interprocess text.
    QelImage image = QelFakeGraphics::makeImage(3, 5);
    // When no image could be made, only the image checks are left out; the table above has already
    // been checked.
    if (image)
    {
        QelImage_retain(image);
        qelSetInputPortValue("RenderImageToWindow_Driver:image", pointerText(image).c_str());
        EXPECT_EQ(valueOf(state, "RenderImageToWindow_Driver:image", 2),
                  "{\"ioSurface\":1,\"pixelsWide\":3,\"pixelsHigh\":5}");
        EXPECT_EQ(valueOf(state, "RenderImageToWindow_Driver:image", 0), "3x5 image");
        QelImage_release(image);
    }
    QelSceneObject_release(object);
    qelCleanup();
}

TEST_F(Boundary, SetsReportAndLockAsTheirFlagsSay)
{
    qelSetup();
    // Makes the fake runtime want data for the ports, as the first row expects a summary with its
    // report.
    QelFakeRuntime::setPortDataWanted({"*"});
    struct Case
    {
        // The set's inputs: whether it locks the node, sends telemetry and stores the value.
        bool lock, telemetry, store;
        // What must be seen: whether a report is sent at all, its data flag and whether it carries
        // a summary.
        bool reported, data, hasSummary;
    } cases[] = {
        {true, true, true, true, true, true},
        {false, true, false, true, true, false},  // telemetry without a store: data flag, no summary
        {true, false, true, false, false, false},
    };
    for (const Case &c : cases)
    {
        QelFakeRuntime::clearTelemetry();
        // Recording covers just the one set, so the positions compared below belong to this row's
        // call.
        QelFakeRuntime::recordCalls(true);
        // Downstream updates are off, so no other port adds a report and a single record can be
        // expected.
        QelComposition8QQEZo__compositionSetPortValue(state, "MakeSupershape5:n1", "2", c.lock, false, c.telemetry,
                                                      true, c.store);
        std::vector<std::string> calls = QelFakeRuntime::calls();
        QelFakeRuntime::recordCalls(false);
        std::vector<Telemetry> records = QelFakeRuntime::telemetry();
        // An ASSERT, because records[0] is read next and must exist.
        ASSERT_EQ(records.size(), c.reported ? 1u : 0u);
        if (c.reported)
        {
            EXPECT_FALSE(records[0].event);
            EXPECT_EQ(records[0].data, c.data);
            EXPECT_EQ(records[0].hasSummary, c.hasSummary);
        }
        // Gives the index of the first call of that name, or calls.size() when it was not made.
        // The branch without a lock relies on that second result to show that node 23 was never
        // locked.
        auto position = [&](const std::string &name) {
            return std::find(calls.begin(), calls.end(), name) - calls.begin();
        };
        if (c.lock)
        {
            // The report must come after the unlock, so that telemetry is not sent while the node
            // is held.
            EXPECT_LT(position("qelLockNode:23"), position("qelUnlockNode:23"));
            if (c.telemetry)
                EXPECT_LT(position("qelUnlockNode:23"), position("telemetry:MakeSupershape5:n1"));
        }
        else
        {
            EXPECT_EQ(position("qelLockNode:23"), static_cast<long>(calls.size()));
        }
    }
    EXPECT_EQ(*static_cast<double *>(QelFakeRuntime::portData("MakeSupershape5:n1")), 2);
    qelCleanup();
}

// Setting one item of the list node must rebuild its list and pass it on to the renderer's port as
// data alone: no port on the way may show an event.
TEST_F(Boundary, SettingTheListItemRebuildsTheRenderersListWithoutAnEvent)
{
    qelSetup();
    QelSceneObject object = QelFakeGraphics::makeSceneObject();
    QelSceneObject_retain(object);
    std::string objectText = ownText(QelSceneObject_getString(object));
    qelSetInputPortValue("MakeList2:1", objectText.c_str());
    QelList_QelSceneObject list =
        *static_cast<QelList_QelSceneObject *>(QelFakeRuntime::portData("RenderSceneToImage2:objects"));
    ASSERT_EQ(QelListGetCount_QelSceneObject(list), 1u);
    EXPECT_EQ(ownText(QelSceneObject_getString(QelListGetValue_QelSceneObject(list, 1))), objectText);
    // Both ports have to hold the very same list, not two lists with equal items.
    EXPECT_EQ(list, *static_cast<QelList_QelSceneObject *>(QelFakeRuntime::portData("MakeList2:list")));
    EXPECT_FALSE(QelFakeRuntime::portEvent("RenderSceneToImage2:objects"));
    EXPECT_FALSE(QelFakeRuntime::portEvent("MakeList2:1"));
    QelSceneObject_release(object);
    qelCleanup();
}

// Runs the composition until its instances are in use, stops it, and then looks at the instance
// cell of every stateful node. The cell itself outlasts qelInstanceFini; what it points to must be
// gone.
TEST_F(Boundary, InstanceCellsAreEmptyAfterFini)
{
    using namespace QelCompositionTables;
    QelFakeRuntime::startComposition();
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(3));
    // Triggers stop before the instances are taken down, so no event is still working on an
    // instance that goes.
    qelInstanceTriggerStop();
    qelInstanceFini();
    for (const NodeDescription &node : nodes)
    {
        if (!node.stateful)
            continue;
        // The index comes from the element's distance to the start of the table, so the loop
        // variable must stay a reference: the address of a copy would give a meaningless index.
        unsigned index = static_cast<unsigned>(&node - nodes);
        void **cell = static_cast<void **>(qelGetNodeContextInstanceData(qelGetNodeContext(state, index)));
        ASSERT_NE(cell, nullptr) << node.identifier;
        EXPECT_EQ(*cell, nullptr) << node.identifier;
    }
    qelCleanup();
}

TEST_F(Boundary, NodesNotReportedByLiveEditingKeepTheirInstances)
{
    // Set before qelSetup, so that the node list is already narrowed when the nodes are set up.
    QelFakeRuntime::setReportedNodes({"ChangeSpeed"});
    qelSetup();
    qelInstanceInit();
    // A node left out of the reported list gets no instance cell at all, whereas ChangeSpeed,
    // which is on it, gets a cell that qelInstanceInit fills.
    EXPECT_EQ(qelGetNodeContextInstanceData(qelGetNodeContext(state, QelCompositionTables::AllowChanges_Driver)),
              nullptr);
    void **cell = static_cast<void **>(
        qelGetNodeContextInstanceData(qelGetNodeContext(state, QelCompositionTables::ChangeSpeed)));
    ASSERT_NE(cell, nullptr);
    EXPECT_NE(*cell, nullptr);
    qelInstanceFini();
    EXPECT_EQ(*cell, nullptr);
    qelCleanup();
}

// Declares the nodes and makes the context but does not call qelSetup, so the triggers are there
// without being bound. Firing them must start no event, send no telemetry and leave no node
// locked.
TEST_F(Boundary, FiringUnboundTriggersDoesNothing)
{
    QelComposition8QQEZo__compositionAddNodeMetadata(state);
    qelInitContextForTopLevelComposition(state, true, 0);
    for (const QelCompositionTables::Trigger &trigger : QelCompositionTables::triggers)
        QelComposition8QQEZo__compositionFireTriggerPortEvent(state, trigger.identifier);
    const char *names[] = {"Lobes"};
    firePublishedInputPortEvent(names, 1);
    // A worker started by mistake would run on another thread; the pause gives it time to show up
    // in the checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(QelFakeRuntime::telemetry().empty());
    // An owner of 0 means that no event holds the node.
    for (unsigned n = 0; n < QelCompositionTables::NodeCount; ++n)
        EXPECT_EQ(QelFakeRuntime::lockOwner(n), 0u);
    // Undoes the one context call made above; qelCleanup is not used, as qelSetup never ran.
    qelFiniContextForTopLevelComposition(state);
}

// Puts a chain in a state where it needs the main thread, then stops the triggers from that same
// thread. The stop can only end if it keeps running main-thread work while it waits.
TEST_F(Boundary, TriggerStopOnTheMainThreadLetsAChainWaitingOnItFinish)
{
    QelFakeRuntime::startComposition();
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(3));
    QelFakeGraphics::setRenderWindowWaitsOnMainThread(true);
    // The tick comes from another thread, leaving the main thread free to make the stop call
    // later.
    std::thread link([] { QelFakeGraphics::tick(0); });
    // The chain reaches its wait in its own time, so the test polls for it, but gives up after 5
    // seconds instead of hanging.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!QelFakeGraphics::renderWindowIsWaitingOnMainThread() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(QelFakeGraphics::renderWindowIsWaitingOnMainThread());
    link.join();
    // The case only means something on the main thread; from another thread the stop could block
    // without holding up the chain.
    ASSERT_TRUE(QelDispatch_isMainThread());
    qelInstanceTriggerStop();  // would wait forever for the chain if it blocked the main thread
    // At least one block must have run on the main thread by the time the stop returns: the one
    // the chain was waiting for.
    EXPECT_GE(QelFakeGraphics::mainThreadBlocksRun(), 1);
    // Three events belong to start-up, so the fourth is the tick's: it was finished, not
    // abandoned.
    EXPECT_TRUE(QelFakeRuntime::waitForEvents(4));
    QelFakeGraphics::setRenderWindowWaitsOnMainThread(false);
    qelInstanceFini();
    qelCleanup();
}

TEST_F(Boundary, PublishedPortTablesAreExact)
{
    struct Case
    {
        // Details are compared character by character, so key order and digits count: Scale lists
        // its default first, and 0.15 appears as 0.14999999999999999, the 17-digit form of the
        // nearest double.
        const char *name, *type, *details;
    } cases[] = {
        {"Lobes", "QelReal", "{\"suggestedMin\":0,\"suggestedMax\":16,\"default\":16}"},
        {"Exponent", "QelReal", "{\"suggestedMin\":0,\"suggestedMax\":10,\"default\":3.4000000000000004}"},
        {"ShowThirdEdge", "QelBoolean", "{\"default\":true}"},
        {"NoiseSpeed", "QelReal", "{\"suggestedMin\":-0.25,\"suggestedMax\":0.25,\"default\":0.14999999999999999}"},
        {"NoiseScale", "QelReal",
         "{\"suggestedMin\":0.10000000000000001,\"suggestedMax\":0.5,\"default\":0.10000000000000001}"},
        {"Color", "QelColor",
         "{\"default\":{\"r\":0.98901349306106567,\"g\":0.43573662638664246,\"b\":0.81174945831298828,\"a\":1}}"},
        {"LineWidth", "QelReal", "{\"suggestedMin\":0,\"suggestedMax\":1,\"suggestedStep\":0,\"default\":0.25}"},
        {"Scale", "QelReal", "{\"default\":0.14999999999999999,\"suggestedMin\":-0.5,\"suggestedMax\":0.5}"},
        {"Rows", "QelInteger", "{\"suggestedMin\":4,\"suggestedMax\":20,\"default\":6}"},
        {"Columns", "QelInteger", "{\"suggestedMin\":1,\"suggestedMax\":20,\"default\":11}"},
    };
    // An ASSERT, because the loop below indexes the three tables up to 9.
    ASSERT_EQ(getPublishedInputPortCount(), 10);
    EXPECT_EQ(getPublishedOutputPortCount(), 0);
    // Lobes is an input port, so asking for it as an output must find nothing.
    EXPECT_EQ(getPublishedOutputPortValue(const_cast<char *>("Lobes"), 0), nullptr);
    for (unsigned i = 0; i < 10; ++i)
    {
        EXPECT_STREQ(getPublishedInputPortNames()[i], cases[i].name);
        EXPECT_STREQ(getPublishedInputPortTypes()[i], cases[i].type);
        EXPECT_STREQ(getPublishedInputPortDetails()[i], cases[i].details);
    }
}

// Records the runtime calls of qelSetup and compares them with the tables, then checks types,
// initial texts and the published defaults that have reached the inner ports.
TEST_F(Boundary, SetUpDeclaresEveryPortAndStoresThePublishedDefaults)
{
    QelFakeRuntime::recordCalls(true);
    qelSetup();
    std::vector<std::string> calls = QelFakeRuntime::calls();
    QelFakeRuntime::recordCalls(false);
    // The 235 declarations come first, in declaration order.
    ASSERT_GE(calls.size(), 235u);
    // Nodes and ports are declared interleaved, so each kind has its own counter into its own
    // table; a swap within one kind shows up as a wrong identifier.
    unsigned n = 0, p = 0;
    for (unsigned i = 0; i < 235; ++i)
    {
        // rfind with position 0 only looks at the start of the text, so this asks whether the call
        // begins with that prefix.
        if (calls[i].rfind("qelAddNodeMetadata:", 0) == 0)
        {
            EXPECT_EQ(calls[i], std::string("qelAddNodeMetadata:") + QelCompositionTables::nodes[n++].identifier);
        }
        else
        {
            EXPECT_EQ(calls[i], std::string("qelAddPortMetadata:") + QelCompositionTables::ports[p++].identifier);
        }
    }
    // Together with the 194 ports this makes up the 235 declarations.
    EXPECT_EQ(n, 41u);
    EXPECT_EQ(p, 194u);
    EXPECT_EQ(calls[235], "qelInitContextForTopLevelComposition");
    struct Case
    {
        const char *port;
        unsigned long type;
        const char *initial;
    } cases[] = {
        {"MakeSupershape5:n3", 1, "3.4000000000000004"},
        {"RenderSceneToImage2:multisampling", 16, "\"4\""},
        {"PublishedOutputs:gather", 18, ""},
        {"FireOnDisplayRefresh_Driver:requestedFrame", 1, ""},
        {"AllowFirstValue_Driver9:value", 0, ""},
        {"Make3DTransform:transform", 11, ""},
        {"MakeSupershape5:transform", 11, ""},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(QelFakeRuntime::typeIndex(c.port), c.type) << c.port;
        EXPECT_EQ(QelFakeRuntime::initialValue(c.port), c.initial) << c.port;
    }
    // This port has a type but no storage, which is why reading its value gives no text at all.
    EXPECT_EQ(QelFakeRuntime::portData("PublishedOutputs:gather"), nullptr);
    // The published defaults reached their consumers as data.
    EXPECT_EQ(*static_cast<double *>(QelFakeRuntime::portData("MakeSupershape5:m")), 16);
    // 11 is the default of Columns, as 16 above is that of Lobes.
    EXPECT_EQ(*static_cast<int64_t *>(QelFakeRuntime::portData("AllowFirstValue_Driver10:value")), 11);
    // Colours are stored as floats, and element 1 is the green part; the published default is a
    // double, hence the comparison with float tolerance.
    EXPECT_FLOAT_EQ(static_cast<float *>(QelFakeRuntime::portData("AllowFirstValue_Driver6:value"))[1],
                    0.43573662638664246f);
    // A default arrives as data only; an event here would mean that set-up had fired the port.
    EXPECT_FALSE(QelFakeRuntime::portEvent("MakeSupershape5:m"));
    QelPortContext *trigger = qelGetNodeContextPortContext(qelGetNodeContext(state, 1), 2);
    std::string label = dispatch_queue_get_label(qelGetPortContextTriggerQueue(trigger));
    // The label is cut at ".composition.", so whatever stands before it does not matter to the
    // test.
    EXPECT_EQ(label.substr(label.find(".composition.")), ".composition.PublishedInputsTrigger:spunOff");
    qelCleanup();
}

// Fires the start trigger once more in a composition that has come to rest, and compares every
// recorded runtime call with one fixed sequence.
TEST_F(Boundary, StartEventCallsTheRuntimeInTheOrderOfItsWorkerAndChains)
{
    QelFakeRuntime::startComposition();
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(3));
    // The start-up events' last chains return after their reports; let them.
    for (int i = 0; i < 5000 && QelFakeRuntime::lockOwner(QelCompositionTables::PublishedOutputs) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A free PublishedOutputs node is not quite the end: its chain still returns its threads after
    // the unlock, as the last two expected calls show. The pause keeps that late call out of the
    // recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QelFakeRuntime::recordCalls(true);
    QelComposition8QQEZo__compositionFireTriggerPortEvent(state, "FireOnStart_Driver:started");
    // Events are counted from the start of the composition: three at start-up and this one.
    ASSERT_TRUE(QelFakeRuntime::waitForEvents(4));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> calls;
    do
    {
        // The event may be reported as finished before its last chain has returned its threads, so
        // the calls are read again until that return is the last of them, for at most 5 seconds.
        calls = QelFakeRuntime::calls();
    } while ((calls.empty() || calls.back() != "qelReturnThreadsForChainWorker:1") &&
             std::chrono::steady_clock::now() < end);
    QelFakeRuntime::recordCalls(false);
    // Chain 0 runs inline on the trigger worker, so it is granted threads, not scheduled; chain 1
    // is scheduled and may do nothing recorded until chain 0 has returned its threads. Node 40 is
    // locked in chain 0 and unlocked in chain 1, which works because a lock belongs to the event
    // and not to a thread.
    const std::vector<std::string> expected = {
        "qelScheduleTriggerWorker",
        "qelLockNodes:4",
        "telemetry:FireOnStart_Driver:started",
        "telemetry:ChangeWindowSize_Driver:windowDescription",
        "qelUnlockNode:30",
        "qelGrantThreadsToChain:0",
        "telemetry:ChangeWindowSize_Driver",
        "telemetry:ChangeWindowSize_Driver",
        "qelLockNode:28",
        "telemetry:ChangeWindowSize_Driver:changedWindowDescription",
        "telemetry:RenderImageToWindow_Driver:setWindowDescription",
        "qelUnlockNode:32",
        "telemetry:RenderImageToWindow_Driver",
        "telemetry:RenderImageToWindow_Driver",
        "qelLockNode:40",
        "qelUnlockNode:28",
        "qelScheduleChainWorker:1",
        "qelReturnThreadsForChainWorker:0",
        "telemetry:PublishedOutputs",
        "qelUnlockNode:40",
        "qelReturnThreadsForChainWorker:1",
    };
    EXPECT_EQ(calls, expected);
    QelFakeRuntime::stopComposition();
}
