// Render Image to Window: the instance record, the window's four callbacks and the event that
// applies window properties, sizes the quad and locks the window's aspect ratio. drawSemaphore
// guards sceneRenderer and imageObject between the event and the callbacks; properties are
// applied (a wait on the main thread) before it is taken, and nothing waits on it there.
#include "node/qel.image/QelRenderImageToWindowNode.h"

#include <cmath>
#include <cstdlib>

#include "library/scenerenderer/QelSceneRenderer.h"
#include "platform/dispatch/QelDispatch.h"
#include "support/heap/QelHeap.h"
#include "type/QelMeshPrebuilt.h"
#include "type/QelSceneObject.h"
#include "type/QelShader.h"
#include "type/QelTransform.h"
#include "type/list/QelList_QelWindowProperty.h"

// Shows images by way of a textured quad that the instance keeps from the window's init callback
// to its close. Each node event swaps the quad's texture and scale under the semaphore, then asks
// the window to redraw; the draw callback takes the same semaphore and renders the scene to a
// surface. Window properties and aspect-ratio locks are applied outside the semaphore. The
// instance record is the callbacks' user data, so it has to live until the window has finished
// closing.
const char *qel_image_render_window2__moduleDetails =
    "{\"title\":\"Render Image to Window\",\"keywords\":[\"display\",\"output\",\"screen\",\"show\"],"
    "\"version\":\"4.0.0\",\"dependencies\":[\"QelSceneRenderer\",\"QelWindow\"],\"node\":{\"exampleCompositions\":[]}"
    "}";

namespace {
struct RenderImageToWindow
{
    QelWindowOpenGl window;
    QelSceneRenderer sceneRenderer;
    // True once a description has set a size or ratio, and until one resets the ratio. While it is
    // true, arriving images do not lock the window to their own proportions.
    bool aspectRatioOverridden;
    dispatch_semaphore_t drawSemaphore;
    QelSceneObject imageObject;
};

RenderImageToWindow *record(void *userData)
{
    return static_cast<RenderImageToWindow *>(userData);
}

// A quotient of pixels by scale as a point count; a zero or NaN scale gives none.
bool pointsOf(uint64_t pixels, float scale, uint32_t *points)
{
    // The quotient is checked before the cast because converting an out-of-range float to uint32_t
    // is undefined. The limit rounds to 4294967296 as a float, hence >= and not >. Fractions are
    // cut: 1920 pixels at scale 2 give 960 points, 1001 give 500.
    float q = float(pixels) / scale;
    if (!(scale > 0) || !std::isfinite(q) || q < 0 || q >= 4294967295.f)
        return false;
    *points = uint32_t(q);
    return true;
}
}  // namespace

extern "C" {

void *qel_image_render_window2__nodeInstanceInit(void)
{
    RenderImageToWindow *context = static_cast<RenderImageToWindow *>(calloc(1, sizeof(RenderImageToWindow)));
    QelRegister(context, free);
    context->sceneRenderer = nullptr;
    // A count of one makes the semaphore a lock: the first wait passes and the next blocks until
    // the signal.
    context->drawSemaphore = dispatch_semaphore_create(1);
    context->window = QelWindowOpenGl_make(qel_image_render_window_init, qel_image_render_window_updateBacking,
                                           qel_image_render_window_resize, qel_image_render_window_draw, context);
    if (context->window)
        QelRetain(context->window);
    context->aspectRatioOverridden = false;
    return context;
}

void qel_image_render_window_init(void *userData, float backingScaleFactor)
{
    RenderImageToWindow *context = record(userData);
    context->sceneRenderer = QelSceneRenderer_make(backingScaleFactor);
    QelRetain(context->sceneRenderer);
    context->imageObject = QelSceneObject_makeMesh(
        QelMesh_makeQuadWithoutNormals(), QelShader_makeUnlitImageShader(nullptr, 1.0), QelTransform_makeIdentity());
    QelSceneObject_retain(context->imageObject);
    QelSceneRenderer_setRootSceneObject(context->sceneRenderer, context->imageObject);
}

void qel_image_render_window_updateBacking(void *userData, float backingScaleFactor)
{
    RenderImageToWindow *context = record(userData);
    dispatch_semaphore_wait(context->drawSemaphore, DISPATCH_TIME_FOREVER);
    // The scale factor is given when a renderer is made, so a change needs a new one. The quad
    // belongs to the record and survives, and must be set as root again or the new renderer would
    // have nothing to draw.
    QelRelease(context->sceneRenderer);
    context->sceneRenderer = QelSceneRenderer_make(backingScaleFactor);
    QelRetain(context->sceneRenderer);
    QelSceneRenderer_setRootSceneObject(context->sceneRenderer, context->imageObject);
    dispatch_semaphore_signal(context->drawSemaphore);
}

void qel_image_render_window_resize(void *userData, unsigned int width, unsigned int height)
{
    RenderImageToWindow *context = record(userData);
    dispatch_semaphore_wait(context->drawSemaphore, DISPATCH_TIME_FOREVER);
    QelSceneRenderer_regenerateProjectionMatrix(context->sceneRenderer, width, height);
    dispatch_semaphore_signal(context->drawSemaphore);
}

QelIoSurface qel_image_render_window_draw(void *userData)
{
    RenderImageToWindow *context = record(userData);
    dispatch_semaphore_wait(context->drawSemaphore, DISPATCH_TIME_FOREVER);
    QelIoSurface entry =
        QelSceneRenderer_renderToIOSurface(context->sceneRenderer, QelImageColorDepth_8, QelMultisample_Off, false);
    dispatch_semaphore_signal(context->drawSemaphore);
    return entry;
}

void qel_image_render_window2__nodeInstanceEvent(void **instance, QelImage image,
                                                 QelWindowDescription setWindowDescription,
                                                 bool setWindowDescriptionEvent,
                                                 void (*updatedWindow)(QelRenderedLayers))
{
    (void)updatedWindow;
    RenderImageToWindow *context = record(*instance);
    if (!context->window)
        return;
    if (setWindowDescriptionEvent)
    {
        QelList_QelWindowProperty properties = QelWindowDescription_getWindowProperties(setWindowDescription);
        uint64_t count = QelListGetCount_QelWindowProperty(properties);
        // The old state is saved before the loop changes it, so that the unlock below happens only
        // on the step from not overridden to overridden.
        bool wasOverridden = context->aspectRatioOverridden, setsRatio = false;
        // List positions count from 1, so the last one equals count. Later properties win: a size
        // followed by a ratio reset leaves the override off.
        for (uint64_t i = 1; i <= count; i++)
        {
            QelWindowProperty property = QelListGetValue_QelWindowProperty(properties, i);
            if (property.type == QelWindowProperty_Size || property.type == QelWindowProperty_AspectRatio)
                context->aspectRatioOverridden = true;
            else if (property.type == QelWindowProperty_AspectRatioReset)
                context->aspectRatioOverridden = false;
            setsRatio |= property.type == QelWindowProperty_AspectRatio;
        }
        QelWindowOpenGl_setProperties(context->window, properties);
        // An image that came before the description may have locked the window to its own ratio;
        // once a size is set, that lock goes too (a ratio in the description replaced it already).
        if (!wasOverridden && context->aspectRatioOverridden && !setsRatio)
            QelWindowOpenGl_unlockAspectRatio(context->window);
    }

    dispatch_semaphore_wait(context->drawSemaphore, DISPATCH_TIME_FOREVER);
    // Set even for a null image, which replaces the previous texture; the scale then stays as it
    // was.
    QelShader_setUniform_QelImage(QelSceneObject_getShader(context->imageObject), "texture", image);
    bool lock = false;
    uint32_t pointsWide = 0, pointsHigh = 0;
    if (image && image->pixelsWide && image->pixelsHigh)
    {
        QelPoint3d scale{};
        scale.x = 2;
        // Width is fixed at 2 and height follows the image's proportions: 1920 by 1080 gives 2 *
        // 1080 / 1920 = 1.125. The surrounding test keeps a zero width out of the division.
        scale.y = float(2. * double(float(image->pixelsHigh)) / double(float(image->pixelsWide)));
        scale.z = 1;
        QelSceneObject_setScale(context->imageObject, scale);
        lock = !context->aspectRatioOverridden && pointsOf(image->pixelsWide, image->scaleFactor, &pointsWide) &&
               pointsOf(image->pixelsHigh, image->scaleFactor, &pointsHigh);
    }
    QelSceneRenderer_setRootSceneObject(context->sceneRenderer, context->imageObject);
    dispatch_semaphore_signal(context->drawSemaphore);
    // The decision was made under the semaphore, but the window is called only after the signal,
    // so a window call that waits for a callback cannot block on a semaphore held here.
    if (lock)
        QelWindowOpenGl_setAspectRatio(context->window, pointsWide, pointsHigh);
    QelWindowOpenGl_redraw(context->window);
}

void qel_image_render_window2__nodeInstanceTriggerStart(void **instance, void (*updatedWindow)(QelRenderedLayers))
{
    RenderImageToWindow *context = record(*instance);
    QelWindowOpenGl_enableTriggers(context->window, updatedWindow);
}

void qel_image_render_window2__nodeInstanceTriggerStop(void **instance)
{
    RenderImageToWindow *context = record(*instance);
    QelWindowOpenGl_disableTriggers(context->window);
}

void qel_image_render_window2__nodeInstanceFini(void **instance)
{
    RenderImageToWindow *context = record(*instance);
    // Keeps the record alive for the close callback, which may need it after the composition has
    // dropped its own reference. The release at the end of the callback balances this.
    QelRetain(context);
    // The pointer is copied first because the callback may free the record, after which context
    // must not be read here.
    QelWindowOpenGl window = context->window;
    QelWindowOpenGl_close(window, [context] {
        if (context->sceneRenderer)
            QelRelease(context->sceneRenderer);
        QelSceneObject_release(context->imageObject);
        dispatch_release(context->drawSemaphore);
        QelRelease(context);
    });
    if (window)
        QelRelease(window);
}

QelWindowOpenGl qel_image_render_window2__getWindow(void *instance)
{
    // The caller gets the pointer without an added reference, so it must retain the window to keep
    // it beyond the instance.
    return record(instance)->window;
}
}
