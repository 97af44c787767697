// The reference-counting registry and the log of the runtime support library.
// Every heap value of the system is registered here with the function that destroys it;
// retain and release count references, and the destroy function runs exactly once, on the
// releasing thread, outside the registry's own locks (destroy functions release other values).
// Thread-safe throughout; the registry is sharded by address so unrelated values do not contend.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QelDeallocateType)(void *);

// Registers a heap block with a reference count of zero. The last four arguments only label
// the block for diagnostics. Returns 0, or -1 for NULL or an address already registered.
int QelRegisterF(const void *heapPointer, QelDeallocateType deallocate, const char *file, unsigned int line,
                 const char *function, const char *pointerName);

// Registers a block that lives for the whole process: retains and releases never free it.
int QelRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *function,
                          const char *pointerName);

// Add or drop one reference. NULL and unregistered addresses are accepted and ignored (-1).
// A release that brings the count to zero unregisters the block and runs its destroy function.
// Both return the new count (0 for singletons).
int QelRetain(const void *heapPointer);
int QelRelease(const void *heapPointer);

#define QelRegister(pointer, deallocate) QelRegisterF(pointer, deallocate, __FILE__, __LINE__, __func__, #pointer)
#define QelRegisterSingleton(pointer) QelRegisterSingletonF(pointer, __FILE__, __LINE__, __func__, #pointer)

// True when the address is a live registered block whose destroy function is the given one
// (any destroy function when NULL). Readers of {"pointer": …} value texts check addresses with it.
bool QelHeap_isLive(const void *heapPointer, QelDeallocateType deallocate);

// Retains the block if it is live with that destroy function; false (and nothing retained) otherwise.
bool QelHeap_retainIfLive(const void *heapPointer, QelDeallocateType deallocate);

// Number of registered blocks that are not singletons. Tests check it returns to its start value.
uint64_t QelHeap_getLiveCount(void);

// Writes the labels of every live non-singleton block to the log (debugging leaks).
void QelHeap_logLiveBlocks(void);

// One printf-style line to standard error, written in one piece.
void QelLog(const char *file, unsigned int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#define QEL_LOG(...) QelLog(__FILE__, __LINE__, __func__, __VA_ARGS__)

// Whether diagnostic lines and debug checks run: the environment variable QEL_DEBUG set to a
// value other than "0" at start-up, or QelSetDebugEnabled.
bool QelIsDebugEnabled(void);
void QelSetDebugEnabled(bool enabled);

// Logs the calling thread's backtrace.
void QelLog_backtrace(void);

// Seconds on a monotonic clock (callers take differences only), and seconds since the process started.
double QelLogGetTime(void);
double QelLogGetElapsedTime(void);

#ifdef __cplusplus
}
#endif
