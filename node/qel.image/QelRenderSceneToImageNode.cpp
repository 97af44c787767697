// Render Scene to Image: renders a list of scene objects off-screen into a new image and a
// depth image of a given size, through a scene renderer the node keeps for its whole life.
// The renderer serialises its own calls; the GL size limit is read once under a call_once
// token. Depends on the scene renderer and the scene-object, image and list types.
#include "node/qel.image/QelRenderSceneToImageNode.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>

#include "library/scenerenderer/QelSceneRenderer.h"
#include "support/glcontext/QelGlContext.h"
#include "support/heap/QelHeap.h"
#include "type/QelTransform.h"

namespace {

struct Context
{
    QelSceneRenderer sceneRenderer;
};

void freeContext(void *context)
{
    free(context);
}

std::once_flag limitRead;
int64_t largestSide = 0;

void readLimit(CGLContextObj, void *)
{
    GLint texture = 0, renderbuffer = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(0x84E8 /* GL_MAX_RENDERBUFFER_SIZE */, &renderbuffer);
    GLint limit = texture > 0 && renderbuffer > 0 ? std::min(texture, renderbuffer) : std::max(texture, renderbuffer);
    largestSide = limit;
}

}  // namespace

extern "C" {

const char *qel_scene_render_image2__moduleDetails =
    "{\"title\":\"Render Scene to Image\",\"keywords\":[\"3D\",\"draw\",\"opengl\",\"scenegraph\",\"graphics\","
    "\"display\",\"view\",\"depth\"],\"version\":\"2.0.0\",\"dependencies\":[\"QelSceneRenderer\"],"
    "\"node\":{\"exampleCompositions\":[]}}";

unsigned int QelRenderSceneToImage_clampSize(int64_t pixels)
{
    // Narrowing a negative size would ask for a render four billion pixels wide.
    if (pixels <= 0)
        return 0;
    std::call_once(limitRead, [] { QelGlContext_perform_f(nullptr, readLimit); });
    int64_t limit = largestSide > 0 ? largestSide : 16384;
    return static_cast<unsigned int>(std::min(pixels, limit));
}

void *qel_scene_render_image2__nodeInstanceInit(void)
{
    auto *context = static_cast<Context *>(calloc(1, sizeof(Context)));
    if (!context)
        return nullptr;
    context->sceneRenderer = QelSceneRenderer_make(1.0f);
    QelRetain(context->sceneRenderer);
    QelRegisterF(context, freeContext, __FILE__, __LINE__, __func__, "context");
    return context;
}

void qel_scene_render_image2__nodeInstanceEvent(void **instance, QelList_QelSceneObject objects, QelInteger width,
                                                QelInteger height, QelImageColorDepth colorDepth,
                                                QelMultisample multisampling, QelText cameraName, QelImage *image,
                                                QelImage *depthImage)
{
    auto *context = static_cast<Context *>(*instance);
    if (!context || !context->sceneRenderer)
    {
        *image = nullptr;
        *depthImage = nullptr;
        return;
    }
    QelSceneObject root = QelSceneObject_makeGroup(objects, QelTransform_makeIdentity());
    QelSceneRenderer_setRootSceneObject(context->sceneRenderer, root);
    QelSceneRenderer_setCameraName(context->sceneRenderer, cameraName, true);
    const unsigned int pixelsWide = QelRenderSceneToImage_clampSize(width),
                       pixelsHigh = QelRenderSceneToImage_clampSize(height);
    // Before the window reports its size there is nothing to render: no GL work, no images.
    if (pixelsWide == 0 || pixelsHigh == 0)
    {
        *image = nullptr;
        *depthImage = nullptr;
        return;
    }
    QelSceneRenderer_regenerateProjectionMatrix(context->sceneRenderer, pixelsWide, pixelsHigh);
    QelSceneRenderer_renderToImage(context->sceneRenderer, image, colorDepth, multisampling, depthImage, true);
}

void qel_scene_render_image2__nodeInstanceFini(void **instance)
{
    auto *context = static_cast<Context *>(*instance);
    if (context)
        QelRelease(context->sceneRenderer);
}
}
