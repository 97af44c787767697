// The display-refresh ticker on a thread of its own per enabling, sleeping to absolute deadlines
// on a grid of refresh periods that starts at the ticker's first frame; late wake-ups skip the
// ticks they missed. Locks: tickerRecordLock (a record's current run, taken by enable and
// disable) before a run's runStateLock (its stop flag, shared with its thread); the ticker thread
// takes only runStateLock and never holds it while a trigger runs. Depends on support/heap and
// the X11 base.
#include "QelDisplayRefresh.h"

#include "platform/x11/QelX11.h"
#include "support/heap/QelHeap.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What one enabling's thread needs; shared with the thread so that a thread that stops itself
// from inside a trigger can finish after its record has moved on or gone.
struct Run
{
    QelDisplayRefresh_requestedFrameTrigger requestedFrame = nullptr;
    QelDisplayRefresh_requestedFrameWithContextTrigger requestedFrameWithContext = nullptr;
    void *context = nullptr;
    const QelDisplayRefreshInternal *owner = nullptr;
    Clock::time_point start;
    double period = 1.0 / 60;
    uint64_t firstTick = 0;

    std::mutex runStateLock;  // guards stopRequested
    std::condition_variable wake;
    bool stopRequested = false;
};

thread_local Run *currentRun = nullptr;

}  // namespace

struct QelDisplayRefreshInternal
{
    void *context = nullptr;
    bool firstOutput = true;
    Clock::time_point start;

    std::mutex tickerRecordLock;  // guards run and thread
    std::shared_ptr<Run> run;
    std::thread thread;
};

namespace {

Clock::duration QelDisplayRefresh__seconds(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void QelDisplayRefresh__tick(std::shared_ptr<Run> run)
{
    currentRun = run.get();
    uint64_t tick = run->firstTick;
    std::unique_lock<std::mutex> lock(run->runStateLock);
    while (true)
    {
        Clock::time_point deadline = run->start + QelDisplayRefresh__seconds(tick * run->period);
        if (run->wake.wait_until(lock, deadline, [&] { return run->stopRequested; }))
            break;
        lock.unlock();
        double seconds = tick * run->period;
        if (run->requestedFrame)
            run->requestedFrame(seconds);
        if (run->requestedFrameWithContext)
            run->requestedFrameWithContext(run->context, seconds);
        lock.lock();

        // Skip every tick whose deadline has already passed instead of firing a burst.
        double elapsed = std::chrono::duration<double>(Clock::now() - run->start).count();
        uint64_t due = static_cast<uint64_t>(std::floor(elapsed / run->period)) + 1;
        tick = std::max(tick + 1, due);
    }
    currentRun = nullptr;
}

// Ends the record's run; the caller holds tickerRecordLock.
void QelDisplayRefresh__stop(QelDisplayRefreshInternal *record)
{
    if (!record->run)
        return;
    {
        std::lock_guard<std::mutex> guard(record->run->runStateLock);
        record->run->stopRequested = true;
    }
    record->run->wake.notify_all();
    if (record->thread.joinable())
    {
        if (record->thread.get_id() == std::this_thread::get_id())
            record->thread.detach();  // a trigger stopping its own ticker: it ends after returning
        else
            record->thread.join();
    }
    record->run.reset();
}

void QelDisplayRefresh__destroy(void *pointer)
{
    auto *record = static_cast<QelDisplayRefreshInternal *>(pointer);
    {
        std::lock_guard<std::mutex> guard(record->tickerRecordLock);
        QelDisplayRefresh__stop(record);
    }
    delete record;
}

}  // namespace

extern "C" {

double QelDisplayRefresh_getRefreshRate(void)
{
    double rate = 0;
    QelX11_withQueryDisplay([&](Display *display) { rate = QelX11_getPrimaryRefreshRate(display); });
    if (!(rate >= 1 && rate <= 1000))
        rate = 60;
    return rate;
}

QelDisplayRefresh QelDisplayRefresh_make(void *context)
{
    auto *record = new QelDisplayRefreshInternal;
    record->context = context;
    QelRegister(record, QelDisplayRefresh__destroy);
    return record;
}

void QelDisplayRefresh_enableTriggers(QelDisplayRefresh displayRefresh,
                                      QelDisplayRefresh_requestedFrameTrigger requestedFrame,
                                      QelDisplayRefresh_requestedFrameWithContextTrigger requestedFrameWithContext)
{
    if (!displayRefresh)
        return;
    double rate = QelDisplayRefresh_getRefreshRate();

    std::lock_guard<std::mutex> guard(displayRefresh->tickerRecordLock);
    QelDisplayRefresh__stop(displayRefresh);

    auto run = std::make_shared<Run>();
    run->requestedFrame = requestedFrame;
    run->requestedFrameWithContext = requestedFrameWithContext;
    run->context = displayRefresh->context;
    run->owner = displayRefresh;
    run->period = 1.0 / rate;
    Clock::time_point now = Clock::now();
    if (displayRefresh->firstOutput)
    {
        displayRefresh->firstOutput = false;
        displayRefresh->start = now;
        run->firstTick = 0;
    }
    else
    {
        // Keep the first frame's time base: resume on its grid at the next tick from now.
        double elapsed = std::chrono::duration<double>(now - displayRefresh->start).count();
        run->firstTick = static_cast<uint64_t>(std::ceil(elapsed / run->period));
    }
    run->start = displayRefresh->start;

    try
    {
        displayRefresh->thread = std::thread(QelDisplayRefresh__tick, run);
    }
    catch (const std::system_error &)
    {
        QEL_LOG("Failed to create CVDisplayLink.");
        return;
    }
    displayRefresh->run = run;

    if (QelIsDebugEnabled())
    {
        long long periodNanoseconds = std::llround(run->period * 1e9);
        QEL_LOG("Refresh: %g Hz (%d/%lld)", 1e9 / periodNanoseconds, 1000000000, periodNanoseconds);
        QEL_LOG("Latency: unknown");
    }
}

void QelDisplayRefresh_disableTriggers(QelDisplayRefresh displayRefresh)
{
    if (!displayRefresh)
        return;

    // From inside one of its own triggers: stop without waiting for the calling thread itself;
    // the next enabling, disabling or the last release joins it.
    if (currentRun && currentRun->owner == displayRefresh)
    {
        {
            std::lock_guard<std::mutex> guard(currentRun->runStateLock);
            currentRun->stopRequested = true;
        }
        return;
    }

    std::lock_guard<std::mutex> guard(displayRefresh->tickerRecordLock);
    QelDisplayRefresh__stop(displayRefresh);
}

}  // extern "C"
