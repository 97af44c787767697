// Dispatch time, dispatch_after and timer sources, which share one timer thread.
// Threads: the timer thread fires; handlers run on their sources' queues. Locks: timerLock,
// each source's sourceLock; never held together, nor while a handler runs.
#include "QelDispatchInternal.hh"

#include <functional>
#include <map>
#include <thread>

// Runs delayed work and timer sources from one thread, started by the first entry, which sleeps
// until the earliest deadline in an ordered map. Delayed work goes to its queue when due; a
// source's entry carries a generation number, checked against the source before its handler is
// queued. Setting the timer or the last resume adds an entry under a new generation, while suspend
// and cancel make older entries stale, so they are dropped when due. A source starts suspended and
// must be resumed before it can fire.
const struct QelDispatchSourceType
{
    int kind;
} qelDispatchSourceTypeTimer{1};

using namespace qeldispatch;

namespace {

// ---- Timers: dispatch_after and timer sources share one thread ----

struct TimerEntry
{
    // dispatch_after
    dispatch_queue_t queue = nullptr;  // retained
    dispatch_function_t work = nullptr;
    void *context = nullptr;
    // timer source (weak: the source removes its entries when it is freed)
    QelDispatchSource *source = nullptr;
    uint64_t generation = 0;
};

struct TimerThread
{
    std::mutex timerLock;  // guards entries, started
    std::condition_variable entriesChanged;
    // Keyed by deadline, so begin() is the next to fire; several entries can share a deadline, and
    // those fire in the order they were added.
    std::multimap<uint64_t, TimerEntry> entries;
    bool started = false;

    // Wakes the thread only when the new deadline comes before all others: with 500 at the front,
    // adding 300 notifies, while 700 or another 500 leaves it asleep until 500.
    void add(uint64_t deadline, const TimerEntry &entry)
    {
        std::lock_guard<std::mutex> lock(timerLock);
        bool first = entries.empty() || deadline < entries.begin()->first;
        entries.emplace(deadline, entry);
        if (!started)
        {
            started = true;
            std::thread([this] { loop(); }).detach();
        }
        if (first)
            entriesChanged.notify_one();
    }

    // A source may have several entries, stale ones included, so the whole map is scanned. The
    // source's destructor calls this, so a last reference must not be dropped while timerLock is
    // held: that would deadlock.
    void forget(QelDispatchSource *source)
    {
        std::lock_guard<std::mutex> lock(timerLock);
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second.source == source ? entries.erase(it) : std::next(it);
    }

    void loop();
};

TimerThread &QelDispatch__timers()
{
    static TimerThread *timers = new TimerThread;
    return *timers;
}

void QelDispatch__fireSource(QelDispatchSource *source, uint64_t deadline, uint64_t generation);

// After each wait it starts over from the front of the map, because the wake-up may be spurious,
// an earlier entry may have arrived or the awaited one may have been forgotten.
void TimerThread::loop()
{
    pthread_setname_np(pthread_self(), "qel-timer");
    std::unique_lock<std::mutex> lock(timerLock);
    for (;;)
    {
        if (entries.empty())
        {
            entriesChanged.wait(lock);
            continue;
        }
        uint64_t deadline = entries.begin()->first;
        if (QelDispatch__nowNs() < deadline)
        {
            entriesChanged.wait_until(lock, QelDispatch__timePoint(deadline));
            continue;
        }
        TimerEntry entry = entries.begin()->second;
        entries.erase(entries.begin());
        // The reference is taken before unlocking: a source being destroyed blocks in forget()
        // until timerLock is free, so the pointer is still valid here. QelDispatchSource is
        // incomplete at this point, so the cast adjusts nothing and relies on DispatchObject being
        // its first base.
        bool alive = entry.source && QelDispatch__retainIfAlive((DispatchObject *)entry.source);
        lock.unlock();
        if (entry.source)
        {
            if (alive)
            {
                QelDispatch__fireSource(entry.source, deadline, entry.generation);
                dispatch_release(entry.source);
            }
        }
        else
        {
            dispatch_async_f(entry.queue, entry.context, entry.work);
            dispatch_release(entry.queue);
        }
        lock.lock();
    }
}

}  // namespace

struct QelDispatchSource : DispatchObject
{
    QelDispatchSource() : DispatchObject(ObjectKind::Source) {}
    ~QelDispatchSource() override
    {
        // Waits for timerLock if the thread is looking at an entry; afterwards no entry points to
        // the dying source.
        QelDispatch__timers().forget(this);
        dispatch_release(queue);
    }
    dispatch_queue_t queue = nullptr;  // retained

    std::mutex sourceLock;  // guards everything below
    dispatch_function_t handlerFunction = nullptr;
    std::function<void()> handlerBlock;
    uint64_t start = DISPATCH_TIME_FOREVER;
    // 0 or DISPATCH_TIME_FOREVER means a single fire.
    uint64_t interval = 0;
    // Starts at 1, so a new source stays silent until it is resumed once; further suspends nest.
    int suspendCount = 1;
    bool cancelled = false;
    bool handlerPending = false;  // queued on the queue, not started yet
    bool handlerRunning = false;
    bool firedWhileRunning = false;  // delivered once more when the running handler returns
    uint64_t generation = 0;  // bumped whenever the armed deadline becomes stale
};

namespace {

// Arms the source's timer for its current settings when it is resumed. sourceLock held;
// returns the deadline to add (FOREVER for none).
uint64_t QelDispatch__armLocked(QelDispatchSource *source)
{
    // Bumped even when nothing gets armed, so entries left in the map from earlier settings no
    // longer match.
    ++source->generation;
    if (source->cancelled || source->suspendCount > 0 || source->start == DISPATCH_TIME_FOREVER)
        return DISPATCH_TIME_FOREVER;
    return source->start == DISPATCH_TIME_NOW ? QelDispatch__nowNs() : source->start;
}

void QelDispatch__rearm(QelDispatchSource *source)
{
    uint64_t deadline, generation;
    {
        std::lock_guard<std::mutex> lock(source->sourceLock);
        deadline = QelDispatch__armLocked(source);
        generation = source->generation;
    }
    if (deadline != DISPATCH_TIME_FOREVER)
    {
        TimerEntry entry;
        entry.source = source;
        entry.generation = generation;
        QelDispatch__timers().add(deadline, entry);
    }
}

// Handlers of one source never overlap, even on a concurrent queue: a fire during a handler
// is delivered once after it returns.
void QelDispatch__runSourceHandler(void *context)
{
    auto *source = (QelDispatchSource *)context;
    dispatch_function_t function = nullptr;
    std::function<void()> block;
    {
        // Once cancel has returned, this check keeps any later handler from starting.
        std::lock_guard<std::mutex> lock(source->sourceLock);
        source->handlerPending = false;
        if (!source->cancelled && source->suspendCount == 0)
        {
            function = source->handlerFunction;
            // A copy, so that a handler which replaces itself while running does not destroy the
            // function being executed.
            block = source->handlerBlock;
            source->handlerRunning = true;
        }
    }
    // Called without sourceLock, so the handler itself may cancel, suspend or re-time its source.
    if (block)
        block();
    else if (function)
        function(source->context.load());
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(source->sourceLock);
        source->handlerRunning = false;
        if (source->firedWhileRunning && !source->cancelled && source->suspendCount == 0 && !source->handlerPending)
        {
            source->handlerPending = true;
            again = true;
        }
        // Cleared even when nothing is queued again, so a fire during a handler that suspended its
        // source is not delivered after the resume.
        source->firedWhileRunning = false;
    }
    if (again)
        dispatch_async_f(source->queue, source, QelDispatch__runSourceHandler);  // keeps this reference
    else
        dispatch_release(source);
}

void QelDispatch__fireSource(QelDispatchSource *source, uint64_t deadline, uint64_t generation)
{
    bool deliver = false;
    uint64_t next = DISPATCH_TIME_FOREVER;
    {
        std::lock_guard<std::mutex> lock(source->sourceLock);
        if (generation != source->generation || source->cancelled || source->suspendCount > 0)
            return;
        // Fires while a handler waits to run fold into it; fires while one runs, into one more after it.
        if (source->handlerRunning)
            source->firedWhileRunning = true;
        else if (!source->handlerPending)
        {
            source->handlerPending = true;
            deliver = true;
        }
        if (source->interval != 0 && source->interval != DISPATCH_TIME_FOREVER)
        {
            // Counted from the planned deadline, not the current time, so late ticks do not drift.
            // With deadline 1000, interval 100 and now 1350, next is 1100, then grows by (250 /
            // 100 + 1) * 100 = 300 to 1400.
            next = deadline + source->interval;
            uint64_t now = QelDispatch__nowNs();
            if (next <= now)  // missed ticks are skipped, keeping the phase
                next += ((now - next) / source->interval + 1) * source->interval;
        }
    }
    if (next != DISPATCH_TIME_FOREVER)
    {
        TimerEntry entry;
        entry.source = source;
        entry.generation = generation;
        QelDispatch__timers().add(next, entry);
    }
    if (deliver)
    {
        // For the queued handler, which passes it on or releases it; the timer thread drops its
        // own reference as soon as this returns.
        dispatch_retain(source);
        dispatch_async_f(source->queue, source, QelDispatch__runSourceHandler);
    }
}

}  // namespace

namespace qeldispatch {

void QelDispatch__resumeSource(QelDispatchSource *source)
{
    {
        std::lock_guard<std::mutex> lock(source->sourceLock);
        if (source->suspendCount == 0)
        {
            fprintf(stderr, "dispatch: resumed a source that is not suspended (%p)\n", (void *)source);
            return;
        }
        // Only the resume that reaches 0 arms the timer: from 2, the first call leaves 1 and
        // returns, the second goes on to the rearm, which takes sourceLock itself.
        if (--source->suspendCount > 0)
            return;
    }
    QelDispatch__rearm(source);
}

// A handler already running finishes, while one still waiting on the queue finds the count above 0
// and is skipped.
void QelDispatch__suspendSource(QelDispatchSource *source)
{
    std::lock_guard<std::mutex> lock(source->sourceLock);
    if (source->suspendCount++ == 0)
        ++source->generation;  // the armed deadline no longer counts
}

}  // namespace qeldispatch

// Results of the arithmetic are kept between 1 and DISPATCH_TIME_FOREVER - 1, so a finite time
// never turns into "now" or "forever". From 500, a delta of -200 gives 300 and -600 gives 1.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t deltaNanoseconds)
{
    if (when == DISPATCH_TIME_FOREVER)
        return DISPATCH_TIME_FOREVER;
    uint64_t base = when == DISPATCH_TIME_NOW ? QelDispatch__nowNs() : when;
    if (deltaNanoseconds >= 0)
    {
        uint64_t delta = (uint64_t)deltaNanoseconds;
        return base >= DISPATCH_TIME_FOREVER - 1 - delta ? DISPATCH_TIME_FOREVER - 1 : base + delta;
    }
    // INT64_MIN has no positive counterpart in int64_t, so negating it would overflow; its
    // magnitude is built in unsigned arithmetic.
    uint64_t back = deltaNanoseconds == INT64_MIN ? (uint64_t)INT64_MAX + 1 : (uint64_t)-deltaNanoseconds;
    return base > back ? base - back : 1;  // 1: already past, yet not "now"
}

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void *context, dispatch_function_t work)
{
    if (!queue || !work || when == DISPATCH_TIME_FOREVER)
        return;
    if (when == DISPATCH_TIME_NOW || when <= QelDispatch__nowNs())
    {
        dispatch_async_f(queue, context, work);
        return;
    }
    // Keeps the queue alive until the timer thread has handed the work over and released it.
    dispatch_retain(queue);
    TimerEntry entry;
    entry.queue = queue;
    entry.work = work;
    entry.context = context;
    QelDispatch__timers().add(when, entry);
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue)
{
    if (type != DISPATCH_SOURCE_TYPE_TIMER)
        return nullptr;
    auto *source = new QelDispatchSource;
    source->queue = queue ? queue : dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    dispatch_retain(source->queue);
    return source;
}

void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t intervalNanoseconds,
                               uint64_t leewayNanoseconds)
{
    if (!source)
        return;
    {
        std::lock_guard<std::mutex> lock(source->sourceLock);
        source->start = start;
        source->interval = intervalNanoseconds;
    }
    QelDispatch__rearm(source);
}

void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler)
{
    if (!source)
        return;
    std::lock_guard<std::mutex> lock(source->sourceLock);
    source->handlerFunction = handler;
    source->handlerBlock = nullptr;
}

void dispatch_source_set_event_handler(dispatch_source_t source, std::function<void()> block)
{
    if (!source)
        return;
    std::lock_guard<std::mutex> lock(source->sourceLock);
    source->handlerBlock = std::move(block);
    source->handlerFunction = nullptr;
}

// Returns without waiting for a running handler; a queued one sees the flag and does nothing.
// Nothing clears the flag again.
void dispatch_source_cancel(dispatch_source_t source)
{
    if (!source)
        return;
    std::lock_guard<std::mutex> lock(source->sourceLock);
    source->cancelled = true;
    ++source->generation;
}

long dispatch_source_testcancel(dispatch_source_t source)
{
    if (!source)
        return 0;
    std::lock_guard<std::mutex> lock(source->sourceLock);
    return source->cancelled ? 1 : 0;
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, std::function<void()> block)
{
    // Tested before the copy is allocated, because dispatch_after_f ignores these cases and
    // nothing would free it.
    if (!queue || !block || when == DISPATCH_TIME_FOREVER)
        return;
    dispatch_after_f(when, queue, new std::function<void()>(std::move(block)), QelDispatch__callAndDeleteStdFunction);
}
