// The runtime state: settings, the composition's entry points (found through the executable
// handle at init, since the handle is closed once start-up returns), start, the stop sequence
// on a thread of its own, and what the runner link (QelRunnerLink.cpp) asks of the composition.
// Locks: lifecycleMutex guards started/stopLaunched/stopThread (startSettled waits on it, and
// is never held with compositionRequests); compositionRequests is held
// shared by the link thread while a request touches the composition and exclusively by the stop
// sequence before it stops the composition; portDataTelemetryMutex guards the ports a runner
// asked data for; persistent state's mutex guards its callbacks. Depends on the runner link and
// the dispatch layer.

#include "QelRuntimeInternal.hh"

#include "QelHeap.h"
#include "QelRunnerLink.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <system_error>

QelException::QelException(std::string message) : message(std::move(message)) {}

const char *QelException::what() const noexcept
{
    return message.c_str();
}

struct QelRuntimePersistentState::Impl
{
    std::mutex mutex;  // guards finiCallbacks, finiCallbacksRun, workingDirectory
    std::vector<void (*)(void)> finiCallbacks;
    bool finiCallbacksRun = false;
    std::string workingDirectory;
    std::atomic<bool> stopRequested{false};
};

QelRuntimePersistentState::QelRuntimePersistentState() : impl(std::make_unique<Impl>()) {}
QelRuntimePersistentState::~QelRuntimePersistentState() = default;

void QelRuntimePersistentState::addFiniCallback(void (*callback)(void))
{
    if (!callback)
        return;
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->finiCallbacksRun)
        impl->finiCallbacks.push_back(callback);
}

bool QelRuntimePersistentState::isStopRequested()
{
    return impl->stopRequested.load();
}

char *QelRuntimePersistentState::getWorkingDirectory()
{
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (!impl->workingDirectory.empty())
            return strdup(impl->workingDirectory.c_str());
    }
    return getCurrentWorkingDirectory();
}

char *QelRuntimePersistentState::getCurrentWorkingDirectory()
{
    char *directory = getcwd(nullptr, 0);
    return directory ? directory : strdup("");
}

namespace {

typedef void (*EntryPoint)(void);
typedef unsigned int (*GetPublishedInputPortCount)(void);
typedef char **(*GetPublishedInputPortNames)(void);
typedef char *(*GetPublishedInputPortValue)(const char *name, int valueForm);
typedef void (*SetPublishedInputPortValue)(const char *name, const char *valueAsString);
typedef void (*FirePublishedInputPortEvent)(const char *const *names, unsigned int count);

// How long a runner request that comes during the start waits for it to finish.
constexpr int startWaitSeconds = 10;

}  // namespace

struct QelRuntimeState::Impl : public qel::RuntimeImplBase, public QelControlTarget
{
    QelRuntimeState *owner = nullptr;
    bool initialised = false;
    bool finished = false;

    pid_t runnerPid = 0;
    int runnerPipe = -1;
    bool continueIfRunnerDies = false;

    EntryPoint setup = nullptr, instanceInit = nullptr, instanceTriggerStart = nullptr;
    EntryPoint instanceTriggerStop = nullptr, instanceFini = nullptr, cleanup = nullptr;
    GetPublishedInputPortCount getPublishedInputPortCount = nullptr;
    GetPublishedInputPortNames getPublishedInputPortNames = nullptr;
    GetPublishedInputPortNames getPublishedInputPortTypes = nullptr;
    GetPublishedInputPortValue getPublishedInputPortValue = nullptr;
    SetPublishedInputPortValue setPublishedInputPortValue = nullptr;
    FirePublishedInputPortEvent firePublishedInputPortEvent = nullptr;

    std::unique_ptr<QelRunnerLink> link;

    std::mutex lifecycleMutex;  // guards started, stopLaunched, stopThread
    // Notified under lifecycleMutex once the start has finished, the state is finished or a
    // stop has been asked for: what a runner request that comes during the start waits for.
    std::condition_variable startSettled;
    bool started = false;
    bool stopLaunched = false;
    std::thread stopThread;
    std::shared_mutex compositionRequests;
    std::atomic<bool> running{false};
    std::atomic<bool> stopFinished{false};
    std::atomic<int> terminationDisabled{0};

    void publish(const QelTelemetryMessage &message) override;

    bool whileRunning(const std::function<void()> &request) override;
    unsigned publishedInputCount() override;
    const char *publishedInputName(unsigned index) override;
    const char *publishedInputType(unsigned index) override;
    bool hasPort(const char *portIdentifier) override;
    bool setPublishedInputValue(const char *name, const char *valueText) override;
    bool getPublishedInputValue(const char *name, int valueForm, char **text) override;
    bool firePublishedInputEvent(const char *const *names, unsigned count) override;
    char *getPortValue(const char *portIdentifier, int valueForm) override;
    void setPortDataTelemetry(bool all, std::vector<std::string> ports) override;
    void pause() override { owner->pause(); }
    void unpause() override { owner->unpause(); }
    void stop() override { requestStop(); }

    void closeLink();
    void runnerDied();
    void requestStop();
    void runStopSequence();
    void runFiniCallbacks();
};

namespace {

struct TopState
{
    QelCompositionState *state;
    explicit TopState(QelRuntimeState *runtimeState) : state(qelCreateCompositionState(runtimeState, "Top")) {}
    ~TopState() { qelFreeCompositionState(state); }
};

void stopFromSignal(void *runtimeState)
{
    QEL_LOG("Stopping the composition (signal).");
    static_cast<QelRuntimeState *>(runtimeState)->stopCompositionAsOrderedByComposition();
}

}  // namespace

void QelRuntimeState::Impl::publish(const QelTelemetryMessage &message)
{
    if (link)
        link->publish(message);
}

void QelRuntimeState::Impl::closeLink()
{
    telemetryEnabled = false;
    if (link)
        link->close();
}

void QelRuntimeState::Impl::runnerDied()
{
    if (continueIfRunnerDies)
    {
        QEL_LOG("The runner's pipe closed; the composition keeps running.");
        return;
    }
    QEL_LOG("The runner's pipe closed, so the composition stops.");
    requestStop();
}

bool QelRuntimeState::Impl::whileRunning(const std::function<void()> &request)
{
    {
        // The first telemetry of a start (a frame reported finished) can come before the start
        // has returned: a runner that acts on it waits here rather than being refused. A
        // request that comes while the composition stops is refused at once.
        std::unique_lock<std::mutex> lock(lifecycleMutex);
        startSettled.wait_for(lock, std::chrono::seconds(startWaitSeconds),
                              [this] { return started || finished || owner->persistentState->isStopRequested(); });
    }
    std::shared_lock<std::shared_mutex> lock(compositionRequests);
    if (!running.load())
        return false;
    request();
    return true;
}

unsigned QelRuntimeState::Impl::publishedInputCount()
{
    return getPublishedInputPortCount && getPublishedInputPortNames ? getPublishedInputPortCount() : 0;
}

const char *QelRuntimeState::Impl::publishedInputName(unsigned index)
{
    char **names = getPublishedInputPortNames ? getPublishedInputPortNames() : nullptr;
    return names ? names[index] : nullptr;
}

const char *QelRuntimeState::Impl::publishedInputType(unsigned index)
{
    char **types = getPublishedInputPortTypes ? getPublishedInputPortTypes() : nullptr;
    return types ? types[index] : nullptr;
}

bool QelRuntimeState::Impl::hasPort(const char *portIdentifier)
{
    return composition.findPort(portIdentifier) != nullptr;
}

bool QelRuntimeState::Impl::setPublishedInputValue(const char *name, const char *valueText)
{
    if (!setPublishedInputPortValue)
        return false;
    setPublishedInputPortValue(name, valueText);
    return true;
}

bool QelRuntimeState::Impl::getPublishedInputValue(const char *name, int valueForm, char **text)
{
    if (!getPublishedInputPortValue)
        return false;
    *text = getPublishedInputPortValue(name, valueForm);
    return true;
}

bool QelRuntimeState::Impl::firePublishedInputEvent(const char *const *names, unsigned count)
{
    if (!firePublishedInputPortEvent)
        return false;
    firePublishedInputPortEvent(names, count);
    return true;
}

char *QelRuntimeState::Impl::getPortValue(const char *portIdentifier, int valueForm)
{
    TopState top(owner);
    return qelGetInputPortString(top.state, portIdentifier, valueForm);
}

void QelRuntimeState::Impl::setPortDataTelemetry(bool all, std::vector<std::string> ports)
{
    {
        std::lock_guard<std::mutex> lock(portDataTelemetryMutex);
        portDataTelemetryPorts.clear();
        for (std::string &port : ports)
            portDataTelemetryPorts.insert(std::move(port));
        portDataTelemetryAny = !portDataTelemetryPorts.empty();
    }
    portDataTelemetryAll = all;
}

void QelRuntimeState::Impl::requestStop()
{
    owner->persistentState->impl->stopRequested = true;
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    startSettled.notify_all();
    // A stop asked for while starting waits until the start has finished.
    if (!started || stopLaunched)
        return;
    try
    {
        stopThread = std::thread([this] { runStopSequence(); });
        stopLaunched = true;
    }
    catch (const std::system_error &error)
    {
        // Asked from C callers (node classes, the signal handler): nothing may be thrown at them.
        QEL_LOG("The composition couldn't be stopped: no thread for the stop sequence (%s).", error.what());
    }
}

void QelRuntimeState::Impl::runStopSequence()
{
    running = false;
    // Wait for a runner request that is touching the composition now; later ones are refused.
    {
        std::unique_lock<std::shared_mutex> drain(compositionRequests);
    }
    bool debug = QelIsDebugEnabled();
    if (debug)
        QEL_LOG("Stopping the composition's triggers.");
    instanceTriggerStop();
    // Trigger stop has waited for the trigger workers' direct stages and for every node to be
    // free; chain workers may still be returning their threads and releasing their contexts.
    composition.waitForWorkers();
    instanceFini();
    composition.waitForWorkers();
    cleanup();
    runFiniCallbacks();
    if (debug)
        QEL_LOG("The composition has stopped.");
    stopFinished = true;
    QelEventLoop_wake();
}

void QelRuntimeState::Impl::runFiniCallbacks()
{
    std::vector<void (*)(void)> callbacks;
    {
        std::lock_guard<std::mutex> lock(owner->persistentState->impl->mutex);
        callbacks.swap(owner->persistentState->impl->finiCallbacks);
        owner->persistentState->impl->finiCallbacksRun = true;
    }
    for (auto callback : callbacks)
        callback();
}

QelRuntimeState::QelRuntimeState() : persistentState(new QelRuntimePersistentState), impl(std::make_unique<Impl>())
{
    impl->owner = this;
    impl->composition.runtime = impl.get();
}

QelRuntimeState::~QelRuntimeState()
{
    fini();
    delete persistentState;
}

qel::RuntimeImplBase *QelRuntimeState::getRuntimeBase()
{
    return impl.get();
}

void QelRuntimeState::init(void *zmqContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
                           pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                           void *executableHandle)
{
    if (impl->initialised)
        throw QelException("The runtime state was already initialised.");
    impl->runnerPid = runnerPid;
    impl->runnerPipe = runnerPipe;
    impl->continueIfRunnerDies = continueIfRunnerDies;
    impl->paused = isPaused;
    {
        std::lock_guard<std::mutex> lock(persistentState->impl->mutex);
        persistentState->impl->workingDirectory = workingDirectory ? workingDirectory : "";
    }

    if (!executableHandle)
        throw QelException("The composition couldn't be started: no handle to the executable.");
    struct Required
    {
        const char *name;
        EntryPoint *slot;
    } required[] = {
        {"qelSetup", &impl->setup},
        {"qelInstanceInit", &impl->instanceInit},
        {"qelInstanceTriggerStart", &impl->instanceTriggerStart},
        {"qelInstanceTriggerStop", &impl->instanceTriggerStop},
        {"qelInstanceFini", &impl->instanceFini},
        {"qelCleanup", &impl->cleanup},
    };
    for (const Required &entry : required)
    {
        *entry.slot = reinterpret_cast<EntryPoint>(dlsym(executableHandle, entry.name));
        if (!*entry.slot)
            throw QelException(std::string("The composition couldn't be started: its entry point ") + entry.name +
                               " was not found in the executable.");
    }
    impl->getPublishedInputPortCount =
        reinterpret_cast<GetPublishedInputPortCount>(dlsym(executableHandle, "getPublishedInputPortCount"));
    impl->getPublishedInputPortNames =
        reinterpret_cast<GetPublishedInputPortNames>(dlsym(executableHandle, "getPublishedInputPortNames"));
    impl->getPublishedInputPortValue =
        reinterpret_cast<GetPublishedInputPortValue>(dlsym(executableHandle, "getPublishedInputPortValue"));
    impl->setPublishedInputPortValue =
        reinterpret_cast<SetPublishedInputPortValue>(dlsym(executableHandle, "setPublishedInputPortValue"));
    impl->firePublishedInputPortEvent =
        reinterpret_cast<FirePublishedInputPortEvent>(dlsym(executableHandle, "firePublishedInputPortEvent"));

    impl->getPublishedInputPortTypes =
        reinterpret_cast<GetPublishedInputPortNames>(dlsym(executableHandle, "getPublishedInputPortTypes"));

    impl->link = std::make_unique<QelRunnerLink>(zmqContext, controlAddress, telemetryAddress, runnerPipe, *impl,
                                                 [this] { impl->runnerDied(); });
    impl->telemetryEnabled = telemetryAddress != nullptr;
    impl->initialised = true;
    QelEventLoop_setStopHandler(stopFromSignal, this);
    try
    {
        impl->link->start();
    }
    catch (const QelException &)
    {
        impl->closeLink();
        impl->initialised = false;
        QelEventLoop_setStopHandler(nullptr, nullptr);
        throw;
    }
}

void QelRuntimeState::startComposition()
{
    {
        std::lock_guard<std::mutex> lock(impl->lifecycleMutex);
        if (!impl->initialised || impl->started || impl->finished)
            return;
    }
    impl->setup();
    impl->instanceInit();
    impl->instanceTriggerStart();
    {
        std::lock_guard<std::mutex> lock(impl->lifecycleMutex);
        impl->started = true;
        impl->running = true;
        impl->startSettled.notify_all();
    }
    if (persistentState->isStopRequested())
        impl->requestStop();
}

void QelRuntimeState::fini()
{
    if (impl->finished)
        return;
    bool mustStop;
    {
        std::lock_guard<std::mutex> lock(impl->lifecycleMutex);
        mustStop = impl->started;
    }
    if (mustStop)
    {
        impl->requestStop();
        // The stop sequence may need the main thread (chains waiting on it synchronously).
        while (!impl->stopFinished.load())
        {
            if (QelDispatch_isMainThread())
                QelEventLoop_processEvent(0);
            else
                usleep(10000);
        }
    }
    std::thread stopThread;
    {
        std::lock_guard<std::mutex> lock(impl->lifecycleMutex);
        stopThread.swap(impl->stopThread);
        impl->finished = true;
        impl->startSettled.notify_all();
    }
    if (stopThread.joinable())
        stopThread.join();
    // Workers scheduled outside a started composition (or after it) finish before the records
    // they report to go away.
    impl->composition.waitForWorkers();
    impl->closeLink();
    if (QelIsDebugEnabled())
        QEL_LOG("The runner link is closed.");
    if (impl->initialised)
        QelEventLoop_setStopHandler(nullptr, nullptr);
}

bool QelRuntimeState::isStopped()
{
    return impl->stopFinished.load() && impl->terminationDisabled.load() <= 0;
}

pid_t QelRuntimeState::getRunnerPid()
{
    return impl->runnerPid;
}

void QelRuntimeState::stopCompositionAsOrderedByComposition()
{
    impl->requestStop();
}

void QelRuntimeState::disableTermination()
{
    ++impl->terminationDisabled;
}

void QelRuntimeState::enableTermination()
{
    if (--impl->terminationDisabled <= 0)
        QelEventLoop_wake();
}

void QelRuntimeState::pause()
{
    impl->paused = true;
}

void QelRuntimeState::unpause()
{
    // What the composition held back for the unpause (its start events) is handed back to it
    // before the request is answered.
    if (impl->paused.exchange(false))
        if (void (*handler)(void) = impl->unpausedHandler.load())
            handler();
}

bool QelRuntimeState::isPaused()
{
    return impl->paused.load();
}
