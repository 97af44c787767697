// Engine overhead per display-refresh event and per executed node, telemetry off and on, with
// the graphics classes as no-ops; then 60 Hz frames for a few seconds, counting dropped ones.
// Built twice: against the recording runtime fake (its locks and queues, or workers inline on
// the firing thread), and, with QEL_ENGINE_ON_RUNTIME, against the runtime support library with
// the real dispatch queues, telemetry published over ZeroMQ to a subscriber that drains it.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "QelFakeGraphics.h"

using Clock = std::chrono::steady_clock;

#ifdef QEL_ENGINE_ON_RUNTIME

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <cstring>
#include <string>

#include "runtime/QelRuntimeEntry.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelRuntime.h"

// Counted on their way to the runtime (the link wraps them).
std::atomic<unsigned long> eventsFinished{0}, nodesStarted{0};
extern "C" {
void __real_qelSendEventFinished(QelCompositionState *state, unsigned long eventId);
void __real_qelSendNodeExecutionStarted(QelCompositionState *state, const char *nodeIdentifier);
void __wrap_qelSendEventFinished(QelCompositionState *state, unsigned long eventId)
{
    __real_qelSendEventFinished(state, eventId);
    eventsFinished.fetch_add(1, std::memory_order_release);
}
void __wrap_qelSendNodeExecutionStarted(QelCompositionState *state, const char *nodeIdentifier)
{
    nodesStarted.fetch_add(1, std::memory_order_relaxed);
    __real_qelSendNodeExecutionStarted(state, nodeIdentifier);
}
}

namespace {

// The CPU time of every thread but this one (which only waits, spinning): the engine's work
// and its hand-offs, the figure that the machine's other load changes least.
double cpuSeconds()
{
    timespec process, self;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &self);
    return (process.tv_sec - self.tv_sec) + (process.tv_nsec - self.tv_nsec) * 1e-9;
}

// The CPU time of the threads that carry telemetry to the subscriber rather than run the engine:
// the link's publisher, ZeroMQ's I/O threads and the benchmark's own subscriber.
double deliveryCpuSeconds()
{
    double seconds = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (dirent *entry = readdir(tasks))
    {
        pid_t tid = atoi(entry->d_name);
        if (tid <= 0)
            continue;
        char path[64], name[32] = "";
        snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
        if (FILE *comm = fopen(path, "r"))
        {
            if (!fgets(name, sizeof name, comm))
                name[0] = 0;
            fclose(comm);
        }
        if (strncmp(name, "qel-telemetry", 13) && strncmp(name, "ZMQbg/IO", 8) && strncmp(name, "subscriber", 10))
            continue;
        // Linux names another thread's CPU clock by its id (what pthread_getcpuclockid gives).
        clockid_t clock = (~static_cast<clockid_t>(tid) << 3) | 6;
        timespec used;
        if (clock_gettime(clock, &used) == 0)
            seconds += used.tv_sec + used.tv_nsec * 1e-9;
    }
    closedir(tasks);
    return seconds;
}

// Waits for the count, turning the main loop as the application's main thread does.
void waitForFinished(unsigned long count)
{
    while (eventsFinished.load(std::memory_order_acquire) < count)
        QelDispatch_drainMainQueue();
}

void measureOnRuntime(const char *label, bool telemetry, int frames)
{
    void *context = zmq_ctx_new();
    const char *control = "inproc://engine-benchmark-control";
    const char *telemetryAddress = "inproc://engine-benchmark-telemetry";
    std::atomic<bool> draining{true};
    std::atomic<bool> counting{false};
    std::atomic<unsigned long> finishesReceived{0};
    std::thread subscriber;
    void *socket = nullptr;
    if (telemetry)
    {
        socket = zmq_socket(context, ZMQ_SUB);
        zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
        int timeout = 20;
        zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    }
    QelFakeGraphics::reset();
    QelFakeGraphics::setNoOps(true);
    eventsFinished = 0;
    void *executable = dlopen(nullptr, RTLD_NOW);
    qelInitInProcess(context, control, telemetry ? telemetryAddress : nullptr, false, getpid(), -1, true, "",
                     executable, nullptr, false);
    dlclose(executable);
    void *requests = zmq_socket(context, ZMQ_REQ);
    zmq_connect(requests, control);
    if (telemetry)
    {
        zmq_connect(socket, telemetryAddress);
        subscriber = std::thread([&] {
            pthread_setname_np(pthread_self(), "subscriber");
            char buffer[8192];
            while (draining)
            {
                int size = zmq_recv(socket, buffer, sizeof buffer, 0);
                if (size == 13 && counting.load(std::memory_order_relaxed) && !memcmp(buffer, "eventFinished", 13))
                    finishesReceived.fetch_add(1, std::memory_order_relaxed);
            }
        });
        // Port data for every port, as a runner showing every value asks for.
        const char all[] = "{\"type\":\"setPortDataTelemetry\",\"all\":true}";
        zmq_send(requests, all, sizeof all - 1, 0);
        char reply[256];
        while (zmq_recv(requests, reply, sizeof reply, ZMQ_DONTWAIT) < 0)
            QelDispatch_drainMainQueue();
    }
    unsigned long finished = 3;
    waitForFinished(finished);
    QelFakeGraphics::tick(0);  // the first frame runs the supershape path; measure the steady state
    waitForFinished(++finished);
    std::vector<double> perEvent;
    perEvent.reserve(frames);
    unsigned long nodesBefore = nodesStarted;
    counting = true;
    const double cpuBefore = cpuSeconds(), deliveryBefore = deliveryCpuSeconds();
    auto start = Clock::now();
    for (int i = 1; i <= frames; ++i)
    {
        auto before = Clock::now();
        QelFakeGraphics::tick(i / 60.0);
        waitForFinished(++finished);
        perEvent.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore, delivery = deliveryCpuSeconds() - deliveryBefore;
    unsigned long nodes = nodesStarted - nodesBefore;
    std::sort(perEvent.begin(), perEvent.end());
    double median = perEvent[perEvent.size() / 2];
    printf("  %-14s %6d events  %8.2f us/event (median %7.2f, CPU of the other threads %7.2f, of them the engine's "
           "%7.2f)  %4.1f nodes/event  %6.3f us/executed node (median)\n",
           label, frames, 1e6 * seconds / frames, median, 1e6 * cpu / frames, 1e6 * (cpu - delivery) / frames,
           double(nodes) / frames, median * frames / double(nodes));
    const char stop[] = "{\"type\":\"stop\"}";
    zmq_send(requests, stop, sizeof stop - 1, 0);
    char reply[256];
    while (zmq_recv(requests, reply, sizeof reply, ZMQ_DONTWAIT) < 0)
        QelEventLoop_processEvent(0);
    while (!qelIsCurrentCompositionStopped())
        QelEventLoop_processEvent(0);
    zmq_close(requests);
    qelFini();
    if (telemetry)
    {
        draining = false;
        subscriber.join();
        zmq_close(socket);
        // Every finished event of the measured run was reported; a subscriber that fell behind
        // would have lost some, and so would a publisher that dropped them.
        printf("  %-14s %6lu of %d measured events' eventFinished messages received\n", "", finishesReceived.load(),
               frames);
    }
    zmq_ctx_term(context);
}

}  // namespace

int main()
{
    printf("on the runtime support library (real queues, telemetry over ZeroMQ):\n");
    measureOnRuntime("telemetry off", false, 20000);
    measureOnRuntime("telemetry on", true, 5000);
    return 0;
}

#else

#include "QelFakeRuntime.h"

namespace {

void measure(const char *label, bool telemetry, bool inlineWorkers, int frames)
{
    QelFakeRuntime::reset();
    QelFakeGraphics::reset();
    QelFakeGraphics::setNoOps(true);
    QelFakeRuntime::keepTelemetry(telemetry);
    if (telemetry)
        QelFakeRuntime::setPortDataWanted({"*"});
    QelFakeRuntime::startComposition();
    unsigned long finished = 3;
    QelFakeRuntime::waitForEvents(finished);
    QelFakeGraphics::tick(0);  // the first frame runs the supershape path; measure the steady state
    QelFakeRuntime::waitForEvents(++finished);
    // Start's own events fire while trigger start holds every node, so they need the queues.
    QelFakeRuntime::setInlineScheduling(inlineWorkers);
    unsigned long nodesBefore = QelFakeRuntime::nodesStartedCount();
    auto start = Clock::now();
    for (int i = 1; i <= frames; ++i)
    {
        QelFakeGraphics::tick(i / 60.0);
        QelFakeRuntime::waitForEvents(++finished);
        if (telemetry && i % 256 == 0)
            QelFakeRuntime::clearTelemetry();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unsigned long nodes = QelFakeRuntime::nodesStartedCount() - nodesBefore;
    QelFakeRuntime::setInlineScheduling(false);
    printf("  %-14s %8d events  %8.2f us/event  %6.1f nodes/event  %6.3f us/executed node\n", label, frames,
           1e6 * seconds / frames, double(nodes) / frames, 1e6 * seconds / double(nodes));
    QelFakeRuntime::stopComposition();
}

void sixtyHertz(double seconds)
{
    QelFakeRuntime::reset();
    QelFakeGraphics::reset();
    QelFakeGraphics::setNoOps(true);
    QelFakeRuntime::keepTelemetry(false);
    QelFakeRuntime::startComposition();
    QelFakeRuntime::waitForEvents(3);
    const int frames = static_cast<int>(seconds * 60);
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i)
    {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        QelFakeGraphics::tick(i / 60.0);
    }
    QelFakeRuntime::waitForEvents(3 + frames, 5);
    unsigned long accepted = QelFakeRuntime::finishedEventCount() - 3;
    printf("60 Hz          %8d frames  %8lu dropped\n", frames, frames - accepted);
    QelFakeRuntime::stopComposition();
}

}  // namespace

int main()
{
    printf("engine alone (workers run inline on the firing thread):\n");
    measure("telemetry off", false, true, 50000);
    measure("telemetry on", true, true, 10000);
    printf("with the queues (trigger queue, global queue, chain hand-offs):\n");
    measure("telemetry off", false, false, 20000);
    measure("telemetry on", true, false, 5000);
    sixtyHertz(3);
    return 0;
}

#endif
