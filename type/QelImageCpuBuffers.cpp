// The image's CPU buffers: images made from pixels in memory, and read-backs cached per format.
// Locks: the image's cpuCacheLock guards its cache. A lookup takes it alone; a read-back takes
// the GL context first (QelGlContext_perform) and the cache lock inside it, so a thread that
// holds the context and asks for a buffer never waits on a thread that waits for the context.
// Depends on the GL context and pool libraries, the registry and json-c.
#define GL_GLEXT_PROTOTYPES 1
#include "type/QelImage.h"

#include <GL/glext.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "support/glcontext/QelGlContext.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"

namespace {

std::string formatName(GLenum format)
{
    char *name = QelGl_stringForConstant(format);
    std::string s = name;
    free(name);
    return s;
}

// Must run before the first use of cpuCacheLock or cpuCacheBuffers, since both are created here on
// demand. call_once lets several threads ask for an image's first buffer at once and still end up
// with one lock and one cache.
void makeCache(QelImage image)
{
    std::call_once(image->cpuCacheOnce, [image] {
        image->cpuCacheLock = new std::mutex;
        image->cpuCacheBuffers = json_object_new_object();
    });
}

// With the image's cpuCacheLock held.
void *findLocked(QelImage image, const std::string &key)
{
    // The entry holds the buffer's address as a 64-bit integer, the way addLocked stored it.
    // json_object_object_get_ex lends the entry without a new reference, so nothing is released
    // here.
    json_object *entry = nullptr;
    if (!json_object_object_get_ex(image->cpuCacheBuffers, key.c_str(), &entry))
        return nullptr;
    return reinterpret_cast<void *>(json_object_get_int64(json_object_object_get(entry, "buffer")));
}

// With the image's cpuCacheLock held (or before the image is shared).
void addLocked(QelImage image, const std::string &key, const void *buffer, QelImage_bufferFreeCallback freeCallback)
{
    // The callback is a C++ function object that JSON can't hold, so it moves to the heap and its
    // address is stored beside the buffer's. The key must be new: json-c would replace an entry of
    // the same name, and the old buffer's address would be lost with it.
    json_object *entry = json_object_new_object();
    json_object_object_add(entry, "buffer", json_object_new_int64(reinterpret_cast<int64_t>(buffer)));
    auto *callback = new QelImage_bufferFreeCallback(std::move(freeCallback));
    json_object_object_add(entry, "freeCallback", json_object_new_int64(reinterpret_cast<int64_t>(callback)));
    json_object_object_add(image->cpuCacheBuffers, key.c_str(), entry);
}

struct RowLayout
{
    bool supported;
    int alignment;  // GL_UNPACK_ALIGNMENT
    int rowLength;  // GL_UNPACK_ROW_LENGTH in pixels, 0 for the width
};

// Finds the unpack state that reads rows of exactly bytesPerRow bytes: the row length in whole
// pixels plus the alignment that covers what is left (GL rounds each row up to the alignment).
RowLayout layoutFor(uint32_t pixelsWide, uint32_t bytesPerRow, unsigned int bytesPerPixel)
{
    // 64-bit arithmetic keeps a wide row from wrapping. A bytesPerRow of 0 means tightly packed
    // rows, and alignment 1 makes GL read them without padding.
    uint64_t tight = static_cast<uint64_t>(bytesPerPixel) * pixelsWide;
    if (bytesPerRow == 0 || bytesPerRow == tight)
        return {true, 1, 0};
    if (bytesPerRow < tight)
        return {false, 1, 0};
    // At 3 bytes per pixel and a width of 5, a row takes 15 bytes. With bytesPerRow 16 the row
    // length is 5 and alignment 2 rounds 15 up to 16, so the result is alignment 2 and row length
    // 0. With 20 the row length is 6, which is 18 bytes, and alignment 4 gives 20. With 17 the
    // candidates are 15, 16, 16 and 16, so nothing fits and the stride is refused.
    uint32_t rowLength = bytesPerRow / bytesPerPixel;
    for (int alignment : {1, 2, 4, 8})
    {
        uint64_t rowBytes = static_cast<uint64_t>(rowLength) * bytesPerPixel;
        uint64_t rounded = (rowBytes + alignment - 1) / alignment * alignment;
        if (rounded == bytesPerRow)
            return {true, alignment, rowLength == pixelsWide ? 0 : static_cast<int>(rowLength)};
    }
    return {false, 1, 0};
}

// Links the format a caller asks for to the format and type GL is asked to deliver. The sizes must
// agree with that pair, since QelImage_getBuffer allocates by them: GL_RGBA16F_ARB is 4 channels
// of 2 bytes, so 8 bytes a pixel, delivered in BGRA order.
struct ReadFormat
{
    GLenum requested;
    unsigned int channels;
    unsigned int bytesPerChannel;
    GLenum format;
    GLenum type;
};

const ReadFormat readFormats[] = {
    {GL_RGB, 3, 1, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_BGR, 3, 1, GL_BGR, GL_UNSIGNED_BYTE},
    {GL_RGBA, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_BGRA, 4, 1, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_RGBA16I_EXT, 4, 2, GL_BGRA, GL_UNSIGNED_SHORT},
    {GL_RGBA16F_ARB, 4, 2, GL_BGRA, GL_HALF_FLOAT},
    {GL_RGBA32F_ARB, 4, 4, GL_BGRA, GL_FLOAT},
    {GL_LUMINANCE, 1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, 2, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_DEPTH_COMPONENT16, 1, 2, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_R16, 1, 2, GL_RED, GL_UNSIGNED_SHORT},
};

GLenum bindingOf(GLenum target)
{
    return target == GL_TEXTURE_RECTANGLE_ARB ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D;
}

std::atomic<bool> missingCallbackLogged{false};

}  // namespace

QelImage QelImage_makeFromBufferWithStride(const void *pixels, GLuint format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                           uint32_t bytesPerRow, QelImageColorDepth colorDepth,
                                           QelImage_bufferFreeCallback freeCallback)
{
    if (!pixels || !pixelsWide || !pixelsHigh)
        return nullptr;
    // Checked before anything is made: without a callback the image can't take the pixels over, so
    // they stay the caller's. The exchange lets the first such call log and later ones return NULL
    // silently.
    if (!freeCallback)
    {
        if (!missingCallbackLogged.exchange(true))
        {
            QEL_LOG("QelImage_makeFromBuffer() and QelImage_makeFromBufferWithStride() now take ownership of "
                    "`pixels`, and therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm giving "
                    "up and outputting an empty image.  Please update the plugin listed in the backtrace below.");
            QelLog_backtrace();
        }
        return nullptr;
    }
    // The size per channel must match uploadType below, or GL would step through the caller's
    // pixels wrongly: a four-channel format at 16 bits is 4 * 2 = 8 bytes a pixel, read as
    // GL_HALF_FLOAT.
    unsigned int bytesPerChannel = colorDepth == QelImageColorDepth_16   ? 2
                                   : colorDepth == QelImageColorDepth_32 ? 4
                                                                         : 1;
    unsigned int bytesPerPixel = QelGlTexture_getChannelCount(format) * bytesPerChannel;
    GLenum uploadType = colorDepth == QelImageColorDepth_16   ? GL_HALF_FLOAT
                        : colorDepth == QelImageColorDepth_32 ? GL_FLOAT
                                                              : QelGlTexture_getType(format);
    RowLayout layout = layoutFor(pixelsWide, bytesPerRow, bytesPerPixel);
    if (!layout.supported)
    {
        QEL_LOG("Not sure how to handle this stride:");
        QEL_LOG("\t%dx%d", pixelsWide, pixelsHigh);
        QEL_LOG("\tbytesPerRow   = %d", bytesPerRow);
        QEL_LOG("\tbytesPerPixel = %d", bytesPerPixel);
        QEL_LOG("\tleftoverBytes = %d", static_cast<int>(bytesPerRow) - static_cast<int>(bytesPerPixel * pixelsWide));
        // The image owns the pixels once a callback is given, so they go back now.
        freeCallback(const_cast<void *>(pixels));
        return nullptr;
    }

    GLuint internalFormat = QelImageColorDepth_getGlInternalFormat(format, colorDepth);
    GLuint texture = 0;
    // The lambda sets texture by reference, so the test after this call relies on perform having
    // run it by then. Other code draws in the same context, so the state set for the upload is
    // saved first and put back afterwards.
    QelGlContext_perform([&](CGLContextObj context) {
        texture = QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, internalFormat, pixelsWide, pixelsHigh,
                                       format, nullptr);
        if (!texture)
            return;
        GLint previousAlignment = 4, previousRowLength = 0, previousSkipRows = 0, previousSkipPixels = 0;
        GLint previousUnpackBuffer = 0, previousTexture = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &previousSkipRows);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &previousSkipPixels);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpackBuffer);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        // With a pixel unpack buffer bound, GL would take the pixels pointer as an offset into
        // that buffer instead of a memory address.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, layout.alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, layout.rowLength);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(pixelsWide),
                     static_cast<GLsizei>(pixelsHigh), 0, format, uploadType, pixels);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
        glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, previousSkipRows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, previousSkipPixels);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previousUnpackBuffer));
        glFlush();
    });
    // Once the callback check has passed, the pixels belong to this function, so a failure must
    // hand them to the callback.
    if (!texture)
    {
        freeCallback(const_cast<void *>(pixels));
        return nullptr;
    }
    QelImage image = QelImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
    makeCache(image);
    std::string key = formatName(format);
    // QelImage_getBuffer looks up the plain format name and hands out rows without padding. A
    // padded buffer therefore gets a suffix, such as " alignment=2" for 16-byte rows of 5
    // three-byte pixels: it stays in the cache with its callback, but a lookup misses it and reads
    // back a tight copy.
    char suffix[64] = "";
    if (layout.alignment != 1)
        std::snprintf(suffix, sizeof suffix, " alignment=%d", layout.alignment);
    if (layout.rowLength)
        std::snprintf(suffix + std::strlen(suffix), sizeof suffix - std::strlen(suffix), " rowLength=%d", bytesPerRow);
    std::lock_guard<std::mutex> lock(*image->cpuCacheLock);
    addLocked(image, key + suffix, pixels, std::move(freeCallback));
    return image;
}

QelImage QelImage_makeFromBuffer(const void *pixels, GLuint format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 QelImageColorDepth colorDepth, QelImage_bufferFreeCallback freeCallback)
{
    return QelImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, colorDepth,
                                             std::move(freeCallback));
}

const unsigned char *QelImage_getBuffer(QelImage image, GLuint requestedFormat)
{
    if (!image)
        return nullptr;
    if (image->glInternalFormat == GL_DEPTH_COMPONENT && requestedFormat != GL_DEPTH_COMPONENT16)
    {
        QEL_LOG("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
        return nullptr;
    }
    makeCache(image);
    std::string key = formatName(requestedFormat);
    {
        std::lock_guard<std::mutex> lock(*image->cpuCacheLock);
        if (void *found = findLocked(image, key))
            return static_cast<const unsigned char *>(found);
    }
    const ReadFormat *read = nullptr;
    for (const ReadFormat &f : readFormats)
        if (f.requested == requestedFormat)
            read = &f;
    if (!read)
    {
        QEL_LOG("Error: Unknown format %s.", key.c_str());
        return nullptr;
    }
    // Dividing back detects a product that wrapped. A zero width skips the division, gives size 0
    // and ends as a failed read-back further down.
    uint64_t pixels = image->pixelsWide * image->pixelsHigh;
    if (image->pixelsWide && pixels / image->pixelsWide != image->pixelsHigh)
        return nullptr;
    size_t size = static_cast<size_t>(pixels) * read->channels * read->bytesPerChannel;
    // The size goes to GL as a signed 32-bit GLsizei. A 16384x8192 image as GL_RGBA32F_ARB needs
    // 16 bytes a pixel, 2147483648 in all, which is one more than fits, so it is refused.
    if (size > static_cast<size_t>(INT32_MAX))
    {
        QEL_LOG("Error: A %lux%lu read-back is too large.", static_cast<unsigned long>(image->pixelsWide),
                static_cast<unsigned long>(image->pixelsHigh));
        return nullptr;
    }

    void *result = nullptr;
    QelGlContext_perform([&](CGLContextObj) {
        std::lock_guard<std::mutex> lock(*image->cpuCacheLock);
        // Another thread may have read it back while this one waited for the context.
        if ((result = findLocked(image, key)))
            return;
        void *buffer = malloc(size);
        if (!buffer)
            return;
        GLenum target = static_cast<GLenum>(image->glTextureTarget);
        GLint previousAlignment = 4, previousRowLength = 0, previousPackBuffer = 0, previousTexture = 0;
        glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &previousRowLength);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPackBuffer);
        glGetIntegerv(bindingOf(target), &previousTexture);
        // Errors left by earlier GL calls are cleared so that the check after the read-back
        // reports this read alone.
        while (glGetError() != GL_NO_ERROR)
        {}
        // An image may show a texture of another size (the same pixels at another size): read
        // the part both share, at the image's row length, so the buffer is never overrun.
        GLint textureWide = 0, textureHigh = 0;
        glBindTexture(target, image->glTextureName);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &textureWide);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &textureHigh);
        GLsizei readWide =
            static_cast<GLsizei>(std::min<uint64_t>(image->pixelsWide, static_cast<uint64_t>(textureWide)));
        GLsizei readHigh =
            static_cast<GLsizei>(std::min<uint64_t>(image->pixelsHigh, static_cast<uint64_t>(textureHigh)));
        // GL doesn't write the pixels the texture doesn't cover, so they are cleared to 0 instead
        // of keeping whatever malloc returned.
        if (readWide < static_cast<GLsizei>(image->pixelsWide) || readHigh < static_cast<GLsizei>(image->pixelsHigh))
            std::memset(buffer, 0, size);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // A texture 2 pixels wide, read for an image 4 wide in GL_RGBA, fills 8 bytes of each
        // 16-byte row, so the next row still begins where the caller expects it.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(image->pixelsWide));
        if (readWide > 0 && readHigh > 0)
            glGetTextureSubImage(image->glTextureName, 0, 0, 0, 0, readWide, readHigh, 1, read->format, read->type,
                                 static_cast<GLsizei>(size), buffer);
        // A failed read-back is told by GL's error state, not by the bytes: any pixel may
        // legitimately start with any bytes.
        GLenum error = glGetError();
        // Nothing was read when either side is 0, so an error is set by hand to keep an unfilled
        // buffer out of the cache.
        if (readWide <= 0 || readHigh <= 0)
            error = GL_INVALID_OPERATION;
        glBindTexture(target, static_cast<GLuint>(previousTexture));
        glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, previousRowLength);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPackBuffer));
        if (error != GL_NO_ERROR)
        {
            QEL_LOG("OpenGL Error: %d", static_cast<int>(error));
            free(buffer);
            return;
        }
        // Cached on success alone, so a failed read-back is tried again at the next call. Later
        // callers asking for the same format get this same pointer, so none of them may free it or
        // write to it.
        addLocked(image, key, buffer, [](void *b) { free(b); });
        result = buffer;
    });
    return static_cast<const unsigned char *>(result);
}
