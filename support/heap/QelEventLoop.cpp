// The main thread's event loop: one poll over the main queue's descriptor, a wake-up eventfd
// (also written by the signal handlers) and the descriptors other libraries register.
// descriptorsMutex guards the descriptor table and the stop handler; it is never held while a
// callback, a main-queue block or the stop handler runs. The signal handlers touch only an
// atomic flag and the eventfd (both async-signal-safe). Depends on the dispatch layer.

#include "QelEventLoop.h"

#include "QelHeap.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// Short enough that a loop asking "stopped yet?" reacts promptly even without a wake-up.
constexpr int waitMilliseconds = 100;

struct Descriptor
{
    int descriptor;
    QelEventLoopDescriptorCallback callback;
    QelEventLoopPendingCheck pendingCheck;
    void *context;
};

std::mutex descriptorsMutex;  // guards descriptors, stopHandler, stopHandlerContext
std::vector<Descriptor> descriptors;
QelEventLoopStopHandler stopHandler = nullptr;
void *stopHandlerContext = nullptr;

std::atomic<int> wakeDescriptor{-1};
std::atomic<bool> stopSignalled{false};

int getWakeDescriptor()
{
    int descriptor = wakeDescriptor.load(std::memory_order_acquire);
    if (descriptor >= 0)
        return descriptor;
    int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0)
    {
        QEL_LOG("Error: the event loop's wake-up descriptor couldn't be made (errno %d).", errno);
        return -1;
    }
    int expected = -1;
    if (!wakeDescriptor.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
    {
        close(made);
        return expected;
    }
    return made;
}

void signalWake(int descriptor)
{
    if (descriptor < 0)
        return;
    uint64_t one = 1;
    ssize_t ignored = write(descriptor, &one, sizeof one);
    (void)ignored;
}

void handleStopSignal(int)
{
    // Installed with SA_RESETHAND: a second signal ends the process the default way.
    stopSignalled.store(true, std::memory_order_relaxed);
    signalWake(wakeDescriptor.load(std::memory_order_relaxed));
}

bool isRegistered(int descriptor, Descriptor *found)
{
    std::lock_guard<std::mutex> lock(descriptorsMutex);
    for (const Descriptor &entry : descriptors)
        if (entry.descriptor == descriptor)
        {
            *found = entry;
            return true;
        }
    return false;
}

}  // namespace

extern "C" {

void QelEventLoop_processEvent(int mode)
{
    int wake = getWakeDescriptor();
    int mainQueue = QelDispatch_getMainQueueDescriptor();

    std::vector<Descriptor> registered;
    {
        std::lock_guard<std::mutex> lock(descriptorsMutex);
        registered = descriptors;
    }

    std::vector<bool> pending(registered.size(), false);
    bool anyPending = false;
    for (size_t i = 0; i < registered.size(); ++i)
        if (registered[i].pendingCheck && registered[i].pendingCheck(registered[i].descriptor, registered[i].context))
            pending[i] = anyPending = true;

    std::vector<pollfd> polled;
    polled.push_back(pollfd{wake, POLLIN, 0});
    polled.push_back(pollfd{mainQueue, POLLIN, 0});
    for (const Descriptor &entry : registered)
        polled.push_back(pollfd{entry.descriptor, POLLIN, 0});

    int timeout = (mode == 0 && !anyPending) ? waitMilliseconds : 0;
    int ready = poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR)
    {
        QEL_LOG("Error: the event loop's poll failed (errno %d).", errno);
        // Keep the caller's loop from spinning on a persistent failure.
        if (mode == 0)
            usleep(waitMilliseconds * 1000);
        return;
    }
    if (ready < 0)
        ready = 0;

    if (polled[0].revents & POLLIN)
    {
        uint64_t count;
        ssize_t ignored = read(wake, &count, sizeof count);
        (void)ignored;
    }
    if (stopSignalled.exchange(false, std::memory_order_relaxed))
    {
        QelEventLoopStopHandler handler;
        void *context;
        {
            std::lock_guard<std::mutex> lock(descriptorsMutex);
            handler = stopHandler;
            context = stopHandlerContext;
        }
        if (handler)
            handler(context);
    }

    // Without a main-queue descriptor there is nothing to wait on, so drain on every turn.
    if (mainQueue < 0 || (polled[1].revents & (POLLIN | POLLERR | POLLHUP)))
        QelDispatch_drainMainQueue();

    for (size_t i = 0; i < registered.size(); ++i)
    {
        bool readable = polled[i + 2].revents & (POLLIN | POLLERR | POLLHUP);
        if (!readable && !pending[i])
            continue;
        // The callback of an earlier descriptor may have removed this one.
        Descriptor current;
        if (isRegistered(registered[i].descriptor, &current) && current.callback)
            current.callback(current.descriptor, current.context);
    }
}

void QelEventLoop_installSignalHandlers(void)
{
    getWakeDescriptor();
    struct sigaction action = {};
    action.sa_handler = handleStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void QelEventLoop_disableAppNap(void) {}

dispatch_queue_attr_t QelEventLoop_getDispatchInteractiveAttribute(void)
{
    return DISPATCH_QUEUE_SERIAL_INTERACTIVE;
}

bool QelEventLoop_addDescriptor(int descriptor, QelEventLoopDescriptorCallback callback,
                                QelEventLoopPendingCheck pendingCheck, void *context)
{
    if (descriptor < 0 || !callback)
        return false;
    {
        std::lock_guard<std::mutex> lock(descriptorsMutex);
        for (const Descriptor &entry : descriptors)
            if (entry.descriptor == descriptor)
                return false;
        descriptors.push_back(Descriptor{descriptor, callback, pendingCheck, context});
    }
    QelEventLoop_wake();
    return true;
}

void QelEventLoop_removeDescriptor(int descriptor)
{
    std::lock_guard<std::mutex> lock(descriptorsMutex);
    for (auto it = descriptors.begin(); it != descriptors.end(); ++it)
        if (it->descriptor == descriptor)
        {
            descriptors.erase(it);
            return;
        }
}

void QelEventLoop_wake(void)
{
    signalWake(getWakeDescriptor());
}

void QelEventLoop_setStopHandler(QelEventLoopStopHandler handler, void *context)
{
    std::lock_guard<std::mutex> lock(descriptorsMutex);
    stopHandler = handler;
    stopHandlerContext = context;
}

}  // extern "C"
