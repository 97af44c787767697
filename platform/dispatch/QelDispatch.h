// Dispatch queues, semaphores, groups, once and timers on C++20 threads.
// Serial queues run one block at a time in submission order; the global concurrent queue runs
// blocks on a pool that grows while its workers block (chains wait on semaphores, on the main
// thread and on the GL context); the main queue runs its blocks on the main thread only, when
// the event loop drains it. A synchronous dispatch runs the block on the calling thread,
// serialised with the queue's other work; onto the queue the caller is already running on it
// runs inline. The main queue is the exception: its blocks always run on the main thread.
// Objects are reference counted (dispatch_retain / dispatch_release); made with a count of one.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

typedef struct QelDispatchQueue *dispatch_queue_t;
typedef struct QelDispatchSemaphore *dispatch_semaphore_t;
typedef struct QelDispatchGroup *dispatch_group_t;
typedef struct QelDispatchSource *dispatch_source_t;
typedef const struct QelDispatchQueueAttr *dispatch_queue_attr_t;
typedef void (*dispatch_function_t)(void *context);
typedef intptr_t dispatch_once_t;
typedef uint64_t dispatch_time_t;

// Times are nanoseconds on the monotonic clock; FOREVER never expires.
#define DISPATCH_TIME_NOW ((dispatch_time_t)0)
#define DISPATCH_TIME_FOREVER (~(dispatch_time_t)0)
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_USEC 1000ull
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t deltaNanoseconds);

// Queue attributes: NULL (DISPATCH_QUEUE_SERIAL) or DISPATCH_QUEUE_CONCURRENT; the
// interactive attribute marks a serial queue whose work should run promptly.
extern const struct QelDispatchQueueAttr qelDispatchQueueConcurrent;
extern const struct QelDispatchQueueAttr qelDispatchQueueSerialInteractive;
#define DISPATCH_QUEUE_SERIAL ((dispatch_queue_attr_t)NULL)
#define DISPATCH_QUEUE_CONCURRENT (&qelDispatchQueueConcurrent)
#define DISPATCH_QUEUE_SERIAL_INTERACTIVE (&qelDispatchQueueSerialInteractive)

#define DISPATCH_QUEUE_PRIORITY_HIGH 2
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_QUEUE_PRIORITY_LOW (-2)
#define DISPATCH_QUEUE_PRIORITY_BACKGROUND (-32768)

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr);
// One process-wide concurrent queue whatever the priority; never released.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
dispatch_queue_t dispatch_get_main_queue(void);
const char *dispatch_queue_get_label(dispatch_queue_t queue);  // "" for NULL

void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
void dispatch_barrier_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
void dispatch_barrier_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void *context, dispatch_function_t work);

// Whether the calling thread is running a block of the queue now (directly or through a sync).
bool QelDispatch_isCurrentQueue(dispatch_queue_t queue);
bool QelDispatch_isMainThread(void);

void dispatch_retain(void *object);
void dispatch_release(void *object);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when the semaphore was taken, non-zero when the timeout passed first.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
// Non-zero when it woke a waiter.
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);

dispatch_group_t dispatch_group_create(void);
void dispatch_group_enter(dispatch_group_t group);
void dispatch_group_leave(dispatch_group_t group);
// 0 when the group became empty, non-zero when the timeout passed first.
long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout);
void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void *context, dispatch_function_t work);
void dispatch_group_async_f(dispatch_group_t group, dispatch_queue_t queue, void *context, dispatch_function_t work);

void dispatch_once_f(dispatch_once_t *predicate, void *context, dispatch_function_t function);

// Timer sources: made suspended; dispatch_resume starts them. The handler runs on the queue
// (the global queue for NULL) with the source's context; fires that come while a handler is
// still waiting to run are folded into it, and missed ticks are skipped. An interval of 0 or
// DISPATCH_TIME_FOREVER fires once; the leeway is ignored. Cancelling stops further handlers:
// no handler starts after dispatch_source_cancel returns; one that has already begun its turn
// on the queue finishes (cancel does not wait for it, so it may be called from the handler).
// dispatch_suspend / dispatch_resume also hold back and release a serial or concurrent queue.
typedef const struct QelDispatchSourceType *dispatch_source_type_t;
extern const struct QelDispatchSourceType qelDispatchSourceTypeTimer;
#define DISPATCH_SOURCE_TYPE_TIMER (&qelDispatchSourceTypeTimer)
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue);
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t intervalNanoseconds,
                               uint64_t leewayNanoseconds);
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
void dispatch_set_context(void *object, void *context);
void dispatch_resume(void *object);
void dispatch_suspend(void *object);
void dispatch_source_cancel(dispatch_source_t source);
long dispatch_source_testcancel(dispatch_source_t source);

// The event loop's side of the main queue. The descriptor becomes readable when the main
// queue has work (for poll() together with other descriptors); drain runs every block queued
// so far on the calling (main) thread and returns how many ran.
int QelDispatch_getMainQueueDescriptor(void);
size_t QelDispatch_drainMainQueue(void);
// Records the calling thread as the main thread (done once at load time).
void QelDispatch_setMainThread(void);

#ifdef __cplusplus
}

// Block forms for C++ callers.
void dispatch_async(dispatch_queue_t queue, std::function<void()> block);
void dispatch_sync(dispatch_queue_t queue, const std::function<void()> &block);
void dispatch_barrier_async(dispatch_queue_t queue, std::function<void()> block);
void dispatch_barrier_sync(dispatch_queue_t queue, const std::function<void()> &block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, std::function<void()> block);
void dispatch_group_async(dispatch_group_t group, dispatch_queue_t queue, std::function<void()> block);
void dispatch_group_notify(dispatch_group_t group, dispatch_queue_t queue, std::function<void()> block);
void dispatch_once(dispatch_once_t *predicate, const std::function<void()> &block);
void dispatch_source_set_event_handler(dispatch_source_t source, std::function<void()> block);
#endif
