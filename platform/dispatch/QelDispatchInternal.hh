// What the dispatch layer's files share: the reference-counted object base, the clock, the
// queues the calling thread is running blocks of, the main thread, and the queue record.
// Locks: each queue's queueLock (see QelDispatchQueues.cpp for the others).
#pragma once

#include "QelDispatch.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qeldispatch {

using Clock = std::chrono::steady_clock;

inline uint64_t QelDispatch__nowNs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

inline Clock::time_point QelDispatch__timePoint(dispatch_time_t when)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(when)));
}

enum class ObjectKind
{
    Queue,
    Semaphore,
    Group,
    Source
};

struct DispatchObject
{
    explicit DispatchObject(ObjectKind k) : kind(k) {}
    virtual ~DispatchObject() = default;
    const ObjectKind kind;
    std::atomic<long> references{1};
    std::atomic<void *> context{nullptr};
    bool immortal = false;  // the global and main queues
};

inline void QelDispatch__retain(DispatchObject *object)
{
    if (object && !object->immortal)
        object->references.fetch_add(1, std::memory_order_relaxed);
}

inline void QelDispatch__release(DispatchObject *object)
{
    if (!object || object->immortal)
        return;
    long before = object->references.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        delete object;
    else if (before <= 0)
        fprintf(stderr, "dispatch: released an object that is already freed (%p)\n", (void *)object);
}

// Takes a reference only while the object is still alive (for the timer thread's weak entries).
inline bool QelDispatch__retainIfAlive(DispatchObject *object)
{
    long count = object->references.load(std::memory_order_relaxed);
    while (count > 0)
        if (object->references.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return true;
    return false;
}

// The queues the calling thread is running blocks of, innermost last.
inline thread_local std::vector<dispatch_queue_t> currentQueues;

struct CurrentQueueScope
{
    explicit CurrentQueueScope(dispatch_queue_t queue) { currentQueues.push_back(queue); }
    ~CurrentQueueScope() { currentQueues.pop_back(); }
    CurrentQueueScope(const CurrentQueueScope &) = delete;
    CurrentQueueScope &operator=(const CurrentQueueScope &) = delete;
};

inline bool QelDispatch__isOnStack(dispatch_queue_t queue)
{
    return std::find(currentQueues.begin(), currentQueues.end(), queue) != currentQueues.end();
}

inline std::atomic<pthread_t> mainThread{0};
inline std::atomic<bool> mainThreadKnown{false};

inline bool QelDispatch__isMainThreadNow()
{
    return mainThreadKnown.load(std::memory_order_acquire) && pthread_equal(mainThread.load(), pthread_self());
}

// A queue of records in one growing buffer: once it has grown to the busiest moment's length,
// adding and taking allocate nothing.
template <typename T> class Ring
{
public:
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    T &front() { return slots[head]; }
    T &back() { return slots[(head + count - 1) & (slots.size() - 1)]; }
    void push_back(const T &value)
    {
        grow();
        slots[(head + count) & (slots.size() - 1)] = value;
        ++count;
    }
    void push_front(const T &value)
    {
        grow();
        head = (head + slots.size() - 1) & (slots.size() - 1);
        slots[head] = value;
        ++count;
    }
    void pop_front()
    {
        head = (head + 1) & (slots.size() - 1);
        --count;
    }

private:
    void grow()
    {
        if (count < slots.size())
            return;
        std::vector<T> larger(slots.empty() ? 16 : slots.size() * 2);
        for (size_t i = 0; i < count; ++i)
            larger[i] = slots[(head + i) & (slots.size() - 1)];
        slots.swap(larger);
        head = 0;
    }
    std::vector<T> slots;  // a power of two long
    size_t head = 0;
    size_t count = 0;
};

// The block forms' trampolines.
void QelDispatch__callStdFunction(void *context);
void QelDispatch__callAndDeleteStdFunction(void *context);

// Timer sources, for the queue functions that also take sources.
void QelDispatch__resumeSource(QelDispatchSource *source);
void QelDispatch__suspendSource(QelDispatchSource *source);

}  // namespace qeldispatch

enum class QueueKind
{
    Serial,
    Concurrent,
    Global,
    Main
};

// A synchronous caller waiting for its turn on a queue; lives on the caller's stack.
struct QelDispatchSyncWaiter
{
    std::condition_variable turn;
    bool granted = false;  // guarded by the queue's queueLock
};

struct QelDispatchItem
{
    dispatch_function_t work = nullptr;
    void *context = nullptr;
    bool barrier = false;
    QelDispatchSyncWaiter *waiter = nullptr;  // a sync caller instead of a block
};

struct QelDispatchQueue : qeldispatch::DispatchObject
{
    QelDispatchQueue(QueueKind k, const char *l)
        : qeldispatch::DispatchObject(qeldispatch::ObjectKind::Queue), queueKind(k), label(l ? l : "")
    {}
    const QueueKind queueKind;
    const std::string label;
    bool interactive = false;  // its blocks go ahead of other waiting work on the pool

    std::mutex queueLock;  // guards items, running, barrierRunning, suspendCount
    qeldispatch::Ring<QelDispatchItem> items;
    int running = 0;  // blocks (async or sync) of this queue in progress, barriers excluded
    bool barrierRunning = false;
    int suspendCount = 0;

    int width() const { return queueKind == QueueKind::Serial ? 1 : INT_MAX; }
};
