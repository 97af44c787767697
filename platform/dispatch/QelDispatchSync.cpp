// Dispatch semaphores, groups and once.
// Threads: any. Locks: each group's groupLock, onceLock (semaphores are an atomic count over a
// kernel semaphore); none is held while a block runs.
#include "QelDispatchInternal.hh"

#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <functional>

using namespace qeldispatch;

// The count lives in an atomic so that taking and giving without contention costs no lock and no
// system call; below zero it counts the waiters, who sleep on a kernel semaphore.
struct QelDispatchSemaphore : DispatchObject
{
    QelDispatchSemaphore() : DispatchObject(ObjectKind::Semaphore) { sem_init(&sleepers, 0, 0); }
    ~QelDispatchSemaphore() override { sem_destroy(&sleepers); }
    std::atomic<long> value{0};
    sem_t sleepers;  // posted once per waiter that a signal wakes
};

struct QelDispatchGroupNotify
{
    dispatch_queue_t queue;  // retained
    void *context;
    dispatch_function_t work;
};

// The count is atomic so entering and leaving cost no lock; the lock is taken only when the
// group becomes empty, to wake waiters and start the notify blocks.
struct QelDispatchGroup : DispatchObject
{
    QelDispatchGroup() : DispatchObject(ObjectKind::Group) {}
    std::atomic<long> count{0};
    std::mutex groupLock;  // guards notifies and the emptied wake-up
    std::condition_variable emptied;
    std::vector<QelDispatchGroupNotify> notifies;
};

namespace {

// Never freed: dispatch_once may run on worker threads while the process exits.
std::mutex &onceLock = *new std::mutex;  // guards the wake-up of dispatch_once waiters
std::condition_variable &onceDone = *new std::condition_variable;

struct GroupAsync
{
    dispatch_group_t group;
    void *context;
    dispatch_function_t work;
};

void QelDispatch__runGroupAsync(void *context)
{
    auto *job = (GroupAsync *)context;
    job->work(job->context);
    dispatch_group_leave(job->group);
    dispatch_release(job->group);
    delete job;
}

}  // namespace

dispatch_semaphore_t dispatch_semaphore_create(long value)
{
    if (value < 0)
        return nullptr;
    auto *semaphore = new QelDispatchSemaphore;
    semaphore->value = value;
    return semaphore;
}

namespace {

bool QelDispatch__tryTake(QelDispatchSemaphore *semaphore)
{
    long value = semaphore->value.load(std::memory_order_relaxed);
    while (value > 0)
        if (semaphore->value.compare_exchange_weak(value, value - 1, std::memory_order_acquire))
            return true;
    return false;
}

// Sleeps until a signal posts for this waiter or the deadline passes; true when signalled.
bool QelDispatch__sleepOnSemaphore(QelDispatchSemaphore *semaphore, dispatch_time_t timeout)
{
    if (timeout == DISPATCH_TIME_FOREVER)
    {
        while (sem_wait(&semaphore->sleepers) != 0)
            if (errno != EINTR)
                return false;
        return true;
    }
    for (;;)
    {
        uint64_t now = QelDispatch__nowNs();
        if (timeout <= now)
            return sem_trywait(&semaphore->sleepers) == 0;
        // sem_timedwait takes a wall-clock deadline: convert the remaining monotonic time.
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        uint64_t remaining = timeout - now;
        uint64_t nanoseconds = (uint64_t)deadline.tv_nsec + remaining % NSEC_PER_SEC;
        deadline.tv_sec += (time_t)(remaining / NSEC_PER_SEC + nanoseconds / NSEC_PER_SEC);
        deadline.tv_nsec = (long)(nanoseconds % NSEC_PER_SEC);
        if (sem_timedwait(&semaphore->sleepers, &deadline) == 0)
            return true;
        if (errno != EINTR && errno != ETIMEDOUT)
            return false;
    }
}

}  // namespace

long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout)
{
    if (!semaphore)
        return -1;
    if (QelDispatch__tryTake(semaphore))
        return 0;
    if (timeout == DISPATCH_TIME_NOW)
        return 1;
    // A signal often follows soon (a handshake between two threads): look again before sleeping.
    for (int spin = 0; spin < 100; ++spin)
    {
        __builtin_ia32_pause();
        if (QelDispatch__tryTake(semaphore))
            return 0;
    }
    if (semaphore->value.fetch_sub(1, std::memory_order_acquire) > 0)
        return 0;
    if (QelDispatch__sleepOnSemaphore(semaphore, timeout))
        return 0;
    // Timed out: give back the place taken among the waiters, unless a signal already counted on
    // us, in which case its post is ours to take.
    long value = semaphore->value.load(std::memory_order_relaxed);
    while (value < 0)
        if (semaphore->value.compare_exchange_weak(value, value + 1, std::memory_order_relaxed))
            return 1;
    while (sem_wait(&semaphore->sleepers) != 0 && errno == EINTR)
    {}
    return 0;
}

long dispatch_semaphore_signal(dispatch_semaphore_t semaphore)
{
    if (!semaphore)
        return 0;
    if (semaphore->value.fetch_add(1, std::memory_order_release) >= 0)
        return 0;
    sem_post(&semaphore->sleepers);
    return 1;
}

dispatch_group_t dispatch_group_create(void)
{
    return new QelDispatchGroup;
}

// A busy group holds a reference to itself, so the leave that empties it can finish its
// wake-up even when the waiter it wakes releases the group at once.
void dispatch_group_enter(dispatch_group_t group)
{
    if (group && group->count.fetch_add(1, std::memory_order_acq_rel) == 0)
        dispatch_retain(group);
}

void dispatch_group_leave(dispatch_group_t group)
{
    if (!group)
        return;
    long before = group->count.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0)
    {
        group->count.fetch_add(1, std::memory_order_relaxed);
        fprintf(stderr, "dispatch: group left more often than entered (%p)\n", (void *)group);
        return;
    }
    if (before > 1)
        return;
    std::vector<QelDispatchGroupNotify> notifies;
    {
        std::lock_guard<std::mutex> lock(group->groupLock);
        // A new enter since then makes the group busy again; its notifies wait for the next empty.
        if (group->count.load(std::memory_order_acquire) == 0)
            notifies.swap(group->notifies);
        group->emptied.notify_all();
    }
    for (const QelDispatchGroupNotify &notify : notifies)
    {
        dispatch_async_f(notify.queue, notify.context, notify.work);
        dispatch_release(notify.queue);
    }
    dispatch_release(group);
}

long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout)
{
    if (!group)
        return -1;
    auto isEmpty = [&] { return group->count.load(std::memory_order_acquire) == 0; };
    if (isEmpty())
        return 0;
    if (timeout == DISPATCH_TIME_NOW)
        return 1;
    std::unique_lock<std::mutex> lock(group->groupLock);
    if (timeout == DISPATCH_TIME_FOREVER)
        group->emptied.wait(lock, isEmpty);
    else
        group->emptied.wait_until(lock, QelDispatch__timePoint(timeout), isEmpty);
    return isEmpty() ? 0 : 1;
}

void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void *context, dispatch_function_t work)
{
    if (!group || !queue || !work)
        return;
    {
        std::lock_guard<std::mutex> lock(group->groupLock);
        // Checked under the lock: a leave that empties the group takes the lock before it looks.
        if (group->count.load(std::memory_order_acquire) > 0)
        {
            dispatch_retain(queue);
            group->notifies.push_back(QelDispatchGroupNotify{queue, context, work});
            return;
        }
    }
    dispatch_async_f(queue, context, work);
}

void dispatch_group_async_f(dispatch_group_t group, dispatch_queue_t queue, void *context, dispatch_function_t work)
{
    if (!group || !queue || !work)
        return;
    dispatch_group_enter(group);
    dispatch_retain(group);
    dispatch_async_f(queue, new GroupAsync{group, context, work}, QelDispatch__runGroupAsync);
}

void dispatch_once_f(dispatch_once_t *predicate, void *context, dispatch_function_t function)
{
    constexpr intptr_t running = 1, done = ~(intptr_t)0;
    std::atomic_ref<intptr_t> state(*predicate);
    if (state.load(std::memory_order_acquire) == done)
        return;
    intptr_t expected = 0;
    if (state.compare_exchange_strong(expected, running, std::memory_order_acq_rel))
    {
        function(context);
        std::lock_guard<std::mutex> lock(onceLock);
        state.store(done, std::memory_order_release);
        onceDone.notify_all();
        return;
    }
    std::unique_lock<std::mutex> lock(onceLock);
    onceDone.wait(lock, [&] { return state.load(std::memory_order_acquire) == done; });
}

void dispatch_group_async(dispatch_group_t group, dispatch_queue_t queue, std::function<void()> block)
{
    if (!group || !queue || !block)
        return;
    dispatch_group_async_f(group, queue, new std::function<void()>(std::move(block)),
                           QelDispatch__callAndDeleteStdFunction);
}

void dispatch_group_notify(dispatch_group_t group, dispatch_queue_t queue, std::function<void()> block)
{
    if (!group || !queue || !block)
        return;
    dispatch_group_notify_f(group, queue, new std::function<void()>(std::move(block)),
                            QelDispatch__callAndDeleteStdFunction);
}

void dispatch_once(dispatch_once_t *predicate, const std::function<void()> &block)
{
    dispatch_once_f(predicate, (void *)&block, QelDispatch__callStdFunction);
}
