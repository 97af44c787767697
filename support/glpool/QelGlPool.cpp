// The GL pool library's textures, buffers, surfaces and statistics. Idle pooled storage is
// bounded by age and bytes (see trimLocked).
// Locks: poolLock guards the texture, buffer and surface tables and free lists. Lock order: the
// GL context (QelGlContext_perform) before poolLock; poolLock is released before any perform and
// before any free callback runs, so callbacks may call back into the pool.
// Depends on the GL context library, the surface layer and the registry's log.

#define GL_GLEXT_PROTOTYPES 1
#include "QelGlPool.h"

#include <GL/glext.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "support/heap/QelHeap.h"

namespace {

// Names one bucket of interchangeable textures. All five fields must agree, so an idle 256x128
// texture does not serve a 128x256 request, and a pooled one does not serve a surface-backed
// request of the same size.
struct TextureKey
{
    int allocation;
    GLenum target;
    GLenum internalFormat;
    unsigned long pixelsWide;
    unsigned long pixelsHigh;
    bool operator==(const TextureKey &o) const
    {
        return allocation == o.allocation && target == o.target && internalFormat == o.internalFormat &&
               pixelsWide == o.pixelsWide && pixelsHigh == o.pixelsHigh;
    }
};

// Covers the same fields as the equality above, as an unordered_map needs: equal keys must hash
// alike. A field added to the key belongs in both places.
struct TextureKeyHash
{
    size_t operator()(const TextureKey &k) const
    {
        // Multiplying by 31 before each addition makes the order of the fields count. If std::hash
        // gives back the number itself, 64x32 yields 64 * 31 + 32 = 2016 and 32x64 yields 1056.
        size_t h = std::hash<unsigned long>()(k.pixelsWide) * 31 + std::hash<unsigned long>()(k.pixelsHigh);
        h = h * 31 + k.internalFormat;
        h = h * 31 + k.target;
        return h * 31 + static_cast<size_t>(k.allocation);
    }
};

// What the pool knows about one texture name. The row stays in the table while the texture waits
// in a bucket with zero references, and goes when the name is deleted or forgotten.
struct TextureRecord
{
    TextureKey key{};
    // Set by QelGlTexturePool_use. A row that first appears through QelGlTexture_retain keeps
    // false, which tells the last release to forget the name instead of pooling it.
    bool madeByPool = false;
    int references = 0;
    QelGlTextureFreeCallback freeCallback;
};

// The buffer counterpart of TextureRecord. Type and bytes decide which bucket the name returns to,
// whatever size the releasing caller passes for a buffer the pool made.
struct BufferRecord
{
    QelGlPoolBufferType type = QelGlPool_ArrayBuffer;
    unsigned long bytes = 0;
    bool madeByPool = false;
    int references = 0;
};

struct BufferKey
{
    int type;
    unsigned long bytes;
    bool operator==(const BufferKey &o) const { return type == o.type && bytes == o.bytes; }
};

struct BufferKeyHash
{
    // The factor 3 leaves room for the type, which is 0 or 1: with an identity hash, 100 bytes
    // gives 300 for an array buffer and 301 for an element buffer.
    size_t operator()(const BufferKey &k) const { return std::hash<unsigned long>()(k.bytes) * 3 + k.type; }
};

// Limit for one key, not for the whole pool: a ninth idle texture or buffer of the same key is
// deleted on return instead of kept.
constexpr size_t maximumPooledPerBucket = 8;
constexpr size_t maximumFreeSurfaces = 8;

// Idle storage is bounded: what waits unused longer than this, or beyond the byte budget (oldest
// first), is deleted, so sizes that are no longer asked for give their memory back. The software
// rasterizer keeps all of it in system memory.
using Clock = std::chrono::steady_clock;
constexpr Clock::duration maximumIdleTime = std::chrono::seconds(3);
// 134217728 bytes, shared by idle textures and idle buffers together. Storage in use does not
// count towards it.
constexpr unsigned long idleByteBudget = 128ul << 20;
// Each trim walks all buckets, and every use asks for one, so this keeps a busy frame from paying
// for the walk on each request.
constexpr Clock::duration trimInterval = std::chrono::milliseconds(250);
// Deleting this much at once hands the freed heap pages back to the system as well.
constexpr unsigned long returnToSystemBytes = 16ul << 20;

// An idle pooled name and when it was given back; buckets are oldest first.
struct Idle
{
    GLuint name;
    // Set when the name enters its bucket. New entries go to the back, so this time does not
    // decrease from front to back, and trimLocked relies on that to look at the front alone.
    Clock::time_point since;
};

std::mutex poolLock;  // guards every table below
// Rows for names in use as well as idle ones. Code that deletes a GL name must erase its row too,
// since the GL may give the same number to a later texture.
std::unordered_map<GLuint, TextureRecord> textures;
// A name is taken out of its bucket before it is handed to a caller. Emptied buckets stay in the
// map, so finding a key does not mean that a texture is waiting.
std::unordered_map<TextureKey, std::vector<Idle>, TextureKeyHash> freeTextures;
std::unordered_map<GLuint, BufferRecord> buffers;
std::unordered_map<BufferKey, std::vector<Idle>, BufferKeyHash> freeBuffers;
// Running sums of the bytes in the two free lists. Every push into a bucket adds and every removal
// subtracts the same amount; if one is missed, the budget check drifts for good.
unsigned long idleTextureBytes = 0, idleBufferBytes = 0;
Clock::time_point lastTrim;

// Atomic instead of guarded by poolLock, because the counting also happens inside performs, where
// that lock is not held. Idle storage stays included until it is really deleted.
std::atomic<long long> vramAllocated{0};
// Zero means not known yet. A failed query leaves it at zero, so the next caller asks the GL
// again.
std::atomic<long> maximumTextureSize{0};

// Maps a texture target to the glGetIntegerv name that reads its current binding, so that
// QelGlTexturePool_use can put the caller's binding back. Targets not listed are treated as 2D.
GLenum bindingOf(GLenum target)
{
    switch (target)
    {
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    default: return GL_TEXTURE_BINDING_2D;
    }
}

// Computed from the key alone, so the amount added when a texture goes idle equals the amount
// subtracted later. At 4 bytes a pixel, 1024x512 counts as 2097152.
unsigned long textureBytes(const TextureKey &key)
{
    return key.pixelsWide * key.pixelsHigh * QelGlTexture_getBytesPerPixel(key.internalFormat, GL_BGRA);
}

// Deletes textures outside poolLock, inside a perform (nested when the caller is in one).
void deleteTextures(const std::vector<std::pair<GLuint, unsigned long>> &doomed)
{
    // Returns early so that a release which pooled its texture does not enter the GL context for
    // nothing.
    if (doomed.empty())
        return;
    QelGlContext_perform([&](CGLContextObj) {
        for (const auto &[name, bytes] : doomed)
        {
            glDeleteTextures(1, &name);
            QelGlPool_logVRAMFreed(bytes);
        }
    });
}

// With poolLock held: puts the texture in its bucket, or marks it for deletion.
void returnTextureLocked(GLuint name, const TextureKey &key, std::vector<std::pair<GLuint, unsigned long>> &doomed)
{
    if (key.allocation != QelGlPool_Permanent)
    {
        auto &bucket = freeTextures[key];
        if (bucket.size() < maximumPooledPerBucket)
        {
            // The row in the textures table is kept here, and the idle bytes grow by what a later
            // reuse or trim will take off again.
            bucket.push_back(Idle{name, Clock::now()});
            idleTextureBytes += textureBytes(key);
            return;
        }
    }
    // The key may be a reference into the very row that is erased next, as both callers pass
    // record.key. The size must therefore be worked out before the erase.
    doomed.emplace_back(name, textureBytes(key));
    textures.erase(name);
}

// Guards the casts to GLsizei further down: what passes fits the GL's own limit, which came from a
// GLint. A side equal to the limit is accepted; if the limit could not be queried it is 0 and
// every nonzero size is refused.
bool sizeAllowed(unsigned long pixelsWide, unsigned long pixelsHigh)
{
    unsigned long largest = QelGlTexture_getMaximumSize();
    if (pixelsWide <= largest && pixelsHigh <= largest)
        return true;
    QEL_LOG("Error: Couldn't allocate a %lux%lu texture: the largest the GL allows is %lu.", pixelsWide, pixelsHigh,
            largest);
    return false;
}

using Doomed = std::vector<std::pair<GLuint, unsigned long>>;

// With poolLock held: takes out of the buckets what waited too long, then the oldest until the
// idle bytes fit the budget. Runs at most every trimInterval unless the budget is exceeded.
void trimLocked(Doomed &doomedTextures, Doomed &doomedBuffers)
{
    const Clock::time_point now = Clock::now();
    // Being over budget bypasses the interval, so a burst of large releases is not left to wait
    // for the next 250 ms slot.
    const bool overBudget = idleTextureBytes + idleBufferBytes > idleByteBudget;
    if (!overBudget && now - lastTrim < trimInterval)
        return;
    lastTrim = now;
    // One generic pass for both tables; bytesOf and forget supply what differs between textures
    // and buffers. It collects names without touching the GL, since poolLock is held and deletion
    // needs the context.
    auto expire = [&](auto &buckets, unsigned long &idleBytes, Doomed &doomed, auto bytesOf, auto forget) {
        for (auto &[key, bucket] : buckets)
        {
            // Counts the expired entries at the front and stops at the first young one. With ages
            // of 5 s, 4 s and 1 s, old becomes 2 and the last entry stays; an age of exactly 3 s
            // is not yet expired.
            size_t old = 0;
            while (old < bucket.size() && now - bucket[old].since > maximumIdleTime)
                ++old;
            for (size_t i = 0; i < old; ++i)
            {
                doomed.emplace_back(bucket[i].name, bytesOf(key));
                idleBytes -= bytesOf(key);
                forget(bucket[i].name);
            }
            bucket.erase(bucket.begin(), bucket.begin() + static_cast<long>(old));
        }
    };
    auto textureBytesOf = [](const TextureKey &key) { return textureBytes(key); };
    auto bufferBytesOf = [](const BufferKey &key) { return key.bytes; };
    auto forgetTexture = [](GLuint name) { textures.erase(name); };
    auto forgetBuffer = [](GLuint name) { buffers.erase(name); };
    expire(freeTextures, idleTextureBytes, doomedTextures, textureBytesOf, forgetTexture);
    expire(freeBuffers, idleBufferBytes, doomedBuffers, bufferBytesOf, forgetBuffer);
    // Removes one entry per round until the sum fits. At 4 bytes a pixel a 1920x1080 texture is
    // 8294400 bytes, so sixteen idle ones (132710400) fit the budget and a seventeenth pushes out
    // the oldest.
    while (idleTextureBytes + idleBufferBytes > idleByteBudget)
    {
        // The oldest idle entry of either kind goes first.
        std::vector<Idle> *oldestTextures = nullptr, *oldestBuffers = nullptr;
        const TextureKey *textureKey = nullptr;
        const BufferKey *bufferKey = nullptr;
        // Comparing the front of each bucket is enough, because the front is the oldest there. The
        // saved pointers stay valid, as nothing is inserted into or erased from the maps during
        // the round.
        for (auto &[key, bucket] : freeTextures)
            if (!bucket.empty() && (!oldestTextures || bucket.front().since < oldestTextures->front().since))
                oldestTextures = &bucket, textureKey = &key;
        for (auto &[key, bucket] : freeBuffers)
            if (!bucket.empty() && (!oldestBuffers || bucket.front().since < oldestBuffers->front().since))
                oldestBuffers = &bucket, bufferKey = &key;
        // On equal times the texture goes first. If one kind has nothing idle, the other is chosen
        // without comparing.
        const bool texture =
            oldestTextures && (!oldestBuffers || oldestTextures->front().since <= oldestBuffers->front().since);
        if (texture)
        {
            GLuint name = oldestTextures->front().name;
            doomedTextures.emplace_back(name, textureBytes(*textureKey));
            idleTextureBytes -= textureBytes(*textureKey);
            textures.erase(name);
            oldestTextures->erase(oldestTextures->begin());
        }
        else if (oldestBuffers)
        {
            GLuint name = oldestBuffers->front().name;
            doomedBuffers.emplace_back(name, bufferKey->bytes);
            idleBufferBytes -= bufferKey->bytes;
            buffers.erase(name);
            oldestBuffers->erase(oldestBuffers->begin());
        }
        else
        {
            // No bucket holds anything, so no further round could lower the sums; without this
            // exit the loop would not end.
            break;
        }
    }
}

// Outside poolLock: deletes what a trim took out, and gives large amounts back to the system.
void deleteTrimmed(const Doomed &doomedTextures, const Doomed &doomedBuffers)
{
    if (doomedTextures.empty() && doomedBuffers.empty())
        return;
    // Adds up what the perform deletes, for the check after it. The lists were filled under
    // poolLock, but that lock must be released by now, because the context comes first in the lock
    // order.
    unsigned long bytes = 0;
    QelGlContext_perform([&](CGLContextObj) {
        for (const auto &[name, size] : doomedTextures)
        {
            glDeleteTextures(1, &name);
            QelGlPool_logVRAMFreed(size);
            bytes += size;
        }
        for (const auto &[name, size] : doomedBuffers)
        {
            glDeleteBuffers(1, &name);
            QelGlPool_logVRAMFreed(size);
            bytes += size;
        }
    });
    // Below 16777216 bytes the heap is left alone. Two 1920x1080 textures at 4 bytes a pixel make
    // 16588800 and do not reach it; three do.
    if (bytes >= returnToSystemBytes)
        malloc_trim(0);
}

// For callers that do not hold poolLock. The mutex is not recursive, so code already under the
// lock calls trimLocked and deletes after unlocking, as QelGlPool_releaseF does.
void trim()
{
    Doomed doomedTextures, doomedBuffers;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        trimLocked(doomedTextures, doomedBuffers);
    }
    deleteTrimmed(doomedTextures, doomedBuffers);
}

}  // namespace

unsigned long QelGlTexture_getMaximumSize(void)
{
    // Two threads may both find zero and both query; they store the same kind of answer, so no
    // lock is needed. The first call enters a perform and so must not be made with poolLock held.
    long size = maximumTextureSize.load();
    if (size == 0)
    {
        QelGlContext_perform([&](CGLContextObj) {
            GLint side = 0, rectangle = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
            glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &rectangle);
            // One limit serves both targets, so the smaller one wins: 16384 for 2D and 8192 for
            // rectangles gives 8192. A rectangle limit of 0 is taken as no answer and ignored.
            size = rectangle > 0 && rectangle < side ? rectangle : side;
        });
        if (size > 0)
            maximumTextureSize.store(size);
    }
    return size > 0 ? static_cast<unsigned long>(size) : 0;
}

// Works in three steps: take a matching idle name under poolLock, set it up or create it in a
// perform with the lock released, then write its row under the lock again. In between no other
// thread can get the name, since it has left its bucket.
GLuint QelGlTexturePool_use(CGLContextObj context, QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                            unsigned long pixelsWide, unsigned long pixelsHigh, GLenum format, IOSurfaceRef surface)
{
    if (pixelsWide == 0 || pixelsHigh == 0)
        return 0;
    if (allocation == QelGlPool_IOSurface && !surface)
        return 0;
    if (!sizeAllowed(pixelsWide, pixelsHigh))
        return 0;
    // Runs before the lookup, so storage that has expired may be deleted rather than handed out,
    // and before poolLock is taken, because trim takes it itself.
    trim();
    TextureKey key{allocation, target, internalFormat, pixelsWide, pixelsHigh};
    GLuint name = 0;
    if (allocation != QelGlPool_Permanent)
    {
        std::lock_guard<std::mutex> lock(poolLock);
        auto found = freeTextures.find(key);
        if (found != freeTextures.end() && !found->second.empty())
        {
            // Takes the newest entry from the back. The older ones at the front keep ageing and
            // expire if demand for the size has dropped.
            name = found->second.back().name;
            found->second.pop_back();
            idleTextureBytes -= textureBytes(key);
        }
    }
    GLuint result = 0;
    QelGlContext_perform([&](CGLContextObj lent) {
        GLint previous = 0;
        // Remembers the caller's binding, since setting up the texture has to bind it; it is
        // restored below on success and on failure alike.
        glGetIntegerv(bindingOf(target), &previous);
        bool made = name == 0;
        if (made)
            glGenTextures(1, &name);
        glBindTexture(target, name);
        if (allocation != QelGlPool_Permanent)
        {
            // A reused texture may have had its wrap mode changed by its last user.
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        bool failed = false;
        // Clears errors left by earlier GL calls. Otherwise the check after glTexImage2D could
        // blame this allocation for someone else's error.
        while (glGetError() != GL_NO_ERROR)
        {}
        if (allocation == QelGlPool_Pooled && made)
        {
            // A format of 0 means the caller has no preference and becomes GL_BGRA. Depth textures
            // must pass GL_DEPTH_COMPONENT, because the GL rejects colour data for a depth
            // internal format.
            GLenum dataFormat = format == GL_DEPTH_COMPONENT ? GL_DEPTH_COMPONENT : (format ? format : GL_BGRA);
            // Reached for new names alone. A reused texture already has storage of this size and
            // format and still shows its last user's pixels, so callers must not expect cleared
            // contents.
            glTexImage2D(target, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(pixelsWide),
                         static_cast<GLsizei>(pixelsHigh), 0, dataFormat, QelGlTexture_getType(dataFormat), nullptr);
            failed = glGetError() != GL_NO_ERROR;
        }
        else if (allocation == QelGlPool_IOSurface)
        {
            // Done for reused names too, unlike the storage above: each request brings its own
            // surface, and the texture must show that one.
            failed = CGLTexImageIOSurface2D(lent, target, internalFormat, static_cast<GLsizei>(pixelsWide),
                                            static_cast<GLsizei>(pixelsHigh), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                                            surface, 0) != kCGLNoError;
        }
        glBindTexture(target, static_cast<GLuint>(previous));
        if (failed)
        {
            char *formatName = QelGl_stringForConstant(internalFormat);
            QEL_LOG("Error: Couldn't allocate a %lux%lu %s texture.", pixelsWide, pixelsHigh, formatName);
            free(formatName);
            glDeleteTextures(1, &name);
            // A reused texture was counted when it was first made, so its bytes come off now. A
            // new one has not been counted yet at this point.
            if (!made)
                QelGlPool_logVRAMFreed(textureBytes(key));
            // Taking poolLock inside the perform follows the lock order, context first. The erase
            // drops the row a reused name still had; result stays 0 for the caller.
            std::lock_guard<std::mutex> lock(poolLock);
            textures.erase(name);
            return;
        }
        // Reused storage is not counted again, because going idle did not subtract it.
        if (made && allocation != QelGlPool_Permanent)
            QelGlPool_logVRAMAllocated(textureBytes(key));
        result = name;
    });
    if (result)
    {
        std::lock_guard<std::mutex> lock(poolLock);
        // All fields are set anew: the row may still describe the previous use of this name,
        // including its count.
        TextureRecord &record = textures[result];
        record.key = key;
        record.madeByPool = true;
        record.references = 0;
        record.freeCallback = nullptr;
    }
    return result;
}

void QelGlTexturePool_disuse(QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                             unsigned long pixelsWide, unsigned long pixelsHigh, GLuint name)
{
    if (name == 0)
        return;
    std::vector<std::pair<GLuint, unsigned long>> doomed;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        // Creates a row if the name is unknown; the arguments then describe it. For a texture the
        // pool made, the recorded key wins over the arguments.
        TextureRecord &record = textures[name];
        if (!record.madeByPool)
            record.key = TextureKey{allocation, target, internalFormat, pixelsWide, pixelsHigh};
        record.references = 0;
        // A callback still attached is dropped without being run; QelGlTexture_release is the path
        // that runs it.
        record.freeCallback = nullptr;
        returnTextureLocked(name, record.key, doomed);
    }
    deleteTextures(doomed);
}

void QelGlTexture_retain(GLuint name, QelGlTextureFreeCallback freeCallback)
{
    if (name == 0)
        return;
    std::lock_guard<std::mutex> lock(poolLock);
    // An unknown name gets a row here with madeByPool false, which is how the pool counts
    // references to textures made elsewhere.
    TextureRecord &record = textures[name];
    ++record.references;
    if (freeCallback && !record.freeCallback)
        record.freeCallback = std::move(freeCallback);
}

void QelGlTexture_release(QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                          unsigned long pixelsWide, unsigned long pixelsHigh, GLuint name)
{
    if (name == 0)
        return;
    std::vector<std::pair<GLuint, unsigned long>> doomed;
    QelGlTextureFreeCallback callback;
    QelGlTextureDescription description{name, target, internalFormat, pixelsWide, pixelsHigh};
    {
        std::lock_guard<std::mutex> lock(poolLock);
        auto found = textures.find(name);
        if (found == textures.end() || found->second.references <= 0)
        {
            QEL_LOG("Error: Texture %u was released more often than it was retained.", name);
            return;
        }
        TextureRecord &record = found->second;
        if (--record.references > 0)
            return;
        // Moved out before the row is erased, since record dies with it. The callback itself runs
        // after the unlock and may then call back into the pool without deadlock.
        callback = std::move(record.freeCallback);
        record.freeCallback = nullptr;
        if (callback)
        {
            // The client disposes of its own texture; the pool forgets it.
            textures.erase(found);
        }
        else if (!record.madeByPool)
        {
            // Not the pool's to reuse or delete: its maker disposes of it.
            textures.erase(found);
        }
        else
        {
            returnTextureLocked(name, record.key, doomed);
        }
    }
    if (callback)
        callback(description);
    deleteTextures(doomed);
    trim();
}

int QelGlTexture_getReferenceCount(GLuint name)
{
    // Uses find instead of the index operator, so that asking about an unknown name does not leave
    // a row behind.
    std::lock_guard<std::mutex> lock(poolLock);
    auto found = textures.find(name);
    return found == textures.end() ? 0 : found->second.references;
}

unsigned long QelGlTexturePool_getPooledCount(QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                                              unsigned long pixelsWide, unsigned long pixelsHigh)
{
    std::lock_guard<std::mutex> lock(poolLock);
    auto found = freeTextures.find(TextureKey{allocation, target, internalFormat, pixelsWide, pixelsHigh});
    return found == freeTextures.end() ? 0 : found->second.size();
}

unsigned long QelGlTexture_getMaximumTextureBytes(CGLContextObj context)
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Half of the physical memory: 4194304 pages of 4096 bytes are 17179869184 bytes, which gives
    // 8589934592. sysconf reports failure as -1, which ends in 0 above.
    return static_cast<unsigned long>(pages) * static_cast<unsigned long>(pageSize) / 2;
}

// Buffers.

GLuint QelGlPool_use(CGLContextObj context, QelGlPoolBufferType type, unsigned long bytes)
{
    // Unindexed meshes ask for an empty element buffer: they get none.
    if (bytes == 0)
        return 0;
    trim();
    GLuint name = 0;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        auto found = freeBuffers.find(BufferKey{type, bytes});
        if (found != freeBuffers.end() && !found->second.empty())
        {
            // The bucket key holds the exact byte count, so the buffer has just the size asked
            // for. Its old contents are still in it.
            name = found->second.back().name;
            found->second.pop_back();
            idleBufferBytes -= bytes;
            buffers[name].references = 0;
            return name;
        }
    }
    QelGlContext_perform([&](CGLContextObj) {
        while (glGetError() != GL_NO_ERROR)
        {}
        // The direct-state calls create and fill the buffer without binding it, so there is no
        // caller's binding to save here, unlike with textures.
        glCreateBuffers(1, &name);
        glNamedBufferData(name, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
        if (glGetError() != GL_NO_ERROR)
        {
            QEL_LOG("Error: Couldn't allocate a buffer of %lu bytes.", bytes);
            glDeleteBuffers(1, &name);
            // Carries the failure out of the lambda: the check below returns 0 before anything is
            // counted or recorded.
            name = 0;
        }
    });
    if (!name)
        return 0;
    QelGlPool_logVRAMAllocated(bytes);
    std::lock_guard<std::mutex> lock(poolLock);
    BufferRecord &record = buffers[name];
    record.type = type;
    record.bytes = bytes;
    record.madeByPool = true;
    record.references = 0;
    return name;
}

void QelGlPool_retainF(GLuint name)
{
    if (name == 0)
        return;
    std::lock_guard<std::mutex> lock(poolLock);
    ++buffers[name].references;
}

// Drops one reference and, at zero, pools or deletes the buffer. The decision is made under
// poolLock; the GL deletions follow after it is released.
void QelGlPool_releaseF(QelGlPoolBufferType type, unsigned long bytes, GLuint name)
{
    if (name == 0)
        return;
    unsigned long doomedBytes = 0;
    Doomed doomedTextures, doomedBuffers;
    bool pooled = false;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        auto found = buffers.find(name);
        if (found == buffers.end() || found->second.references <= 0)
        {
            QEL_LOG("Error: Buffer %u was released more often than it was retained.", name);
            return;
        }
        BufferRecord &record = found->second;
        if (--record.references > 0)
            return;
        // A buffer first seen through QelGlPool_retainF has no recorded size, so the caller's
        // values are taken. They must be true, since a later use hands the buffer out for that
        // size without checking.
        if (!record.madeByPool)
        {
            record.type = type;
            record.bytes = bytes;
        }
        auto &bucket = freeBuffers[BufferKey{record.type, record.bytes}];
        if (bucket.size() < maximumPooledPerBucket)
        {
            bucket.push_back(Idle{name, Clock::now()});
            idleBufferBytes += record.bytes;
            // Must come after the last use of record: when over budget the trim may pick this very
            // buffer and erase its row.
            trimLocked(doomedTextures, doomedBuffers);
            pooled = true;
        }
        else
        {
            // Copied out because the erase destroys the record, while the statistics need the size
            // after the unlock.
            doomedBytes = record.bytes;
            buffers.erase(found);
        }
    }
    deleteTrimmed(doomedTextures, doomedBuffers);
    if (pooled)
        return;
    QelGlContext_perform([&](CGLContextObj) { glDeleteBuffers(1, &name); });
    QelGlPool_logVRAMFreed(doomedBytes);
}

int QelGlPool_getReferenceCount(GLuint name)
{
    std::lock_guard<std::mutex> lock(poolLock);
    auto found = buffers.find(name);
    return found == buffers.end() ? 0 : found->second.references;
}

// Surfaces.

struct _QelIoSurface
{
    // An entry starts as InUse. Disuse moves it to HandedOut or straight to Free, a finished
    // consumer moves HandedOut to Free, and the next request of the same size makes it InUse
    // again.
    enum State
    {
        InUse,
        Free,
        HandedOut
    };
    IOSurfaceRef surface = nullptr;
    GLuint texture = 0;
    uint32_t pixelsWide = 0;
    uint32_t pixelsHigh = 0;
    State state = InUse;
};

namespace {
// Callers hold raw pointers to the entries, so each is allocated on its own and keeps its address
// when the vector grows or shifts. The order is that of creation.
std::vector<std::unique_ptr<_QelIoSurface>> surfaces;  // guarded by poolLock
}

QelIoSurface QelIoSurfacePool_use(CGLContextObj context, unsigned long pixelsWide, unsigned long pixelsHigh,
                                  GLuint *outTexture)
{
    if (outTexture)
        *outTexture = 0;
    if (pixelsWide == 0 || pixelsHigh == 0 || !sizeAllowed(pixelsWide, pixelsHigh))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        // Not every consumer reports through QelIoSurfacePool_signal, so handed-out surfaces are
        // polled first; one finished just now can already serve this request.
        for (auto &entry : surfaces)
            if (entry->state == _QelIoSurface::HandedOut && QelSurface_isConsumerDone(entry->surface))
                entry->state = _QelIoSurface::Free;
        for (auto &entry : surfaces)
            if (entry->state == _QelIoSurface::Free && entry->pixelsWide == pixelsWide &&
                entry->pixelsHigh == pixelsHigh)
            {
                entry->state = _QelIoSurface::InUse;
                if (outTexture)
                    *outTexture = entry->texture;
                return entry.get();
            }
    }
    auto entry = std::make_unique<_QelIoSurface>();
    // The narrowing to 32 bits loses nothing, because sizeAllowed has passed both sides.
    entry->pixelsWide = static_cast<uint32_t>(pixelsWide);
    entry->pixelsHigh = static_cast<uint32_t>(pixelsHigh);
    QelGlContext_perform([&](CGLContextObj) {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
        glGenTextures(1, &entry->texture);
        glBindTexture(GL_TEXTURE_RECTANGLE, entry->texture);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, static_cast<GLsizei>(pixelsWide),
                     static_cast<GLsizei>(pixelsHigh), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(previous));
    });
    entry->surface = QelSurface_create(entry->pixelsWide, entry->pixelsHigh, entry->texture);
    // Without a surface the entry is useless. Its destructor does not delete the GL texture, so
    // that is done by hand, and outTexture still holds 0.
    if (!entry->surface)
    {
        GLuint texture = entry->texture;
        QelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
        return nullptr;
    }
    QelGlPool_logVRAMAllocated(pixelsWide * pixelsHigh * 4);
    if (outTexture)
        *outTexture = entry->texture;
    std::lock_guard<std::mutex> lock(poolLock);
    surfaces.push_back(std::move(entry));
    // The pointer is read before the lock guard is destroyed, so the last element is still the one
    // just pushed, even if other threads add surfaces.
    return surfaces.back().get();
}

void QelIoSurfacePool_disuse(QelIoSurface surface, bool handedOut)
{
    if (!surface)
        return;
    // Comes before the state change: once the entry is HandedOut, another thread may poll it and
    // reuse it, so the pixels must be published by then. It also keeps the perform outside
    // poolLock.
    if (handedOut)
    {
        // The consumer may be another context or another process: fence it and publish the pixels.
        QelGlContext_perform([&](CGLContextObj) {
            QelSurface_markWritten(surface->surface);
            QelSurface_exportToSharedMemory(surface->surface);
        });
    }
    std::vector<std::unique_ptr<_QelIoSurface>> doomed;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        surface->state = handedOut ? _QelIoSurface::HandedOut : _QelIoSurface::Free;
        size_t freeCount = 0;
        for (auto &entry : surfaces)
            freeCount += entry->state == _QelIoSurface::Free;
        // Keep a few of the most recent; the oldest free ones go.
        for (auto it = surfaces.begin(); freeCount > maximumFreeSurfaces && it != surfaces.end();)
        {
            // Skips surfaces that are in use or still being read, and the one just returned. With
            // nine free and the returned one first in the list, the second free one goes.
            if ((*it)->state == _QelIoSurface::Free && it->get() != surface)
            {
                doomed.push_back(std::move(*it));
                it = surfaces.erase(it);
                --freeCount;
            }
            else
            {
                ++it;
            }
        }
    }
    if (doomed.empty())
        return;
    QelGlContext_perform([&](CGLContextObj) {
        for (auto &entry : doomed)
        {
            glDeleteTextures(1, &entry->texture);
            // The cast widens the product to unsigned long. In 32 bits, 32768 * 32768 * 4 would
            // wrap to 0.
            QelGlPool_logVRAMFreed(static_cast<unsigned long>(entry->pixelsWide) * entry->pixelsHigh * 4);
        }
    });
    for (auto &entry : doomed)
        QelSurface_release(entry->surface);
}

void QelIoSurfacePool_signal(IOSurfaceRef surface)
{
    if (!surface)
        return;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        for (auto &entry : surfaces)
            if (entry->surface == surface)
            {
                // A late or repeated signal finds another state and changes nothing, so it cannot
                // free a surface that has already been given to a new user.
                if (entry->state == _QelIoSurface::HandedOut)
                    entry->state = _QelIoSurface::Free;
                return;
            }
    }
    // A surface of another process: tell its exporter through the shared header.
    QelSurface_signalConsumerDone(surface);
}

// This and the getters below take no lock: they read fields that are set before the entry is
// published and not changed afterwards. The caller must still hold the surface, since a returned
// one may be destroyed by a later disuse.
uint32_t QelIoSurfacePool_getId(QelIoSurface surface)
{
    return surface ? QelSurface_getId(surface->surface) : 0;
}

IOSurfaceRef QelIoSurfacePool_getIOSurfaceRef(QelIoSurface surface)
{
    return surface ? surface->surface : nullptr;
}

GLuint QelIoSurfacePool_getTexture(QelIoSurface surface)
{
    return surface ? surface->texture : 0;
}

uint32_t QelIoSurfacePool_getWidth(QelIoSurface surface)
{
    return surface ? surface->pixelsWide : 0;
}

uint32_t QelIoSurfacePool_getHeight(QelIoSurface surface)
{
    return surface ? surface->pixelsHigh : 0;
}

// Statistics.

void QelGlPool_logVRAMAllocated(unsigned long bytes)
{
    vramAllocated.fetch_add(static_cast<long long>(bytes));
}

// The total is signed, so if more is subtracted than was added it reads as a negative number
// instead of wrapping to a huge one.
void QelGlPool_logVRAMFreed(unsigned long bytes)
{
    vramAllocated.fetch_sub(static_cast<long long>(bytes));
}

long long QelGlPool_getVRAMAllocated(void)
{
    return vramAllocated.load();
}
