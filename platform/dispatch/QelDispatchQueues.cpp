// Dispatch queues on C++20 threads: the worker pool behind the global queue (every other
// queue's blocks run on it), serial and concurrent queues with barriers and suspension, the
// main queue (drained by the event loop through its eventfd), and the block forms.
// Threads: a growing worker pool, the main thread for the main queue. Locks: each queue's
// queueLock, the pool's poolLock, mainQueueLock; none is held while a block runs, and no two are
// held at once, so there is no lock order to keep. Queues and the pool keep their jobs in ring
// buffers, so a hand-off allocates nothing once they have grown.
#include "QelDispatchInternal.hh"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

const struct QelDispatchQueueAttr
{
    int kind;
} qelDispatchQueueConcurrent{1}, qelDispatchQueueSerialInteractive{2};

using namespace qeldispatch;

namespace {

// ---- The worker pool behind the global queue ----

struct PoolJob
{
    dispatch_function_t work;
    void *context;
    dispatch_queue_t queue;  // the queue the block belongs to (retained unless global)
    bool barrier;
    uint64_t queuedAt;
};

// Workers are added when work has waited a while with nobody free to take it, so blocks that
// wait on semaphores, on the main thread or on the GL context cannot starve the pool.
constexpr uint64_t poolGrowAfterNs = 1500 * NSEC_PER_USEC;
constexpr auto poolIdleExit = std::chrono::seconds(5);
constexpr int poolMaximumWorkers = 512;
constexpr uint64_t spinBeforeSleepNs = 50 * NSEC_PER_USEC;
constexpr int maximumSpinners = 2;
// A held pool lock is let go within a few hundred nanoseconds; sleeping on it costs a wake-up of
// tens of microseconds on an idle machine, so a worker spins this long for it first.
constexpr uint64_t lockSpinNs = 20 * NSEC_PER_USEC;
constexpr int serialBatch = 32;  // blocks a serial queue runs before it lets others have the worker

struct WorkerPool
{
    std::mutex poolLock;  // guards jobs, workers, idleWorkers, wakeupsPending, lastTaken, monitorStarted, monitorAsleep
    std::condition_variable workWaiting;
    std::condition_variable monitorWake;
    Ring<PoolJob> jobs;
    std::atomic<size_t> jobCount{0};  // jobs.size(), for idle workers to watch without the lock
    int workers = 0;
    int idleWorkers = 0;
    int wakeupsPending = 0;  // idle workers signalled that have not woken yet (approximate; the monitor heals)
    int spinners = 0;  // workers watching for the next jobs before they sleep (at most maximumSpinners)
    uint64_t lastTaken = 0;
    bool monitorStarted = false;
    bool monitorAsleep = false;  // waiting without a timeout, for the next job
    const int cpuCount = (int)std::max(1u, std::thread::hardware_concurrency());

    void submit(const PoolJob &job);
    void spawnWorker();  // poolLock held
    // Counts a wake-up under poolLock; the caller signals once it has let go of the lock, so the
    // woken worker does not wake only to wait for it.
    bool wakeUpOne()
    {  // poolLock held
        ++wakeupsPending;
        return true;
    }
    void workerLoop();
    void monitorLoop();
};

WorkerPool &QelDispatch__pool()
{
    static WorkerPool *pool = new WorkerPool;  // never freed: workers may outlive static destruction
    return *pool;
}

QelDispatchQueue &QelDispatch__globalQueue()
{
    static QelDispatchQueue *queue = [] {
        auto *q = new QelDispatchQueue(QueueKind::Global, "org.qel.global");
        q->immortal = true;
        return q;
    }();
    return *queue;
}

void QelDispatch__runJob(PoolJob job);

// The pool's lock is held for a few instructions at a time by many threads; spinning briefly
// before sleeping keeps them from queueing up behind each other in the kernel.
void QelDispatch__lockSpinning(std::unique_lock<std::mutex> &lock)
{
    if (lock.try_lock())
        return;
    const uint64_t until = QelDispatch__nowNs() + lockSpinNs;
    do
    {
        for (int spin = 0; spin < 16; ++spin)
            __builtin_ia32_pause();
        if (lock.try_lock())
            return;
    } while (QelDispatch__nowNs() < until);
    lock.lock();
}

void WorkerPool::submit(const PoolJob &job)
{
    bool wake = false;
    std::unique_lock<std::mutex> lock(poolLock, std::defer_lock);
    QelDispatch__lockSpinning(lock);
    if (job.queue && job.queue->interactive)
    {
        jobs.push_front(job);
        jobs.front().queuedAt = QelDispatch__nowNs();
    }
    else
    {
        jobs.push_back(job);
        jobs.back().queuedAt = QelDispatch__nowNs();
    }
    jobCount.store(jobs.size(), std::memory_order_relaxed);
    if ((int)jobs.size() <= spinners)
        ;  // a watching worker takes it: no wake-up
    else if (idleWorkers > wakeupsPending)
        wake = wakeUpOne();
    else if (idleWorkers == 0 && workers < cpuCount)
        spawnWorker();
    bool wakeMonitor = false;
    if (!monitorStarted)
    {
        monitorStarted = true;
        std::thread([this] { monitorLoop(); }).detach();
    }
    else
        wakeMonitor = monitorAsleep;
    lock.unlock();
    if (wake)
        workWaiting.notify_one();
    if (wakeMonitor)
        monitorWake.notify_one();
}

void WorkerPool::spawnWorker()
{
    ++workers;
    try
    {
        std::thread([this] { workerLoop(); }).detach();
    }
    catch (...)
    {
        --workers;
        fprintf(stderr, "dispatch: couldn't start a worker thread (%d running)\n", workers);
    }
}

void WorkerPool::workerLoop()
{
    pthread_setname_np(pthread_self(), "qel-worker");
    std::unique_lock<std::mutex> lock(poolLock);
    for (;;)
    {
        if (jobs.empty() && spinners < maximumSpinners)
        {
            // More work usually follows at once (the next block of a chain of hand-offs): a
            // worker or two watch for it a little while before going to sleep, so that block starts
            // without a wake-up, which on an idle machine costs tens of microseconds. Jobs
            // submitted meanwhile wake nobody; the watcher checks again under the lock before
            // it sleeps, so none is missed.
            ++spinners;
            lock.unlock();
            const uint64_t until = QelDispatch__nowNs() + spinBeforeSleepNs;
            while (jobCount.load(std::memory_order_relaxed) == 0 && QelDispatch__nowNs() < until)
                for (int spin = 0; spin < 16; ++spin)
                    __builtin_ia32_pause();
            QelDispatch__lockSpinning(lock);
            --spinners;
        }
        while (jobs.empty())
        {
            ++idleWorkers;
            bool timedOut = workWaiting.wait_for(lock, poolIdleExit) == std::cv_status::timeout;
            --idleWorkers;
            if (wakeupsPending > 0)
                --wakeupsPending;
            if (timedOut && jobs.empty() && workers > cpuCount)
            {
                --workers;
                return;
            }
        }
        PoolJob job = jobs.front();
        jobs.pop_front();
        jobCount.store(jobs.size(), std::memory_order_relaxed);
        lastTaken = QelDispatch__nowNs();
        const bool wake = (int)jobs.size() > spinners && idleWorkers > wakeupsPending && wakeUpOne();
        lock.unlock();
        if (wake)
            workWaiting.notify_one();
        QelDispatch__runJob(job);
        QelDispatch__lockSpinning(lock);
    }
}

// Adds a worker when the oldest job has waited longer than poolGrowAfterNs and no worker has
// taken any job for that long: every worker is then busy, most likely blocked.
void WorkerPool::monitorLoop()
{
    pthread_setname_np(pthread_self(), "qel-pool-monitor");
    std::unique_lock<std::mutex> lock(poolLock);
    for (;;)
    {
        if (jobs.empty())
        {
            monitorAsleep = true;
            monitorWake.wait(lock);
            monitorAsleep = false;
            continue;
        }
        uint64_t now = QelDispatch__nowNs();
        // Interactive work is queued at the front, so the oldest job is at one end or the other.
        uint64_t oldest = std::min(jobs.front().queuedAt, jobs.back().queuedAt);
        uint64_t since = std::max(oldest, lastTaken);
        if (now - since >= poolGrowAfterNs)
        {
            if (idleWorkers > 0)
            {
                // Idle workers missed their wake-up (the pending count is approximate): wake them all.
                wakeupsPending = idleWorkers;
                workWaiting.notify_all();
            }
            else if (workers < poolMaximumWorkers)
                spawnWorker();
            lastTaken = now;  // give the woken or new worker its chance before acting again
        }
        monitorWake.wait_for(lock, std::chrono::nanoseconds(poolGrowAfterNs / 2));
    }
}

// ---- Queues ----

// The pool jobs a queue starts at once, submitted after its lock is released; a few fit without
// allocating.
struct StartList
{
    PoolJob first[4];
    size_t count = 0;
    std::vector<PoolJob> more;
    void push_back(const PoolJob &job)
    {
        if (count < 4)
            first[count++] = job;
        else
            more.push_back(job);
    }
};

bool QelDispatch__canStart(QelDispatchQueue *queue, bool barrier)
{
    if (queue->suspendCount > 0 || queue->barrierRunning)
        return false;
    if (barrier)
        return queue->running == 0;
    return queue->running < queue->width();
}

void QelDispatch__account(QelDispatchQueue *queue, bool barrier)
{
    if (barrier)
        queue->barrierRunning = true;
    else
        ++queue->running;
}

// Starts what can start from the front of the queue, in order. queueLock held; the pool jobs
// are submitted by the caller after unlocking.
void QelDispatch__pump(QelDispatchQueue *queue, StartList &start)
{
    while (!queue->items.empty())
    {
        QelDispatchItem &front = queue->items.front();
        bool barrier = front.barrier && queue->queueKind == QueueKind::Concurrent;
        if (!QelDispatch__canStart(queue, barrier))
            break;
        QelDispatch__account(queue, barrier);
        if (front.waiter)
        {
            front.waiter->granted = true;
            front.waiter->turn.notify_one();
        }
        else
            start.push_back(PoolJob{front.work, front.context, queue, barrier, 0});
        queue->items.pop_front();
    }
}

void QelDispatch__submitAll(StartList &start)
{
    for (size_t i = 0; i < start.count; ++i)
        QelDispatch__pool().submit(start.first[i]);
    for (const PoolJob &job : start.more)
        QelDispatch__pool().submit(job);
}

// A block of the queue has finished. For a serial queue the next async block, when it can
// start, is handed back to run on the same worker.
bool QelDispatch__finish(QelDispatchQueue *queue, bool barrier, bool mayContinue, PoolJob *next)
{
    StartList start;
    bool continuing = false;
    {
        std::lock_guard<std::mutex> lock(queue->queueLock);
        if (barrier)
            queue->barrierRunning = false;
        else
            --queue->running;
        if (mayContinue && queue->queueKind == QueueKind::Serial && queue->suspendCount == 0 && !queue->items.empty() &&
            !queue->items.front().waiter)
        {
            QelDispatchItem &front = queue->items.front();
            *next = PoolJob{front.work, front.context, queue, false, 0};
            queue->items.pop_front();
            ++queue->running;
            continuing = true;
        }
        else
            QelDispatch__pump(queue, start);
    }
    QelDispatch__submitAll(start);
    return continuing;
}

void QelDispatch__runJob(PoolJob job)
{
    for (int batch = 1;; ++batch)
    {
        {
            CurrentQueueScope scope(job.queue);
            job.work(job.context);
        }
        if (job.queue->queueKind == QueueKind::Global)
            return;
        dispatch_queue_t queue = job.queue;
        bool continuing = QelDispatch__finish(queue, job.barrier, batch < serialBatch, &job);
        QelDispatch__release(queue);  // the reference the finished block held
        if (!continuing)
            return;
    }
}

// ---- The main queue ----

struct MainQueue
{
    QelDispatchQueue queue{QueueKind::Main, "org.qel.main"};
    std::mutex mainQueueLock;  // guards blocks
    std::deque<QelDispatchItem> blocks;
    int descriptor = -1;

    MainQueue()
    {
        queue.immortal = true;
        descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (descriptor < 0)
            fprintf(stderr, "dispatch: couldn't make the main queue's eventfd (errno %d)\n", errno);
    }

    void post(dispatch_function_t work, void *context)
    {
        {
            std::lock_guard<std::mutex> lock(mainQueueLock);
            blocks.push_back(QelDispatchItem{work, context, false, nullptr});
        }
        if (descriptor >= 0)
        {
            uint64_t one = 1;
            ssize_t written = write(descriptor, &one, sizeof one);
            (void)written;
        }
    }
};

MainQueue &QelDispatch__mainQueue()
{
    static MainQueue *main = new MainQueue;
    return *main;
}

struct MainSync
{
    dispatch_function_t work = nullptr;
    void *context = nullptr;
    std::mutex doneLock;  // guards done
    std::condition_variable doneChanged;
    bool done = false;
};

void QelDispatch__runMainSync(void *context)
{
    auto *sync = (MainSync *)context;
    sync->work(sync->context);
    std::lock_guard<std::mutex> lock(sync->doneLock);
    sync->done = true;
    sync->doneChanged.notify_one();
}


}  // namespace

namespace qeldispatch {

void QelDispatch__callStdFunction(void *context)
{
    (*(const std::function<void()> *)context)();
}

void QelDispatch__callAndDeleteStdFunction(void *context)
{
    auto *block = (std::function<void()> *)context;
    (*block)();
    delete block;
}

}  // namespace qeldispatch

namespace {

void QelDispatch__syncOnQueue(dispatch_queue_t queue, void *context, dispatch_function_t work, bool barrier)
{
    if (!queue || !work)
        return;
    if (queue->queueKind == QueueKind::Main)
    {
        if (QelDispatch__isMainThreadNow())
        {
            CurrentQueueScope scope(queue);
            work(context);
            return;
        }
        MainSync sync;
        sync.work = work;
        sync.context = context;
        QelDispatch__mainQueue().post(QelDispatch__runMainSync, &sync);
        std::unique_lock<std::mutex> lock(sync.doneLock);
        sync.doneChanged.wait(lock, [&] { return sync.done; });
        return;
    }
    if (queue->queueKind == QueueKind::Global || QelDispatch__isOnStack(queue))
    {
        CurrentQueueScope scope(queue);
        work(context);
        return;
    }
    bool asBarrier = barrier && queue->queueKind == QueueKind::Concurrent;
    {
        std::unique_lock<std::mutex> lock(queue->queueLock);
        if (queue->items.empty() && QelDispatch__canStart(queue, asBarrier))
            QelDispatch__account(queue, asBarrier);
        else
        {
            QelDispatchSyncWaiter waiter;
            queue->items.push_back(QelDispatchItem{nullptr, nullptr, barrier, &waiter});
            waiter.turn.wait(lock, [&] { return waiter.granted; });  // pump accounted for us
        }
    }
    {
        CurrentQueueScope scope(queue);
        work(context);
    }
    PoolJob unused;
    QelDispatch__finish(queue, asBarrier, false, &unused);
}

void QelDispatch__asyncOnQueue(dispatch_queue_t queue, void *context, dispatch_function_t work, bool barrier)
{
    if (!queue || !work)
        return;
    switch (queue->queueKind)
    {
    case QueueKind::Main: QelDispatch__mainQueue().post(work, context); return;
    case QueueKind::Global: QelDispatch__pool().submit(PoolJob{work, context, queue, false, 0}); return;
    default: break;
    }
    dispatch_retain(queue);  // held until the block has run
    StartList start;
    {
        std::lock_guard<std::mutex> lock(queue->queueLock);
        queue->items.push_back(QelDispatchItem{work, context, barrier, nullptr});
        QelDispatch__pump(queue, start);
    }
    QelDispatch__submitAll(start);
}

}  // namespace

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr)
{
    QueueKind kind = attr == DISPATCH_QUEUE_CONCURRENT ? QueueKind::Concurrent : QueueKind::Serial;
    auto *queue = new QelDispatchQueue(kind, label);
    queue->interactive = attr == DISPATCH_QUEUE_SERIAL_INTERACTIVE;
    return queue;
}

dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags)
{
    return &QelDispatch__globalQueue();
}

dispatch_queue_t dispatch_get_main_queue(void)
{
    return &QelDispatch__mainQueue().queue;
}

const char *dispatch_queue_get_label(dispatch_queue_t queue)
{
    return queue ? queue->label.c_str() : "";
}

void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work)
{
    QelDispatch__asyncOnQueue(queue, context, work, false);
}

void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work)
{
    QelDispatch__syncOnQueue(queue, context, work, false);
}

void dispatch_barrier_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work)
{
    QelDispatch__asyncOnQueue(queue, context, work, true);
}

void dispatch_barrier_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work)
{
    QelDispatch__syncOnQueue(queue, context, work, true);
}

bool QelDispatch_isCurrentQueue(dispatch_queue_t queue)
{
    if (!queue)
        return false;
    return QelDispatch__isOnStack(queue);
}

bool QelDispatch_isMainThread(void)
{
    return QelDispatch__isMainThreadNow();
}

void dispatch_retain(void *object)
{
    QelDispatch__retain((DispatchObject *)object);
}

void dispatch_release(void *object)
{
    QelDispatch__release((DispatchObject *)object);
}

void dispatch_set_context(void *object, void *context)
{
    if (object)
        ((DispatchObject *)object)->context.store(context);
}

void dispatch_resume(void *object)
{
    auto *base = (DispatchObject *)object;
    if (!base)
        return;
    if (base->kind == ObjectKind::Source)
    {
        QelDispatch__resumeSource((QelDispatchSource *)base);
    }
    else if (base->kind == ObjectKind::Queue)
    {
        auto *queue = (QelDispatchQueue *)base;
        if (queue->queueKind == QueueKind::Main || queue->queueKind == QueueKind::Global)
            return;
        StartList start;
        {
            std::lock_guard<std::mutex> lock(queue->queueLock);
            if (queue->suspendCount == 0)
            {
                fprintf(stderr, "dispatch: resumed a queue that is not suspended (%s)\n", queue->label.c_str());
                return;
            }
            if (--queue->suspendCount == 0)
                QelDispatch__pump(queue, start);
        }
        QelDispatch__submitAll(start);
    }
}

void dispatch_suspend(void *object)
{
    auto *base = (DispatchObject *)object;
    if (!base)
        return;
    if (base->kind == ObjectKind::Source)
    {
        QelDispatch__suspendSource((QelDispatchSource *)base);
    }
    else if (base->kind == ObjectKind::Queue)
    {
        auto *queue = (QelDispatchQueue *)base;
        if (queue->queueKind == QueueKind::Main || queue->queueKind == QueueKind::Global)
            return;
        std::lock_guard<std::mutex> lock(queue->queueLock);
        ++queue->suspendCount;
    }
}

int QelDispatch_getMainQueueDescriptor(void)
{
    return QelDispatch__mainQueue().descriptor;
}

size_t QelDispatch_drainMainQueue(void)
{
    MainQueue &main = QelDispatch__mainQueue();
    // Clear the descriptor before taking the blocks: a block queued in between leaves it readable.
    if (main.descriptor >= 0)
    {
        uint64_t count;
        ssize_t got = read(main.descriptor, &count, sizeof count);
        (void)got;
    }
    std::deque<QelDispatchItem> blocks;
    {
        std::lock_guard<std::mutex> lock(main.mainQueueLock);
        blocks.swap(main.blocks);
    }
    CurrentQueueScope scope(&main.queue);
    for (const QelDispatchItem &block : blocks)
        block.work(block.context);
    return blocks.size();
}

void QelDispatch_setMainThread(void)
{
    mainThread.store(pthread_self());
    mainThreadKnown.store(true, std::memory_order_release);
}

// The thread that runs static initialisers is the main thread. Recorded ahead of the ordinary
// initialisers (priority 101), so that theirs may already ask.
__attribute__((constructor(101))) static void QelDispatch__recordMainThreadAtLoad()
{
    QelDispatch_setMainThread();
}

// ---- Block forms ----

void dispatch_async(dispatch_queue_t queue, std::function<void()> block)
{
    if (!queue || !block)
        return;
    dispatch_async_f(queue, new std::function<void()>(std::move(block)), QelDispatch__callAndDeleteStdFunction);
}

void dispatch_sync(dispatch_queue_t queue, const std::function<void()> &block)
{
    if (block)
        dispatch_sync_f(queue, (void *)&block, QelDispatch__callStdFunction);
}

void dispatch_barrier_async(dispatch_queue_t queue, std::function<void()> block)
{
    if (!queue || !block)
        return;
    dispatch_barrier_async_f(queue, new std::function<void()>(std::move(block)), QelDispatch__callAndDeleteStdFunction);
}

void dispatch_barrier_sync(dispatch_queue_t queue, const std::function<void()> &block)
{
    if (block)
        dispatch_barrier_sync_f(queue, (void *)&block, QelDispatch__callStdFunction);
}
