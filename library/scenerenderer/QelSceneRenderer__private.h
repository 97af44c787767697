// The scene renderer's record and the functions its three sources share: the render targets and
// projection (QelSceneRenderer.cpp), the scene drawing (QelSceneRendererDraw.cpp) and the fisheye
// vignette (QelSceneRendererZup.cpp). sceneLock guards the roots, camera, viewport, matrices and
// render lists; it is taken inside QelGlContext_perform (context first, then sceneLock, then any
// shader lock). Depends on the scene object and shader types and the GL libraries.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "library/scenerenderer/QelSceneRenderer.h"
#include "type/list/QelList_QelSceneObject.h"

// One object of an uploaded scene: its vertex array and, for text, the shader that draws it.
struct QelSceneRendererInternal_object
{
    GLuint vertexArray = 0;
    uint32_t isText = 0;
    QelShader overrideShader = nullptr;
};

struct QelSceneRenderer_TreeRenderState
{
    QelSceneObject sceneObject;
    QelSceneRendererInternal_object *objectRecord;
    float modelviewMatrix[16];
};

// The last GL state the renderer set, so that only changes reach GL.
struct QelSceneRenderer_GlStateCache
{
    bool depthMaskEnabled;
    bool depthTestEnabled;
    bool cullFaceEnabled;
    GLenum cullFaceMode;
    GLenum blendSourceRGB, blendDestinationRGB, blendSourceAlpha, blendDestinationAlpha;
    GLenum blendEquationRGB, blendEquationAlpha;
    bool sampleAlphaToCoverageEnabled;
    bool sampleAlphaToOneEnabled;
};

// The state a draw starts from and leaves behind (the shared context's state at rest).
extern const QelSceneRenderer_GlStateCache QelSceneRenderer_restingGlState;

class QelSceneRendererInternal
{
public:
    ~QelSceneRendererInternal() = default;

    std::mutex sceneLock;
    unsigned int viewportWidth = 0, viewportHeight = 0;
    float backingScaleFactor = 1;
    QelSceneObject pendingRootSceneObject = nullptr;
    bool hasPendingRoot = false;
    bool sceneChanged = false;
    QelSceneObject uploadedRootSceneObject = nullptr;
    bool uploadedRootValid = false;
    QelShader textShader = nullptr;
    std::vector<QelSceneRenderer_TreeRenderState> opaqueObjects, transparentObjects;
    bool depthEnabled = false;
    std::map<std::pair<QelMesh, QelShader>, GLuint> meshShaderVertexArrays;
    QelShader vignetteShader = nullptr;
    QelSceneObject vignetteQuad = nullptr;
    QelSceneRendererInternal_object vignetteObject;
    float projectionMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float cameraMatrixInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    QelText cameraName = nullptr;
    QelSceneObject camera = nullptr;
    bool useLeftCamera = false;
    QelColor ambientColor = {0, 0, 0, 0};
    float ambientBrightness = 0;
    QelList_QelSceneObject pointLights = nullptr, spotLights = nullptr;
    GLint32 glRendererId = 0;
    QelSceneRenderer_GlStateCache glState = QelSceneRenderer_restingGlState;
    GLuint multisampleColorRenderbuffer = 0, multisampleDepthRenderbuffer = 0;
    GLuint outputFramebuffer = 0, resolveFramebuffer = 0;
    // What the multisampled renderbuffers hold now: storage is made again only when it changes.
    struct MultisampleStorage
    {
        unsigned int samples = 0, width = 0, height = 0;
        GLenum colorFormat = 0, depthFormat = 0;  // depthFormat 0: no depth storage
        bool operator==(const MultisampleStorage &) const = default;
    } multisampleStorage;
};

// Fault injection for tests: when set, the next render fails right after taking its textures,
// as an incomplete framebuffer or a failed resolve would (then it is cleared again).
extern std::atomic<bool> QelSceneRenderer__failNextRenderAfterTargets;

// Called with sceneLock held.
void QelSceneRenderer_findCameraOrDefault(QelSceneRenderer renderer);
void QelSceneRenderer_regenerateProjectionMatrixInternal(QelSceneRenderer renderer);
void QelSceneRenderer_draw(QelSceneRenderer renderer, CGLContextObj context);
void QelSceneRenderer_cleanupRenderLists(QelSceneRenderer renderer);
void QelSceneRenderer_cleanupMeshShaderItems(QelSceneRenderer renderer, CGLContextObj context);
bool QelSceneRenderer_uploadSceneObject(QelSceneRenderer renderer, QelSceneObject object,
                                        QelSceneRendererInternal_object *record, CGLContextObj context, bool cache);

void QelSceneRendererZup_init(QelSceneRenderer renderer, CGLContextObj context);
void QelSceneRendererZup_generateFisheyeProjectionMatrix(QelSceneRenderer renderer, QelSceneObject camera,
                                                         float aspectRatio);
void QelSceneRendererZup_drawVignette(QelSceneRenderer renderer, CGLContextObj context);
void QelSceneRendererZup_destroy(QelSceneRenderer renderer, CGLContextObj context);
