// The fisheye camera's projection (a scale and a linear depth; the lens itself is the shared
// GLSL projection code's) and the vignette: a full-viewport quad whose shader darkens a ring of
// rising opacity around the picture's centre. Part of the scene renderer: runs inside its
// render, in QelGlContext_perform with sceneLock held. Depends on the shader and scene object types.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <string.h>

#include <algorithm>

#include "library/scenerenderer/QelSceneRenderer__private.h"
#include "support/heap/QelHeap.h"

namespace {

// Builds the fisheye projection matrix and draws the vignette from one shader and one quad kept in
// the renderer. Init creates both and uploads the quad's vertex array, each draw takes its radii
// from the current camera, and destroy gives everything back. The fragment shader measures
// distance in viewport widths, so the ring stays round at any aspect: at 1600 by 900 the top edge
// lies 0.5 * 900 / 1600 = 0.28 from the centre, the side edge 0.5.
const char *vignetteFragmentSource = R"(#version 120
uniform vec2 viewportSize;
uniform float innerRadius;
uniform float outerRadius;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
void main()
{
    vec2 circle = vec2(fragmentTextureCoordinate.x,
                       (fragmentTextureCoordinate.y - 0.5) * viewportSize.y / viewportSize.x + 0.5);
    float d = distance(circle, vec2(0.5, 0.5));
    // smoothstep is undefined for equal edges (sharpness 1): a hard edge there.
    float alpha = innerRadius < outerRadius ? smoothstep(innerRadius, outerRadius, d) : step(innerRadius, d);
    gl_FragColor = vec4(0., 0., 0., alpha + fragmentVertexColor.a * 0.);
}
)";

}  // namespace

void QelSceneRendererZup_init(QelSceneRenderer renderer, CGLContextObj context)
{
    renderer->vignetteShader = nullptr;
    renderer->vignetteQuad = nullptr;
    renderer->vignetteShader = QelShader_make("Fisheye Vignette Shader");
    QelRetain(renderer->vignetteShader);
    QelShader_addSource(renderer->vignetteShader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        vignetteFragmentSource);
    renderer->vignetteQuad =
        QelSceneObject_makeQuad(renderer->vignetteShader, QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, 2, 2);
    QelSceneObject_retain(renderer->vignetteQuad);
    // The last argument turns caching off, so the vertex array is recorded in vignetteObject and
    // deleted from there by destroy.
    QelSceneRenderer_uploadSceneObject(renderer, renderer->vignetteQuad, &renderer->vignetteObject, context, false);
}

void QelSceneRendererZup_destroy(QelSceneRenderer renderer, CGLContextObj)
{
    if (renderer->vignetteObject.vertexArray)
        glDeleteVertexArrays(1, &renderer->vignetteObject.vertexArray);
    // Zeroing the name keeps a repeated destroy from deleting an array that GL may have handed out
    // again.
    renderer->vignetteObject.vertexArray = 0;
    QelRelease(renderer->vignetteShader);
    QelSceneObject_release(renderer->vignetteQuad);
    renderer->vignetteShader = nullptr;
    renderer->vignetteQuad = nullptr;
}

void QelSceneRendererZup_generateFisheyeProjectionMatrix(QelSceneRenderer renderer, QelSceneObject camera,
                                                         float aspectRatio)
{
    memset(renderer->projectionMatrix, 0, sizeof renderer->projectionMatrix);
    QelSceneRendererZup_makeFisheyeProjectionMatrix(camera, aspectRatio, renderer->projectionMatrix);
}

void QelSceneRendererZup_drawVignette(QelSceneRenderer renderer, CGLContextObj context)
{
    double inner, outer;
    QelSceneRendererZup_getVignetteRadii(renderer->camera, &inner, &outer);
    // The radii go through the shader object before activation; the uniforms below need the
    // program that activation returns.
    QelShader_setUniform_QelReal(renderer->vignetteShader, "innerRadius", inner);
    QelShader_setUniform_QelReal(renderer->vignetteShader, "outerRadius", outer);
    QelGlProgram program;
    if (!QelShader_activate(renderer->vignetteShader, QelMesh_TriangleStrip, context, &program))
    {
        QEL_LOG("Shader activation failed.");
        return;
    }
    // With identity matrices and the lens switched off, the 2 by 2 quad around the origin spans -1
    // to 1 in clip space, whatever the scene camera does.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float modelview[16];
    QelTransform_getMatrix(QelSceneObject_getTransform(renderer->vignetteQuad), modelview);
    GLint location;
    // A location of -1 means the linked program has no such active uniform, so it is skipped.
    if ((location = QelGlProgram_getUniformLocation(program, "projectionMatrix")) != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, identity);
    if ((location = QelGlProgram_getUniformLocation(program, "cameraMatrixInverse")) != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, identity);
    if ((location = QelGlProgram_getUniformLocation(program, "useFisheyeProjection")) != -1)
        glUniform1i(location, 0);
    if ((location = QelGlProgram_getUniformLocation(program, "modelviewMatrix")) != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, modelview);
    if ((location = QelGlProgram_getUniformLocation(program, "viewportSize")) != -1)
        glUniform2f(location, (float)renderer->viewportWidth, (float)renderer->viewportHeight);
    QelMesh mesh = QelSceneObject_getMesh(renderer->vignetteQuad);
    unsigned int elementCount = 0;
    QelMesh_getGPUBuffers(mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &elementCount, nullptr);
    glBindVertexArray(renderer->vignetteObject.vertexArray);
    // The null pointer is offset 0 into the element buffer bound in the vertex array, so that
    // array must be bound first.
    glDrawElements(QelMesh_getGlMode(mesh), (GLsizei)elementCount, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    QelShader_deactivate(renderer->vignetteShader, QelMesh_TriangleStrip, context);
}

extern "C" {

void QelSceneRendererZup_makeFisheyeProjectionMatrix(QelSceneObject camera, float aspectRatio, float matrix[16])
{
    // A 180 degree view gives q = 1 and scale 1; 90 degrees gives q = 0.5 and scale 2. The field
    // of view must not be zero.
    const float q = QelSceneObject_getCameraFieldOfView(camera) / 180.f;
    const float n = QelSceneObject_getCameraDistanceMin(camera), f = QelSceneObject_getCameraDistanceMax(camera);
    memset(matrix, 0, 16 * sizeof(float));
    matrix[0] = 1 / q;
    matrix[5] = aspectRatio / q;
    // Column-major, with w staying 1, so depth is linear: z = -n maps to -1 and z = -f to 1. The
    // two distances must differ.
    matrix[10] = -2 / (f - n);
    matrix[14] = -(f + n) / (f - n);
    matrix[15] = 1;
}

void QelSceneRendererZup_getVignetteRadii(QelSceneObject camera, double *innerRadius, double *outerRadius)
{
    // Half the width is the ring's middle radius. Width 1 and sharpness 0.5 give w = 0.5, inner
    // 0.25 and outer 0.75; sharpness 1 makes both 0.5, the shader's hard edge. The clamps keep
    // inner from exceeding outer. Width 0 makes both radii 0, which darkens the whole picture.
    double w = std::min(std::max((double)QelSceneObject_getCameraVignetteWidth(camera) / 2., 0.), 2.);
    double s = std::min(std::max((double)QelSceneObject_getCameraVignetteSharpness(camera), 0.), 1.);
    *innerRadius = w * s;
    *outerRadius = w * (2 - s);
}

}  // extern "C"
