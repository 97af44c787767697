// The main thread's event loop: waits (briefly) for main-queue work, for descriptors other
// libraries register (the X11 connection), for a wake-up or a stop signal, and handles them.
// processEvent and the descriptor callbacks run on the main thread; registration, wake-up and
// the signal handlers may be used from any thread. Guarded by the loop's descriptor-table mutex.
// Depends on the dispatch layer's main-queue descriptor.
#pragma once

#include <stdbool.h>

#include "platform/dispatch/QelDispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

// Mode 0: wait up to a short timeout for the next events and handle them (main-queue blocks,
// ready descriptors, a requested stop); any other mode: handle what is ready without waiting.
// Never spins: with nothing to do it sleeps in poll until the timeout.
void QelEventLoop_processEvent(int mode);

// SIGINT and SIGTERM ask the process-wide runtime state for a clean stop (carried out by the
// event loop on the main thread); a second signal ends the process the default way.
void QelEventLoop_installSignalHandlers(void);
// Nothing to do on this platform; kept so start-up reads the same everywhere.
void QelEventLoop_disableAppNap(void);
// A serial queue attribute of interactive priority.
dispatch_queue_attr_t QelEventLoop_getDispatchInteractiveAttribute(void);

// Called on the main thread when the descriptor is readable (or hung up).
typedef void (*QelEventLoopDescriptorCallback)(int descriptor, void *context);
// Asked on the main thread before each wait: true when input is already buffered in user space
// (Xlib's event queue), so the loop calls the callback without waiting. May be NULL.
typedef bool (*QelEventLoopPendingCheck)(int descriptor, void *context);

// Adds a descriptor to the loop; false for a negative descriptor or one already added.
bool QelEventLoop_addDescriptor(int descriptor, QelEventLoopDescriptorCallback callback,
                                QelEventLoopPendingCheck pendingCheck, void *context);
// Removes it. Called on the main thread (from a callback too), its callback is not called again;
// from another thread, a callback already under way on the main thread may still finish.
void QelEventLoop_removeDescriptor(int descriptor);

// Makes a waiting processEvent return at once (a stop finished, a state changed).
void QelEventLoop_wake(void);

// The stop handler the signal handlers use: called on the main thread, inside processEvent,
// after SIGINT or SIGTERM. Set by the runtime state; NULL removes it.
typedef void (*QelEventLoopStopHandler)(void *context);
void QelEventLoop_setStopHandler(QelEventLoopStopHandler handler, void *context);

#ifdef __cplusplus
}
#endif
