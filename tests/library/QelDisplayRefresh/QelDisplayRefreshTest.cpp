// Tests of the display-refresh ticker under the test's own Xvfb: rate, first time 0, steps on
// the refresh grid, skipped ticks, time base across disable and enable, one thread per ticker,
// no trigger after disable, stopping from inside a trigger, no display or a display that went away.
#include <gtest/gtest.h>

// Xlib's macros (None, Bool, Status) must come after GoogleTest.
#include "library/QelDisplayRefresh/QelDisplayRefresh.h"
#include "support/heap/QelHeap.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Runs tickers in real time and judges them by the times their triggers report. The usual trigger
// stores each time under a lock from the ticker's thread; a test enables it, sleeps, disables it
// and only then takes the stored times, so that no call is still adding to them. The fixture gives
// each test a fresh ticker and cleared records. Counts are checked against ranges, since a loaded
// machine may wake the ticker late. Some tests also change the server's mode, the DISPLAY variable
// or the server itself.
extern char **environ;

namespace {

using namespace std::chrono_literals;

std::mutex recordedLock;  // guards recordedTimes, recordedThreads
std::vector<double> recordedTimes;
std::set<std::thread::id> recordedThreads;
// Set by the test thread once a disable or release has returned, and read by the trigger without
// recordedLock, hence atomic.
std::atomic<bool> disableReturned{false};
std::atomic<int> callsAfterDisable{0};

void record(double seconds)
{
    if (disableReturned)
        ++callsAfterDisable;
    std::lock_guard<std::mutex> guard(recordedLock);
    recordedTimes.push_back(seconds);
    // Storing ids in a set makes its size the number of distinct threads that have called since
    // the last takeRecorded.
    recordedThreads.insert(std::this_thread::get_id());
}

std::vector<double> takeRecorded()
{
    std::lock_guard<std::mutex> guard(recordedLock);
    std::vector<double> times;
    // Swapping under the lock takes and empties the list in one step, so a time recorded meanwhile
    // lands in the next batch and none is lost.
    times.swap(recordedTimes);
    recordedThreads.clear();
    return times;
}

class DisplayRefresh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        takeRecorded();
        disableReturned = false;
        callsAfterDisable = 0;
        ticker = QelDisplayRefresh_make(nullptr);
        // This reference is the one TearDown releases; a test must not release the fixture's
        // ticker itself.
        QelRetain(ticker);
    }
    void TearDown() override { QelRelease(ticker); }
    QelDisplayRefresh ticker = nullptr;
};

TEST_F(DisplayRefresh, FiresAboutSixtyTimesASecondStartingAtZero)
{
    EXPECT_DOUBLE_EQ(QelDisplayRefresh_getRefreshRate(), 60);  // Xvfb reports no mode timing
    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    std::this_thread::sleep_for(1s);
    QelDisplayRefresh_disableTriggers(ticker);
    std::vector<double> times = takeRecorded();

    // One second holds 60 periods, so 61 ticks counting the one at 0. The ceiling leaves one
    // spare, and the floor lets a busy machine miss about half.
    ASSERT_GE(times.size(), 30u);
    EXPECT_LE(times.size(), 62u);
    EXPECT_EQ(times.front(), 0.0);
    // Each reported time lies on the 1/60 s grid; steps are one period except where a late
    // wake-up skipped ticks.
    size_t singleSteps = 0;
    for (size_t i = 1; i < times.size(); ++i)
    {
        double step = times[i] - times[i - 1];
        EXPECT_GE(step, 1.0 / 60 - 1e-9);
        double ticks = step * 60;
        // A step of 0.05 s is 3 ticks and passes; 0.04 s would be 2.4 ticks and off the grid.
        EXPECT_NEAR(ticks, std::round(ticks), 1e-6);
        if (std::fabs(step - 1.0 / 60) < 1e-6)
            ++singleSteps;
    }
    EXPECT_GE(singleSteps, times.size() / 2);
    // Skipped ticks must still advance the time, so the last one is near the second slept however
    // many calls were made.
    EXPECT_NEAR(times.back(), 1.0, 0.25);
}

TEST_F(DisplayRefresh, KeepsItsTimeBaseAcrossDisableAndEnable)
{
    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    std::this_thread::sleep_for(300ms);
    QelDisplayRefresh_disableTriggers(ticker);
    std::vector<double> before = takeRecorded();
    ASSERT_FALSE(before.empty());

    std::this_thread::sleep_for(1s);
    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    std::this_thread::sleep_for(200ms);
    QelDisplayRefresh_disableTriggers(ticker);
    std::vector<double> after = takeRecorded();
    ASSERT_FALSE(after.empty());

    // With the last time near 0.3 and a pause of 1 s, the next run starts near 1.3. A time base
    // restarted by enable would give about -0.3 here.
    EXPECT_NEAR(after.front() - before.back(), 1.0, 0.3);
    EXPECT_GT(after.front(), 1.0);
}

TEST_F(DisplayRefresh, EnablingTwiceLeavesOneTickerRunning)
{
    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    std::this_thread::sleep_for(100ms);
    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    // Drops the times and thread ids from before the second enable, so the checks below see only
    // what runs after it.
    takeRecorded();
    std::this_thread::sleep_for(500ms);
    size_t threads;
    {
        // The count must be read before takeRecorded, which clears the thread ids as well.
        std::lock_guard<std::mutex> guard(recordedLock);
        threads = recordedThreads.size();
    }
    QelDisplayRefresh_disableTriggers(ticker);
    std::vector<double> times = takeRecorded();

    EXPECT_EQ(threads, 1u);
    // Half a second holds 30 periods; two tickers running side by side would record about 60
    // times.
    EXPECT_LE(times.size(), 32u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i], times[i - 1]);
}

TEST_F(DisplayRefresh, NoTriggerRunsAfterDisableReturns)
{
    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    std::this_thread::sleep_for(200ms);
    QelDisplayRefresh_disableTriggers(ticker);
    // Set only after disable has returned, so a call that overlaps the disable is not held against
    // it.
    disableReturned = true;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(callsAfterDisable, 0);

    // Disabling again, or a ticker that never ran, returns at once.
    auto start = std::chrono::steady_clock::now();
    QelDisplayRefresh_disableTriggers(ticker);
    QelDisplayRefresh never = QelDisplayRefresh_make(nullptr);
    QelRetain(never);
    QelDisplayRefresh_disableTriggers(never);
    QelRelease(never);
    QelDisplayRefresh_disableTriggers(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

std::atomic<int> slowCalls{0};
void slowThird(double seconds)
{
    record(seconds);
    // Only the third call sleeps, for six periods of 1/60 s, and it does so after its own time has
    // been recorded.
    if (++slowCalls == 3)
        std::this_thread::sleep_for(100ms);
}

TEST_F(DisplayRefresh, ASlowTriggerSkipsTheTicksItMissed)
{
    // Taken before enabling, so the measured span covers all the ticking and the ceiling below
    // holds even if the sleep overruns.
    auto start = std::chrono::steady_clock::now();
    QelDisplayRefresh_enableTriggers(ticker, slowThird, nullptr);
    std::this_thread::sleep_for(400ms);
    QelDisplayRefresh_disableTriggers(ticker);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> times = takeRecorded();
    ASSERT_GE(times.size(), 5u);
    // After the slow third call the ticker resumes on the grid at the next tick from now instead
    // of firing the six it missed in a burst.
    double jump = times[3] - times[2];
    // Index 2 is the slow call. If it reports 2/60 s, the next tick can come no earlier than 8/60
    // s, a jump of at least 0.1 s.
    EXPECT_GE(jump, 0.1 - 1e-9);
    EXPECT_NEAR(jump * 60, std::round(jump * 60), 1e-6);
    EXPECT_LE(times.size(), static_cast<size_t>(wall * 60) + 2);
}

// Switches the test server's one output to a mode with real timing at the given rate.
void switchToModeAt(Display *display, double hertz)
{
    Window root = DefaultRootWindow(display);
    XRRScreenResources *resources = XRRGetScreenResources(display, root);
    RROutput output = resources->outputs[0];
    XRROutputInfo *info = XRRGetOutputInfo(display, resources, output);
    XRRModeInfo mode;
    // Fields not set below, such as the sync positions and flags, go to the server as zero.
    memset(&mode, 0, sizeof mode);
    std::string name = "timed" + std::to_string(static_cast<int>(hertz));
    mode.width = 640;
    mode.height = 480;
    mode.hTotal = 800;
    mode.vTotal = 525;
    // The refresh rate is the dot clock divided by the total pixels of a frame: 50 Hz needs 50 *
    // 800 * 525 = 21,000,000.
    mode.dotClock = static_cast<unsigned long>(hertz * 800 * 525);
    mode.name = name.data();
    mode.nameLength = static_cast<unsigned>(name.size());
    RRMode id = XRRCreateMode(display, root, &mode);
    XRRAddOutputMode(display, output, id);
    XSync(display, False);
    // Fetched again after the mode was added, because the configuration timestamp in the resources
    // goes along with the request and the server refuses an outdated one.
    XRRScreenResources *current = XRRGetScreenResources(display, root);
    XRRSetCrtcConfig(display, current, info->crtc, CurrentTime, 0, 0, id, RR_Rotate_0, &output, 1);
    // Waits until the server has handled the switch, so a rate queried afterwards over another
    // connection sees the new mode.
    XSync(display, False);
    XRRFreeScreenResources(current);
    XRRFreeOutputInfo(info);
    XRRFreeScreenResources(resources);
}

TEST_F(DisplayRefresh, TicksAtThePrimaryMonitorsRate)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    switchToModeAt(display, 50);
    EXPECT_NEAR(QelDisplayRefresh_getRefreshRate(), 50, 0.01);

    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    std::this_thread::sleep_for(500ms);
    QelDisplayRefresh_disableTriggers(ticker);
    std::vector<double> times = takeRecorded();
    ASSERT_GE(times.size(), 10u);
    // Half a second at 50 Hz is 25 periods, so 26 ticks and one spare; ticking on at 60 Hz would
    // give about 31.
    EXPECT_LE(times.size(), 27u);
    EXPECT_NEAR(times[1] - times[0], 1.0 / 50, 1e-6);
    XCloseDisplay(display);
}

std::atomic<int> contextCalls{0};
void *seenContext = nullptr;
void recordWithContext(void *context, double)
{
    seenContext = context;
    ++contextCalls;
}

TEST_F(DisplayRefresh, HandsItsContextToTheContextTrigger)
{
    int marker = 0;
    QelDisplayRefresh withContext = QelDisplayRefresh_make(&marker);
    QelRetain(withContext);
    QelDisplayRefresh_enableTriggers(withContext, record, recordWithContext);
    std::this_thread::sleep_for(150ms);
    // Must come before the checks: seenContext is a plain pointer written by the ticker's thread,
    // and the two counts agree only once ticking has ended.
    QelDisplayRefresh_disableTriggers(withContext);
    EXPECT_GT(contextCalls, 0);
    EXPECT_EQ(seenContext, &marker);
    // Both triggers are called once per tick, so the plain one has recorded as many times as the
    // context one was called.
    EXPECT_EQ(takeRecorded().size(), static_cast<size_t>(contextCalls.load()));

    // With no trigger at all it still runs and stops.
    QelDisplayRefresh_enableTriggers(withContext, nullptr, nullptr);
    std::this_thread::sleep_for(50ms);
    QelDisplayRefresh_disableTriggers(withContext);
    QelRelease(withContext);
}

// The plain trigger receives only the time, so stopSelf reaches its ticker through this global,
// which must be set before enabling.
QelDisplayRefresh selfStopping = nullptr;
std::atomic<int> selfStopCalls{0};
void stopSelf(double)
{
    ++selfStopCalls;
    QelDisplayRefresh_disableTriggers(selfStopping);
}

TEST_F(DisplayRefresh, TriggerMayStopItsOwnTicker)
{
    selfStopping = ticker;
    QelDisplayRefresh_enableTriggers(ticker, stopSelf, nullptr);
    std::this_thread::sleep_for(200ms);
    // 200 ms is about twelve periods, so a count of one shows that the disable inside the first
    // call held back the rest.
    EXPECT_EQ(selfStopCalls, 1);
    QelDisplayRefresh_disableTriggers(ticker);  // joins the thread that stopped itself
}

TEST_F(DisplayRefresh, ReleasingAnEnabledTickerStopsIt)
{
    QelDisplayRefresh running = QelDisplayRefresh_make(nullptr);
    QelRetain(running);
    QelDisplayRefresh_enableTriggers(running, record, nullptr);
    std::this_thread::sleep_for(50ms);
    // Drops the only reference without a disable first. The flag is set right after, so release
    // itself has to end the ticking before it returns.
    QelRelease(running);
    disableReturned = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(callsAfterDisable, 0);
}

// Sets DISPLAY for one scope.
class DisplayVariable
{
public:
    explicit DisplayVariable(const char *value)
    {
        const char *old = getenv("DISPLAY");
        // Kept apart from the value so that the destructor can tell a variable that was unset from
        // one set to an empty text.
        hadOld = old != nullptr;
        if (old)
            oldValue = old;
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
    }
    ~DisplayVariable()
    {
        if (hadOld)
            setenv("DISPLAY", oldValue.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    bool hadOld = false;
    std::string oldValue;
};

TEST_F(DisplayRefresh, TicksAtSixtyHertzWithoutADisplay)
{
    for (const char *display : {static_cast<const char *>(nullptr), ":4711"})
    {
        // Lives for one pass of the loop: set before the ticker starts and restored after it has
        // stopped, so the environment does not change under a running ticker.
        DisplayVariable variable(display);
        EXPECT_DOUBLE_EQ(QelDisplayRefresh_getRefreshRate(), 60);
        QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
        std::this_thread::sleep_for(300ms);
        QelDisplayRefresh_disableTriggers(ticker);
        std::vector<double> times = takeRecorded();
        EXPECT_GE(times.size(), 8u);
        EXPECT_LE(times.size(), 20u);
    }
}

TEST_F(DisplayRefresh, DisableReturnsWhenTheDisplayWentAway)
{
    // A server of our own that the test can take away while the ticker runs.
    int number = 0;
    for (number = 40; number < 90; ++number)
    {
        struct stat info;
        // A number counts as free only if neither its socket nor its lock file exists, as either
        // would belong to another server.
        if (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) != 0 &&
            stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) != 0)
            break;
    }
    std::string name = ":" + std::to_string(number);
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const char *argv[] = {"Xvfb", name.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24", nullptr};
    pid_t server = 0;
    ASSERT_EQ(posix_spawnp(&server, "Xvfb", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
    struct stat info;
    // Polls for the server's socket for up to 100 * 50 ms = 5 s, so that the ticker is not enabled
    // before there is something to connect to.
    for (int i = 0; i < 100 && stat(socket.c_str(), &info) != 0; ++i)
        std::this_thread::sleep_for(50ms);

    DisplayVariable variable(name.c_str());
    QelDisplayRefresh_enableTriggers(ticker, record, nullptr);
    std::this_thread::sleep_for(100ms);
    kill(server, SIGKILL);
    // Reaps the killed server, so it is certainly gone before the ticker is given time to run
    // without it.
    waitpid(server, nullptr, 0);
    std::this_thread::sleep_for(100ms);

    auto start = std::chrono::steady_clock::now();
    QelDisplayRefresh_disableTriggers(ticker);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(takeRecorded().empty());
    // SIGKILL gives the server no chance to remove its socket and lock file; left behind, they
    // would make the search above skip this number next time.
    unlink(socket.c_str());
    unlink(("/tmp/.X" + std::to_string(number) + "-lock").c_str());
}

}  // namespace
