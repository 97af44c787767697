// The app support library's initialisation, paths, name, window defaults, main-thread execution
// and composition-end callbacks. The window layer does the real initialisation through the hook.
// Locks: appInitLock (initialisation state and hook), finiCallbackLock (kept callbacks and
// forwarder); neither is held while a hook or callback runs. Uses platform/dispatch and the log.
#include "QelApp.h"

#include "platform/dispatch/QelDispatch.h"
#include "support/heap/QelHeap.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

double QelApp_windowFadeSeconds = 0.25;
int32_t QelGraphicsWindowDefaultWidth = 1024;

namespace {

enum InitLevel
{
    NotInitialised = 0,
    Initialised = 1,
    Interactive = 2
};

std::mutex appInitLock;  // guards everything in this group
std::condition_variable hookFinished;
int initLevel = NotInitialised;
int hookedLevel = NotInitialised;  // the level the hook has been run for
QelAppInitHook initHook = nullptr;
bool hookRunning = false;
std::thread::id hookThread;

// Runs the hook until it has seen the level reached; a call of QelApp_init from inside the hook
// only raises the level, which the loop then catches up with. appInitLock held on entry and exit.
void QelApp__runInitHook(std::unique_lock<std::mutex> &lock)
{
    while (initHook && hookedLevel < initLevel)
    {
        int target = initLevel;
        QelAppInitHook hook = initHook;
        hookRunning = true;
        hookThread = std::this_thread::get_id();
        lock.unlock();
        hook(target == Interactive);
        lock.lock();
        hookedLevel = target;
        hookRunning = false;
        hookFinished.notify_all();
    }
}

void QelApp__waitForOtherHook(std::unique_lock<std::mutex> &lock)
{
    hookFinished.wait(lock, [] { return !hookRunning; });
}

std::mutex finiCallbackLock;  // guards finiCallbacks, finiForwarder
// Never freed: worker threads may still register callbacks while the process exits.
std::vector<QelCompositionFiniCallback> &finiCallbacks = *new std::vector<QelCompositionFiniCallback>;
QelCompositionFiniForwarder finiForwarder = nullptr;

std::string QelApp__readExecutablePath()
{
    char path[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0)
    {
        QEL_LOG("Couldn't read the executable's path from /proc/self/exe");
        return "";
    }
    path[length] = 0;
    return path;
}

bool QelApp__isDirectory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string QelApp__captureWorkingDirectory()
{
    char path[PATH_MAX];
    if (!getcwd(path, sizeof path))
        return "/";
    return path;
}

// Taken while static initialisers run, before anything can change the directory; never freed,
// so that threads still running at exit can read it.
const std::string &workingDirectoryAtLoad = *new std::string(QelApp__captureWorkingDirectory());

struct FrameworkPaths
{
    std::string framework;
    std::string runnerFramework;
};

const FrameworkPaths &QelApp__frameworkPaths()
{
    static const FrameworkPaths &paths = *[] {
        auto *found = new FrameworkPaths;  // never freed, like the working directory
        std::string executable = QelApp__readExecutablePath();
        if (!executable.empty())
        {
            found->framework = QelApp_findFrameworkFolder(executable, "Qel.framework");
            found->runnerFramework = QelApp_findFrameworkFolder(executable, "QelRunner.framework");
        }
        return found;
    }();
    return paths;
}

}  // namespace

void QelApp_init(bool interactive)
{
    int wanted = interactive ? Interactive : Initialised;
    std::unique_lock<std::mutex> lock(appInitLock);
    if (wanted > initLevel)
        initLevel = wanted;
    if (hookRunning && hookThread == std::this_thread::get_id())
        return;  // from inside the hook: the running hook catches up when it returns
    QelApp__waitForOtherHook(lock);
    QelApp__runInitHook(lock);
}

bool QelApp_isInitialised(void)
{
    std::lock_guard<std::mutex> lock(appInitLock);
    return initLevel >= Initialised;
}

bool QelApp_isInteractive(void)
{
    std::lock_guard<std::mutex> lock(appInitLock);
    return initLevel >= Interactive;
}

void QelApp_setInitHook(QelAppInitHook hook)
{
    std::unique_lock<std::mutex> lock(appInitLock);
    if (hookRunning && hookThread == std::this_thread::get_id())
    {
        QEL_LOG("The application's init hook can't be replaced from inside itself");
        return;
    }
    QelApp__waitForOtherHook(lock);
    initHook = hook;
    hookedLevel = NotInitialised;
    QelApp__runInitHook(lock);
}

std::string QelApp_findFrameworkFolder(const std::string &executablePath, const std::string &frameworkName)
{
    if (executablePath.empty() || frameworkName.empty())
        return "";
    size_t slash = executablePath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : executablePath.substr(0, slash);
    for (const char *candidate : {"/Frameworks", "/../Frameworks"})
    {
        std::string frameworks = folder + candidate;
        if (!QelApp__isDirectory(frameworks + "/" + frameworkName))
            continue;
        char resolved[PATH_MAX];
        if (realpath(frameworks.c_str(), resolved))
            return resolved;
    }
    return "";
}

const char *QelGetFrameworkPath(void)
{
    return QelApp__frameworkPaths().framework.c_str();
}

const char *QelGetRunnerFrameworkPath(void)
{
    return QelApp__frameworkPaths().runnerFramework.c_str();
}

const char *QelGetWorkingDirectory(void)
{
    return workingDirectoryAtLoad.c_str();
}

char *QelApp_getName(void)
{
    return strdup("Supershape");
}

void QelAddCompositionFiniCallback(QelCompositionFiniCallback callback)
{
    if (!callback)
        return;
    QelCompositionFiniForwarder forwarder;
    {
        std::lock_guard<std::mutex> lock(finiCallbackLock);
        forwarder = finiForwarder;
        if (!forwarder)
        {
            finiCallbacks.push_back(callback);
            return;
        }
    }
    forwarder(callback);
}

void QelApp_setCompositionFiniForwarder(QelCompositionFiniForwarder forwarder)
{
    std::vector<QelCompositionFiniCallback> kept;
    {
        std::lock_guard<std::mutex> lock(finiCallbackLock);
        finiForwarder = forwarder;
        if (forwarder)
            kept.swap(finiCallbacks);
    }
    for (QelCompositionFiniCallback callback : kept)
        forwarder(callback);
}

void QelApp_callCompositionFiniCallbacks(void)
{
    std::vector<QelCompositionFiniCallback> kept;
    {
        std::lock_guard<std::mutex> lock(finiCallbackLock);
        kept.swap(finiCallbacks);
    }
    for (QelCompositionFiniCallback callback : kept)
        callback();
}

void QelApp_executeOnMainThread(const std::function<void()> &block)
{
    if (!block)
        return;
    if (QelDispatch_isMainThread())
        block();
    else
        dispatch_sync(dispatch_get_main_queue(), block);
}
