// The image value: making on pooled or client-owned textures, freeing, colour depth, wrap mode,
// comparisons and the summary. CPU buffers are in QelImageCpuBuffers.cpp, the pointer form in
// QelImageJson.cpp. GL work runs in QelGlContext_perform; texture references are the pool's and
// are dropped outside any perform. Depends on the GL context and pool libraries, the registry,
// the text type (QelText_format) and the rectangle type.
#define GL_GLEXT_PROTOTYPES 1
#include "type/QelImage.h"

#include <GL/glext.h>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "support/glcontext/QelGlContext.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelText.h"

// Builds image handles on GL textures, answers questions about them and tears them down. Each
// maker checks its arguments and ends in one helper, which registers the handle with its destroy
// function and takes a texture reference; the destroy function gives back that reference and the
// cached CPU buffers. Questions about size or format read the handle's fields, wrap mode goes to
// the GL context, and questions about content read the pixels back as BGRA bytes. Several handles
// may share one texture, so texture state such as the wrap mode is shared between them.
const char *QelImage__moduleDetails =
    "{\"title\":\"Image\",\"description\":\"An image residing in GPU memory (GL Texture Object).\","
    "\"keywords\":[],\"version\":\"1.0.0\",\"dependencies\":[\"QelBoolean\",\"QelColor\",\"QelImageColorDepth\","
    "\"QelImageWrapMode\",\"QelPoint2d\",\"QelGlContext\",\"QelGlPool\",\"QelImageRenderer\",\"QelImageBlur\","
    "\"QelImageMapColors\",\"CoreFoundation.framework\",\"IOSurface.framework\"]}";

namespace {

QelImage makeImage(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh,
                   QelImage_freeCallback freeCallback, void *freeCallbackContext)
{
    auto *image = new _QelImage();
    image->glTextureName = glTextureName;
    image->glInternalFormat = glInternalFormat;
    // The rectangle maker overwrites this target after the image has been made.
    image->glTextureTarget = GL_TEXTURE_2D;
    image->pixelsWide = pixelsWide;
    image->pixelsHigh = pixelsHigh;
    image->scaleFactor = 1;
    image->freeCallbackContext = freeCallbackContext;
    // Lock and cache stay null until CPU buffers are first needed, and QelImage_free copes with
    // both being null.
    image->cpuCacheLock = nullptr;
    image->cpuCacheBuffers = nullptr;
    QelRegisterF(image, QelImage_free, __FILE__, __LINE__, __func__, "t");
    // A client's callback travels with the texture reference and not with the image. The lambda
    // copies the function pointer and context because the image may already be deleted when it
    // runs.
    if (freeCallback)
        QelGlTexture_retain(glTextureName, [freeCallback, freeCallbackContext](const QelGlTextureDescription &texture) {
            // The callback reads the texture's facts from an image value, as it was told.
            _QelImage value{};
            // This value lives on the stack and is not registered, so the callback may read it but
            // must not keep, retain or release it. Its target and size come from the texture's own
            // description, not from a particular image.
            value.glTextureName = texture.name;
            value.glInternalFormat = texture.internalFormat;
            value.glTextureTarget = texture.target;
            value.pixelsWide = texture.pixelsWide;
            value.pixelsHigh = texture.pixelsHigh;
            value.scaleFactor = 1;
            value.freeCallbackContext = freeCallbackContext;
            freeCallback(&value);
        });
    else
        QelGlTexture_retain(glTextureName);
    return image;
}

// Bytes of a BGRA read-back (4 per pixel), or NULL.
const unsigned char *bgra(QelImage image)
{
    // The bytes belong to the image, so callers must not free them or use them after the image has
    // gone. Byte order is blue, green, red, alpha.
    return QelImage_getBuffer(image, GL_BGRA);
}

// Intensity images read back as (L, 0, 0, A), so they are compared by their red byte.
bool isIntensity(QelImage image)
{
    return QelGlTexture_getChannelCount(image->glInternalFormat) <= 2;
}

// The bytes arrive as int, so the difference can go negative without wrapping: 3 and 250 differ by
// 247. The tolerance itself still passes.
bool within(int x, int y, int tolerance)
{
    return std::abs(x - y) <= tolerance;
}

}  // namespace

// A zero name, width or height gives NULL before anything is allocated or retained, so later code
// can rely on a made image having a texture and a size.
QelImage QelImage_make(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh)
{
    if (!glTextureName || !pixelsWide || !pixelsHigh)
        return nullptr;
    return makeImage(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, nullptr, nullptr);
}

// On a NULL result no texture reference was taken and the callback will not run, so the caller
// still has to dispose of the texture.
QelImage QelImage_makeClientOwned(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide,
                                  uint64_t pixelsHigh, QelImage_freeCallback freeCallback, void *freeCallbackContext)
{
    if (!freeCallback)
    {
        QEL_LOG("Error: freeCallback may not be NULL.");
        return nullptr;
    }
    if (!glTextureName || !pixelsWide || !pixelsHigh)
        return nullptr;
    return makeImage(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback, freeCallbackContext);
}

QelImage QelImage_makeClientOwnedGlTextureRectangle(uint32_t glTextureName, uint32_t glInternalFormat,
                                                    uint64_t pixelsWide, uint64_t pixelsHigh,
                                                    QelImage_freeCallback freeCallback, void *freeCallbackContext)
{
    QelImage image = QelImage_makeClientOwned(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback,
                                              freeCallbackContext);
    // Must happen before the image is handed out: binding, wrap mode calls and the final texture
    // release all use this target.
    if (image)
        image->glTextureTarget = GL_TEXTURE_RECTANGLE_ARB;
    return image;
}

void QelImage_free(void *pointer)
{
    // Runs as the destroy function given at registration; other code drops its reference with
    // QelImage_release and does not call this directly.
    auto *image = static_cast<QelImage>(pointer);
    // Uploads copy the pixels into the texture, so nothing needs detaching from the cached
    // buffers first; re-specifying the texture here would empty it for every other image on it.
    QelGlTexture_release(QelGlPool_Pooled, static_cast<GLenum>(image->glTextureTarget), image->glInternalFormat,
                         image->pixelsWide, image->pixelsHigh, image->glTextureName);
    if (image->cpuCacheBuffers)
    {
        // The cache holds plain addresses stored as 64-bit integers, which json-c knows nothing
        // about. Each buffer therefore goes back through its callback before the JSON object that
        // records it is dropped.
        json_object_object_foreach(image->cpuCacheBuffers, key, entry)
        {
            (void)key;
            void *buffer = reinterpret_cast<void *>(json_object_get_int64(json_object_object_get(entry, "buffer")));
            // The entry stores the address of a heap-allocated std::function, not of a plain
            // function, hence the call through the pointer and the delete afterwards.
            auto *callback = reinterpret_cast<QelImage_bufferFreeCallback *>(
                json_object_get_int64(json_object_object_get(entry, "freeCallback")));
            if (callback)
            {
                (*callback)(buffer);
                delete callback;
            }
        }
        json_object_put(image->cpuCacheBuffers);
    }
    delete image->cpuCacheLock;
    delete image;
}

void QelImage_retain(QelImage image)
{
    QelRetain(image);
}

void QelImage_release(QelImage image)
{
    QelRelease(image);
}

// Groups internal formats by bits per channel, whether integer or float: GL_RGBA16 and
// GL_RGBA16F_ARB both give 16. NULL and unlisted formats give 8, the latter with a log line. A new
// internal format needs a case here and a description in QelImage_getSummary.
QelImageColorDepth QelImage_getColorDepth(QelImage image)
{
    if (!image)
        return QelImageColorDepth_8;
    switch (image->glInternalFormat)
    {
    case GL_RGB:
    case GL_RGBA:
    case GL_BGRA:
    case GL_LUMINANCE8:
    case GL_LUMINANCE8_ALPHA8:
    case GL_RGBA8:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: return QelImageColorDepth_8;
    case GL_DEPTH_COMPONENT:
    case GL_RGB16:
    case GL_RGBA16:
    case GL_RGBA16F_ARB:
    case GL_RGB16F_ARB:
    case GL_LUMINANCE16F_ARB:
    case GL_LUMINANCE_ALPHA16F_ARB: return QelImageColorDepth_16;
    case GL_RGBA32F_ARB:
    case GL_RGB32F_ARB:
    case GL_LUMINANCE32F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB: return QelImageColorDepth_32;
    default: {
        char *name = QelGl_stringForConstant(image->glInternalFormat);
        QEL_LOG("Error: Unknown glInternalFormat %x (%s)", image->glInternalFormat, name);
        free(name);
        return QelImageColorDepth_8;
    }
    }
}

QelImageWrapMode QelImage_getWrapMode(QelImage image)
{
    if (!image)
        return QelImageWrapMode_None;
    GLint parameter = 0;
    // The result is captured by reference and read right after the call, so this relies on the
    // block having finished by then. Reading the S axis is enough because QelImage_setWrapMode
    // writes the same value to S and T.
    QelGlContext_perform([&](CGLContextObj) {
        GLenum target = static_cast<GLenum>(image->glTextureTarget);
        glBindTexture(target, image->glTextureName);
        glGetTexParameteriv(target, GL_TEXTURE_WRAP_S, &parameter);
        glBindTexture(target, 0);
    });
    return QelImageWrapMode_makeFromGlWrapParameter(parameter);
}

// The wrap mode is stored in the GL texture, so the change shows in every image that shares the
// texture name.
void QelImage_setWrapMode(QelImage image, QelImageWrapMode wrapMode)
{
    if (!image)
        return;
    GLint parameter = QelImageWrapMode_getGlWrapParameter(wrapMode);
    QelGlContext_perform([&](CGLContextObj) {
        GLenum target = static_cast<GLenum>(image->glTextureTarget);
        glBindTexture(target, image->glTextureName);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, parameter);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, parameter);
        glBindTexture(target, 0);
        // Submits the change to GL without waiting for it to complete.
        glFlush();
    });
}

// Goes from cheap to costly: NULLs, size, texture name, then pixels. Size comes before the name,
// so two images of different size on one texture are unequal. Pixels are compared as bytes, so
// float images that differ by less than a byte step can count as equal.
bool QelImage_areEqualWithinTolerance(QelImage a, QelImage b, unsigned char tolerance)
{
    if (!a && !b)
        return true;
    if (!a || !b)
        return false;
    if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh)
        return false;
    if (a->glTextureName == b->glTextureName)
        return true;
    const unsigned char *pa = bgra(a);
    const unsigned char *pb = bgra(b);
    // Two failed read-backs compare as equal NULLs; a single failure makes the images differ.
    if (!pa || !pb)
        return pa == pb;
    uint64_t pixels = a->pixelsWide * a->pixelsHigh;
    long wide = static_cast<long>(a->pixelsWide);
    bool intensityA = isIntensity(a), intensityB = isIntensity(b);
    if (intensityA != intensityB)
    {
        // Compare the intensity image's red byte with each colour byte of the other.
        const unsigned char *colour = intensityA ? pb : pa;
        const unsigned char *grey = intensityA ? pa : pb;
        for (uint64_t i = 0; i < pixels; ++i)
        {
            const unsigned char *c = colour + 4 * i, *g = grey + 4 * i;
            // Index 2 is red in BGRA order. A grey pixel (0, 0, 128, 255) matches the colour pixel
            // (127, 128, 129, 255) at tolerance 1, but not at 0, because blue is off by one.
            int intensity = g[2];
            if (!within(intensity, c[0], tolerance) || !within(intensity, c[1], tolerance) ||
                !within(intensity, c[2], tolerance) || !within(g[3], c[3], tolerance))
            {
                if (QelIsDebugEnabled())
                {
                    // Puts the pixels back in argument order and turns BGRA into RGBA for the log,
                    // with the grey value repeated in all three colour places.
                    const unsigned char *first = intensityA ? g : c;
                    const unsigned char *second = intensityA ? c : g;
                    int firstRgba[4], secondRgba[4];
                    if (intensityA)
                    {
                        firstRgba[0] = firstRgba[1] = firstRgba[2] = first[2];
                        secondRgba[0] = second[2], secondRgba[1] = second[1], secondRgba[2] = second[0];
                    }
                    else
                    {
                        firstRgba[0] = first[2], firstRgba[1] = first[1], firstRgba[2] = first[0];
                        secondRgba[0] = secondRgba[1] = secondRgba[2] = second[2];
                    }
                    firstRgba[3] = first[3];
                    secondRgba[3] = second[3];
                    QEL_LOG("Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
                            static_cast<long>(i) % wide, static_cast<long>(i) / wide, firstRgba[0], firstRgba[1],
                            firstRgba[2], firstRgba[3], secondRgba[0], secondRgba[1], secondRgba[2], secondRgba[3]);
                }
                return false;
            }
        }
        return true;
    }
    // Images of the same kind can be compared byte by byte, as unused channels are zero on both
    // sides. Byte 30 belongs to pixel 30 / 4 = 7, whose bytes start at 28; in an image 5 wide that
    // is logged as (2,1).
    for (uint64_t i = 0; i < pixels * 4; ++i)
        if (!within(pa[i], pb[i], tolerance))
        {
            if (QelIsDebugEnabled())
            {
                const unsigned char *x = pa + (i / 4) * 4, *y = pb + (i / 4) * 4;
                long pixel = static_cast<long>(i / 4);
                QEL_LOG("Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs "
                        "%d,%d,%d,%d)",
                        pixel % wide, pixel / wide, pa[i], pb[i], tolerance, x[2], x[1], x[0], x[3], y[2], y[1], y[0],
                        y[3]);
            }
            return false;
        }
    return true;
}

bool QelImage_areEqual(QelImage a, QelImage b)
{
    return QelImage_areEqualWithinTolerance(a, b, 0);
}

// Orders by width, then height, with NULL last: 90×500 comes before 100×1. Images of equal size
// are not less than each other even when their pixels differ, so this order cannot stand in for
// equality.
bool QelImage_isLessThan(QelImage a, QelImage b)
{
    if (!a || !b)
        return a && !b;
    if (a->pixelsWide != b->pixelsWide)
        return a->pixelsWide < b->pixelsWide;
    return a->pixelsHigh < b->pixelsHigh;
}

// Empty means no pixel has any alpha; NULL, zero-sized and unreadable images count as empty too.
// The scan stops at the first non-zero alpha byte.
bool QelImage_isEmpty(QelImage image)
{
    if (!image || !image->pixelsWide || !image->pixelsHigh)
        return true;
    const unsigned char *p = bgra(image);
    if (!p)
        return true;
    uint64_t pixels = image->pixelsWide * image->pixelsHigh;
    for (uint64_t i = 0; i < pixels; ++i)
        if (p[4 * i + 3])
            return false;
    return true;
}

// Here NULL, zero-sized and unreadable images give false, the opposite of QelImage_isEmpty. The
// threshold is inclusive: at 10, a byte of 10 passes and 11 fails.
bool QelImage_isBlackOrTransparent(QelImage image, unsigned char threshold)
{
    if (!image || !image->pixelsWide || !image->pixelsHigh)
        return false;
    // Colours are premultiplied, so a transparent pixel is black too; every colour byte counts
    // (a luminance read-back would see the red channel only).
    const unsigned char *p = bgra(image);
    if (!p)
        return false;
    uint64_t pixels = image->pixelsWide * image->pixelsHigh;
    for (uint64_t i = 0; i < pixels; ++i)
        if (p[4 * i] > threshold || p[4 * i + 1] > threshold || p[4 * i + 2] > threshold)
            return false;
    return true;
}

bool QelImage_isPopulated(QelImage image)
{
    return image && image->pixelsWide && image->pixelsHigh;
}

QelRectangle QelImage_getRectangle(QelImage image)
{
    QelRectangle r{};
    r.center.x = 0;
    r.center.y = 0;
    r.size.x = 2;
    // Width is fixed at 2 and height follows the aspect ratio: 1920×1080 gives 2 × 1080 / 1920 =
    // 1.125. The width test avoids dividing by zero, leaving height 0.
    r.size.y =
        image && image->pixelsWide
            ? static_cast<float>(2.0 * static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide))
            : 0;
    return r;
}

// The caller frees the result, which is why even the fixed text for NULL is duplicated.
char *QelImage_getSummary(QelImage image)
{
    if (!image)
        return strdup("No image");
    const char *description;
    switch (image->glInternalFormat)
    {
    case GL_DEPTH_COMPONENT:
    case GL_LUMINANCE16F_ARB: description = "intensity, 16-bit signed float"; break;
    case GL_RGB: description = "RGB, each channel 8-bit unsigned integer"; break;
    case GL_RGBA: description = "RGBA, each channel 8-bit unsigned integer"; break;
    case GL_LUMINANCE8: description = "intensity, 8-bit unsigned integer"; break;
    case GL_LUMINANCE8_ALPHA8: description = "intensity+alpha, each channel 8-bit unsigned integer"; break;
    case GL_RGBA32F_ARB: description = "RGBA, each channel 32-bit signed float"; break;
    case GL_RGB32F_ARB: description = "RGB, each channel 32-bit signed float"; break;
    case GL_LUMINANCE32F_ARB: description = "intensity, 32-bit signed float"; break;
    case GL_LUMINANCE_ALPHA32F_ARB: description = "intensity+alpha, each channel 32-bit signed float"; break;
    case GL_RGBA16F_ARB: description = "RGBA, each channel 16-bit signed float"; break;
    case GL_RGB16F_ARB: description = "RGB, each channel 16-bit signed float"; break;
    case GL_LUMINANCE_ALPHA16F_ARB: description = "intensity+alpha, each channel 16-bit signed float"; break;
    default: description = "(unknown)"; break;
    }
    char *target = QelGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
    char *format = QelGl_stringForConstant(image->glInternalFormat);
    char *summary =
        QelText_format("<div>%lu×%lu pixels @ %gx</div><div>%s</div><div>OpenGL: %s, %s, ID %u</div>",
                       static_cast<unsigned long>(image->pixelsWide), static_cast<unsigned long>(image->pixelsHigh),
                       image->scaleFactor, description, target, format, image->glTextureName);
    free(target);
    free(format);
    return summary;
}

bool QelImage_isLiveValue(const void *address)
{
    // Passes the same destroy function that makeImage registers; the two must stay the same for
    // images to be recognised.
    return QelHeap_isLive(address, QelImage_free);
}
