// The image value: a reference-counted handle on one GL texture of the shared context, with its
// size in pixels, scale factor and a lazily made cache of CPU buffers (made from or read back
// into memory, one per pixel format). Pixels never change after making; copies make new images.
// Locks: each image's cpuCacheLock guards its cache; it is taken alone for lookups and inside
// QelGlContext_perform for read-backs (GL context first, then the cache), never the other way.
// Depends on the GL context and pool libraries, the registry, json-c and the text/point types.
#pragma once

#include <GL/gl.h>
#include <stdbool.h>
#include <stdint.h>

#include <functional>
#include <mutex>

#include <json-c/json.h>

#include "type/QelImageColorDepth.h"
#include "type/QelImageWrapMode.h"
#include "type/QelRectangle.h"

typedef const struct QelList_QelImage_struct *QelList_QelImage;

struct _QelImage;
typedef struct _QelImage *QelImage;

// Called with an image value describing a client-owned texture when its last image has gone.
typedef void (*QelImage_freeCallback)(QelImage image);
// Called with a CPU buffer's address when the image that owns it is freed.
using QelImage_bufferFreeCallback = std::function<void(void *buffer)>;

struct _QelImage
{
    uint32_t glTextureName;  // never 0 in a made image
    uint32_t glInternalFormat;  // GL_RGBA, GL_RGBA16F_ARB, GL_DEPTH_COMPONENT, …
    uint64_t glTextureTarget;  // GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE_ARB
    uint64_t pixelsWide;
    uint64_t pixelsHigh;
    float scaleFactor;  // pixels per point; 1 at make
    void *freeCallbackContext;  // client-owned textures only
    std::once_flag cpuCacheOnce;  // the cache is made at most once
    std::mutex *cpuCacheLock;  // guards cpuCacheBuffers; made with the cache
    struct json_object *cpuCacheBuffers;  // format key → {"buffer", "freeCallback"}
};

extern "C" {

extern const char *QelImage__moduleDetails;

QelImage QelImage_make(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide, uint64_t pixelsHigh);
QelImage QelImage_makeClientOwned(uint32_t glTextureName, uint32_t glInternalFormat, uint64_t pixelsWide,
                                  uint64_t pixelsHigh, QelImage_freeCallback freeCallback, void *freeCallbackContext);
QelImage QelImage_makeClientOwnedGlTextureRectangle(uint32_t glTextureName, uint32_t glInternalFormat,
                                                    uint64_t pixelsWide, uint64_t pixelsHigh,
                                                    QelImage_freeCallback freeCallback, void *freeCallbackContext);

QelImageColorDepth QelImage_getColorDepth(QelImage image);
QelImageWrapMode QelImage_getWrapMode(QelImage image);
void QelImage_setWrapMode(QelImage image, QelImageWrapMode wrapMode);

bool QelImage_areEqualWithinTolerance(QelImage a, QelImage b, unsigned char tolerance);
bool QelImage_areEqual(QelImage a, QelImage b);
bool QelImage_isLessThan(QelImage a, QelImage b);
bool QelImage_isEmpty(QelImage image);
bool QelImage_isBlackOrTransparent(QelImage image, unsigned char threshold);
bool QelImage_isPopulated(QelImage image);
QelRectangle QelImage_getRectangle(QelImage image);
char *QelImage_getSummary(QelImage image);
void QelImage_retain(QelImage image);
void QelImage_release(QelImage image);
void QelImage_free(void *image);  // the registry's destroy function
// Whether the address is a live image (for value texts that name an address).
bool QelImage_isLiveValue(const void *address);

// The pointer form used inside the process: {"pointer": address}. Reading checks that the
// address is a live image; it does not retain it. A requested size other than the image's gives
// a new image on the same texture.
struct json_object *QelImage_getJson(QelImage image);
QelImage QelImage_makeFromJson(struct json_object *json);
QelImage QelImage_makeFromJsonWithDimensions(struct json_object *json, uint32_t pixelsWide, uint32_t pixelsHigh);
char *QelImage_getString(QelImage image);
QelImage QelImage_makeFromString(const char *text);
}

// CPU buffers (rows in GL order, bottom row first). The image takes ownership of pixels handed
// in, which go back through freeCallback when the image is freed (or at once when no image can
// be made). bytesPerRow 0 means tightly packed.
QelImage QelImage_makeFromBufferWithStride(const void *pixels, GLuint format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                           uint32_t bytesPerRow, QelImageColorDepth colorDepth,
                                           QelImage_bufferFreeCallback freeCallback);
QelImage QelImage_makeFromBuffer(const void *pixels, GLuint format, uint32_t pixelsWide, uint32_t pixelsHigh,
                                 QelImageColorDepth colorDepth, QelImage_bufferFreeCallback freeCallback);
// The image's pixels in that format, owned by the image (tightly packed), or NULL.
extern "C" const unsigned char *QelImage_getBuffer(QelImage image, GLuint requestedFormat);
