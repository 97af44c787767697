// Reference-counting registry and log.
// The registry is 64 shards, each a map from address to record under its own mutex; a
// destroy function always runs after its shard's mutex is released. Singletons live in the
// same shards, flagged so that their counts never reach a destroy.
// Depends on nothing but the C++ library and glibc's backtrace.

#include "QelHeap.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace {

// Tracks the reference counts of heap blocks and writes log lines to standard error. An address
// picks its shard, and the record found there is read or changed only under that shard's mutex. A
// block is registered at count zero, raised by retains and lowered by releases; the release that
// finds a count of one erases the record, unlocks, then runs the destroy function. The log
// functions never touch the registry, so they can be called while a shard is locked.
struct Record
{
    QelDeallocateType deallocate;
    // Zero until the first retain: register, retain, retain, release gives 0, 1, 2, 1, and one
    // more release destroys the block.
    int count;
    bool singleton;
    // The label pointers are stored, not copied, so the texts must outlive the record; the
    // register macros pass literals and __func__, which do.
    const char *file;
    unsigned int line;
    const char *function;
    const char *pointerName;
};

constexpr size_t shardCount = 64;

struct Shard
{
    std::mutex mutex;  // guards records
    std::unordered_map<const void *, Record> records;
};

// Built on first use, which C++ makes thread-safe, so static initialisers in other files can
// already register blocks.
Shard *shards()
{
    // Never destroyed: values are released by static destructors and other threads at exit.
    static Shard *all = new Shard[shardCount];
    return all;
}

// Must give the same shard for an address every time, or a record could not be found again.
Shard &shardFor(const void *pointer)
{
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    // Folds high bits into low ones; the multiplication then carries differences between nearby
    // addresses up into the top bits.
    p ^= p >> 17;
    p *= 0x9E3779B97F4A7C15ull;
    // The top 6 of 64 bits give 0 to 63, so the remainder changes nothing while shardCount is 64.
    return shards()[(p >> 58) % shardCount];
}

// Relaxed order is enough, as this number guards no other data; the records rely on their shard's
// mutex.
std::atomic<uint64_t> liveCount{0};

const auto processStart = std::chrono::steady_clock::now();

// -1 means QEL_DEBUG has not been read yet; 0 is off and 1 is on.
std::atomic<int> debugEnabled{-1};

int registerBlock(const void *pointer, QelDeallocateType deallocate, bool singleton, const char *file,
                  unsigned int line, const char *function, const char *pointerName)
{
    if (!pointer)
        return -1;
    Shard &shard = shardFor(pointer);
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        // Looks up and inserts in one step, and leaves an existing record untouched.
        auto [it, inserted] =
            shard.records.try_emplace(pointer, Record{deallocate, 0, singleton, file, line, function, pointerName});
        if (inserted)
        {
            if (!singleton)
                liveCount.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        // A second registration of a live block: it is ignored, so the first owner's
        // destroy function still runs exactly once.
        const Record &old = it->second;
        QelLog(file, line, function, "Error: %p (%s) is already registered by %s:%u %s (%s).", pointer,
               pointerName ? pointerName : "", old.file ? old.file : "", old.line, old.function ? old.function : "",
               old.pointerName ? old.pointerName : "");
    }
    return -1;
}

}  // namespace

extern "C" {

int QelRegisterF(const void *heapPointer, QelDeallocateType deallocate, const char *file, unsigned int line,
                 const char *function, const char *pointerName)
{
    return registerBlock(heapPointer, deallocate, false, file, line, function, pointerName);
}

int QelRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *function,
                          const char *pointerName)
{
    return registerBlock(heapPointer, nullptr, true, file, line, function, pointerName);
}

int QelRetain(const void *heapPointer)
{
    if (!heapPointer)
        return -1;
    Shard &shard = shardFor(heapPointer);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.records.find(heapPointer);
    if (it == shard.records.end())
        return -1;
    if (it->second.singleton)
        return 0;
    return ++it->second.count;
}

int QelRelease(const void *heapPointer)
{
    if (!heapPointer)
        return -1;
    Shard &shard = shardFor(heapPointer);
    // Copied out of the record, which no longer exists when the function is called.
    QelDeallocateType deallocate = nullptr;
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.records.find(heapPointer);
        if (it == shard.records.end())
            return -1;
        Record &record = it->second;
        if (record.singleton)
            return 0;
        // Any count above one only drops by one, so 2 becomes 1 and the block stays registered.
        if (record.count > 1)
            return --record.count;
        if (record.count <= 0)
        {
            // A release without a retain: the block keeps living, as its owner expects.
            QelLog(record.file, record.line, record.function,
                   "Error: released %p (%s) more often than it was retained.", heapPointer,
                   record.pointerName ? record.pointerName : "");
            return 0;
        }
        deallocate = record.deallocate;
        // Erased before the block is freed, since the allocator may hand the same address to
        // another thread, which must be able to register it.
        shard.records.erase(it);
        liveCount.fetch_sub(1, std::memory_order_relaxed);
    }
    // Runs unlocked because a destroy function may release values in this same shard, and locking
    // a std::mutex twice on one thread is undefined. With no destroy function the block is only
    // unregistered.
    if (deallocate)
        deallocate(const_cast<void *>(heapPointer));
    return 0;
}

bool QelHeap_isLive(const void *heapPointer, QelDeallocateType deallocate)
{
    if (!heapPointer)
        return false;
    Shard &shard = shardFor(heapPointer);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.records.find(heapPointer);
    if (it == shard.records.end())
        return false;
    // Singletons are stored with a null destroy function, so they match only when the caller
    // passes NULL.
    return !deallocate || it->second.deallocate == deallocate;
}

// Checks and counts under one lock, so no other thread can destroy the block in between, as could
// happen with QelHeap_isLive followed by QelRetain.
bool QelHeap_retainIfLive(const void *heapPointer, QelDeallocateType deallocate)
{
    if (!heapPointer)
        return false;
    Shard &shard = shardFor(heapPointer);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.records.find(heapPointer);
    if (it == shard.records.end())
        return false;
    if (deallocate && it->second.deallocate != deallocate)
        return false;
    if (!it->second.singleton)
        ++it->second.count;
    return true;
}

uint64_t QelHeap_getLiveCount(void)
{
    return liveCount.load(std::memory_order_relaxed);
}

void QelHeap_logLiveBlocks(void)
{
    for (size_t i = 0; i < shardCount; ++i)
    {
        Shard &shard = shards()[i];
        // Locks one shard at a time, so with other threads running the listing is not a snapshot
        // of a single moment.
        std::lock_guard<std::mutex> lock(shard.mutex);
        for (const auto &[pointer, record] : shard.records)
            if (!record.singleton)
                QelLog(record.file, record.line, record.function, "Live: %p (%s), count %d", pointer,
                       record.pointerName ? record.pointerName : "", record.count);
    }
}

void QelLog(const char *file, unsigned int line, const char *function, const char *format, ...)
{
    char message[4096];
    va_list args;
    va_start(args, format);
    // Returns the length the full text would have had, even when the buffer cuts it short.
    int length = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length < 0)
        return;

    // Keeps only the file name: "support/heap/QelHeap.cpp" becomes "QelHeap.cpp".
    const char *base = file ? strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "");
    std::string lineText;
    lineText.reserve(sizeof message + 128);
    char prefix[256];
    snprintf(prefix, sizeof prefix, "[%.3f %s:%u %s] ", QelLogGetElapsedTime(), base, line, function ? function : "");
    lineText += prefix;
    lineText += message;
    // The buffer holds 4095 characters and a NUL, so a length of 4096 already means one was lost
    // and the ellipsis is added.
    if (static_cast<size_t>(length) >= sizeof message)
        lineText += "…";
    lineText += '\n';
    // One write, so lines from several threads do not interleave.
    ssize_t ignored = write(STDERR_FILENO, lineText.data(), lineText.size());
    (void)ignored;
}

bool QelIsDebugEnabled(void)
{
    int enabled = debugEnabled.load(std::memory_order_relaxed);
    if (enabled < 0)
    {
        // Read once at the first query; if QelSetDebugEnabled came earlier, the variable is not
        // consulted. Unset, empty and "0" all mean off.
        const char *value = getenv("QEL_DEBUG");
        enabled = (value && *value && strcmp(value, "0") != 0) ? 1 : 0;
        debugEnabled.store(enabled, std::memory_order_relaxed);
    }
    return enabled == 1;
}

void QelSetDebugEnabled(bool enabled)
{
    debugEnabled.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

void QelLog_backtrace(void)
{
    void *frames[64];
    int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    // Starts at 1 to leave out this function's own frame.
    for (int i = 1; i < count; ++i)
        QelLog(__FILE__, __LINE__, __func__, "%2d %s", i, symbols ? symbols[i] : "?");
    // The strings share one allocation with the array, so a single free releases them all; it
    // accepts the NULL of a failed lookup too.
    free(symbols);
}

double QelLogGetTime(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double QelLogGetElapsedTime(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - processStart).count();
}

}  // extern "C"
