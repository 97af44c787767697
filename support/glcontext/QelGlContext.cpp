// The GL context library on EGL: the shared context, perform, pixel formats and the CGL calls.
// Locks: contextLock guards the shared context (who has it current); it is the outermost GL lock,
// taken by the first perform of a thread and held until that perform returns, nested performs on
// the same thread run inline. Window contexts made here are used by their own thread only.
// Depends on platform/egl (display, contexts, surfaces) and the registry's log.

#define GL_GLEXT_PROTOTYPES 1
#include "QelGlContext.h"

#include <GL/glext.h>
#include <atomic>
#include <cstring>
#include <mutex>

#include "support/heap/QelHeap.h"

// Pairs an EGL context with the drawable it is made current with. The shared context and the
// window contexts from QelGlContext_makeSharedContext use this one type, so the CGL calls treat
// both alike; only CGLDestroyContext tells them apart, by comparing pointers.
struct _CGLContextObject
{
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // True for a pbuffer made here and false for a drawable the caller passed in, which
    // CGLDestroyContext then leaves alive.
    bool ownsSurface = false;
};

// The two flags only record what the caller asked for. They do not influence which config is
// chosen; CGLDescribePixelFormat reads them back for attributes 12 and 99.
struct _CGLPixelFormatObject
{
    EGLConfig config = nullptr;
    bool hasDepthBuffer = false;
    bool openGL32Core = false;
};

std::unordered_map<CGLContextObj, unsigned int> QelShaderContextMap;

namespace {

struct Shared
{
    _CGLContextObject object;
    // True only when both the context and its pbuffer exist. It is set once during creation, so a
    // failed start is not retried.
    bool valid = false;
};

// The static initializer runs once even if several threads arrive together, so no lock is needed
// here. The object is never deleted, so the pointer handed to callers stays valid until the
// process ends.
Shared &shared()
{
    static Shared *s = [] {
        auto *made = new Shared;
        made->object.context = QelEgl_createContext(EGL_NO_CONTEXT);
        if (made->object.context == EGL_NO_CONTEXT)
        {
            QEL_LOG("Error: Couldn't create the shared OpenGL context.");
            // Returns the object rather than null, because callers dereference the result and then
            // look at valid.
            return made;
        }
        // A surfaceless framebuffer 0 is incomplete and every draw into it fails.
        made->object.surface = QelEgl_createPbuffer(1, 1);
        made->object.ownsSurface = true;
        made->valid = made->object.surface != EGL_NO_SURFACE;
        if (!made->valid)
            QEL_LOG("Error: Couldn't create the shared OpenGL context's drawable.");
        return made;
    }();
    return *s;
}

std::mutex contextLock;  // guards the shared context: held by the thread that has it current
// Counts the performs active on this thread. The mutex is not recursive, so a nested perform must
// see a depth above 0 and skip the lock, or it would deadlock on itself.
thread_local int performDepth = 0;
// One slot per thread is enough, since only the outermost perform writes it and reads it back.
thread_local QelEglCurrent savedCurrent;
bool stateReady = false;  // written once under contextLock
// -1 means not asked yet. It is atomic because the query functions read it without holding
// contextLock.
std::atomic<int> maximumSamples{-1};
// -1 means not known yet and 0 means a renderer that is not one of the recognised software ones.
std::atomic<int> rendererId{-1};

// The state at rest that every renderer expects to find and leaves behind.
void prepareSharedState()
{
    glEnable(GL_BLEND);
    // These factors expect colours already multiplied by their alpha. Half-transparent red is
    // (0.5, 0, 0, 0.5); over opaque blue (0, 0, 1, 1) it gives (0.5, 0, 0.5, 1).
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_DEPTH_TEST);
    // The mask matters even with the depth test off: glClear leaves the depth buffer untouched
    // while the mask is false.
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_SAMPLE_ALPHA_TO_ONE);
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    maximumSamples.store(samples);
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // Matched as substrings, since the renderer string usually carries more than the bare name. A
    // null string counts as not software.
    bool software = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
                                 std::strstr(renderer, "swrast"));
    rendererId.store(software ? kCGLRendererGenericFloatID : 0);
}

// Does the locking and context switching in a constructor and destructor, so the thread's previous
// context comes back and the lock is released even when the callable throws.
struct PerformScope
{
    // Stays false when GL could not be entered; perform then skips the callable and the destructor
    // skips the restore.
    bool entered = false;
    PerformScope()
    {
        // The outermost perform sees 0 here and a nested one sees 1 or more. A nested one can
        // assume the context is current, because callables run only after the outer scope has
        // entered.
        if (performDepth++ > 0)
        {
            entered = true;
            return;
        }
        // Taken before any switch, because EGL lets a context be current on only one thread at a
        // time.
        contextLock.lock();
        // Must come before the switch below, or the shared context itself would be saved as the
        // one to return to.
        savedCurrent = QelEgl_getCurrent();
        Shared &s = shared();
        // Leaves with the lock held and the depth raised. The constructor has still completed, so
        // the destructor runs and undoes both.
        if (!s.valid || !QelEgl_makeCurrent(s.object.surface, s.object.context))
            return;
        // GL state belongs to the context and not to the thread, so setting it up once serves
        // every later perform on any thread.
        if (!stateReady)
        {
            prepareSharedState();
            stateReady = true;
        }
        entered = true;
    }
    ~PerformScope()
    {
        // An inner scope, going from 2 to 1 for example, leaves the context current and the lock
        // held for the outer callable.
        if (--performDepth > 0)
            return;
        if (entered)
        {
            // Releasing the context flushes it, so the next thread sees every command of this one.
            QelEgl_restoreCurrent(&savedCurrent);
        }
        // Comes after the restore, so the next thread does not try to make the context current
        // while this one still has it.
        contextLock.unlock();
    }
};

const char *glErrorName(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return "unknown";
    }
}

// Maps a texture target to the query for the texture bound to it. The 0 for other targets is what
// makes CGLTexImageIOSurface2D answer kCGLBadEnumeration.
GLenum bindingOfTarget(GLenum target)
{
    switch (target)
    {
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    default: return 0;
    }
}

}  // namespace

void QelGlContext_perform(const std::function<void(CGLContextObj)> &callable)
{
    PerformScope scope;
    // Calling an empty std::function would throw, so it is treated as nothing to do.
    if (!scope.entered || !callable)
        return;
    callable(&shared().object);
}

void QelGlContext_perform_f(void *userData, QelGlContextFunction function)
{
    if (!function)
        return;
    // Capturing by reference is enough because perform returns only after the callable has
    // finished.
    QelGlContext_perform([&](CGLContextObj context) { function(context, userData); });
}

CGLContextObj QelGlContext_getSharedContext(void)
{
    // Creates the context on first use but neither locks nor makes it current, so this may be
    // called inside or outside a perform.
    Shared &s = shared();
    return s.valid ? &s.object : nullptr;
}

int QelGlContext_getMaximumSupportedMultisampling(CGLContextObj context)
{
    // An empty perform is enough to fill the value in, because the first successful entry runs
    // prepareSharedState. If GL cannot start it stays -1 and the caller gets 0.
    if (maximumSamples.load() < 0)
        QelGlContext_perform([](CGLContextObj) {});
    int samples = maximumSamples.load();
    return samples < 0 ? 0 : samples;
}

bool QelGlContext_isOpenGL32Core(CGLContextObj context)
{
    if (!context)
        return false;
    bool core = false;
    auto ask = [&] {
        GLint mask = 0;
        // The mask can only be read from the current context. It stays 0 when the query sets
        // nothing, which reads as not core.
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        core = (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    };
    // Asks directly when the context is already current and borrows the shared one through
    // perform. A context that is neither gives false without being asked.
    if (eglGetCurrentContext() == context->context)
        ask();
    else if (context == QelGlContext_getSharedContext())
        QelGlContext_perform([&](CGLContextObj) { ask(); });
    return core;
}

CGLPixelFormatObj QelGlContext_makePlatformPixelFormat(bool hasDepthBuffer, bool openGL32Core, int displayMask)
{
    EGLConfig config = QelEgl_getConfig();
    if (!config)
        return nullptr;
    auto *format = new _CGLPixelFormatObject;
    format->config = config;
    format->hasDepthBuffer = hasDepthBuffer;
    format->openGL32Core = openGL32Core;
    return format;
}

void CGLReleasePixelFormat(CGLPixelFormatObj pixelFormat)
{
    delete pixelFormat;
}

// The context argument is not consulted: glGetError reports for whichever context is current on
// this thread.
void _VGL(CGLContextObj context, const char *file, unsigned int line, const char *function)
{
    // Bounded: a lost context can report the same error forever.
    for (int i = 0; i < 16; ++i)
    {
        // Each call returns and clears one recorded error, so several can be pending and the loop
        // runs until none is left.
        GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return;
        QelLog(file, line, function, "OpenGL error %d (%s)", static_cast<int>(error), glErrorName(error));
    }
}

// Answers come from three places: the EGL config, the flags stored in the pixel format, and fixed
// values. An attribute not listed returns kCGLBadAttribute and leaves *value as it was.
CGLError CGLDescribePixelFormat(CGLPixelFormatObj pixelFormat, GLint32 virtualScreen, CGLPixelFormatAttribute attribute,
                                GLint32 *value)
{
    if (!pixelFormat)
        return kCGLBadPixelFormat;
    if (!value)
        return kCGLBadAddress;
    if (virtualScreen != 0)
        return kCGLBadValue;
    EGLDisplay display = QelEgl_getDisplay();
    auto config = [&](EGLint name) {
        // Starts at 0 so that an attribute EGL refuses reads as 0 and not as garbage.
        EGLint v = 0;
        eglGetConfigAttrib(display, pixelFormat->config, name, &v);
        return static_cast<GLint32>(v);
    };
    if (rendererId.load() < 0)
        QelGlContext_perform([](CGLContextObj) {});
    bool software = rendererId.load() == kCGLRendererGenericFloatID;
    switch (attribute)
    {
    // These attributes are recognised and answered with 0, which is a success, unlike the default
    // case.
    case 1:
    case 3:
    case 6:
    case 7:
    case 14:
    case 51:
    case 52:
    case 53:
    case 54:
    case 57:
    case 58:
    case 60:
    case 61:
    case 74:
    case 75:
    case 76:
    case 77:
    case 81:
    case 91:
    case 96:
    case 97:
    case 101: *value = 0; return kCGLNoError;
    case 5: *value = (config(EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) ? 1 : 0; return kCGLNoError;
    // Colour bits include alpha: a config with 8 bits in each of the four channels gives 32.
    case 8:
        *value = config(EGL_RED_SIZE) + config(EGL_GREEN_SIZE) + config(EGL_BLUE_SIZE) + config(EGL_ALPHA_SIZE);
        return kCGLNoError;
    case 11: *value = config(EGL_ALPHA_SIZE); return kCGLNoError;
    // Depth bits are reported only if a depth buffer was requested, so a config with 24 bits still
    // reads as 0 without the request.
    case 12: *value = pixelFormat->hasDepthBuffer ? config(EGL_DEPTH_SIZE) : 0; return kCGLNoError;
    case 13: *value = config(EGL_STENCIL_SIZE); return kCGLNoError;
    case 55: *value = config(EGL_SAMPLE_BUFFERS); return kCGLNoError;
    case 56: *value = config(EGL_SAMPLES); return kCGLNoError;
    case 59: *value = config(EGL_SAMPLES) > 0 ? 1 : 0; return kCGLNoError;
    // Keeps the internal -1 for "not known" from reaching the caller.
    case 70: *value = rendererId.load() < 0 ? 0 : rendererId.load(); return kCGLNoError;
    case 71:
    case 72:
    case 78:
    case 83: *value = 1; return kCGLNoError;
    case 73: *value = software ? 0 : 1; return kCGLNoError;
    case 80: *value = (config(EGL_SURFACE_TYPE) & EGL_WINDOW_BIT) ? 1 : 0; return kCGLNoError;
    case 84: *value = 1; return kCGLNoError;
    case 90: *value = (config(EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT) ? 1 : 0; return kCGLNoError;
    // Reports the profile that was requested, not one read from a context.
    case 99: *value = pixelFormat->openGL32Core ? kCGLOGLPVersion_3_2_Core : kCGLOGLPVersion_Legacy; return kCGLNoError;
    case 128: *value = 1; return kCGLNoError;
    default: return kCGLBadAttribute;
    }
}

const char *CGLErrorString(CGLError error)
{
    switch (error)
    {
    case kCGLNoError: return "no error";
    case kCGLBadAttribute: return "invalid pixel format attribute";
    case kCGLBadProperty: return "invalid renderer property";
    case kCGLBadPixelFormat: return "invalid pixel format";
    case kCGLBadRendererInfo: return "invalid renderer info";
    case kCGLBadContext: return "invalid context";
    case kCGLBadDrawable: return "invalid drawable";
    case kCGLBadDisplay: return "invalid display";
    case kCGLBadState: return "invalid context state";
    case kCGLBadValue: return "invalid numerical value";
    case kCGLBadMatch: return "invalid share context";
    case kCGLBadEnumeration: return "invalid enumerant";
    case kCGLBadOffScreen: return "invalid offscreen drawable";
    case kCGLBadFullScreen: return "invalid fullscreen drawable";
    case kCGLBadWindow: return "invalid window";
    case kCGLBadAddress: return "invalid pointer";
    case kCGLBadCodeModule: return "invalid code module";
    case kCGLBadAlloc: return "invalid memory allocation";
    case kCGLBadConnection: return "invalid connection";
    default: return "unknown error";
    }
}

CGLError CGLSetCurrentContext(CGLContextObj context)
{
    if (!context)
        return QelEgl_makeCurrent(EGL_NO_SURFACE, EGL_NO_CONTEXT) ? kCGLNoError : kCGLBadContext;
    return QelEgl_makeCurrent(context->surface, context->context) ? kCGLNoError : kCGLBadContext;
}

CGLContextObj CGLGetCurrentContext(void)
{
    EGLContext current = eglGetCurrentContext();
    if (current == EGL_NO_CONTEXT)
        return nullptr;
    // Only the shared context can be mapped back from its EGL handle, so a null result means that
    // no context or some other one is current.
    CGLContextObj s = QelGlContext_getSharedContext();
    if (s && s->context == current)
        return s;
    return nullptr;
}

CGLError CGLGetParameter(CGLContextObj context, CGLContextParameter parameter, GLint32 *value)
{
    if (!context)
        return kCGLBadContext;
    if (!value)
        return kCGLBadAddress;
    if (parameter != kCGLCPCurrentRendererID)
        return kCGLBadEnumeration;
    if (rendererId.load() < 0)
        QelGlContext_perform([](CGLContextObj) {});
    *value = rendererId.load() < 0 ? 0 : rendererId.load();
    return kCGLNoError;
}

CGLContextObj QelGlContext_makeSharedContext(EGLSurface drawable)
{
    CGLContextObj s = QelGlContext_getSharedContext();
    if (!s)
        return nullptr;
    // Sharing makes textures and buffers of the shared context usable here. Framebuffer objects
    // are not shared between contexts.
    EGLContext context = QelEgl_createContext(s->context);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    auto *made = new _CGLContextObject;
    made->context = context;
    made->surface = drawable;
    if (drawable == EGL_NO_SURFACE)
    {
        made->surface = QelEgl_createPbuffer(1, 1);
        made->ownsSurface = true;
    }
    return made;
}

void CGLDestroyContext(CGLContextObj context)
{
    // The shared context lasts as long as the process, so a request to destroy it is ignored.
    if (!context || context == QelGlContext_getSharedContext())
        return;
    EGLDisplay display = QelEgl_getDisplay();
    // EGL puts off destroying a context while it is current, so it is released from this thread
    // first.
    if (eglGetCurrentContext() == context->context)
        QelEgl_makeCurrent(EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context->ownsSurface && context->surface != EGL_NO_SURFACE)
        eglDestroySurface(display, context->surface);
    eglDestroyContext(display, context->context);
    delete context;
}

EGLContext QelGlContext_getEglContext(CGLContextObj context)
{
    return context ? context->context : EGL_NO_CONTEXT;
}

EGLSurface QelGlContext_getEglSurface(CGLContextObj context)
{
    return context ? context->surface : EGL_NO_SURFACE;
}

// Allocates storage for the bound texture, then fills it in one of two ways. If the surface has
// pixels to read, the allocating call uploads them and the work is done; if not, the surface's
// texture is blitted across on the GPU.
CGLError CGLTexImageIOSurface2D(CGLContextObj context, GLenum target, GLenum internalFormat, GLsizei width,
                                GLsizei height, GLenum format, GLenum type, IOSurfaceRef surface, GLuint plane)
{
    if (!surface)
        return kCGLBadDrawable;
    // The sign tests come first because the casts would turn -1 into 4294967295. A size smaller
    // than the surface is allowed and takes the region starting at 0, 0.
    if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > QelSurface_getWidth(surface) ||
        static_cast<uint32_t>(height) > QelSurface_getHeight(surface) || plane != 0)
        return kCGLBadValue;
    GLenum binding = bindingOfTarget(target);
    if (!binding)
        return kCGLBadEnumeration;

    // This runs in the caller's context, so the unpack state it changes is saved here and put back
    // right after the upload.
    GLint previousUnpackBuffer = 0, previousAlignment = 4, previousRowLength = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpackBuffer);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
    // With an unpack buffer bound, GL would take the pixels pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Rows are stepped by the surface's full width, not the requested one. Taking 100 pixels from
    // a surface 256 wide still advances 256 * 4 = 1024 bytes per row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(QelSurface_getWidth(surface)));
    const void *pixels = QelSurface_getPixels(surface);
    // Storage first; a surface of another process brings its pixels with it.
    glTexImage2D(target, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previousUnpackBuffer));
    if (pixels)
        return glGetError() == GL_NO_ERROR ? kCGLNoError : kCGLBadValue;

    GLuint source = QelSurface_getTexture(surface);
    GLint destination = 0;
    // The destination is whichever texture the caller has bound; 0 means none, and there is
    // nothing to attach.
    glGetIntegerv(binding, &destination);
    if (!source || !destination)
        return kCGLBadDrawable;
    // When the shared context is itself current, its commands already run in order and no waiting
    // is needed.
    CGLContextObj s = QelGlContext_getSharedContext();
    if (s && eglGetCurrentContext() != s->context)
    {
        // What the shared context drew into the surface must land before this context reads it.
        QelGlContext_perform([&](CGLContextObj) { QelSurface_markWritten(surface); });
        QelSurface_waitForWriter(surface);
    }
    GLint previousRead = 0, previousDraw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    GLuint framebuffers[2] = {0, 0};
    // Made afresh on each call, since framebuffers belong to the context that is current and this
    // may be any of them.
    glGenFramebuffers(2, framebuffers);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, source, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, static_cast<GLuint>(destination), 0);
    CGLError result = kCGLNoError;
    // An incomplete framebuffer only skips the blit. Control still reaches the cleanup below, so
    // the caller's bindings come back on failure too.
    if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
        glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        result = kCGLBadDrawable;
    else
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Deleting a bound framebuffer resets its binding to 0, so the caller's bindings are put back
    // before the deletion.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
    glDeleteFramebuffers(2, framebuffers);
    return result;
}
