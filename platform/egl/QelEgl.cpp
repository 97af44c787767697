// EGL glue: one display per process, one config, context and pbuffer making.
// The display is made under a function-local static (thread-safe once); eglBindAPI is per thread,
// so every maker of contexts binds it itself. Depends on libEGL; logs failures to stderr because
// this layer sits below the system's log.

#include "QelEgl.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Display
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool x11 = false;
};

EGLDisplay openPlatformDisplay(EGLenum platform)
{
    // EGL_DEFAULT_DISPLAY lets Mesa open its own connection to $DISPLAY on the X11 platform.
    EGLDisplay display = eglGetPlatformDisplay(platform, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
    {
        std::fprintf(stderr, "EGL: eglInitialize failed (%s)\n", QelEgl_errorString(eglGetError()));
        return EGL_NO_DISPLAY;
    }
    return display;
}

EGLConfig chooseConfig(EGLDisplay display, bool x11)
{
    EGLint surfaceTypes[2] = {EGL_PBUFFER_BIT | EGL_WINDOW_BIT, EGL_PBUFFER_BIT};
    for (int attempt = x11 ? 0 : 1; attempt < 2; ++attempt)
    {
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     surfaceTypes[attempt],
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_ALPHA_SIZE,
                                     8,
                                     EGL_DEPTH_SIZE,
                                     24,
                                     EGL_STENCIL_SIZE,
                                     8,
                                     EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (eglChooseConfig(display, attributes, &config, 1, &count) && count > 0)
            return config;
    }
    return nullptr;
}

// Mesa's software rasterizer keeps the per-frame data of every draw (tens of megabytes for a
// large mesh) in blocks malloc'd by whichever thread issues the GL commands, and the
// composition's commands come from one worker thread or another. Each malloc arena keeps what
// it once held: with an arena per thread, or even a few shared ones, every arena the GL threads
// happened to use kept a frame's worth of freed blocks, and the resident size at a large grid
// swung by a hundred megabytes and more above the working set. One arena serves every frame's
// blocks from the same free memory; small allocations still take the per-thread caches without
// a lock. Set while the process is still single-threaded (at static initialisation, before
// main), since a thread that has already picked an arena keeps it.
constexpr int mallocArenas = 1;
[[maybe_unused]] const int arenaLimit = mallopt(M_ARENA_MAX, mallocArenas);

Display makeDisplay()
{
    Display d;
    const char *name = std::getenv("DISPLAY");
    if (name && *name)
    {
        d.display = openPlatformDisplay(EGL_PLATFORM_X11_KHR);
        d.x11 = d.display != EGL_NO_DISPLAY;
        if (!d.x11)
            std::fprintf(stderr, "EGL: no X11 display at \"%s\"; using the surfaceless platform\n", name);
    }
    if (d.display == EGL_NO_DISPLAY)
        d.display = openPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA);
    if (d.display == EGL_NO_DISPLAY)
    {
        std::fprintf(stderr, "EGL: no display could be opened\n");
        return d;
    }
    eglBindAPI(EGL_OPENGL_API);
    d.config = chooseConfig(d.display, d.x11);
    if (!d.config)
        std::fprintf(stderr, "EGL: no RGBA8 desktop-GL config (%s)\n", QelEgl_errorString(eglGetError()));
    return d;
}

Display &display()
{
    // Never torn down: contexts are used by other threads until the process exits.
    static Display *d = new Display(makeDisplay());
    return *d;
}

}  // namespace

EGLDisplay QelEgl_getDisplay(void)
{
    return display().display;
}

bool QelEgl_isX11(void)
{
    return display().x11;
}

EGLConfig QelEgl_getConfig(void)
{
    return display().config;
}

EGLContext QelEgl_createContext(EGLContext shareContext)
{
    Display &d = display();
    if (d.display == EGL_NO_DISPLAY || !d.config)
        return EGL_NO_CONTEXT;
    if (!eglBindAPI(EGL_OPENGL_API))
        return EGL_NO_CONTEXT;
    // Luminance formats and wide lines need the compatibility profile without forward compatibility.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(d.display, d.config, shareContext, attributes);
    if (context == EGL_NO_CONTEXT)
    {
        std::fprintf(stderr, "EGL: no GL 4.5 compatibility context (%s); trying the default version\n",
                     QelEgl_errorString(eglGetError()));
        context = eglCreateContext(d.display, d.config, shareContext, nullptr);
    }
    if (context == EGL_NO_CONTEXT)
        std::fprintf(stderr, "EGL: eglCreateContext failed (%s)\n", QelEgl_errorString(eglGetError()));
    return context;
}

EGLSurface QelEgl_createPbuffer(int width, int height)
{
    Display &d = display();
    if (d.display == EGL_NO_DISPLAY || !d.config)
        return EGL_NO_SURFACE;
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(d.display, d.config, attributes);
    if (surface == EGL_NO_SURFACE)
        std::fprintf(stderr, "EGL: eglCreatePbufferSurface failed (%s)\n", QelEgl_errorString(eglGetError()));
    return surface;
}

QelEglCurrent QelEgl_getCurrent(void)
{
    QelEglCurrent c;
    c.context = eglGetCurrentContext();
    c.display = c.context == EGL_NO_CONTEXT ? EGL_NO_DISPLAY : eglGetCurrentDisplay();
    c.draw = c.context == EGL_NO_CONTEXT ? EGL_NO_SURFACE : eglGetCurrentSurface(EGL_DRAW);
    c.read = c.context == EGL_NO_CONTEXT ? EGL_NO_SURFACE : eglGetCurrentSurface(EGL_READ);
    return c;
}

bool QelEgl_makeCurrent(EGLSurface surface, EGLContext context)
{
    EGLDisplay d = QelEgl_getDisplay();
    if (d == EGL_NO_DISPLAY)
        return false;
    eglBindAPI(EGL_OPENGL_API);
    if (context == EGL_NO_CONTEXT)
        return eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (!eglMakeCurrent(d, surface, surface, context))
    {
        std::fprintf(stderr, "EGL: eglMakeCurrent failed (%s)\n", QelEgl_errorString(eglGetError()));
        return false;
    }
    return true;
}

bool QelEgl_restoreCurrent(const QelEglCurrent *saved)
{
    if (!saved || saved->context == EGL_NO_CONTEXT)
        return QelEgl_makeCurrent(EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return eglMakeCurrent(saved->display, saved->draw, saved->read, saved->context);
}

const char *QelEgl_errorString(EGLint error)
{
    switch (error)
    {
#define QEL_EGL_ERROR(e)                                                                                               \
    case e: return #e;
        QEL_EGL_ERROR(EGL_SUCCESS)
        QEL_EGL_ERROR(EGL_NOT_INITIALIZED)
        QEL_EGL_ERROR(EGL_BAD_ACCESS)
        QEL_EGL_ERROR(EGL_BAD_ALLOC)
        QEL_EGL_ERROR(EGL_BAD_ATTRIBUTE)
        QEL_EGL_ERROR(EGL_BAD_CONFIG)
        QEL_EGL_ERROR(EGL_BAD_CONTEXT)
        QEL_EGL_ERROR(EGL_BAD_CURRENT_SURFACE)
        QEL_EGL_ERROR(EGL_BAD_DISPLAY)
        QEL_EGL_ERROR(EGL_BAD_MATCH)
        QEL_EGL_ERROR(EGL_BAD_NATIVE_PIXMAP)
        QEL_EGL_ERROR(EGL_BAD_NATIVE_WINDOW)
        QEL_EGL_ERROR(EGL_BAD_PARAMETER)
        QEL_EGL_ERROR(EGL_BAD_SURFACE)
        QEL_EGL_ERROR(EGL_CONTEXT_LOST)
#undef QEL_EGL_ERROR
    default: return "unknown EGL error";
    }
}
