// The GL context library: one shared GL context for the whole process, lent to callables.
// QelGlContext_perform runs a callable synchronously on the calling thread with that context
// current, one callable at a time across threads, nestable on one thread; the thread's own
// current context (a window's) is restored afterwards. The CGL calls the system makes are
// answered here on EGL. Lock: contextLock (the shared context), taken before any other lock
// a callable takes. Depends on platform/egl and the registry's log.
#pragma once

#include <GL/gl.h>
#include <stdbool.h>
#include <stdint.h>

#include "platform/egl/QelEgl.h"
#include "platform/egl/QelSurface.h"

#ifdef __cplusplus
#include <functional>
#include <unordered_map>
extern "C" {
#endif

// A GL context lent by this library or made by the window layer (EGL context + drawable).
typedef struct _CGLContextObject *CGLContextObj;
// A pixel format: the EGL config and the attributes it was chosen for.
typedef struct _CGLPixelFormatObject *CGLPixelFormatObj;
typedef int CGLError;
typedef int CGLPixelFormatAttribute;
typedef int CGLContextParameter;
typedef int GLint32;

enum
{
    kCGLNoError = 0,
    kCGLBadAttribute = 10000,
    kCGLBadProperty = 10001,
    kCGLBadPixelFormat = 10002,
    kCGLBadRendererInfo = 10003,
    kCGLBadContext = 10004,
    kCGLBadDrawable = 10005,
    kCGLBadDisplay = 10006,
    kCGLBadState = 10007,
    kCGLBadValue = 10008,
    kCGLBadMatch = 10009,
    kCGLBadEnumeration = 10010,
    kCGLBadOffScreen = 10011,
    kCGLBadFullScreen = 10012,
    kCGLBadWindow = 10013,
    kCGLBadAddress = 10014,
    kCGLBadCodeModule = 10015,
    kCGLBadAlloc = 10016,
    kCGLBadConnection = 10017,
};

// Context parameter of the renderer in use.
enum
{
    kCGLCPCurrentRendererID = 309
};

// Renderer ids this library reports: the software rasterizer, or none it can name.
enum
{
    kCGLRendererGenericFloatID = 0x00020400
};

// OpenGL profile values of the pixel-format attribute 99.
enum
{
    kCGLOGLPVersion_Legacy = 0x1000,
    kCGLOGLPVersion_3_2_Core = 0x3200
};

// The callable handed to QelGlContext_perform_f.
typedef void (*QelGlContextFunction)(CGLContextObj context, void *userData);
void QelGlContext_perform_f(void *userData, QelGlContextFunction function);

// The largest sample count of multisampled renderbuffers (GL_MAX_SAMPLES), 0 when unknown.
int QelGlContext_getMaximumSupportedMultisampling(CGLContextObj context);

// Whether the context is a 3.2-or-later core-profile context (the shared one is not).
bool QelGlContext_isOpenGL32Core(CGLContextObj context);

// A pixel format for window contexts that share with the shared context: RGBA8, depth 24 when
// hasDepthBuffer, the core profile when openGL32Core (ignored: every context here is
// compatibility 4.5, which is a superset). displayMask is accepted and ignored (one display).
// Freed with CGLReleasePixelFormat.
CGLPixelFormatObj QelGlContext_makePlatformPixelFormat(bool hasDepthBuffer, bool openGL32Core, int displayMask);

// Logs every pending GL error of the current context with the place it was noticed.
void _VGL(CGLContextObj context, const char *file, unsigned int line, const char *function);

// The CGL calls, on EGL.
CGLError CGLDescribePixelFormat(CGLPixelFormatObj pixelFormat, GLint32 virtualScreen, CGLPixelFormatAttribute attribute,
                                GLint32 *value);
void CGLReleasePixelFormat(CGLPixelFormatObj pixelFormat);
const char *CGLErrorString(CGLError error);
// Makes the context current on the calling thread (with its drawable); NULL releases.
CGLError CGLSetCurrentContext(CGLContextObj context);
CGLContextObj CGLGetCurrentContext(void);
CGLError CGLGetParameter(CGLContextObj context, CGLContextParameter parameter, GLint32 *value);

// A window layer's context: a new EGL context sharing with the shared one, on the given EGL
// drawable (a window surface, or NULL for a private 1x1 pbuffer). Destroyed with CGLDestroyContext.
CGLContextObj QelGlContext_makeSharedContext(EGLSurface drawable);
void CGLDestroyContext(CGLContextObj context);
EGLContext QelGlContext_getEglContext(CGLContextObj context);
EGLSurface QelGlContext_getEglSurface(CGLContextObj context);

// Gives the texture bound to target in the current context the surface's pixels at that size:
// a copy of the surface's texture (after waiting for its writer's fence) or, for a surface from
// another process, an upload of its shared pixels. kCGLBadDrawable for a NULL surface.
CGLError CGLTexImageIOSurface2D(CGLContextObj context, GLenum target, GLenum internalFormat, GLsizei width,
                                GLsizei height, GLenum format, GLenum type, IOSurfaceRef surface, GLuint plane);

// The shared context itself, for checks ("is this the lent context?"); made on first use.
CGLContextObj QelGlContext_getSharedContext(void);

#ifdef __cplusplus
}

// Runs callable on the calling thread with the shared context current and returns when it has.
// One callable runs at a time in the process; a callable may call perform again (it runs inline).
// GL objects made in one call are valid in every later one. Does nothing when GL cannot start.
void QelGlContext_perform(const std::function<void(CGLContextObj)> &callable);

// Process-wide map from context to the program current on it; read and written only under the
// shader module's semaphore.
extern std::unordered_map<CGLContextObj, unsigned int> QelShaderContextMap;
#endif
