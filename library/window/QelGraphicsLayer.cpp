// The window's content layer: redraw requests throttled by the 0.4-second rule, drawing entries
// queued on the main queue (at most one waiting), the frame block run synchronously on the
// serial draw queue (the node's resize and draw callbacks, the recorder's copy), and the blit
// of the frame's surface, pixel for pixel, into an EGL window surface whose context shares
// with the GL context library's. GL here runs in the layer's own context on the main thread.
// Cross-thread state (renderScheduled, closed, the scale) is atomic.
#define GL_GLEXT_PROTOTYPES 1
#include "library/window/QelGraphicsWindow.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/egl/QelSurface.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

namespace {

const float trianglePositions[6] = {-1, -1, 3, -1, -1, 3};
const char *vertexSource =
    "#version 120\nattribute vec2 position; void main() { gl_Position = vec4(position.x, position.y, 0., 1.); }";
const char *fragmentSource =
    "#version 120\nuniform sampler2DRect t; uniform vec2 textureOrigin; void main() { gl_FragColor = "
    "texture2DRect(t, gl_FragCoord.xy - textureOrigin); }";

typedef void (*GenVertexArrays)(GLsizei, GLuint *);
typedef void (*BindVertexArray)(GLuint);

GLuint CompileShader(GLenum type, const char *source)
{
    GLuint shader = glCreateShader(type);
    GLint length = GLint(strlen(source));
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0)
    {
        std::string log(size_t(logLength), '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        QEL_LOG("%s", log.c_str());
    }
    return shader;
}

}  // namespace

QelGraphicsLayer::QelGraphicsLayer(QelGraphicsWindow *window, QelGraphicsWindowInitCallback initCallback,
                                   QelGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                   float backingScaleFactor, QelGraphicsWindowResizeCallback resizeCallback,
                                   QelGraphicsWindowDrawCallback drawCallback, void *userData)
    : window(window), initCallback(initCallback), updateBackingCallback(updateBackingCallback),
      resizeCallback(resizeCallback), drawCallback(drawCallback), userData(userData)
{
    drawQueue = dispatch_queue_create("org.qel.QelGraphicsLayer", QelEventLoop_getDispatchInteractiveAttribute());
    // Requests in the first 0.4 s are dropped: the window draws its first frame on its own.
    renderScheduled.store(QelLogGetElapsedTime());
    contentsScaleValue.store(backingScaleFactor);
    if (initCallback)
        initCallback(userData, backingScaleFactor);
    displayRefresh = QelDisplayRefresh_make(this);
    QelRetain(displayRefresh);
    lastProfileLoggedTime = QelLogGetTime();
}

QelGraphicsLayer::~QelGraphicsLayer()
{
    close();
    releaseContext();
    if (ioSurface)
        QelIoSurfacePool_disuse(ioSurface, false);
    dispatch_release(drawQueue);
}

void QelGraphicsLayer::releaseContext()
{
    if (context)
    {
        CGLContextObj previous = CGLGetCurrentContext();
        CGLSetCurrentContext(context);
        if (ioSurface)
        {
            QelIoSurfacePool_signal(QelIoSurfacePool_getIOSurfaceRef(ioSurface));
            QelIoSurfacePool_disuse(ioSurface, false);
            ioSurface = nullptr;
        }
        glDeleteProgram(program);
        glDeleteBuffers(1, &buffer);
        QelGlPool_logVRAMFreed(sizeof(trianglePositions));
        CGLSetCurrentContext(previous == context ? nullptr : previous);
        CGLDestroyContext(context);
        context = nullptr;
    }
    if (eglSurface != EGL_NO_SURFACE)
    {
        eglDestroySurface(QelEgl_getDisplay(), eglSurface);
        eglSurface = EGL_NO_SURFACE;
    }
}

bool QelGraphicsLayer::prepareContext(unsigned long xWindow)
{
    EGLDisplay display = QelEgl_getDisplay();
    EGLNativeWindowType native = xWindow;
    eglSurface = eglCreatePlatformWindowSurface(display, QelEgl_getConfig(), &native, nullptr);
    if (eglSurface == EGL_NO_SURFACE)
    {
        QEL_LOG("Error: Couldn't make the window surface: %s", QelEgl_errorString(eglGetError()));
        return false;
    }
    context = QelGlContext_makeSharedContext(eglSurface);
    if (!context)
        return false;
    CGLContextObj previous = CGLGetCurrentContext();
    CGLSetCurrentContext(context);
    // Frames are shown as they come; waiting for a vertical blank would stall the main thread.
    eglSwapInterval(display, 0);

    auto genVertexArrays = reinterpret_cast<GenVertexArrays>(eglGetProcAddress("glGenVertexArrays"));
    auto bindVertexArray = reinterpret_cast<BindVertexArray>(eglGetProcAddress("glBindVertexArray"));
    genVertexArrays(1, &vertexArray);
    bindVertexArray(vertexArray);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(trianglePositions), trianglePositions, GL_STATIC_DRAW);
    QelGlPool_logVRAMAllocated(sizeof(trianglePositions));
    GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, fragmentSource);
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint position = glGetAttribLocation(program, "position");
    receiveTextureUniform = glGetUniformLocation(program, "t");
    receiveTextureOffsetUniform = glGetUniformLocation(program, "textureOrigin");
    glUseProgram(program);
    if (position >= 0)
    {
        glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray(GLuint(position));
    }
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    CGLSetCurrentContext(previous == context ? nullptr : previous);
    return true;
}

// A producer faster than the window (the composition's render chain against the main thread's
// draw and present) would otherwise make images that are replaced before any frame shows them.
// Waiting here, inside the producer's event, keeps the event running until its image is taken;
// the display refresh then drops the ticks that come meanwhile instead of rendering them.
void QelGraphicsLayer::draw()
{
    uint64_t request = ++requestsMade;
    double t = QelLogGetElapsedTime();
    if (t - renderScheduled.load() > 0.4)
    {
        renderScheduled.store(t);
        setNeedsDisplay();
    }
    if (QelDispatch_isMainThread())
        return;
    std::unique_lock<std::mutex> lock(frameTakenLock);
    frameTaken.wait_for(lock, std::chrono::milliseconds(400), [&] {
        return requestsServed >= request || closed.load() || !(displayQueued.load() || drawing.load());
    });
}

void QelGraphicsLayer::announceFrameTaken(uint64_t served)
{
    {
        std::lock_guard<std::mutex> lock(frameTakenLock);
        requestsServed = std::max(requestsServed, served);
    }
    frameTaken.notify_all();
}

void QelGraphicsLayer::setNeedsDisplay()
{
    if (closed.load() || displayQueued.exchange(true))
        return;
    std::shared_ptr<QelGraphicsLayer> self = shared_from_this();
    dispatch_async(dispatch_get_main_queue(), [self] {
        // Running before no longer queued: a waiting request always sees a frame that can serve it.
        self->drawing.store(true);
        self->displayQueued.store(false);
        self->drawInContext();
        self->drawing.store(false);
        self->announceFrameTaken(0);
    });
}

void QelGraphicsLayer::drawInContext()
{
    renderScheduled.store(-std::numeric_limits<double>::infinity());
    if (closed.load() || !window || !context)
        return;
    CGLContextObj previous = CGLGetCurrentContext();
    CGLSetCurrentContext(context);
    dispatch_sync(drawQueue, [this] { frameBlock(); });
    CGLSetCurrentContext(previous == context ? nullptr : previous);
    if (QelIsDebugEnabled())
    {
        ++framesRenderedSinceProfileLogged;
        double t = QelLogGetTime();
        if (t - lastProfileLoggedTime > 10)
        {
            QEL_LOG("%4.1f fps", framesRenderedSinceProfileLogged / 10.);
            lastProfileLoggedTime = t;
            framesRenderedSinceProfileLogged = 0;
        }
    }
}

void QelGraphicsLayer::frameBlock()
{
    if (ioSurface)
    {
        QelIoSurfacePool_signal(QelIoSurfacePool_getIOSurfaceRef(ioSurface));
        QelIoSurfacePool_disuse(ioSurface, false);
        ioSurface = nullptr;
    }
    QelGraphicsView *view = window->view();
    QelWindowSize frame = window->framePixels();
    // A window with no pixels has nothing to draw into; the node never hears of a zero size.
    if (QelWindowGeometry_truncatePixels(frame.width) < 1 || QelWindowGeometry_truncatePixels(frame.height) < 1)
        return;

    // X11 tells of a resize after the server made it: the drawable may already have its new size
    // while the notice is still on its way (or the other way round). A frame drawn then would land
    // offset, so it waits for the two to agree; the notice asks for a frame of its own.
    EGLint surfaceWidth = 0, surfaceHeight = 0;
    if (eglQuerySurface(QelEgl_getDisplay(), eglSurface, EGL_WIDTH, &surfaceWidth) &&
        eglQuerySurface(QelEgl_getDisplay(), eglSurface, EGL_HEIGHT, &surfaceHeight) &&
        (surfaceWidth != QelWindowGeometry_truncatePixels(frame.width) ||
         surfaceHeight != QelWindowGeometry_truncatePixels(frame.height)) &&
        framesWaitingForSize < 3)
    {
        framesWaitingForSize++;
        setNeedsDisplay();
        return;
    }
    if (framesWaitingForSize && QelIsDebugEnabled() &&
        (surfaceWidth != QelWindowGeometry_truncatePixels(frame.width) ||
         surfaceHeight != QelWindowGeometry_truncatePixels(frame.height)))
        QEL_LOG("The window surface stayed %dx%d for a window of %gx%g; drawing anyway.", surfaceWidth, surfaceHeight,
                frame.width, frame.height);
    framesWaitingForSize = 0;

    QelWindowRect windowed = window->contentRectWhenWindowed();
    double scale = QelWindowGeometry_sanitizeScale(window->backingScaleFactor());
    QelWindowSize aspect = window->contentAspectRatio();
    QelWindowRect rect =
        QelWindowGeometry_drawingRectangle(frame, window->isFullScreen(), aspect.width, aspect.height,
                                           !window->isFullScreen() || window->windowedStyleIsResizable(),
                                           {windowed.width * scale, windowed.height * scale});

    double cached = double(window->backingScaleFactorCached());
    bool scaleChanged = !(cached == window->backingScaleFactor());
    if (view->viewport() != rect || firstFrame || scaleChanged)
    {
        if (scaleChanged)
            viewDidChangeBackingProperties();
        if (resizeCallback)
            resizeCallback(userData, unsigned(rect.width), unsigned(rect.height));
        view->setViewport(rect);
        firstFrame = false;
    }

    // Every request made before the callback reads the node's state is served by this frame.
    uint64_t serving = requestsMade.load();
    QelIoSurface surface = drawCallback ? drawCallback(userData) : nullptr;
    announceFrameTaken(serving);
    if (surface)
    {
        if (QelGraphicsWindowFrameConsumer *recorder = window->recorder.load())
            recorder->saveImage(surface);
        ioSurface = surface;
    }
    if (!ioSurface)
        return;
    blit(ioSurface);
}

void QelGraphicsLayer::blit(QelIoSurface surface)
{
    QelWindowSize frame = window->framePixels();
    uint32_t width = QelIoSurfacePool_getWidth(surface) & 0xffff;
    uint32_t height = QelIoSurfacePool_getHeight(surface) & 0xffff;
    QelWindowRect viewport = window->view()->viewport();
    IOSurfaceRef ref = QelIoSurfacePool_getIOSurfaceRef(surface);

    // A surface of this process is its own texture in the share group: shown without a copy once
    // its writer's fence has passed. Anything else is given to a texture of our own.
    GLuint texture = QelSurface_getTexture(ref);
    bool ownTexture = texture == 0;
    glActiveTexture(GL_TEXTURE0);
    if (ownTexture)
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        CGLError error = CGLTexImageIOSurface2D(context, GL_TEXTURE_RECTANGLE, GL_RGB, GLsizei(width), GLsizei(height),
                                                GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, ref, 0);
        if (error != kCGLNoError)
        {
            QEL_LOG("Error in CGLTexImageIOSurface2D(context, GL_TEXTURE_RECTANGLE_EXT, GL_RGB, %zu, %zu, GL_BGRA, "
                    "GL_UNSIGNED_INT_8_8_8_8_REV, %d, 0) 2: %s",
                    size_t(width), size_t(height), int(QelIoSurfacePool_getId(surface)), CGLErrorString(error));
            glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            glDeleteTextures(1, &texture);
            return;
        }
    }
    else
    {
        QelSurface_waitForWriter(ref);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    unsigned long bytes = (unsigned long)(uint32_t(width * 4u * height));
    QelGlPool_logVRAMAllocated(bytes);
    glUniform1i(receiveTextureUniform, 0);
    glUniform2f(receiveTextureOffsetUniform, float(viewport.x), float(viewport.y));
    glViewport(GLint(viewport.x), GLint(viewport.y), GLsizei(viewport.width), GLsizei(viewport.height));
    if (viewport != QelWindowRect{0, 0, std::trunc(frame.width), std::trunc(frame.height)})
    {
        // The bars around a letterboxed frame.
        glViewport(0, 0, GLsizei(frame.width), GLsizei(frame.height));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glViewport(GLint(viewport.x), GLint(viewport.y), GLsizei(viewport.width), GLsizei(viewport.height));
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    if (ownTexture)
        glDeleteTextures(1, &texture);
    QelGlPool_logVRAMFreed(bytes);
    eglSwapBuffers(QelEgl_getDisplay(), eglSurface);  // flushes the context's commands as well
    framesDrawnCount.fetch_add(1);
}

void QelGraphicsLayer::viewDidChangeBackingProperties()
{
    if (!window)
        return;
    float newScale = float(window->backingScaleFactor());
    float oldScale = window->backingScaleFactorCached();
    if (newScale == oldScale)
        return;
    if (QelIsDebugEnabled())
        QEL_LOG("backingScaleFactor changed from %g to %g", double(oldScale), double(newScale));
    QelWindowRect content = window->contentRectCached();
    window->setBackingScaleFactorCached(newScale);
    contentsScaleValue.store(newScale);
    if (updateBackingCallback)
        updateBackingCallback(userData, newScale);
    double safeNew = QelWindowGeometry_sanitizeScale(newScale), safeOld = QelWindowGeometry_sanitizeScale(oldScale);
    if (window->maintainsPixelSizeWhenBackingChanges.load())
        window->scheduleResize({content.width * safeOld / safeNew, content.height * safeOld / safeNew});
    content = window->contentRectCached();
    if (resizeCallback)
        resizeCallback(userData, unsigned(QelWindowGeometry_truncatePixels(content.width * safeNew)),
                       unsigned(QelWindowGeometry_truncatePixels(content.height * safeNew)));
}

void QelGraphicsLayer::enableTriggers()
{
    if (!displayRefresh || !window)
        return;
    QelDisplayRefresh_enableTriggers(displayRefresh, window->requestedFrame.load(), nullptr);
}

void QelGraphicsLayer::disableTriggers()
{
    // A tick waiting for its frame lets go: whoever disables may be the thread that draws frames.
    announceFrameTaken(requestsMade.load());
    if (displayRefresh)
        QelDisplayRefresh_disableTriggers(displayRefresh);
}

void QelGraphicsLayer::close()
{
    if (closed.exchange(true))
        return;
    announceFrameTaken(0);
    if (displayRefresh)
    {
        QelDisplayRefresh_disableTriggers(displayRefresh);
        QelRelease(displayRefresh);
        displayRefresh = nullptr;
    }
}

void QelGraphicsLayer::saveCurrentFrame(QelGraphicsWindowFrameConsumer *consumer)
{
    if (!consumer)
        return;
    CGLContextObj previous = CGLGetCurrentContext();
    dispatch_sync(drawQueue, [&] {
        if (ioSurface)
            consumer->saveImage(ioSurface);
    });
    CGLSetCurrentContext(previous);
}

void QelGraphicsLayer::waitForFrame()
{
    dispatch_sync(drawQueue, [] {});
}
