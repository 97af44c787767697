// The scene renderer: draws a scene-object tree off-screen into a new image (with an optional
// depth image) or into a pooled surface, through a named, first or default camera, with
// perspective, stereo, orthographic and fisheye projections and optional multisampling.
// Any thread may call it; GL work runs inside QelGlContext_perform, and each renderer's
// sceneLock (taken inside the context) serialises its setters, its render and its destruction.
// Depends on the scene object, image and shader types and the GL context and pool libraries.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "support/glcontext/QelGlContext.h"
#include "support/glpool/QelGlPool.h"
#include "type/QelImage.h"
#include "type/QelImageColorDepth.h"
#include "type/QelMultisample.h"
#include "type/QelSceneObject.h"

extern "C" {

typedef struct QelSceneRendererInternal *QelSceneRenderer;

// A new renderer (registered, not retained) with a default camera and no scene.
QelSceneRenderer QelSceneRenderer_make(float backingScaleFactor);
void QelSceneRenderer_setRootSceneObject(QelSceneRenderer renderer, QelSceneObject rootSceneObject);
// The uploaded root, retained for the caller (who releases it), or NULL; isValid tells whether
// a root has been uploaded. Safe against a root being replaced at the same time.
QelSceneObject QelSceneRenderer_getRootSceneObject(QelSceneRenderer renderer, bool *isValid);
void QelSceneRenderer_setCameraName(QelSceneRenderer renderer, QelText cameraName, bool useLeftCamera);
void QelSceneRenderer_regenerateProjectionMatrix(QelSceneRenderer renderer, unsigned int width, unsigned int height);
// Writes new, unretained images, or NULL images when the render cannot be made.
void QelSceneRenderer_renderToImage(QelSceneRenderer renderer, QelImage *image, QelImageColorDepth colorDepth,
                                    QelMultisample multisample, QelImage *depthImage, bool invertDepthImage);
// A pooled surface handed to the caller, or NULL (the surface is then back in the pool).
QelIoSurface QelSceneRenderer_renderToIOSurface(QelSceneRenderer renderer, QelImageColorDepth colorDepth,
                                                QelMultisample multisample, bool includeDepthBuffer);

// For tests and diagnostics: the projection and inverse camera matrix of the last update,
// and the camera in use (borrowed).
void QelSceneRenderer_getMatrices(QelSceneRenderer renderer, float projectionMatrix[16], float cameraMatrixInverse[16]);
QelSceneObject QelSceneRenderer_getCamera(QelSceneRenderer renderer);

// The memory a render needs, in 64 bits throughout (a 70000 x 70000 render does not wrap).
uint64_t QelSceneRenderer_getRequiredBytes(uint64_t width, uint64_t height, uint64_t colorBytesPerPixel,
                                           uint64_t depthBytesPerPixel, unsigned int samples, double multisampleFactor);

// The blend state a blend mode asks for. Modes without their own row draw as "normal" blending
// with the depth test off, so they never inherit the previous object's state.
typedef struct
{
    bool depthTestEnabled;
    GLenum sourceRGB, destinationRGB, sourceAlpha, destinationAlpha;
    GLenum equationRGB, equationAlpha;
} QelSceneRenderer_BlendState;
QelSceneRenderer_BlendState QelSceneRenderer_getBlendState(QelBlendMode blendMode);

// The most lights of each kind whose values reach a program; the count uniforms say this many.
enum
{
    QelSceneRenderer_maximumLightsPerKind = 20
};
unsigned int QelSceneRenderer_getSentLightCount(uint64_t lightCount);
// Writes prefix, index and suffix ("pointLights[" 3 "].color") into a 32-byte buffer; false
// (and an empty text) for an index the names cannot hold.
bool QelSceneRenderer_makeLightUniformName(char buffer[32], const char *prefix, unsigned int index, const char *suffix);

// Fisheye: the projection (scale and linear depth only) and the vignette ring's radii.
void QelSceneRendererZup_makeFisheyeProjectionMatrix(QelSceneObject camera, float aspectRatio, float matrix[16]);
void QelSceneRendererZup_getVignetteRadii(QelSceneObject camera, double *innerRadius, double *outerRadius);

}  // extern "C"
