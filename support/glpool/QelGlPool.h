// The GL pool library: textures by kind, target, internal format and size with reference counts
// and free callbacks; vertex and element buffers by kind and size; pooled surfaces for frames
// that leave the renderer; video-memory statistics; GL enum names and texture-format facts.
// Every texture and buffer remembers what it really is, so a release under another size or
// format still returns it to its own bucket. Thread-safe: poolLock guards every table; GL work
// runs in QelGlContext_perform and poolLock is never held across it (context first, then pool).
// Shader and program parts of the pool live beside this header. Depends on the GL context library.
#pragma once

#include <GL/gl.h>
#include <stdbool.h>
#include <stdint.h>

#include "support/glcontext/QelGlContext.h"

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

typedef enum
{
    QelGlPool_Permanent = 0,  // a bare texture name the caller fills and that is deleted when released
    QelGlPool_Pooled = 1,  // storage of the asked size and format, reused after release
    QelGlPool_IOSurface = 2,  // a texture showing a surface's pixels
} QelGlPoolAllocation;

typedef enum
{
    QelGlPool_ArrayBuffer = 0,
    QelGlPool_ElementArrayBuffer = 1,
} QelGlPoolBufferType;

// What a texture is; handed to free callbacks.
typedef struct
{
    GLuint name;
    GLenum target;
    GLenum internalFormat;
    unsigned long pixelsWide;
    unsigned long pixelsHigh;
} QelGlTextureDescription;

// Textures. use gives a name with no references (the caller retains what it keeps) or 0: for a
// zero size, a size above the GL's largest texture (logged; sizes are never narrowed), a kind-2
// request without a surface, or a GL failure. Called inside a perform with its context.
GLuint QelGlTexturePool_use(CGLContextObj context, QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                            unsigned long pixelsWide, unsigned long pixelsHigh, GLenum format, IOSurfaceRef surface);
// Gives a texture straight back, whatever its count (kind 0 is deleted).
void QelGlTexturePool_disuse(QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                             unsigned long pixelsWide, unsigned long pixelsHigh, GLuint name);
// Drops one reference; at zero the free callback of the texture runs, or it goes back to the
// pool under the facts it was made with (the arguments only describe it to a free callback);
// a texture the pool did not make is only forgotten.
// Callable inside or outside a perform.
void QelGlTexture_release(QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                          unsigned long pixelsWide, unsigned long pixelsHigh, GLuint name);
// The reference count the pool holds for a texture (0 when none); for tests and diagnostics.
int QelGlTexture_getReferenceCount(GLuint name);
// How many textures wait in the pool's bucket of that kind, target, format and size.
unsigned long QelGlTexturePool_getPooledCount(QelGlPoolAllocation allocation, GLenum target, GLenum internalFormat,
                                              unsigned long pixelsWide, unsigned long pixelsHigh);

// Texture-format facts.
unsigned int QelGlTexture_getChannelCount(GLenum format);  // 4 for unknown formats
unsigned int QelGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format);
GLenum QelGlTexture_getType(GLenum format);  // upload type for 8-bit data
bool QelGlTexture_formatHasAlphaChannel(GLenum format);
// Texture memory available; the software rasterizer keeps textures in system memory, so half of it.
unsigned long QelGlTexture_getMaximumTextureBytes(CGLContextObj context);
// The GL's largest texture side (GL_MAX_TEXTURE_SIZE), queried once.
unsigned long QelGlTexture_getMaximumSize(void);

// A new plain heap text of the GL name of a constant ("GL_BGRA"); "unknown (0x…)" otherwise.
char *QelGl_stringForConstant(GLenum constant);

// Buffers: use gives a name with that much storage and no references, or 0 for 0 bytes.
GLuint QelGlPool_use(CGLContextObj context, QelGlPoolBufferType type, unsigned long bytes);
void QelGlPool_retainF(GLuint name);
// At zero the buffer goes back to the pool under the type and size it was made with.
void QelGlPool_releaseF(QelGlPoolBufferType type, unsigned long bytes, GLuint name);
int QelGlPool_getReferenceCount(GLuint name);

// Surfaces for frames leaving the renderer: a rectangle RGBA8 texture of that size with a surface
// id. disuse gives it back; handedOut means a consumer (maybe in another process, for which it is
// exported to shared memory) reads it and signals when done, and until then it is not reused.
typedef struct _QelIoSurface *QelIoSurface;
QelIoSurface QelIoSurfacePool_use(CGLContextObj context, unsigned long pixelsWide, unsigned long pixelsHigh,
                                  GLuint *outTexture);
void QelIoSurfacePool_disuse(QelIoSurface surface, bool handedOut);
void QelIoSurfacePool_signal(IOSurfaceRef surface);
uint32_t QelIoSurfacePool_getId(QelIoSurface surface);
IOSurfaceRef QelIoSurfacePool_getIOSurfaceRef(QelIoSurface surface);
GLuint QelIoSurfacePool_getTexture(QelIoSurface surface);
uint32_t QelIoSurfacePool_getWidth(QelIoSurface surface);
uint32_t QelIoSurfacePool_getHeight(QelIoSurface surface);

// Video-memory statistics.
void QelGlPool_logVRAMAllocated(unsigned long bytes);
void QelGlPool_logVRAMFreed(unsigned long bytes);
long long QelGlPool_getVRAMAllocated(void);

#ifdef __cplusplus
}

// Adds a reference. The free callback, if given, is kept with the texture (the first one given
// while it has references) and runs instead of pooling when the count returns to zero.
using QelGlTextureFreeCallback = std::function<void(const QelGlTextureDescription &)>;
void QelGlTexture_retain(GLuint name, QelGlTextureFreeCallback freeCallback = nullptr);
#endif
