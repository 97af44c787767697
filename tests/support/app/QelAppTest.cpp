// Tests of the app support library: initialisation hook, framework and working-directory paths
// (with the licence folder the build lays out beside this executable), name and window
// defaults, composition-end callbacks and main-thread execution.
#include "support/app/QelApp.h"

#include "platform/dispatch/QelDispatch.h"
#include "support/heap/QelHeap.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Atomic because the hook may run on any of the racing caller threads while the others read these.
// hookCalls counts runs at either level, so interactiveHookCalls is a part of it, not a separate
// tally.
std::atomic<int> hookCalls{0};
std::atomic<int> interactiveHookCalls{0};
std::atomic<bool> hookFinished{false};

// The sleep comes before the counters and the flag is set last, so a caller that returned without
// waiting for the hook would find hookFinished still false.
void slowCountingHook(bool interactive)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++hookCalls;
    if (interactive)
        ++interactiveHookCalls;
    hookFinished = true;
}

// Calls QelApp_init on the thread that is already inside the hook, which would hang if the library
// held a plain lock around the call.
void reenteringHook(bool interactive)
{
    ++hookCalls;
    QelApp_init(false);  // the window layer asking for screens while it initialises
}

// Initialisation lasts for the life of the process, so the first expectation holds only if nothing
// has called QelApp_init before this test.
TEST(QelApp, InitRunsTheHookOncePerLevelAndEveryCallerWaitsForIt)
{
    EXPECT_FALSE(QelApp_isInitialised());
    QelApp_setInitHook(slowCountingHook);
    EXPECT_EQ(hookCalls.load(), 0) << "nothing to catch up with yet";

    std::atomic<int> returnedEarly{0};
    std::vector<std::thread> callers;
    // Four threads race for the first initialisation. One hook run is allowed between them, and
    // each looks at the flag as soon as its own call returns.
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            QelApp_init(false);
            if (!hookFinished)
                ++returnedEarly;
        });
    for (auto &caller : callers)
        caller.join();
    EXPECT_EQ(returnedEarly.load(), 0);
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_EQ(interactiveHookCalls.load(), 0);
    EXPECT_TRUE(QelApp_isInitialised());
    EXPECT_FALSE(QelApp_isInteractive());

    // Going up to the interactive level runs the hook a second time, now with true, giving 2 runs
    // of which 1 is interactive. Later calls at either level add none, and asking for false does
    // not lower the level.
    QelApp_init(true);
    EXPECT_EQ(hookCalls.load(), 2);
    EXPECT_EQ(interactiveHookCalls.load(), 1);
    QelApp_init(true);
    QelApp_init(false);
    EXPECT_EQ(hookCalls.load(), 2) << "repeated calls are harmless";
    EXPECT_TRUE(QelApp_isInteractive());

    // A hook set after initialisation catches up at once; one that calls QelApp_init does not deadlock.
    hookCalls = 0;
    // The setter itself makes this call. The count is 1 and not 2 because the nested
    // QelApp_init(false) asks for a level that has already been reached.
    QelApp_setInitHook(reenteringHook);
    EXPECT_EQ(hookCalls.load(), 1);
    // With the hook cleared, a further init has nothing to call, so the count stays at 1. It also
    // leaves no hook behind for later tests.
    QelApp_setInitHook(nullptr);
    QelApp_init(true);
    EXPECT_EQ(hookCalls.load(), 1);
}

TEST(QelApp, InitIsFoundByNameInTheExecutable)
{
    // A null name opens the running program itself. The lookup goes through dynamic symbol tables,
    // so it fails if the function is linked in but not exported, even though direct calls to it
    // still work.
    void *self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr) << dlerror();
    EXPECT_EQ(dlsym(self, "QelApp_init"), (void *)&QelApp_init);
    dlclose(self);
}

// A file that cannot be opened yields an empty string, so a missing licence fails the searches
// below under its own name instead of ending the loop.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(QelApp, FrameworkPathFindsTheLicenceFolderTheBuildLaysOutBesideTheExecutable)
{
    std::string frameworks = QelGetFrameworkPath();
    ASSERT_FALSE(frameworks.empty());
    EXPECT_EQ(QelGetFrameworkPath(), QelGetFrameworkPath()) << "library-owned, not a new copy";
    char executable[4096] = {};
    // readlink writes no terminating zero. The zero-filled buffer and the size reduced by one
    // guarantee that there is one.
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    std::string folder = executable;
    folder.resize(folder.rfind('/'));
    char resolved[4096];
    // realpath fails if the folder does not exist and resolves symbolic links otherwise, so the
    // library has to return the resolved form for the comparison to hold.
    ASSERT_NE(realpath((folder + "/Frameworks").c_str(), resolved), nullptr);
    EXPECT_EQ(frameworks, resolved);

    std::string licences = frameworks + "/Qel.framework/Versions/2/Documentation/Licenses";
    struct Case
    {
        const char *name;
        // Must be in lower case, because the text is lowered before the search: the file named
        // "ZeroMQ" is searched for "zeromq".
        const char *mentions;
    } cases[] = {
        {"json-c", "json-c"},           {"muParser", "muparser"}, {"ZeroMQ", "zeromq"},
        {"http-parser", "http-parser"}, {"ICU", "icu"},
    };
    for (const Case &c : cases)
    {
        std::string text = readFile(licences + "/" + c.name);
        std::string lower = text;
        // The cast matters where char is signed: a byte of a UTF-8 sequence would be negative, and
        // tolower is undefined for such values.
        for (char &ch : lower)
            ch = (char)tolower((unsigned char)ch);
        EXPECT_NE(lower.find(c.mentions), std::string::npos) << c.name << " licence text missing or not its own";
        EXPECT_NE(lower.find("copyright"), std::string::npos) << c.name;
    }
    EXPECT_STREQ(QelGetRunnerFrameworkPath(), "") << "no runner framework is laid out";
}

// Owns a new folder under /tmp and removes it with all its contents on destruction. Keep one
// object per folder, since a copy's destructor would remove it too.
struct TempFolder
{
    std::string path;
    TempFolder()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/qel-app-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    void makeFolder(const std::string &relative) const
    {
        std::system(("mkdir -p '" + path + "/" + relative + "'").c_str());
    }
    void makeFile(const std::string &relative) const { std::ofstream(path + "/" + relative) << "x"; }
};

TEST(QelApp, FindFrameworkFolderLooksBesideAndAboveTheExecutableOnly)
{
    // Only a Frameworks folder beside the executable or one level up counts. In the fifth case the
    // executable is in a/b/c/d and the folder in a/b, two levels up, so nothing is found. The
    // framework must also have the right name, lie inside Frameworks and be a folder, not a file.
    struct Case
    {
        const char *layout;  // folders to make, ';'-separated; a trailing '#' makes a file instead
        const char *executable;
        const char *expected;  // relative to the temporary folder; "" for none
    } cases[] = {
        {"app/Frameworks/Qel.framework", "app/runner", "app/Frameworks"},
        {"Contents/Frameworks/Qel.framework;Contents/MacOS", "Contents/MacOS/runner", "Contents/Frameworks"},
        {"app/Frameworks/Other.framework", "app/runner", ""},
        {"app/Frameworks;app/Qel.framework", "app/runner", ""},
        {"a/b/Frameworks/Qel.framework;a/b/c/d", "a/b/c/d/runner", ""},
        {"app/Frameworks/Qel.framework#", "app/runner", ""},
    };
    for (const Case &c : cases)
    {
        TempFolder temp;
        std::stringstream layout(c.layout);
        std::string entry;
        while (std::getline(layout, entry, ';'))
        {
            // "app/Frameworks/Qel.framework#" becomes the folder app/Frameworks holding a plain
            // file named Qel.framework.
            if (!entry.empty() && entry.back() == '#')
            {
                entry.pop_back();
                temp.makeFolder(entry.substr(0, entry.rfind('/')));
                temp.makeFile(entry);
            }
            else
                temp.makeFolder(entry);
        }
        std::string expected;
        if (*c.expected)
        {
            char resolved[4096];
            ASSERT_NE(realpath((temp.path + "/" + c.expected).c_str(), resolved), nullptr);
            expected = resolved;
        }
        EXPECT_EQ(QelApp_findFrameworkFolder(temp.path + "/" + c.executable, "Qel.framework"), expected) << c.layout;
    }
    EXPECT_EQ(QelApp_findFrameworkFolder("", "Qel.framework"), "");
    EXPECT_EQ(QelApp_findFrameworkFolder("/usr/bin/true", ""), "");
}

TEST(QelApp, WorkingDirectoryIsTheOneAtLoadAndStaysPut)
{
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    const char *first = QelGetWorkingDirectory();
    EXPECT_STREQ(first, now);
    // Moves the process away to show that the library does not ask again for the current folder.
    // The last step moves back, because later tests share this process.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_STREQ(QelGetWorkingDirectory(), now);
    EXPECT_EQ(QelGetWorkingDirectory(), first);
    ASSERT_EQ(chdir(now), 0);
}

TEST(QelApp, NameIsANewAllocationAndWindowDefaultsAreSet)
{
    char *a = QelApp_getName();
    char *b = QelApp_getName();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "Supershape");
    // Compares addresses, not text. Both strings are still allocated here, so equal pointers could
    // only mean a shared buffer, which the two free calls below would release twice.
    EXPECT_NE(a, b);
    free(a);
    free(b);
    EXPECT_DOUBLE_EQ(QelApp_windowFadeSeconds, 0.25);
    EXPECT_EQ(QelGraphicsWindowDefaultWidth, 1024);
}

// The callbacks are plain functions without a context argument, so they leave their trace in
// globals.
std::vector<int> finiOrder;
void finiFirst()
{
    finiOrder.push_back(1);
}
void finiSecond()
{
    finiOrder.push_back(2);
}
void finiThird()
{
    finiOrder.push_back(3);
}
std::vector<QelCompositionFiniCallback> forwarded;
void forwardToRuntime(QelCompositionFiniCallback callback)
{
    forwarded.push_back(callback);
}

TEST(QelApp, CompositionFiniCallbacksRunOnceInOrderOrGoToTheForwarder)
{
    finiOrder.clear();
    QelAddCompositionFiniCallback(finiFirst);
    // A null callback is accepted and skipped: the run below yields 1, 2.
    QelAddCompositionFiniCallback(nullptr);
    QelAddCompositionFiniCallback(finiSecond);
    QelApp_callCompositionFiniCallbacks();
    EXPECT_EQ(finiOrder, (std::vector<int>{1, 2}));
    QelApp_callCompositionFiniCallbacks();
    EXPECT_EQ(finiOrder, (std::vector<int>{1, 2})) << "each callback runs once";

    // Added while no forwarder is set, so it waits in the library. Setting the forwarder passes it
    // on, and finiFirst then goes straight through, which gives the order finiThird, finiFirst.
    QelAddCompositionFiniCallback(finiThird);
    QelApp_setCompositionFiniForwarder(forwardToRuntime);
    QelAddCompositionFiniCallback(finiFirst);
    EXPECT_EQ(forwarded, (std::vector<QelCompositionFiniCallback>{finiThird, finiFirst}));
    QelApp_callCompositionFiniCallbacks();
    EXPECT_EQ(finiOrder, (std::vector<int>{1, 2})) << "handed to the runtime, not kept";
    QelApp_setCompositionFiniForwarder(nullptr);
    forwarded.clear();
}

TEST(QelApp, ExecuteOnMainThreadRunsInlineThereAndWaitsFromOtherThreads)
{
    ASSERT_TRUE(QelDispatch_isMainThread());
    std::thread::id ranOn;
    QelApp_executeOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    std::atomic<bool> ran{false}, sawRanOnReturn{false}, workerDone{false};
    std::thread::id mainId = std::this_thread::get_id();
    std::atomic<bool> onMain{false};
    std::thread worker([&] {
        // Blocks the worker until the main thread has drained its queue and run the callable, so
        // ran must already be true on the line after the call.
        QelApp_executeOnMainThread([&] {
            onMain = std::this_thread::get_id() == mainId;
            ran = true;
        });
        sawRanOnReturn = ran.load();
        workerDone = true;
    });
    // The main thread has to keep draining here. Joining the worker straight away would deadlock,
    // as each thread would wait for the other.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!workerDone && std::chrono::steady_clock::now() < end)
    {
        // The 10 ms timeout lets the loop look at workerDone again, which is set after the
        // callable has run and brings no new queue entry to wake the poll.
        pollfd fd{QelDispatch_getMainQueueDescriptor(), POLLIN, 0};
        if (poll(&fd, 1, 10) > 0)
            QelDispatch_drainMainQueue();
    }
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(sawRanOnReturn);
}

}  // namespace
