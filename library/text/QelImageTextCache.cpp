// The text-image cache: an ordered map from (text, font class) to (image, corners, last use),
// guarded by QelImageTextCache_semaphore, swept once a second by a timer on the global queue.
// Lock order: cacheLifecycleLock, then the semaphore; images are released outside both, since
// releasing one may reach the GL context library. Depends on the dispatch layer, the app
// library's composition-end callbacks, the registry and the image and real types.
#include "library/text/QelImageTextCache.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/QelDispatch.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"
#include "type/QelReal.h"

// Every key object, temporary or stored in the map, owns one reference to its font: the
// constructors and assignment take it, and the destructor gives it back. The member is named
// through this because the parameter of the same name hides it.
QelFontClass::QelFontClass(QelFont font, float backingScaleFactor, float verticalScale, float rotation, float wrapWidth)
    : font(font), backingScaleFactor(backingScaleFactor), verticalScale(verticalScale), rotation(rotation),
      wrapWidth(wrapWidth)
{
    QelFont_retain(this->font);
}

QelFontClass::QelFontClass(const QelFontClass &other)
    : font(other.font), backingScaleFactor(other.backingScaleFactor), verticalScale(other.verticalScale),
      rotation(other.rotation), wrapWidth(other.wrapWidth)
{
    QelFont_retain(font);
}

QelFontClass &QelFontClass::operator=(const QelFontClass &other)
{
    if (this != &other)
    {
        // The incoming font is retained before the old one is released, so a font shared by both
        // keys keeps a reference throughout.
        QelFont_retain(other.font);
        QelFont_release(font);
        font = other.font;
        backingScaleFactor = other.backingScaleFactor;
        verticalScale = other.verticalScale;
        rotation = other.rotation;
        wrapWidth = other.wrapWidth;
    }
    return *this;
}

QelFontClass::~QelFontClass()
{
    QelFont_release(font);
}

// Orders keys by font first, then by the four numbers in array order; the first difference
// decides. With equal fonts and backing scale 2 on both sides, vertical scales 1 and 1.5 give
// true, whatever the rotations are. Each pair is tested both ways, and when neither is less the
// pair counts as equal; the map takes two keys for the same entry when this holds throughout.
bool QelFontClass::operator<(const QelFontClass &other) const
{
    if (QelFont_isLessThan(font, other.font))
        return true;
    if (QelFont_isLessThan(other.font, font))
        return false;
    const float mine[4] = {backingScaleFactor, verticalScale, rotation, wrapWidth};
    const float theirs[4] = {other.backingScaleFactor, other.verticalScale, other.rotation, other.wrapWidth};
    for (int i = 0; i < 4; ++i)
    {
        if (QelReal_isLessThan(mine[i], theirs[i]))
            return true;
        if (QelReal_isLessThan(theirs[i], mine[i]))
            return false;
    }
    return false;
}

namespace {

// A plain record without a destructor: erasing an entry or deleting the map does not release its
// image. Code that removes entries must therefore copy the image pointer out first and release it
// afterwards.
struct Entry
{
    QelImage image;
    QelPoint2d corners[4];
    double lastUse;
};
using Key = std::pair<std::string, QelFontClass>;
using Map = std::map<Key, Entry>;

std::mutex cacheLifecycleLock;  // guards making and tearing down the map, semaphore and timer
Map *QelImageTextCache = nullptr;
dispatch_semaphore_t QelImageTextCache_semaphore = nullptr;  // guards QelImageTextCache
dispatch_source_t QelImageTextCache_timer = nullptr;
// Set last in init and cleared early in fini. A reader that sees true with acquire order also sees
// the finished semaphore and map.
std::atomic<bool> running{false};
std::atomic<int> sweepsInFlight{0};  // timer handlers that have begun; teardown waits for them
std::atomic<QelImageTextCache_Clock> clockOverride{nullptr};
bool finiCallbackRegistered = false;  // under cacheLifecycleLock

constexpr double idleSeconds = 1.0;

}  // namespace

void QelImageTextCache_setClock(QelImageTextCache_Clock clock)
{
    clockOverride.store(clock);
}

double QelImageTextCache_now(void)
{
    // The pointer is read once into a local, so a clock reset by another thread cannot turn NULL
    // between the test and the call.
    QelImageTextCache_Clock clock = clockOverride.load();
    return clock ? clock() : QelLogGetTime();
}

// The first test spares running callers the lock; the second, under the lock, stops two threads
// that both saw false from building two caches.
void QelImageTextCache_init(void)
{
    if (running.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lifecycle(cacheLifecycleLock);
    if (running.load(std::memory_order_relaxed))
        return;
    QelImageTextCache_semaphore = dispatch_semaphore_create(1);
    QelImageTextCache = new Map;
    QelImageTextCache_timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0,
                                                     dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
    // The first sweep is due at once, then one each second, with up to a second of leeway for the
    // system. An idle image can thus outlive its one second by the wait for the next sweep.
    dispatch_source_set_timer(QelImageTextCache_timer, dispatch_time(DISPATCH_TIME_NOW, 0), NSEC_PER_SEC, NSEC_PER_SEC);
    dispatch_source_set_event_handler_f(QelImageTextCache_timer, QelImageTextCache_cleanup);
    // Dispatch sources are created suspended, so without this call the handler would not run.
    dispatch_resume(QelImageTextCache_timer);
    // The cache holds GL textures, so it must go at composition end, while GL is still up.
    // A cache made again after a teardown registers again.
    if (!finiCallbackRegistered)
    {
        finiCallbackRegistered = true;
        QelAddCompositionFiniCallback(QelImageTextCache_fini);
    }
    // The timer is already live here, so a sweep may start before this store; it then sees false
    // and leaves the map alone.
    running.store(true, std::memory_order_release);
}

QelImage QelImageTextCache_find(const std::string &text, const QelFontClass &fontClass, QelPoint2d *outCorners)
{
    QelImageTextCache_init();
    QelImage found = nullptr;
    dispatch_semaphore_wait(QelImageTextCache_semaphore, DISPATCH_TIME_FOREVER);
    auto it = QelImageTextCache->find(Key(text, fontClass));
    if (it != QelImageTextCache->end())
    {
        // A hit restarts the idle period, so a text drawn every frame stays cached.
        it->second.lastUse = QelImageTextCache_now();
        if (outCorners)
            for (int i = 0; i < 4; ++i)
                outCorners[i] = it->second.corners[i];
        found = it->second.image;
    }
    dispatch_semaphore_signal(QelImageTextCache_semaphore);
    return found;
}

// Rendering happens between find and store without the semaphore, so two threads can miss on the
// same key and both arrive here. The first to enter has its image kept; the second gets that image
// and its corners back instead of its own.
QelImage QelImageTextCache_store(const std::string &text, const QelFontClass &fontClass, QelImage image,
                                 const QelPoint2d corners[4], QelPoint2d *outCorners)
{
    QelImageTextCache_init();
    QelImage result = image;
    dispatch_semaphore_wait(QelImageTextCache_semaphore, DISPATCH_TIME_FOREVER);
    Key key(text, fontClass);
    auto it = QelImageTextCache->find(key);
    if (it == QelImageTextCache->end())
    {
        // This reference belongs to the cache and is given back by the sweep or by fini,
        // independently of the caller's own.
        QelImage_retain(image);
        Entry entry{image, {corners[0], corners[1], corners[2], corners[3]}, QelImageTextCache_now()};
        // The move takes over the string, but the font class declares only copying, so the stored
        // key retains the font again and the local key releases its own reference on return.
        QelImageTextCache->emplace(std::move(key), entry);
        if (outCorners)
            for (int i = 0; i < 4; ++i)
                outCorners[i] = corners[i];
    }
    else
    {
        it->second.lastUse = QelImageTextCache_now();
        if (outCorners)
            for (int i = 0; i < 4; ++i)
                outCorners[i] = it->second.corners[i];
        result = it->second.image;
    }
    dispatch_semaphore_signal(QelImageTextCache_semaphore);
    return result;
}

void QelImageTextCache_cleanup(void *context)
{
    (void)context;
    // The count goes up before running is read, while fini clears running before it reads the
    // count. With these sequentially consistent operations at least one side sees the other:
    // either the sweep skips the map or fini waits for it.
    ++sweepsInFlight;
    std::vector<QelImage> idle;
    if (running.load())
    {
        dispatch_semaphore_wait(QelImageTextCache_semaphore, DISPATCH_TIME_FOREVER);
        double now = QelImageTextCache_now();
        for (auto it = QelImageTextCache->begin(); it != QelImageTextCache->end();)
        {
            // The comparison is strict: an entry last used at 10.0 survives a sweep at 11.0 and
            // goes at 11.5.
            if (now - it->second.lastUse > idleSeconds)
            {
                idle.push_back(it->second.image);
                it = QelImageTextCache->erase(it);
            }
            else
            {
                ++it;
            }
        }
        dispatch_semaphore_signal(QelImageTextCache_semaphore);
    }
    for (QelImage image : idle)
        QelImage_release(image);
    // Counted down only after the releases, so a teardown that waits for this sweep also waits for
    // its images to be given back.
    --sweepsInFlight;
}

void QelImageTextCache_fini(void)
{
    std::vector<QelImage> all;
    {
        std::lock_guard<std::mutex> lifecycle(cacheLifecycleLock);
        // Cleared even when no cache is running, so the next init registers the callback again.
        finiCallbackRegistered = false;
        if (!running.load(std::memory_order_relaxed))
            return;
        dispatch_source_cancel(QelImageTextCache_timer);
        // Cancelling stops new sweeps; one already under way is waited for before the map goes.
        running.store(false);
        while (sweepsInFlight.load() != 0)
            std::this_thread::yield();
        dispatch_semaphore_wait(QelImageTextCache_semaphore, DISPATCH_TIME_FOREVER);
        // The pointers are collected before the map goes, because deleting it does not release the
        // images.
        for (auto &item : *QelImageTextCache)
            all.push_back(item.second.image);
        delete QelImageTextCache;  // releases every key's font
        QelImageTextCache = nullptr;
        // The count must be back at its initial 1 before the semaphore is disposed of; libdispatch
        // traps when one is destroyed below its starting value.
        dispatch_semaphore_signal(QelImageTextCache_semaphore);
        dispatch_release(QelImageTextCache_timer);
        QelImageTextCache_timer = nullptr;
        dispatch_release(QelImageTextCache_semaphore);
        QelImageTextCache_semaphore = nullptr;
    }
    for (QelImage image : all)
        QelImage_release(image);
}

// Does not create the cache: it reports 0 when none is running.
size_t QelImageTextCache_getEntryCount(void)
{
    if (!running.load(std::memory_order_acquire))
        return 0;
    dispatch_semaphore_wait(QelImageTextCache_semaphore, DISPATCH_TIME_FOREVER);
    size_t count = QelImageTextCache->size();
    dispatch_semaphore_signal(QelImageTextCache_semaphore);
    return count;
}

bool QelImageTextCache_isRunning(void)
{
    return running.load(std::memory_order_acquire);
}
