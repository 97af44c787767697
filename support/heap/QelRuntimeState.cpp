// The runtime state: settings, the composition's entry points (found through the executable
// handle at init, since the handle is closed once start-up returns), start, the stop sequence
// on a thread of its own, and the runner link (control REP socket, telemetry PUB socket and the
// runner pipe, served by one link thread).
// Locks: lifecycleMutex guards started/stopLaunched/stopThread; compositionRequests is held
// shared by the link thread while a request touches the composition and exclusively by the stop
// sequence before it stops the composition; telemetrySocketMutex guards the PUB socket;
// persistent state's mutex guards its callbacks. Depends on libzmq, json-c, the dispatch layer.

#include "QelRuntimeInternal.hh"

#include "QelHeap.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/eventfd.h>
#include <json-c/json.h>
#include <unistd.h>
#include <system_error>
#include <zmq.h>

QelException::QelException(std::string message) : message(std::move(message)) {}

const char *QelException::what() const noexcept
{
    return message.c_str();
}

struct QelRuntimePersistentState::Impl {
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

// Control messages longer than this are refused unread.
constexpr size_t maxControlMessageBytes = 1 << 20;
constexpr int linkPollMilliseconds = 100;

}  // namespace

struct QelRuntimeState::Impl : public qel::RuntimeImplBase {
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
    GetPublishedInputPortValue getPublishedInputPortValue = nullptr;
    SetPublishedInputPortValue setPublishedInputPortValue = nullptr;
    FirePublishedInputPortEvent firePublishedInputPortEvent = nullptr;

    void *zmqContext = nullptr;
    bool ownsZmqContext = false;
    void *controlSocket = nullptr;
    std::mutex telemetrySocketMutex;  // guards telemetrySocket
    void *telemetrySocket = nullptr;
    std::thread linkThread;
    std::atomic<bool> linkStopping{false};
    int linkWake = -1;  // eventfd that ends the link thread's wait when the link closes

    std::mutex lifecycleMutex;  // guards started, stopLaunched, stopThread
    bool started = false;
    bool stopLaunched = false;
    std::thread stopThread;
    std::shared_mutex compositionRequests;
    std::atomic<bool> running{false};
    std::atomic<bool> stopFinished{false};
    std::atomic<int> terminationDisabled{0};

    void publish(const char *topic, json_object *body) override;

    void closeLink();
    void linkLoop();
    void runnerDied();
    std::string handleControlMessage(const char *text, size_t length);
    json_object *handleCompositionRequest(const char *type, json_object *message, bool *handled);
    void requestStop();
    void runStopSequence();
    void runFiniCallbacks();
};

namespace {

json_object *errorReply(const std::string &error)
{
    json_object *reply = json_object_new_object();
    json_object_object_add(reply, "ok", json_object_new_boolean(false));
    json_object_object_add(reply, "error", json_object_new_string(error.c_str()));
    return reply;
}

json_object *okReply()
{
    json_object *reply = json_object_new_object();
    json_object_object_add(reply, "ok", json_object_new_boolean(true));
    return reply;
}

// The value form a runner names: "summary" 0, "value" 1 (also when absent), "interprocess" 2.
bool readValueForm(json_object *message, int *valueForm)
{
    json_object *form = nullptr;
    if (!json_object_object_get_ex(message, "form", &form)) {
        *valueForm = 1;
        return true;
    }
    if (!json_object_is_type(form, json_type_string))
        return false;
    const char *text = json_object_get_string(form);
    if (strcmp(text, "summary") == 0)
        *valueForm = 0;
    else if (strcmp(text, "value") == 0)
        *valueForm = 1;
    else if (strcmp(text, "interprocess") == 0)
        *valueForm = 2;
    else
        return false;
    return true;
}

const char *readString(json_object *message, const char *key)
{
    json_object *value = nullptr;
    if (!json_object_object_get_ex(message, key, &value) || !json_object_is_type(value, json_type_string))
        return nullptr;
    return json_object_get_string(value);
}

struct TopState {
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

void QelRuntimeState::Impl::publish(const char *topic, json_object *body)
{
    const char *text = json_object_to_json_string_ext(body, JSON_C_TO_STRING_PLAIN);
    {
        std::lock_guard<std::mutex> lock(telemetrySocketMutex);
        if (telemetrySocket) {
            // A PUB socket drops rather than blocks when a subscriber falls behind.
            zmq_send(telemetrySocket, topic, strlen(topic), ZMQ_SNDMORE | ZMQ_DONTWAIT);
            zmq_send(telemetrySocket, text, strlen(text), ZMQ_DONTWAIT);
        }
    }
    json_object_put(body);
}

void QelRuntimeState::Impl::closeLink()
{
    linkStopping = true;
    if (linkWake >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(linkWake, &one, sizeof one);
        (void)ignored;
    }
    if (linkThread.joinable())
        linkThread.join();
    if (linkWake >= 0)
        close(linkWake);
    linkWake = -1;
    telemetryEnabled = false;
    if (controlSocket) {
        zmq_close(controlSocket);
        controlSocket = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(telemetrySocketMutex);
        if (telemetrySocket) {
            zmq_close(telemetrySocket);
            telemetrySocket = nullptr;
        }
    }
    if (zmqContext && ownsZmqContext)
        zmq_ctx_term(zmqContext);
    zmqContext = nullptr;
    ownsZmqContext = false;
}

void QelRuntimeState::Impl::runnerDied()
{
    if (continueIfRunnerDies) {
        QEL_LOG("The runner's pipe closed; the composition keeps running.");
        return;
    }
    QEL_LOG("The runner's pipe closed, so the composition stops.");
    requestStop();
}

void QelRuntimeState::Impl::linkLoop()
{
    bool watchingPipe = runnerPipe >= 0;
    while (!linkStopping.load()) {
        zmq_pollitem_t items[3];
        int count = 0;
        if (linkWake >= 0)
            items[count++] = zmq_pollitem_t{nullptr, linkWake, ZMQ_POLLIN, 0};
        int controlItem = -1, pipeItem = -1;
        if (controlSocket) {
            items[count] = zmq_pollitem_t{controlSocket, 0, ZMQ_POLLIN, 0};
            controlItem = count++;
        }
        if (watchingPipe) {
            items[count] = zmq_pollitem_t{nullptr, runnerPipe, ZMQ_POLLIN, 0};
            pipeItem = count++;
        }
        if (controlItem < 0 && pipeItem < 0)
            return;
        int ready = zmq_poll(items, count, linkPollMilliseconds);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ETERM)
                return;
            QEL_LOG("Error: polling the runner link failed: %s", zmq_strerror(errno));
            usleep(linkPollMilliseconds * 1000);
            continue;
        }
        if (pipeItem >= 0 && (items[pipeItem].revents & (ZMQ_POLLIN | ZMQ_POLLERR))) {
            char bytes[256];
            ssize_t got = read(runnerPipe, bytes, sizeof bytes);
            if (got == 0) {
                watchingPipe = false;
                runnerDied();
            } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
                // A pipe that cannot be read tells nothing about the runner any more: treat it
                // as the runner gone rather than risk outliving it.
                QEL_LOG("The runner pipe %d can't be read: %s", runnerPipe, strerror(errno));
                watchingPipe = false;
                runnerDied();
            }
        }
        if (controlItem >= 0 && (items[controlItem].revents & ZMQ_POLLIN)) {
            zmq_msg_t message;
            zmq_msg_init(&message);
            if (zmq_msg_recv(&message, controlSocket, ZMQ_DONTWAIT) < 0) {
                zmq_msg_close(&message);
                continue;
            }
            std::string reply;
            bool more = zmq_msg_more(&message);
            if (more) {
                json_object *refusal = errorReply("A control message is one frame.");
                reply = json_object_to_json_string_ext(refusal, 0);
                json_object_put(refusal);
            } else
                reply = handleControlMessage(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
            zmq_msg_close(&message);
            // Frames of a multi-frame request are read and dropped, so the REP socket can reply.
            while (more) {
                zmq_msg_t rest;
                zmq_msg_init(&rest);
                if (zmq_msg_recv(&rest, controlSocket, 0) < 0) {
                    zmq_msg_close(&rest);
                    break;
                }
                more = zmq_msg_more(&rest);
                zmq_msg_close(&rest);
            }
            zmq_send(controlSocket, reply.data(), reply.size(), 0);
        }
    }
}

std::string QelRuntimeState::Impl::handleControlMessage(const char *text, size_t length)
{
    json_object *reply = nullptr;
    json_object *message = nullptr;
    if (length > maxControlMessageBytes) {
        reply = errorReply("The message is too long.");
    } else {
        std::string copy(text, length);
        json_tokener *tokener = json_tokener_new();
        message = json_tokener_parse_ex(tokener, copy.c_str(), static_cast<int>(copy.size()));
        // Text after the JSON object, or an object left open, makes the whole message bad.
        if (message && (json_tokener_get_error(tokener) != json_tokener_success ||
                        static_cast<size_t>(json_tokener_get_parse_end(tokener)) != copy.size())) {
            json_object_put(message);
            message = nullptr;
        }
        json_tokener_free(tokener);
        if (!message || !json_object_is_type(message, json_type_object))
            reply = errorReply("The message is not a JSON object.");
    }

    if (!reply) {
        const char *type = readString(message, "type");
        if (!type) {
            reply = errorReply("The message has no \"type\".");
        } else if (strcmp(type, "pause") == 0) {
            paused = true;
            reply = okReply();
        } else if (strcmp(type, "unpause") == 0) {
            paused = false;
            reply = okReply();
        } else if (strcmp(type, "stop") == 0) {
            requestStop();
            reply = okReply();
        } else {
            bool handled = false;
            std::shared_lock<std::shared_mutex> lock(compositionRequests);
            if (!running.load()) {
                // Known requests are refused while starting or stopping; unknown ones are named.
                reply = handleCompositionRequest(type, nullptr, &handled);
                if (handled) {
                    json_object_put(reply);
                    reply = errorReply("The composition is not running.");
                }
            } else {
                reply = handleCompositionRequest(type, message, &handled);
            }
            if (!handled) {
                json_object_put(reply);
                reply = errorReply(std::string("Unknown message type \"") + type + "\".");
            }
        }
    }
    json_object_put(message);
    std::string replyText = json_object_to_json_string_ext(reply, JSON_C_TO_STRING_PLAIN);
    json_object_put(reply);
    return replyText;
}

// With message NULL only says whether the type is one of the composition requests.
json_object *QelRuntimeState::Impl::handleCompositionRequest(const char *type, json_object *message, bool *handled)
{
    static const char *const types[] = {"setPublishedInputValue", "getPublishedInputValue", "firePublishedInputEvent",
                                        "setPortDataTelemetry", "getPortValue"};
    *handled = false;
    for (const char *known : types)
        if (strcmp(type, known) == 0)
            *handled = true;
    if (!*handled || !message)
        return nullptr;

    auto isPublishedInput = [this](const char *name) {
        if (!name || !getPublishedInputPortCount || !getPublishedInputPortNames)
            return false;
        unsigned int count = getPublishedInputPortCount();
        char **names = getPublishedInputPortNames();
        for (unsigned int i = 0; i < count && names; ++i)
            if (names[i] && strcmp(names[i], name) == 0)
                return true;
        return false;
    };

    if (strcmp(type, "setPublishedInputValue") == 0) {
        const char *name = readString(message, "name");
        json_object *value = nullptr;
        if (!isPublishedInput(name))
            return errorReply("No published input is named so.");
        if (!json_object_object_get_ex(message, "value", &value))
            return errorReply("The message has no \"value\".");
        if (!setPublishedInputPortValue)
            return errorReply("The composition cannot set published inputs.");
        const char *valueText = value ? json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN) : "null";
        setPublishedInputPortValue(name, valueText);
        return okReply();
    }
    if (strcmp(type, "getPublishedInputValue") == 0) {
        const char *name = readString(message, "name");
        int valueForm;
        if (!isPublishedInput(name))
            return errorReply("No published input is named so.");
        if (!readValueForm(message, &valueForm))
            return errorReply("The \"form\" is not \"summary\", \"value\" or \"interprocess\".");
        if (!getPublishedInputPortValue)
            return errorReply("The composition cannot read published inputs.");
        char *text = getPublishedInputPortValue(name, valueForm);
        if (!text)
            return errorReply("The published input has no value.");
        json_object *reply = okReply();
        json_object_object_add(reply, "text", json_object_new_string(text));
        free(text);
        return reply;
    }
    if (strcmp(type, "firePublishedInputEvent") == 0) {
        json_object *names = nullptr;
        if (!json_object_object_get_ex(message, "names", &names) || !json_object_is_type(names, json_type_array))
            return errorReply("The message has no \"names\" array.");
        std::vector<const char *> nameList;
        size_t count = json_object_array_length(names);
        for (size_t i = 0; i < count; ++i) {
            json_object *name = json_object_array_get_idx(names, i);
            if (!json_object_is_type(name, json_type_string) || !isPublishedInput(json_object_get_string(name)))
                return errorReply("No published input is named so.");
            nameList.push_back(json_object_get_string(name));
        }
        if (!firePublishedInputPortEvent)
            return errorReply("The composition cannot fire published-input events.");
        firePublishedInputPortEvent(nameList.data(), static_cast<unsigned int>(nameList.size()));
        return okReply();
    }
    if (strcmp(type, "setPortDataTelemetry") == 0) {
        json_object *all = nullptr, *ports = nullptr;
        bool wantsAll = false;
        if (json_object_object_get_ex(message, "all", &all)) {
            if (!json_object_is_type(all, json_type_boolean))
                return errorReply("\"all\" is not true or false.");
            wantsAll = json_object_get_boolean(all);
        }
        std::unordered_set<std::string, qel::StringHash, std::equal_to<>> requested;
        if (json_object_object_get_ex(message, "ports", &ports)) {
            if (!json_object_is_type(ports, json_type_array))
                return errorReply("\"ports\" is not an array.");
            size_t count = json_object_array_length(ports);
            for (size_t i = 0; i < count; ++i) {
                json_object *port = json_object_array_get_idx(ports, i);
                if (!json_object_is_type(port, json_type_string) || !composition.findPort(json_object_get_string(port)))
                    return errorReply("No port has that identifier.");
                requested.insert(json_object_get_string(port));
            }
        } else if (!all) {
            return errorReply("The message has neither \"ports\" nor \"all\".");
        }
        {
            std::lock_guard<std::mutex> lock(portDataTelemetryMutex);
            portDataTelemetryPorts = std::move(requested);
            portDataTelemetryAny = !portDataTelemetryPorts.empty();
        }
        portDataTelemetryAll = wantsAll;
        return okReply();
    }
    // getPortValue
    const char *port = readString(message, "port");
    int valueForm;
    if (!port || !composition.findPort(port))
        return errorReply("No port has that identifier.");
    if (!readValueForm(message, &valueForm))
        return errorReply("The \"form\" is not \"summary\", \"value\" or \"interprocess\".");
    TopState top(owner);
    char *text = qelGetInputPortString(top.state, port, valueForm);
    if (!text)
        return errorReply("The port has no value.");
    json_object *reply = okReply();
    json_object_object_add(reply, "text", json_object_new_string(text));
    free(text);
    return reply;
}

void QelRuntimeState::Impl::requestStop()
{
    owner->persistentState->impl->stopRequested = true;
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    // A stop asked for while starting waits until the start has finished.
    if (!started || stopLaunched)
        return;
    try {
        stopThread = std::thread([this] { runStopSequence(); });
        stopLaunched = true;
    } catch (const std::system_error &error) {
        // Asked from C callers (node classes, the signal handler): nothing may be thrown at them.
        QEL_LOG("The composition couldn't be stopped: no thread for the stop sequence (%s).", error.what());
    }
}

void QelRuntimeState::Impl::runStopSequence()
{
    running = false;
    // Wait for a runner request that is touching the composition now; later ones are refused.
    { std::unique_lock<std::shared_mutex> drain(compositionRequests); }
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
    struct Required {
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
    for (const Required &entry : required) {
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

    if (controlAddress || telemetryAddress) {
        impl->zmqContext = zmqContext ? zmqContext : zmq_ctx_new();
        impl->ownsZmqContext = !zmqContext;
        auto openSocket = [this](int type, const char *address, const char *role) {
            void *socket = zmq_socket(impl->zmqContext, type);
            int linger = type == ZMQ_PUB ? 500 : 0;  // let the last telemetry reach the runner
            if (socket)
                zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
            if (!socket || zmq_bind(socket, address) != 0) {
                std::string error = std::string("The ") + role + " address \"" + address +
                                    "\" couldn't be opened: " + zmq_strerror(zmq_errno());
                if (socket)
                    zmq_close(socket);
                impl->closeLink();
                throw QelException(error);
            }
            return socket;
        };
        if (telemetryAddress) {
            void *socket = openSocket(ZMQ_PUB, telemetryAddress, "telemetry");
            std::lock_guard<std::mutex> lock(impl->telemetrySocketMutex);
            impl->telemetrySocket = socket;
        }
        if (controlAddress)
            impl->controlSocket = openSocket(ZMQ_REP, controlAddress, "control");
        impl->telemetryEnabled = telemetryAddress != nullptr;
    }

    impl->initialised = true;
    QelEventLoop_setStopHandler(stopFromSignal, this);
    if (impl->controlSocket || impl->runnerPipe >= 0) {
        impl->linkStopping = false;
        impl->linkWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        try {
            impl->linkThread = std::thread([this] { impl->linkLoop(); });
        } catch (const std::system_error &error) {
            impl->closeLink();
            impl->initialised = false;
            QelEventLoop_setStopHandler(nullptr, nullptr);
            throw QelException(std::string("The runner link couldn't be started: ") + error.what());
        }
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
    if (mustStop) {
        impl->requestStop();
        // The stop sequence may need the main thread (chains waiting on it synchronously).
        while (!impl->stopFinished.load()) {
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
    impl->paused = false;
}

bool QelRuntimeState::isPaused()
{
    return impl->paused.load();
}
