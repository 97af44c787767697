// The scene renderer's life, camera and projection, and its render targets: the memory and size
// checks, pooled colour and depth textures, multisampled renderbuffers resolved by blits, and the
// image and surface entry points. Drawing the scene is QelSceneRendererDraw.cpp's.
// Threads: any; GL inside QelGlContext_perform, then the renderer's sceneLock around the clear,
// draw and resolve. force2DDepth is decided once per process under a once flag.
// Depends on the GL context and pool libraries, the preferences file and the scene object type.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "library/scenerenderer/QelSceneRenderer__private.h"
#include "library/scenerenderer/QelRendererPreferences.h"
#include "support/heap/QelHeap.h"

// Turns a renderer's scene into textures of the viewport size and hands them out as images or a
// surface. Both render entry points go through renderInternal, which checks the size and memory,
// takes and attaches the textures, clears, calls QelSceneRenderer_draw and resolves when there is
// more than one sample. If it fails, pooled textures go back and the caller gets null; if it
// succeeds, they pass to the caller. The setters store their values under sceneLock, and a new
// root waits there until the next draw uploads it. The viewport size must be set through
// regenerateProjectionMatrix, as a width or height of 0 renders nothing.
std::atomic<bool> QelSceneRenderer__failNextRenderAfterTargets{false};

namespace {

// Read once per process. Our depth textures are always GL_TEXTURE_2D and are attached with that
// target whatever the answer: a rectangle target on a 2-D texture makes the framebuffer incomplete.
void decideForce2DDepth()
{
    (void)QelRendererPreferences_forces2DDepth();
}

// Needs a current context: glGetString gives NULL without one, and the answer is then false. The
// whole string must match, so a longer renderer name that merely contains this one does not count.
bool rendererNameIs(const char *name)
{
    const char *rendererName = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    return rendererName && strcmp(rendererName, name) == 0;
}

// The sized depth format of a depth texture, so the multisampled depth renderbuffer matches it
// exactly: a depth blit between different formats fails.
GLenum sizedDepthFormatOf(GLuint depthTexture)
{
    // The texture has to be bound to be queried, so the caller's 2-D binding is saved here and put
    // back before returning.
    GLint previous = 0, bits = 0, type = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, depthTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &bits);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_TYPE, &type);
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
    // The float test comes first because a 32-bit float depth would otherwise reach the last line
    // and get the fixed-point 32-bit format. Fixed-point sizes round up to the next format: 16
    // bits give COMPONENT16, 24 give COMPONENT24.
    if (type == GL_FLOAT)
        return GL_DEPTH_COMPONENT32F;
    if (bits <= 16)
        return GL_DEPTH_COMPONENT16;
    if (bits <= 24)
        return GL_DEPTH_COMPONENT24;
    return GL_DEPTH_COMPONENT32;
}

// GL can hold several error flags at once and glGetError hands back one per call, hence the loop.
// Called before a group of GL calls, it keeps an older error from being blamed on them.
void clearGlErrors()
{
    while (glGetError() != GL_NO_ERROR)
    {}
}

// Reports the first pending error and drops the rest, so the next check starts from a clear state.
// The result covers every GL call since the errors were last cleared, not just the latest one.
bool checkGl(const char *what)
{
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return true;
    // The name is a heap string that belongs to the caller, here and in framebufferIsComplete, so
    // both free it after logging.
    char *name = QelGl_stringForConstant(error);
    QEL_LOG("Error: %s failed with %s.", what, name ? name : "an unknown error");
    free(name);
    clearGlErrors();
    return false;
}

// The target matters while two framebuffers are bound: resolveMultisampled asks about
// GL_DRAW_FRAMEBUFFER, while attachRenderTargets binds one framebuffer to both and asks about
// GL_FRAMEBUFFER.
bool framebufferIsComplete(GLenum target, const char *what)
{
    GLenum status = glCheckFramebufferStatus(target);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return true;
    char *name = QelGl_stringForConstant(status);
    QEL_LOG("Error: the %s framebuffer is incomplete (%s).", what, name ? name : "unknown status");
    free(name);
    return false;
}

// False for NaN as well as for infinities. A perspective camera with near and far both 5 divides
// 10 by 0 in m[10], and one such element is enough to refuse the matrix.
bool matrixIsFinite(const float m[16])
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i]))
            return false;
    return true;
}

// A size beyond what GL can attach would give an incomplete framebuffer or a wrapped size.
bool sizeIsWithinLimits(unsigned int w, unsigned int h)
{
    GLint maximumTexture = 0, maximumRenderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximumTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maximumRenderbuffer);
    // The smaller limit counts even without multisampling, so whether a size is accepted does not
    // depend on the sample count. With 16384 for textures and 8192 for renderbuffers, a width of
    // 10000 is refused.
    GLint limit = std::min(maximumTexture, maximumRenderbuffer);
    // A limit of 0, as left by a query that wrote nothing, skips the check instead of refusing
    // every size.
    if (limit > 0 && (w > (unsigned int)limit || h > (unsigned int)limit))
    {
        QEL_LOG("Can't render %ux%u: larger than the graphics limit of %dx%d.", w, h, limit, limit);
        return false;
    }
    return true;
}

// The size and sample count a render may use, or false when the GL limits or the memory do not
// allow it.
bool renderFits(CGLContextObj context, unsigned int w, unsigned int h, GLenum internalFormat, bool wantsDepth,
                QelMultisample multisample, unsigned int *samples)
{
    // Runs before the memory estimate because a size GL cannot attach is refused however much
    // memory there is.
    if (!sizeIsWithinLimits(w, h))
        return false;
    unsigned int bytesPerPixel = QelGlTexture_getBytesPerPixel(internalFormat, GL_BGRA);
    unsigned int depthBytesPerPixel =
        wantsDepth ? QelGlTexture_getBytesPerPixel(GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT) : 0;
    // The request is lowered to what the context supports, not refused: 8 samples asked for with a
    // maximum of 4 render with 4. The outer max keeps a negative value from turning into a huge
    // unsigned count.
    int maximumSamples = QelGlContext_getMaximumSupportedMultisampling(context);
    *samples = (unsigned int)std::max(0, std::min((int)multisample, maximumSamples));
    // One renderer gets a factor of 2.5 on its multisample share, so the same render counts as
    // larger there and is refused earlier.
    uint64_t required = QelSceneRenderer_getRequiredBytes(w, h, bytesPerPixel, depthBytesPerPixel, *samples,
                                                          rendererNameIs("Intel HD Graphics 3000") ? 2.5 : 1.0);
    uint64_t available = QelGlTexture_getMaximumTextureBytes(context);
    // An available figure of 0 skips the check; taken literally it would refuse every render.
    if (available != 0 && required > available)
    {
        QEL_LOG("Not enough graphics memory for a %dx%d (%d bytes/pixel * %d sample) render%s.  Requires %lu MB, "
                "have %lu MB.",
                w, h, bytesPerPixel, *samples ? *samples : 1, wantsDepth ? " with depth buffer" : "",
                (unsigned long)(required / 1048576), (unsigned long)(available / 1048576));
        return false;
    }
    return true;
}

// The colour and depth textures of one render, taken from the pool unless the caller brought its
// own colour texture; whatever was taken goes back if the render fails.
struct RenderTargets
{
    // Both pointers refer to the caller's variables, so take and giveBack write texture names
    // straight into them, and a failed render leaves no stale pooled name behind.
    GLuint *colorTexture, *depthTexture;  // depthTexture NULL: no depth wanted
    GLenum internalFormat;
    unsigned int w, h;
    // Set by take from whether the colour name was 0 on entry. It keeps giveBack from putting a
    // surface's own texture into the texture pool.
    bool ownsColor;

    // Either texture may fail to arrive. The caller must call giveBack after a false result, since
    // the colour may have been taken although the depth was not.
    bool take(CGLContextObj context)
    {
        ownsColor = *colorTexture == 0;
        if (ownsColor)
            *colorTexture =
                QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, internalFormat, w, h, GL_BGRA, nullptr);
        if (depthTexture)
            *depthTexture = QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, w, h,
                                                 GL_DEPTH_COMPONENT, nullptr);
        return *colorTexture && (!depthTexture || *depthTexture);
    }
    // Copes with a partly filled set and with a second call, because each name is zeroed once it
    // is returned. The format and size must be those used in take, as they are passed to the pool
    // with the texture.
    void giveBack()
    {
        if (ownsColor && *colorTexture)
            QelGlTexturePool_disuse(QelGlPool_Pooled, GL_TEXTURE_2D, internalFormat, w, h, *colorTexture);
        if (ownsColor)
            *colorTexture = 0;
        if (depthTexture && *depthTexture)
            QelGlTexturePool_disuse(QelGlPool_Pooled, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, w, h, *depthTexture);
        if (depthTexture)
            *depthTexture = 0;
        // Each failure path of renderInternal after take comes through here, so the renderer's
        // framebuffer does not stay bound once the render is given up.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

// Binds the renderer's output framebuffer with its attachments: the multisampled renderbuffers
// (storage made again only when size, samples or formats changed), or the targets themselves.
bool attachRenderTargets(QelSceneRenderer renderer, const RenderTargets &t, GLenum colorTarget, unsigned int samples)
{
    const bool wantsDepth = t.depthTexture != nullptr;
    // Starts from no errors so that the checkGl below judges the attachments alone.
    clearGlErrors();
    glBindFramebuffer(GL_FRAMEBUFFER, renderer->outputFramebuffer);
    // A count of 1 is treated like 0: the textures are attached directly and no resolve follows.
    // renderInternal uses the same test, and the two must agree.
    const bool multisampled = samples > 1;
    if (multisampled)
    {
        // The depth format is read from the texture actually taken, and 0 stands for no depth.
        // Going from a render with depth to one without therefore changes the record and makes the
        // storage again.
        QelSceneRendererInternal::MultisampleStorage wanted{samples, t.w, t.h, t.internalFormat,
                                                            wantsDepth ? sizedDepthFormatOf(*t.depthTexture) : 0};
        if (!(wanted == renderer->multisampleStorage))
        {
            glBindRenderbuffer(GL_RENDERBUFFER, renderer->multisampleColorRenderbuffer);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, (GLsizei)samples, t.internalFormat, (GLsizei)t.w,
                                             (GLsizei)t.h);
            glBindRenderbuffer(GL_RENDERBUFFER, renderer->multisampleDepthRenderbuffer);
            if (wantsDepth)
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, (GLsizei)samples, wanted.depthFormat, (GLsizei)t.w,
                                                 (GLsizei)t.h);
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
            renderer->multisampleStorage = wanted;
        }
        // Attached at each multisampled render, even when the storage is reused, since a
        // single-sampled render in between detaches both. Passing 0 for depth removes a
        // renderbuffer left from a render that had one.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  renderer->multisampleColorRenderbuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  wantsDepth ? renderer->multisampleDepthRenderbuffer : 0);
    }
    else
    {
        // A renderbuffer left attached by an earlier multisampled render would clash in size.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colorTarget, *t.colorTexture, 0);
        if (wantsDepth)
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, *t.depthTexture, 0);
    }
    // Both tests are needed: a call can raise an error while the framebuffer still counts as
    // complete, and attachments can be incomplete without any GL error.
    if (checkGl("Setting up the render targets") && framebufferIsComplete(GL_FRAMEBUFFER, "render"))
        return true;
    if (multisampled)
        renderer->multisampleStorage = {};  // unknown now: made again next time
    else
    {
        // The textures are about to go back to the pool, so the framebuffer must not keep them
        // attached while another user draws into them.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colorTarget, 0, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    }
    return false;
}

// Sets clear value, range and comparison together, because they only work as a set. Normally the
// near plane lands at 0, the far plane at 1 and smaller values win. Inverted, near lands at 1 and
// far at 0, so the clear value must be 0 and the larger value must win; clearing to 1 there would
// reject every fragment.
void prepareDepth(bool invertDepth)
{
    if (invertDepth)
    {
        glClearDepth(0);
        glDepthRange(1, 0);
        glDepthFunc(GL_GREATER);
    }
    else
    {
        glClearDepth(1);
        glDepthRange(0, 1);
        glDepthFunc(GL_LESS);
    }
}

// Blits the multisampled colour and depth into the targets. Colour and depth go one at a time:
// Mesa refuses a combined blit whose depth formats differ, and either blit may fail on its own.
bool resolveMultisampled(QelSceneRenderer renderer, const RenderTargets &t, GLenum colorTarget)
{
    const bool wantsDepth = t.depthTexture != nullptr;
    const GLint w = (GLint)t.w, h = (GLint)t.h;
    // Draw and read are bound separately: the textures receive in the resolve framebuffer while
    // the multisampled renderbuffers are read from the output framebuffer.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, renderer->resolveFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colorTarget, *t.colorTexture, 0);
    if (wantsDepth)
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, *t.depthTexture, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, renderer->outputFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    bool resolved = framebufferIsComplete(GL_DRAW_FRAMEBUFFER, "resolve");
    if (resolved)
    {
        // Source and destination rectangles are identical because a multisampled blit cannot
        // scale. GL_NEAREST is the filter that depth blits accept, and with equal sizes it costs
        // the colour nothing.
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        resolved = checkGl("Resolving the multisampled colour");
    }
    // Depth is skipped once the colour has failed, as the whole render is then given up and both
    // textures are returned.
    if (resolved && wantsDepth)
    {
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
        resolved = checkGl("Resolving the multisampled depth");
    }
    // Detaches on failure too, so the resolve framebuffer holds no texture that now belongs to the
    // caller or the pool.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colorTarget, 0, 0);
    if (wantsDepth)
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    return resolved;
}

// Renders at the viewport size of the moment, which it reports in *width and *height (the size
// can change from another thread as soon as the render is over).
bool renderInternal(QelSceneRenderer renderer, CGLContextObj context, GLuint *colorTexture, GLenum colorTarget,
                    GLenum internalFormat, QelMultisample multisample, GLuint *depthTexture, bool invertDepth,
                    unsigned int *width, unsigned int *height)
{
    decideForce2DDepth();
    unsigned int w, h;
    {
        // The lock covers just the reading of the size. It is a plain std::mutex, taken again for
        // the draw below, so holding it through would deadlock. From here on the local w and h
        // rule: targets, viewport and blits agree even if a setter changes the renderer's size
        // meanwhile.
        std::lock_guard<std::mutex> guard(renderer->sceneLock);
        w = renderer->viewportWidth;
        h = renderer->viewportHeight;
    }
    *width = w;
    *height = h;
    unsigned int samples = 0;
    if (w == 0 || h == 0 || !renderFits(context, w, h, internalFormat, depthTexture != nullptr, multisample, &samples))
        return false;

    // ownsColor starts false and gets its real value in take, which must run before giveBack.
    RenderTargets targets{colorTexture, depthTexture, internalFormat, w, h, false};
    // The flag is a one-shot failure: exchange reads and clears it in one step, so one render
    // fails and the next goes through. It is looked at only after the textures were taken, so this
    // path returns real textures.
    if (!targets.take(context) || QelSceneRenderer__failNextRenderAfterTargets.exchange(false))
    {
        targets.giveBack();
        return false;
    }
    // Must be set before the draw, since uploadSceneObjects reads it to decide whether to split
    // off and sort the transparent objects.
    renderer->depthEnabled = depthTexture != nullptr;
    if (!attachRenderTargets(renderer, targets, colorTarget, samples))
    {
        targets.giveBack();
        return false;
    }

    bool resolved = true;
    {
        // Held from the clear through the resolve, so the scene, camera and render lists cannot
        // change halfway. QelSceneRenderer_draw relies on the caller holding it.
        std::lock_guard<std::mutex> guard(renderer->sceneLock);
        prepareDepth(invertDepth);
        glViewport(0, 0, (GLsizei)w, (GLsizei)h);
        glClearColor(0, 0, 0, 0);
        // glClear obeys the depth mask, so this depends on the previous draw having left depth
        // writes on. The zero colour makes untouched pixels fully transparent.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        QelSceneRenderer_draw(renderer, context);
        if (samples > 1)
            resolved = resolveMultisampled(renderer, targets, colorTarget);
        else
        {
            // The finished textures now pass to the caller, so the framebuffer lets go of them
            // before anyone samples or recycles them.
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, colorTarget, 0, 0);
            if (depthTexture)
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    if (!resolved)
    {
        targets.giveBack();
        return false;
    }
    return true;
}

// Runs as the finaliser that QelSceneRenderer_make registers. GL objects are deleted inside the
// context; the plain references are dropped after it, and the renderer itself goes last because
// its mutex is in use until the lambda ends.
void destroy(void *pointer)
{
    QelSceneRenderer renderer = static_cast<QelSceneRenderer>(pointer);
    // The context first, then sceneLock: the order every render takes them in.
    QelGlContext_perform([renderer](CGLContextObj context) {
        std::lock_guard<std::mutex> guard(renderer->sceneLock);
        // The render lists, vertex arrays and light lists are filled by an upload, so without one
        // there is nothing here to clean up.
        if (renderer->uploadedRootValid)
        {
            QelSceneRenderer_cleanupRenderLists(renderer);
            QelSceneRenderer_cleanupMeshShaderItems(renderer, context);
        }
        QelSceneRendererZup_destroy(renderer, context);
        glDeleteRenderbuffers(1, &renderer->multisampleColorRenderbuffer);
        glDeleteRenderbuffers(1, &renderer->multisampleDepthRenderbuffer);
        glDeleteFramebuffers(1, &renderer->outputFramebuffer);
        glDeleteFramebuffers(1, &renderer->resolveFramebuffer);
    });
    // The pending root and the uploaded root each hold a reference of their own, often to the same
    // object, so both are released.
    if (renderer->hasPendingRoot)
        QelSceneObject_release(renderer->pendingRootSceneObject);
    if (renderer->uploadedRootValid)
    {
        QelSceneObject_release(renderer->uploadedRootSceneObject);
        QelList_QelSceneObject_release(renderer->pointLights);
        QelList_QelSceneObject_release(renderer->spotLights);
    }
    QelRelease(renderer->textShader);
    QelText_release(renderer->cameraName);
    QelSceneObject_release(renderer->camera);
    delete renderer;
}

}  // namespace

// Falls back in steps: the named camera, a second search when a name was set but not found, and
// last a new default camera, so renderer->camera is replaced at each call. Needs sceneLock held,
// apart from construction.
void QelSceneRenderer_findCameraOrDefault(QelSceneRenderer renderer)
{
    QelSceneObject found = nullptr;
    if (renderer->uploadedRootValid)
    {
        if (!QelSceneObject_findCamera(renderer->uploadedRootSceneObject, renderer->cameraName, &found) &&
            renderer->cameraName && renderer->cameraName[0])
            QelSceneObject_findCamera(renderer->uploadedRootSceneObject, "", &found);
    }
    if (!found)
        found = QelSceneObject_makeDefaultCamera();
    // Retain comes before release because the search may find the camera already held; releasing
    // first could destroy it.
    QelSceneObject_retain(found);
    QelSceneObject_release(renderer->camera);
    renderer->camera = found;
}

// Builds a column-major projection for the camera's type and the view matrix beside it. Both
// callers hold sceneLock. It runs again at each draw, so camera settings changed since the last
// one take effect without a new upload.
void QelSceneRenderer_regenerateProjectionMatrixInternal(QelSceneRenderer renderer)
{
    QelSceneObject camera = renderer->camera;
    const float n = QelSceneObject_getCameraDistanceMin(camera), f = QelSceneObject_getCameraDistanceMax(camera);
    const float a = (float)renderer->viewportWidth / (float)renderer->viewportHeight;
    float m[16] = {};
    QelSceneObjectSubType type = QelSceneObject_getType(camera);
    switch (type)
    {
    case QelSceneObjectSubType_PerspectiveCamera:
    case QelSceneObjectSubType_StereoCamera: {
        // The factor pi/360 converts degrees and halves them in one step. The field of view is
        // horizontal: at 90 degrees and 1920x1080, t is 1, m[0] is 1 and m[5] is 1.78.
        const float t = tanf(QelSceneObject_getCameraFieldOfView(camera) * 3.1415927f / 360.f);
        m[0] = 1 / t;
        m[5] = a / t;
        // Maps near to -1 and far to 1 after the division by w, which m[11] sets to -z. With near
        // 1 and far 3, m[10] is -2 and m[14] is -3: z = -1 gives -1/1, and z = -3 gives 3/3.
        m[10] = (n + f) / (n - f);
        m[11] = -1;
        m[14] = n * (2 * f) / (n - f);
        if (type == QelSceneObjectSubType_StereoCamera)
        {
            const float i = QelSceneObject_getCameraIntraocularDistance(camera);
            const float c = QelSceneObject_getCameraConfocalDistance(camera);
            // Half the eye distance, scaled from the confocal distance down to the near plane: 0.1
            // between the eyes, confocal 2 and near 0.1 give 0.0025. The sign flips for the right
            // eye, as does that of m[12].
            float s = n * (i / 2) / c;
            if (!renderer->useLeftCamera)
                s = -s;
            m[8] = 2 * s / (a * n * t);
            m[12] = renderer->useLeftCamera ? i / 2 : -i / 2;
        }
        break;
    }
    case QelSceneObjectSubType_OrthographicCamera: {
        // Half the width maps to 1, and the height follows from the aspect ratio. Depth is linear
        // here: with near 1 and far 3, m[10] is -1 and m[14] is -2, so z = -1 gives -1 and z = -3
        // gives 1.
        const float h = QelSceneObject_getCameraWidth(camera) / 2;
        m[0] = 1 / h;
        m[5] = a / h;
        m[10] = -2 / (f - n);
        m[14] = -(n + f) / (f - n);
        m[15] = 1;
        break;
    }
    case QelSceneObjectSubType_FisheyeCamera: QelSceneRendererZup_makeFisheyeProjectionMatrix(camera, a, m); break;
    default: QEL_LOG("Unknown type %d", (int)type); break;
    }
    // An unknown type leaves m all zero, which is finite and would pass the check below, so it is
    // kept out here. The range test relies on the camera subtypes being consecutive, from
    // perspective to fisheye.
    if (type >= QelSceneObjectSubType_PerspectiveCamera && type <= QelSceneObjectSubType_FisheyeCamera)
    {
        // A camera whose near and far distances meet, whose width or field of view is 0, or a
        // 0-high viewport gives infinities that would reach every vertex: keep the last matrix.
        if (matrixIsFinite(m))
            memcpy(renderer->projectionMatrix, m, sizeof m);
        else
            QEL_LOG("Camera \"%s\" gives no usable projection (near %g, far %g, %ux%u); keeping the previous one.",
                    QelSceneObject_getName(camera) ? QelSceneObject_getName(camera) : "", (double)n, (double)f,
                    renderer->viewportWidth, renderer->viewportHeight);
    }
    // Updated even when the projection was refused, so the view still follows the camera.
    float cameraMatrix[16];
    QelTransform_getMatrix(QelSceneObject_getTransform(camera), cameraMatrix);
    QelTransform_invertMatrix4x4(cameraMatrix, renderer->cameraMatrixInverse);
}

extern "C" {

// The renderbuffers get just their names here; attachRenderTargets gives them storage at the first
// multisampled render. The renderer id is kept so that a debug draw can notice a change of
// renderer.
QelSceneRenderer QelSceneRenderer_make(float backingScaleFactor)
{
    QelSceneRenderer renderer = new QelSceneRendererInternal;
    renderer->backingScaleFactor = backingScaleFactor;
    renderer->camera = QelSceneObject_makeDefaultCamera();
    QelSceneObject_retain(renderer->camera);
    QelGlContext_perform([renderer](CGLContextObj context) {
        QelSceneRendererZup_init(renderer, context);
        glGenRenderbuffers(1, &renderer->multisampleColorRenderbuffer);
        glGenRenderbuffers(1, &renderer->multisampleDepthRenderbuffer);
        glGenFramebuffers(1, &renderer->outputFramebuffer);
        glGenFramebuffers(1, &renderer->resolveFramebuffer);
        CGLGetParameter(context, kCGLCPCurrentRendererID, &renderer->glRendererId);
    });
    QelRegisterF(renderer, destroy, __FILE__, __LINE__, __func__, "sceneRenderer");
    return renderer;
}

// Leaves the root for the next draw, because uploading needs the GL context. Of two roots set
// between draws, the first is released without being uploaded. A null root is a valid choice,
// which is why hasPendingRoot exists beside the pointer.
void QelSceneRenderer_setRootSceneObject(QelSceneRenderer renderer, QelSceneObject rootSceneObject)
{
    if (!renderer)
        return;
    QelSceneObject previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(renderer->sceneLock);
        QelSceneObject_retain(rootSceneObject);
        if (renderer->hasPendingRoot)
            previous = renderer->pendingRootSceneObject;
        renderer->pendingRootSceneObject = rootSceneObject;
        renderer->hasPendingRoot = true;
        renderer->sceneChanged = true;
    }
    // Released after the lock is dropped, so that taking down a large tree neither holds up a
    // render nor runs under a mutex that cannot be taken twice.
    QelSceneObject_release(previous);
}

QelSceneObject QelSceneRenderer_getRootSceneObject(QelSceneRenderer renderer, bool *isValid)
{
    if (!renderer)
    {
        if (isValid)
            *isValid = false;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(renderer->sceneLock);
    if (isValid)
        *isValid = renderer->uploadedRootValid;
    // A root set but not yet drawn is not reported. A null result with isValid true means that a
    // null root was uploaded.
    QelSceneObject root = renderer->uploadedRootValid ? renderer->uploadedRootSceneObject : nullptr;
    QelSceneObject_retain(root);
    return root;
}

// The name is stored, not looked up: the search happens at the next regenerateProjectionMatrix or
// upload. The eye choice is read at the next projection update, which each draw of a scene makes.
void QelSceneRenderer_setCameraName(QelSceneRenderer renderer, QelText cameraName, bool useLeftCamera)
{
    if (!renderer)
        return;
    std::lock_guard<std::mutex> guard(renderer->sceneLock);
    QelText_retain(cameraName);
    QelText_release(renderer->cameraName);
    renderer->cameraName = cameraName;
    renderer->useLeftCamera = useLeftCamera;
}

// Sets the size that later renders use. Storing it comes first, since the projection reads the
// aspect ratio from the renderer. A height of 0 gives no finite matrix, so the last one stays.
void QelSceneRenderer_regenerateProjectionMatrix(QelSceneRenderer renderer, unsigned int width, unsigned int height)
{
    if (!renderer)
        return;
    std::lock_guard<std::mutex> guard(renderer->sceneLock);
    renderer->viewportWidth = width;
    renderer->viewportHeight = height;
    QelSceneRenderer_findCameraOrDefault(renderer);
    QelSceneRenderer_regenerateProjectionMatrixInternal(renderer);
}

void QelSceneRenderer_renderToImage(QelSceneRenderer renderer, QelImage *image, QelImageColorDepth colorDepth,
                                    QelMultisample multisample, QelImage *depthImage, bool invertDepthImage)
{
    // Both results are cleared before any test, so each early return leaves the caller with null
    // and not an old pointer.
    if (image)
        *image = nullptr;
    if (depthImage)
        *depthImage = nullptr;
    if (!renderer || !image)
        return;
    GLuint colorTexture = 0, depthTexture = 0;
    GLenum internalFormat = QelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
    bool rendered = false;
    unsigned int w = 0, h = 0;
    QelGlContext_perform([&](CGLContextObj context) {
        // Passing null for the depth name is what asks for a render without depth. The zero colour
        // name makes the render take a pooled texture.
        rendered = renderInternal(renderer, context, &colorTexture, GL_TEXTURE_2D, internalFormat, multisample,
                                  depthImage ? &depthTexture : nullptr, invertDepthImage, &w, &h);
    });
    if (!rendered)
        return;
    *image = QelImage_make(colorTexture, internalFormat, w, h);
    if (depthImage)
        *depthImage = QelImage_make(depthTexture, GL_DEPTH_COMPONENT, w, h);
}

QelIoSurface QelSceneRenderer_renderToIOSurface(QelSceneRenderer renderer, QelImageColorDepth colorDepth,
                                                QelMultisample multisample, bool includeDepthBuffer)
{
    if (!renderer)
        return nullptr;
    QelIoSurface surface = nullptr;
    GLenum internalFormat = QelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
    QelGlContext_perform([&](CGLContextObj context) {
        unsigned int w, h;
        {
            // The surface must be taken before the render, so its size is read here and compared
            // afterwards with the size actually rendered.
            std::lock_guard<std::mutex> guard(renderer->sceneLock);
            w = renderer->viewportWidth;
            h = renderer->viewportHeight;
        }
        if (w == 0 || h == 0 || !sizeIsWithinLimits(w, h))
            return;
        GLuint colorTexture = 0, depthTexture = 0;
        // The surface brings its own colour texture. With a nonzero name, RenderTargets leaves
        // ownership alone, and the surface goes back through its own pool.
        surface = QelIoSurfacePool_use(context, w, h, &colorTexture);
        if (!surface)
            return;
        // A size changed meanwhile would not match the surface: the render refuses it below.
        unsigned int renderedWidth = 0, renderedHeight = 0;
        bool rendered =
            renderInternal(renderer, context, &colorTexture, GL_TEXTURE_RECTANGLE, internalFormat, multisample,
                           includeDepthBuffer ? &depthTexture : nullptr, false, &renderedWidth, &renderedHeight);
        // With a surface of 800x600 and a viewport changed to 1024x768 in between, the result is
        // thrown away. The depth texture was taken at the rendered size and must be returned under
        // that size.
        if (rendered && (renderedWidth != w || renderedHeight != h))
        {
            if (depthTexture)
                QelGlTexturePool_disuse(QelGlPool_Pooled, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, renderedWidth,
                                        renderedHeight, depthTexture);
            depthTexture = 0;
            rendered = false;
        }
        if (!rendered)
        {
            QelIoSurfacePool_disuse(surface, false);
            surface = nullptr;
            return;
        }
        if (depthTexture)
        {
            // The surface carries colour alone. The depth texture is wrapped in an image, and
            // taking and dropping one reference ends that image's life.
            QelImage depth = QelImage_make(depthTexture, GL_DEPTH_COMPONENT, w, h);
            QelRetain(depth);
            QelRelease(depth);
        }
    });
    return surface;
}

void QelSceneRenderer_getMatrices(QelSceneRenderer renderer, float projectionMatrix[16], float cameraMatrixInverse[16])
{
    // One lock covers both copies, so the two matrices come from the same update. Either output
    // may be null.
    std::lock_guard<std::mutex> guard(renderer->sceneLock);
    if (projectionMatrix)
        memcpy(projectionMatrix, renderer->projectionMatrix, sizeof renderer->projectionMatrix);
    if (cameraMatrixInverse)
        memcpy(cameraMatrixInverse, renderer->cameraMatrixInverse, sizeof renderer->cameraMatrixInverse);
}

// The lock protects the reading of the pointer and no longer: the next camera search may release
// this object.
QelSceneObject QelSceneRenderer_getCamera(QelSceneRenderer renderer)
{
    std::lock_guard<std::mutex> guard(renderer->sceneLock);
    return renderer->camera;
}

// Counts the resolved pixels once, then adds them again per sample times the factor. For 1920x1080
// with 4 + 4 bytes, the base is 16588800; 4 samples at factor 1 give 82944000, and at 2.5 give
// 182476800.
uint64_t QelSceneRenderer_getRequiredBytes(uint64_t width, uint64_t height, uint64_t colorBytesPerPixel,
                                           uint64_t depthBytesPerPixel, unsigned int samples, double multisampleFactor)
{
    const uint64_t pixels = width * height;
    const uint64_t bytes = pixels * colorBytesPerPixel + pixels * depthBytesPerPixel;
    if (samples == 0)
        return bytes;
    return (uint64_t)((double)bytes + (double)bytes * samples * multisampleFactor);
}

}  // extern "C"
