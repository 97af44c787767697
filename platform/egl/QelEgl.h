// EGL glue: the process's one EGLDisplay, the config of the shared context and context making.
// X11 platform when DISPLAY names a server, else Mesa's surfaceless platform. Contexts are
// desktop GL, compatibility profile 4.5, never forward-compatible. Knows nothing of the system
// above it; callers serialise use of each context. Thread-safe: the display is made once.
// Depends on libEGL only.
#pragma once

// Native handles as plain integers and pointers: keeps Xlib's macros (None, Bool, Status, …)
// out of every file that reaches GL through this header.
#ifndef EGL_NO_X11
#define EGL_NO_X11 1
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// The process's display, initialised on first use; EGL_NO_DISPLAY when EGL cannot start.
EGLDisplay QelEgl_getDisplay(void);

// Whether the display runs on the X11 platform (window surfaces possible).
bool QelEgl_isX11(void);

// The config every context of the process uses: RGBA 8-8-8-8, depth 24, stencil 8, desktop GL,
// pbuffer-capable (and window-capable on X11). NULL when there is no display.
EGLConfig QelEgl_getConfig(void);

// A new compatibility-profile 4.5 context sharing objects with shareContext (or none).
// Binds EGL_OPENGL_API on the calling thread first. EGL_NO_CONTEXT on failure (logged to stderr).
EGLContext QelEgl_createContext(EGLContext shareContext);

// A w x h pbuffer of the process config (the shared context's 1x1 drawable).
EGLSurface QelEgl_createPbuffer(int width, int height);

// What is current on the calling thread, saved and restored around a borrowed context.
typedef struct
{
    EGLDisplay display;
    EGLSurface draw;
    EGLSurface read;
    EGLContext context;
} QelEglCurrent;

QelEglCurrent QelEgl_getCurrent(void);

// Makes the context current with surface as draw and read drawable; EGL_NO_CONTEXT releases.
bool QelEgl_makeCurrent(EGLSurface surface, EGLContext context);

// Restores a state saved with QelEgl_getCurrent (releasing when nothing was current).
bool QelEgl_restoreCurrent(const QelEglCurrent *saved);

// Text of an EGL error code ("EGL_BAD_MATCH", …).
const char *QelEgl_errorString(EGLint error);

#ifdef __cplusplus
}
#endif
