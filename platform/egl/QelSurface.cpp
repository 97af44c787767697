// Surface layer: id registry, fences, export to and import from POSIX shared memory.
// Locks: registryLock guards the id map (taken alone); each surface's fenceLock guards its fence.
// Ids come from a counter in shared memory ("/qel-surface-ids") so that they are unique across
// the processes of one user; without it, from a per-process counter seeded with the pid.
// Depends on libGL (the caller's current context) and librt's shm_open.

#define GL_GLEXT_PROTOTYPES 1
#include "QelSurface.h"

#include <GL/glext.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Keeps surfaces, each with an id, in a process-wide map and passes their pixels to other
// processes through shared memory named after the id. The writer marks a surface after drawing,
// readers in other contexts wait on that fence, and an export copies the texture behind a small
// header whose ready flag is set last. Looking up an id unknown in this process maps that memory
// and yields a surface with pixels but no texture. Surfaces are reference counted; the map holds
// no reference of its own.
constexpr uint32_t headerMagic = 0x46525351;  // "QSRF"
// Raise it with any change to SharedHeader: importShared refuses a different version instead of
// misreading the fields.
constexpr uint32_t headerVersion = 1;

// The layout is shared between processes, so field order and sizes must match on both sides; the
// fields take 40 of the 64 bytes reserved before the pixels.
struct SharedHeader
{
    uint32_t magic;
    uint32_t version;
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerRow;
    uint32_t reserved;
    std::atomic<uint32_t> ready;  // 1 once the pixels after the header are complete
    std::atomic<uint32_t> consumerDone;  // set by the reading process when it has finished
    uint64_t pixelOffset;
};
static_assert(sizeof(SharedHeader) <= 64, "the header fits before the pixels");
constexpr size_t pixelOffset = 64;

}  // namespace

struct QelSurface
{
    uint32_t id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // Stays 0 for an imported surface. Release does not delete the texture, so that remains the
    // caller's task.
    GLuint texture = 0;
    std::atomic<int> references{1};
    bool imported = false;

    std::mutex fenceLock;  // guards fence
    GLsync fence = nullptr;

    std::mutex sharedLock;  // guards the mapping fields below
    void *mapping = nullptr;
    size_t mappingSize = 0;
    bool exported = false;
};

namespace {

std::mutex registryLock;  // guards registry
std::unordered_map<uint32_t, QelSurface *> &registry()
{
    static auto *map = new std::unordered_map<uint32_t, QelSurface *>;
    return *map;
}

std::string sharedName(uint32_t id)
{
    return "/qel-surface-" + std::to_string(id);
}

// Names this process exported and has not unlinked yet; removed at exit so that pooled surfaces,
// which live as long as the process, leave nothing behind in /dev/shm.
std::mutex exportedLock;  // guards exportedIds
std::unordered_map<uint32_t, bool> &exportedIds()
{
    static auto *ids = new std::unordered_map<uint32_t, bool>;
    return *ids;
}

void unlinkExportedAtExit()
{
    std::lock_guard<std::mutex> lock(exportedLock);
    for (const auto &entry : exportedIds())
        shm_unlink(sharedName(entry.first).c_str());
    exportedIds().clear();
}

void rememberExported(uint32_t id)
{
    static bool registered = [] { return std::atexit(unlinkExportedAtExit) == 0; }();
    (void)registered;
    std::lock_guard<std::mutex> lock(exportedLock);
    exportedIds()[id] = true;
}

void forgetExported(uint32_t id)
{
    std::lock_guard<std::mutex> lock(exportedLock);
    exportedIds().erase(id);
}

// Zero is skipped because lookup treats it as no surface: when the counter stands at 4294967295,
// adding 1 wraps to 0 and the loop draws again, giving 1.
uint32_t nextId()
{
    static std::atomic<uint32_t> *shared = []() -> std::atomic<uint32_t> * {
        int fd = shm_open("/qel-surface-ids", O_CREAT | O_RDWR, 0600);
        if (fd < 0)
            return nullptr;
        void *p = MAP_FAILED;
        if (ftruncate(fd, 64) == 0)
            p = mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<std::atomic<uint32_t> *>(p);
    }();
    // Gives a pid 4096 ids before the next pid's start: pid 1000 starts at 4096000 and its first
    // id is 4096001.
    static std::atomic<uint32_t> local{static_cast<uint32_t>(getpid()) << 12};
    uint32_t id = 0;
    while (id == 0)
        id = shared ? shared->fetch_add(1) + 1 : local.fetch_add(1) + 1;
    return id;
}

// The caller holds sharedLock or is the only one who knows the surface. Clearing the fields makes
// a second call do nothing; an imported surface does not unlink the name, which belongs to the
// exporter.
void unmap(QelSurface *s)
{
    if (s->mapping)
        munmap(s->mapping, s->mappingSize);
    s->mapping = nullptr;
    s->mappingSize = 0;
    if (s->exported)
    {
        shm_unlink(sharedName(s->id).c_str());
        forgetExported(s->id);
    }
    s->exported = false;
}

IOSurfaceRef importShared(uint32_t id)
{
    int fd = shm_open(sharedName(id).c_str(), O_RDWR, 0);
    if (fd < 0)
        return nullptr;
    struct stat st
    {};
    void *p = MAP_FAILED;
    // The header is read only when the object holds at least 64 bytes; touching mapped pages past
    // the end of the object would raise SIGBUS.
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= pixelOffset)
        p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    auto *header = static_cast<SharedHeader *>(p);
    // Room the header claims to need: 100 x 50 pixels have 400 bytes per row, so 64 + 400 * 50 =
    // 20064 bytes. A shorter object is refused.
    size_t needed = pixelOffset + static_cast<size_t>(header->bytesPerRow) * header->height;
    // The acquire load pairs with the release store at the end of the export, so once ready reads
    // 1 the pixels are visible too.
    if (header->magic != headerMagic || header->version != headerVersion ||
        header->ready.load(std::memory_order_acquire) != 1 || header->width == 0 || header->height == 0 ||
        header->bytesPerRow != header->width * 4 || needed > static_cast<size_t>(st.st_size))
    {
        munmap(p, static_cast<size_t>(st.st_size));
        return nullptr;
    }
    auto *s = new QelSurface;
    s->id = id;
    s->width = header->width;
    s->height = header->height;
    s->imported = true;
    s->mapping = p;
    s->mappingSize = static_cast<size_t>(st.st_size);
    return s;
}

}  // namespace

IOSurfaceRef QelSurface_create(uint32_t width, uint32_t height, GLuint rectangleTexture)
{
    if (width == 0 || height == 0 || rectangleTexture == 0)
        return nullptr;
    auto *s = new QelSurface;
    s->id = nextId();
    s->width = width;
    s->height = height;
    s->texture = rectangleTexture;
    std::lock_guard<std::mutex> lock(registryLock);
    registry()[s->id] = s;
    return s;
}

// Takes a reference for the caller. The map is searched first, so the id of a live surface created
// in this process yields the original with its texture, not a mapped copy.
IOSurfaceRef QelSurface_lookup(uint32_t id)
{
    if (id == 0)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(registryLock);
        auto found = registry().find(id);
        if (found != registry().end())
        {
            found->second->references.fetch_add(1);
            return found->second;
        }
    }
    // Done without registryLock, so two threads can import the same id at once; the second search
    // below settles which object stays.
    IOSurfaceRef imported = importShared(id);
    if (!imported)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryLock);
    auto found = registry().find(id);
    if (found != registry().end())
    {
        // Another thread imported it meanwhile: keep one object per id.
        unmap(imported);
        delete imported;
        found->second->references.fetch_add(1);
        return found->second;
    }
    registry()[id] = imported;
    return imported;
}

// Takes no lock, because the caller must already hold a reference, which keeps the count from
// reaching 0.
void QelSurface_retain(IOSurfaceRef surface)
{
    if (surface)
        surface->references.fetch_add(1);
}

void QelSurface_release(IOSurfaceRef surface)
{
    if (!surface)
        return;
    {
        // Under the registry lock so a concurrent lookup cannot revive a surface being destroyed.
        std::lock_guard<std::mutex> lock(registryLock);
        if (surface->references.fetch_sub(1) != 1)
            return;
        registry().erase(surface->id);
    }
    {
        std::lock_guard<std::mutex> lock(surface->sharedLock);
        unmap(surface);
    }
    // A fence left behind cannot be deleted without a context; fences are tiny, so it stays.
    delete surface;
}

uint32_t QelSurface_getId(IOSurfaceRef surface)
{
    return surface ? surface->id : 0;
}

uint32_t QelSurface_getWidth(IOSurfaceRef surface)
{
    return surface ? surface->width : 0;
}

uint32_t QelSurface_getHeight(IOSurfaceRef surface)
{
    return surface ? surface->height : 0;
}

GLuint QelSurface_getTexture(IOSurfaceRef surface)
{
    return surface ? surface->texture : 0;
}

// The pointer is valid while the caller holds its reference. Rows are width * 4 bytes, without
// padding.
const void *QelSurface_getPixels(IOSurfaceRef surface)
{
    if (!surface || !surface->imported)
        return nullptr;
    return static_cast<const char *>(surface->mapping) + pixelOffset;
}

// Call it after drawing, with the writing context current. Each call replaces the fence, so later
// waits cover the latest write.
void QelSurface_markWritten(IOSurfaceRef surface)
{
    if (!surface || surface->imported)
        return;
    std::lock_guard<std::mutex> lock(surface->fenceLock);
    if (surface->fence)
        glDeleteSync(surface->fence);
    surface->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Other contexts only see the fence once it has been flushed.
    glFlush();
}

// Makes the GL server wait, not the calling thread, so call it in the context that will read,
// before its read commands. The fence stays for further readers, and fenceLock keeps markWritten
// from deleting it between the test and the wait.
void QelSurface_waitForWriter(IOSurfaceRef surface)
{
    if (!surface)
        return;
    std::lock_guard<std::mutex> lock(surface->fenceLock);
    if (surface->fence)
        glWaitSync(surface->fence, 0, GL_TIMEOUT_IGNORED);
}

// Needs a current context that can see the texture. It does not wait for the fence itself, so a
// caller in another context than the writer's calls QelSurface_waitForWriter first.
bool QelSurface_exportToSharedMemory(IOSurfaceRef surface)
{
    if (!surface || surface->imported)
        return false;
    std::lock_guard<std::mutex> lock(surface->sharedLock);
    size_t bytesPerRow = static_cast<size_t>(surface->width) * 4;
    size_t size = pixelOffset + bytesPerRow * surface->height;
    // A repeated export reuses the mapping, since a surface's size never changes.
    if (!surface->mapping)
    {
        std::string name = sharedName(surface->id);
        int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
        if (fd < 0)
        {
            std::fprintf(stderr, "Surface: shm_open(%s) failed: %s\n", name.c_str(), std::strerror(errno));
            return false;
        }
        void *p = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(size)) == 0)
            p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
        {
            std::fprintf(stderr, "Surface: no shared memory of %zu bytes for %s\n", size, name.c_str());
            shm_unlink(name.c_str());
            return false;
        }
        surface->mapping = p;
        surface->mappingSize = size;
        surface->exported = true;
        rememberExported(surface->id);
    }
    auto *header = static_cast<SharedHeader *>(surface->mapping);
    // An import that reads 0 here is refused; the flag stays 0 if the read-back below fails.
    header->ready.store(0, std::memory_order_relaxed);
    header->magic = headerMagic;
    header->version = headerVersion;
    header->width = surface->width;
    header->height = surface->height;
    header->bytesPerRow = static_cast<uint32_t>(bytesPerRow);
    header->pixelOffset = pixelOffset;

    GLint previousTexture = 0, previousPackBuffer = 0, previousAlignment = 4, previousRowLength = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previousTexture);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPackBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &previousRowLength);
    // With a pack buffer bound, GL would take the pointer given to glGetTexImage as an offset into
    // that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, surface->texture);
    // Four bytes per pixel, stored as B, G, R, A on a little-endian machine; with row length 0 and
    // alignment 4 the rows are exactly width * 4 bytes.
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  static_cast<char *>(surface->mapping) + pixelOffset);
    glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(previousTexture));
    glPixelStorei(GL_PACK_ROW_LENGTH, previousRowLength);
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPackBuffer));
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        std::fprintf(stderr, "Surface: reading texture %u for export failed (GL error 0x%x)\n", surface->texture,
                     error);
        return false;
    }
    // Reset before ready is published, so it cannot wipe out the signal of a reader that picks up
    // this export.
    header->consumerDone.store(0, std::memory_order_relaxed);
    header->ready.store(1, std::memory_order_release);
    return true;
}

void QelSurface_signalConsumerDone(IOSurfaceRef surface)
{
    if (!surface)
        return;
    std::lock_guard<std::mutex> lock(surface->sharedLock);
    if (surface->mapping)
        static_cast<SharedHeader *>(surface->mapping)->consumerDone.store(1, std::memory_order_release);
}

// False also when the surface was never exported. A successful new export sets it back to false
// until the reader signals again.
bool QelSurface_isConsumerDone(IOSurfaceRef surface)
{
    if (!surface)
        return false;
    std::lock_guard<std::mutex> lock(surface->sharedLock);
    return surface->mapping &&
           static_cast<SharedHeader *>(surface->mapping)->consumerDone.load(std::memory_order_acquire) == 1;
}
