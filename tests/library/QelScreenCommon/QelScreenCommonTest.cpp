// Tests of the screen library under the test's own Xvfb, which changes its one output as a
// monitor would: names from a fake EDID, geometry, realizing descriptions, the debounced change
// trigger over a burst of mode switches, lists kept alive across a fire, unbalanced disuse.
#include <gtest/gtest.h>

#include "QelTestKit.h"

// Xlib's macros (None, Bool, Status) must come after GoogleTest.
#include "library/QelScreenCommon/QelScreenCommon.h"
#include "platform/x11/QelX11.h"
#include "support/heap/QelHeap.h"

#include <X11/Xatom.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScreenTestEdid.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test's own connection to its Xvfb, to change the one output as a user's monitor would.
class XvfbOutput
{
public:
    XvfbOutput()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        root = DefaultRootWindow(display);
        XRRScreenResources *resources = XRRGetScreenResources(display, root);
        output = resources->outputs[0];
        XRROutputInfo *info = XRRGetOutputInfo(display, resources, output);
        crtc = info->crtc;
        XRRCrtcInfo *crtcInfo = XRRGetCrtcInfo(display, resources, crtc);
        originalMode = crtcInfo->mode;
        XRRFreeCrtcInfo(crtcInfo);
        XRRFreeOutputInfo(info);
        XRRFreeScreenResources(resources);
    }
    ~XvfbOutput()
    {
        if (display)
            XCloseDisplay(display);
    }

    void setEdid(const std::vector<uint8_t> &bytes)
    {
        XRRChangeOutputProperty(display, output, XInternAtom(display, "EDID", False), XA_INTEGER, 8, PropModeReplace,
                                bytes.data(), static_cast<int>(bytes.size()));
        XSync(display, False);
    }

    RRMode addMode(unsigned width, unsigned height)
    {
        XRRModeInfo mode;
        memset(&mode, 0, sizeof mode);
        std::string name = std::to_string(width) + "x" + std::to_string(height) + "test";
        mode.width = width;
        mode.height = height;
        mode.dotClock = 60ul * (width + 200) * (height + 30);
        mode.hTotal = width + 200;
        mode.vTotal = height + 30;
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned>(name.size());
        RRMode id = XRRCreateMode(display, root, &mode);
        XRRAddOutputMode(display, output, id);
        XSync(display, False);
        return id;
    }

    void switchTo(RRMode mode)
    {
        XRRScreenResources *resources = XRRGetScreenResources(display, root);
        XRRSetCrtcConfig(display, resources, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
        XRRFreeScreenResources(resources);
        XSync(display, False);
    }

    Display *display = nullptr;
    Window root = 0;
    RROutput output = 0;
    RRCrtc crtc = 0;
    RRMode originalMode = 0;
};

std::string firstScreenName()
{
    QelList_QelScreen screens = QelScreen_getList();
    QelList_QelScreen_retain(screens);
    std::string name;
    if (QelListGetCount_QelScreen(screens) > 0)
    {
        QelText text = QelListGetValue_QelScreen(screens, 1).name;
        name = text ? text : "(NULL)";
    }
    QelList_QelScreen_release(screens);
    return name;
}

class Screens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(output.display, nullptr) << "the screen tests run under their own Xvfb";
        qeltest::countHeapValuesFromHere();
    }
    void TearDown() override {}
    XvfbOutput output;
};

TEST_F(Screens, NamesTheScreenFromItsEdid)
{
    std::vector<uint8_t> truncated = makeTestEdid("DEL", "Qel Test", 0, 5, 20);
    truncated.resize(100);
    struct Case
    {
        std::vector<uint8_t> edid;
        const char *expected;
    } cases[] = {
        {makeTestEdid("DEL", "Qel Test", 0, 5, 20), "Dell Inc.: Qel Test (2010-W05)"},
        {makeTestEdid("DEL", "Qel Test", 305419896, 33, 31), "Dell Inc.: Qel Test (305419896, 2021-W33)"},
        {makeTestEdid("QZQ", "Panel", 0, 1, 0), "QZQ: Panel (1990-W01)"},
        {makeTestEdid("GSM", nullptr, 0, 9, 25), "LG Electronics (2015-W09)"},
        // Not EDID: too short, or without the header. The connector's name is all there is.
        {truncated, "screen"},
        {std::vector<uint8_t>(128, 0xFF), "screen"},
    };
    EXPECT_EQ(firstScreenName(), "screen");  // Xvfb's output has no EDID of its own
    for (const Case &c : cases)
    {
        output.setEdid(c.edid);
        EXPECT_EQ(firstScreenName(), c.expected);
    }
}

TEST_F(Screens, ListsThePresentDisplayWithItsGeometry)
{
    output.setEdid(makeTestEdid("DEL", "Qel Test", 0, 5, 20));
    QelList_QelScreen screens = QelScreen_getList();
    QelList_QelScreen_retain(screens);
    ASSERT_EQ(QelListGetCount_QelScreen(screens), 1u);
    QelScreen screen = QelListGetValue_QelScreen(screens, 1);
    EXPECT_TRUE(screen.realized);
    EXPECT_EQ(screen.type, QelScreenType_MatchId);
    EXPECT_EQ(screen.id, static_cast<int64_t>(output.output));
    EXPECT_EQ(screen.width, 1280);
    EXPECT_EQ(screen.height, 1024);
    EXPECT_EQ(screen.dpiX, 72);
    EXPECT_EQ(screen.dpiY, 72);
    EXPECT_FLOAT_EQ(screen.frameTopLeft.x, 0);
    EXPECT_FLOAT_EQ(screen.frameTopLeft.y, 0);
    char *summary = QelScreen_getSummary(screen);
    EXPECT_STREQ(summary, "<div>Screen \"Dell Inc.: Qel Test (2010-W05)\"</div><div>1280 x 1024 points</div>"
                          "<div>72 x 72 DPI</div>");
    free(summary);
    QelList_QelScreen_release(screens);

    int x = -1, y = -1, width = 0, height = 0;
    QelScreen primary = QelScreen_makeFromJson(nullptr);  // active
    QelScreen_retain(primary);
    EXPECT_TRUE(QelScreen_getRootFrame(primary, &x, &y, &width, &height));
    QelScreen_release(primary);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
}

struct RealizeCase
{
    const char *json;
    bool expectedResult;
    bool expectedRealized;
};

TEST_F(Screens, RealizesDescriptionsToThePresentDisplay)
{
    output.setEdid(makeTestEdid("DEL", "Qel Test", 0, 5, 20));
    std::string byId = "{\"type\":\"match-id\",\"id\":" + std::to_string(output.output) + "}";
    RealizeCase cases[] = {
        {"{\"type\":\"active\"}", true, true},
        {"{\"type\":\"primary\"}", true, true},
        {"{\"type\":\"secondary\"}", true, false},  // one display: the unrealized screen
        {byId.c_str(), true, true},
        {"{\"type\":\"match-id\",\"id\":12345}", false, false},
        {"{\"type\":\"match-name\",\"name\":\"Qel T\"}", true, true},
        {"{\"type\":\"match-name\",\"name\":\"qel t\"}", false, false},  // case-sensitive
        {"{\"type\":\"match-name\",\"name\":null}", false, false},
    };
    for (const RealizeCase &c : cases)
    {
        QelScreen description = QelScreen_makeFromString(c.json);
        QelScreen_retain(description);
        QelScreen realized;
        memset(&realized, 0, sizeof realized);
        EXPECT_EQ(QelScreen_realize(description, &realized), c.expectedResult) << c.json;
        if (c.expectedResult)
        {
            QelScreen_retain(realized);
            EXPECT_EQ(realized.realized, c.expectedRealized) << c.json;
            if (c.expectedRealized)
            {
                EXPECT_EQ(realized.type, QelScreenType_MatchId);
                EXPECT_STREQ(realized.name, "Dell Inc.: Qel Test (2010-W05)");
                // Realizing a realized screen copies it with a name of its own.
                QelScreen again;
                ASSERT_TRUE(QelScreen_realize(realized, &again));
                QelScreen_retain(again);
                EXPECT_TRUE(QelScreen_areEqual(again, realized));
                EXPECT_NE(again.name, realized.name);
                QelScreen_release(again);
            }
            QelScreen_release(realized);
        }
        QelScreen_release(description);
    }
}

std::mutex firesLock;  // guards fireTimes, fireCounts
std::vector<Clock::time_point> fireTimes;
std::vector<uint64_t> fireCounts;

void recordFire(QelList_QelScreen screens)
{
    std::lock_guard<std::mutex> guard(firesLock);
    fireTimes.push_back(Clock::now());
    fireCounts.push_back(QelListGetCount_QelScreen(screens));
}

TEST_F(Screens, ABurstOfModeSwitchesFiresOnceAfterTheLast)
{
    RRMode small = output.addMode(800, 600);
    QelScreen_use();
    QelScreen_addDevicesChangedTriggers(recordFire);
    {
        std::lock_guard<std::mutex> guard(firesLock);
        ASSERT_EQ(fireTimes.size(), 1u);  // at once, with the current list
        EXPECT_EQ(fireCounts[0], 1u);
        fireTimes.clear();
        fireCounts.clear();
    }
    std::this_thread::sleep_for(400ms);  // the monitor is listening and adding the mode has settled
    {
        std::lock_guard<std::mutex> guard(firesLock);
        fireTimes.clear();
        fireCounts.clear();
    }

    std::vector<Clock::time_point> switches;
    output.switchTo(small);
    switches.push_back(Clock::now());
    std::this_thread::sleep_for(100ms);
    output.switchTo(output.originalMode);
    switches.push_back(Clock::now());
    std::this_thread::sleep_for(100ms);
    output.switchTo(small);
    switches.push_back(Clock::now());
    std::this_thread::sleep_for(1200ms);

    QelScreen_removeDevicesChangedTriggers(recordFire);
    QelScreen_disuse();
    // On a loaded machine a 100 ms sleep can stretch past the 250 ms wait; only then may a gap
    // fire on its own.
    size_t longGaps = 0;
    for (size_t i = 1; i < switches.size(); ++i)
        if (switches[i] - switches[i - 1] >= 200ms)
            ++longGaps;
    std::lock_guard<std::mutex> guard(firesLock);
    ASSERT_GE(fireTimes.size(), 1u);
    ASSERT_LE(fireTimes.size(), 1u + longGaps);
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(fireTimes.back() - switches.back());
    EXPECT_GE(delay.count(), 200);
    EXPECT_LE(delay.count(), 900);
    EXPECT_EQ(fireCounts[0], 1u);
    fireTimes.clear();
    fireCounts.clear();
}

std::atomic<int> liveListsSeen{0};
std::atomic<int> firesSeen{0};
// Each trigger lets go of a reference it took, as a node that keeps only the newest list does;
// the list must still be alive for the next trigger.
void takeAndDropFirst(QelList_QelScreen screens)
{
    QelList_QelScreen_retain(screens);
    QelList_QelScreen_release(screens);
    liveListsSeen += QelHeap_isLive(screens, nullptr) ? 1 : 0;
    ++firesSeen;
}
void takeAndDropSecond(QelList_QelScreen screens)
{
    QelList_QelScreen_retain(screens);
    QelList_QelScreen_release(screens);
    liveListsSeen += QelHeap_isLive(screens, nullptr) ? 1 : 0;
    ++firesSeen;
}

TEST_F(Screens, ListsFiredToSeveralTriggersStayAliveForEach)
{
    QelScreen_addDevicesChangedTriggers(takeAndDropFirst);
    QelScreen_addDevicesChangedTriggers(takeAndDropSecond);
    EXPECT_EQ(liveListsSeen, 2);
    liveListsSeen = 0;
    firesSeen = 0;

    QelScreen_reconfigurationCallback(0, QelScreenChange_SetMode, nullptr);
    QelScreen_reconfigurationCallback(0, QelScreenChange_BeginConfiguration, nullptr);  // ignored
    for (int i = 0; i < 100 && firesSeen < 2; ++i)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(firesSeen, 2);
    EXPECT_EQ(liveListsSeen, 2);
    QelScreen_removeDevicesChangedTriggers(takeAndDropFirst);
    QelScreen_removeDevicesChangedTriggers(takeAndDropSecond);
    // Nobody kept the list: it is gone (the live count is checked at the end).
}

TEST_F(Screens, UnbalancedDisuseIsReportedAndHarmless)
{
    QelScreen_use();
    QelScreen_disuse();
    testing::internal::CaptureStderr();
    QelScreen_disuse();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error: Unbalanced QelScreen_use() / _disuse() calls."), std::string::npos);

    // The count stayed at zero: one use and one disuse balance again without a complaint.
    QelScreen_use();
    testing::internal::CaptureStderr();
    QelScreen_disuse();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Unbalanced"), std::string::npos);
}

TEST_F(Screens, SecondaryOfOneDisplayIsUnrealized)
{
    QelScreen secondary = QelScreen_getSecondary();
    EXPECT_FALSE(secondary.realized);
    EXPECT_EQ(secondary.type, QelScreenType_MatchName);
    EXPECT_EQ(secondary.id, -1);
    EXPECT_EQ(secondary.glDisplayMask, -1);
    EXPECT_EQ(secondary.name, nullptr);
    char *summary = QelScreen_getSummary(secondary);
    EXPECT_STREQ(summary, "The first screen whose name contains \"\"");
    free(summary);
}

TEST_F(Screens, ActiveScreenHoldsTheActiveWindow)
{
    output.setEdid(makeTestEdid("DEL", "Qel Test", 0, 5, 20));
    // No window manager runs under Xvfb: the test names the active window as one would.
    Window window = XCreateSimpleWindow(output.display, output.root, 100, 100, 50, 50, 0, 0, 0);
    XChangeProperty(output.display, output.root, XInternAtom(output.display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<const unsigned char *>(&window), 1);
    XSync(output.display, False);
    QelScreen active = QelScreen_getActive();
    QelScreen_retain(active);
    EXPECT_TRUE(active.realized);
    EXPECT_EQ(active.id, static_cast<int64_t>(output.output));
    EXPECT_STREQ(active.name, "Dell Inc.: Qel Test (2010-W05)");
    QelScreen_release(active);
    QelScreen inside = QelScreen_makeFromRootPoint(10, 10);
    QelScreen outside = QelScreen_makeFromRootPoint(5000, 5000);  // off every display: the primary
    QelScreen_retain(inside);
    QelScreen_retain(outside);
    EXPECT_TRUE(QelScreen_areEqual(inside, outside));
    QelScreen_release(outside);
    QelScreen_release(inside);
    QelScreen byId = QelScreen_makeFromDisplay(static_cast<int64_t>(output.output));
    QelScreen_retain(byId);
    EXPECT_TRUE(byId.realized);
    QelScreen_release(byId);
    EXPECT_FALSE(QelScreen_makeFromDisplay(424242).realized);
    XDestroyWindow(output.display, window);
    XSync(output.display, False);
}

// Each test runs in a process of its own: this one ends with monitoring still on, as a process
// stopped by a signal does, and must end normally.
TEST_F(Screens, ProcessMayEndWhileScreensAreInUse)
{
    QelScreen_use();
    std::this_thread::sleep_for(50ms);
}

TEST_F(Screens, WithoutADisplayTheListIsEmpty)
{
    const char *old = getenv("DISPLAY");
    std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    QelList_QelScreen screens = QelScreen_getList();
    QelList_QelScreen_retain(screens);
    EXPECT_EQ(QelListGetCount_QelScreen(screens), 0u);
    QelList_QelScreen_release(screens);
    QelScreen primary = QelScreen_getPrimary();
    EXPECT_FALSE(primary.realized);
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
