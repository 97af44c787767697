// Scene drawing: uploads a changed tree into render lists (one vertex array per mesh and shader),
// splits and sorts them by distance when the render has depth, collects the lights, and draws
// each object with its shader, uniforms, lights and per-object GL state through a cache; every
// draw leaves the context in the state at rest. Text images and anchor offsets come from the text library.
// Runs inside QelGlContext_perform with the renderer's sceneLock held; shader locks are taken
// from activation to deactivation. Depends on the shader, mesh and scene object types.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "library/QelCglPixelFormat.h"
#include "library/scenerenderer/QelSceneRenderer__private.h"
#include "library/text/QelSceneText.h"
#include "support/heap/QelHeap.h"

// Turns an uploaded scene tree into GL draw calls. QelSceneRenderer_draw uploads when the scene
// has changed, which fills the opaque and transparent lists, then updates the projection and draws
// the opaque list before the transparent one. The records in those lists borrow vertex arrays from
// a map keyed by mesh and shader, so lists and map must be emptied together. State changes go
// through renderer->glState, which starts each draw as a copy of the values below without asking
// GL; restoring them at the end is what makes that assumption hold next time.
const QelSceneRenderer_GlStateCache QelSceneRenderer_restingGlState = {
    true,        false,       true,  GL_BACK, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
    GL_FUNC_ADD, GL_FUNC_ADD, false, false,
};

namespace {

// One row holds the arguments of glBlendFuncSeparate and glBlendEquationSeparate for a mode. The
// factors expect colours already multiplied by their alpha.
struct BlendRow
{
    QelBlendMode mode;
    GLenum sourceRGB, destinationRGB, sourceAlpha, destinationAlpha, equationRGB, equationAlpha;
};

// Normal must stay first, as getBlendState falls back to row 0. Normal puts half-transparent red
// (0.5, 0, 0, 0.5) over white as (1, 0.5, 0.5). Multiply turns an opaque 0.5 over 0.8 into 0.4.
// GL_MIN and GL_MAX ignore the factors, so the RGB factors of those two rows have no effect.
// Reverse subtract computes destination minus source.
constexpr BlendRow blendRows[] = {
    {QelBlendMode_Normal, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD},
    {QelBlendMode_Multiply, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
     GL_FUNC_ADD},
    {QelBlendMode_DarkerComponent, GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_MIN, GL_FUNC_ADD},
    {QelBlendMode_LighterComponent, GL_ZERO, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_MAX, GL_FUNC_ADD},
    {QelBlendMode_LinearDodge, GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD},
    {QelBlendMode_Subtract, GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD},
};

void setEnabled(GLenum capability, bool enabled)
{
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
}

// Each change reaches GL only when the cache holds another value.
void applyDepthMask(QelSceneRenderer_GlStateCache &cache, bool enabled)
{
    if (cache.depthMaskEnabled != enabled)
        glDepthMask(enabled ? GL_TRUE : GL_FALSE), cache.depthMaskEnabled = enabled;
}

void applyDepthTest(QelSceneRenderer_GlStateCache &cache, bool enabled)
{
    if (cache.depthTestEnabled != enabled)
        setEnabled(GL_DEPTH_TEST, enabled), cache.depthTestEnabled = enabled;
}

// The mode is sent only while culling is on. With culling off, the cache keeps the mode GL really
// has, so a later object that turns it on again compares against the right value.
void applyCullFace(QelSceneRenderer_GlStateCache &cache, bool enabled, GLenum mode)
{
    if (cache.cullFaceEnabled != enabled)
        setEnabled(GL_CULL_FACE, enabled), cache.cullFaceEnabled = enabled;
    if (enabled && cache.cullFaceMode != mode)
        glCullFace(mode), cache.cullFaceMode = mode;
}

// Two separate capabilities, compared one by one; drawSceneObject gives both the same value, from
// the shader's useAlphaAsCoverage.
void applyMultisampleCoverage(QelSceneRenderer_GlStateCache &cache, bool alphaToCoverage, bool alphaToOne)
{
    if (cache.sampleAlphaToCoverageEnabled != alphaToCoverage)
        setEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE, alphaToCoverage), cache.sampleAlphaToCoverageEnabled = alphaToCoverage;
    if (cache.sampleAlphaToOneEnabled != alphaToOne)
        setEnabled(GL_SAMPLE_ALPHA_TO_ONE, alphaToOne), cache.sampleAlphaToOneEnabled = alphaToOne;
}

// Depth test belongs to the blend state, so it changes here too. One GL call sets all four
// factors, so a difference in one sends all of them; the equations have their own call and their
// own test.
void applyBlend(QelSceneRenderer_GlStateCache &cache, const QelSceneRenderer_BlendState &state)
{
    applyDepthTest(cache, state.depthTestEnabled);
    if (cache.blendSourceRGB != state.sourceRGB || cache.blendDestinationRGB != state.destinationRGB ||
        cache.blendSourceAlpha != state.sourceAlpha || cache.blendDestinationAlpha != state.destinationAlpha)
    {
        glBlendFuncSeparate(state.sourceRGB, state.destinationRGB, state.sourceAlpha, state.destinationAlpha);
        cache.blendSourceRGB = state.sourceRGB;
        cache.blendDestinationRGB = state.destinationRGB;
        cache.blendSourceAlpha = state.sourceAlpha;
        cache.blendDestinationAlpha = state.destinationAlpha;
    }
    if (cache.blendEquationRGB != state.equationRGB || cache.blendEquationAlpha != state.equationAlpha)
    {
        glBlendEquationSeparate(state.equationRGB, state.equationAlpha);
        cache.blendEquationRGB = state.equationRGB;
        cache.blendEquationAlpha = state.equationAlpha;
    }
}

// Must undo whatever the last object set, because the next draw assumes the resting values without
// querying them. Depth writes matter most: the clear before the next draw needs them on.
void restoreRestingState(QelSceneRenderer_GlStateCache &cache)
{
    const QelSceneRenderer_GlStateCache &rest = QelSceneRenderer_restingGlState;
    applyDepthMask(cache, rest.depthMaskEnabled);
    applyDepthTest(cache, rest.depthTestEnabled);
    applyCullFace(cache, rest.cullFaceEnabled, rest.cullFaceMode);
    QelSceneRenderer_BlendState blend = QelSceneRenderer_getBlendState(QelBlendMode_Normal);
    // Normal blending asks for the depth test, while the resting state has it off. Without this
    // line applyBlend would turn it back on.
    blend.depthTestEnabled = rest.depthTestEnabled;
    applyBlend(cache, blend);
    applyMultisampleCoverage(cache, rest.sampleAlphaToCoverageEnabled, rest.sampleAlphaToOneEnabled);
}

// Approximates the step from display values to linear light with a 2.2 power: 0.5 becomes about
// 0.218, while 0 and 1 stay as they are.
float gammaExpand(float value)
{
    return powf(value, 2.2f);
}

// Colour is made linear first and multiplied by alpha afterwards; alpha itself is left as it is.
// (1, 0.5, 0) at alpha 0.5 becomes about (0.5, 0.109, 0, 0.5).
[[maybe_unused]] QelPoint4d linearPremultiplied(QelColor color)
{
    return QelPoint4d{gammaExpand(color.r) * color.a, gammaExpand(color.g) * color.a, gammaExpand(color.b) * color.a,
                      color.a};
}


// Debug only: checks that the bound vertex array reads inside the mesh's buffers.
void checkDataBounds(QelMesh mesh, GLint location)
{
    GLint enabled = 0;
    glGetVertexAttribiv((GLuint)location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    if (enabled != 1)
    {
        QEL_LOG("Error: Vertex attrib array isn't enabled.");
        return;
    }
    unsigned int vertexCount = 0, combinedBuffer = 0, elementCount = 0;
    QelMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, nullptr, nullptr, nullptr, &elementCount, nullptr);
    GLint binding = 0;
    glGetVertexAttribiv((GLuint)location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
    if ((GLuint)binding != combinedBuffer)
        QEL_LOG("Error: GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING (%d) doesn't match submesh's VBO (%d).", binding,
                combinedBuffer);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    if (binding != 0)
        QEL_LOG("Error: GL_ARRAY_BUFFER_BINDING is %d (it should probably be 0, since we're using a VAO).", binding);
    GLint elementBinding = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBinding);
    if (elementCount != 0 && elementBinding == 0)
        QEL_LOG("Error: GL_ELEMENT_ARRAY_BUFFER_BINDING is 0 (it should be nonzero, since we're trying to draw "
                "elements).");
    GLint bufferSize = 0;
    // The size can only be asked of a bound buffer. Binding it does not alter the vertex array,
    // and it goes back to 0, the value checked above.
    glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bufferSize);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (bufferSize < 4)
        QEL_LOG("Error: combinedBuffer is unrealistically small (%d bytes).", bufferSize);
    GLint stride = 0, components = 0, type = 0;
    void *pointer = nullptr;
    glGetVertexAttribiv((GLuint)location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glGetVertexAttribiv((GLuint)location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &components);
    glGetVertexAttribiv((GLuint)location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribPointerv((GLuint)location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    if (type != GL_FLOAT && type != GL_UNSIGNED_INT)
    {
        char *name = QelGl_stringForConstant((GLenum)type);
        QEL_LOG("Error: Unknown combinedBuffer type %s.", name);
        free(name);
        return;
    }
    // Both accepted types, float and unsigned int, take 4 bytes, which is why other types return
    // above.
    const int64_t bytesPerComponent = 4;
    // In GL a stride of 0 means tightly packed: 3 components then step by 12 bytes.
    if (stride == 0)
        stride = (GLint)(components * bytesPerComponent);
    // Without elements, the vertices 0 to vertexCount - 1 are read in order.
    int64_t smallest = 0, largest = (int64_t)vertexCount - 1;
    if (elementCount)
    {
        if (QelMesh_getElementBufferSize(mesh) != elementCount * 4)
            QEL_LOG("Error: elementBufferSize doesn't match elementCount.");
        std::vector<unsigned int> indices(elementCount);
        // Reads the whole index buffer back, because the lowest and highest index decide the
        // range. This makes the GPU hand data to the CPU at each draw, a cost kept to debug mode.
        glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, (GLsizeiptr)elementCount * 4, indices.data());
        smallest = *std::min_element(indices.begin(), indices.end());
        largest = *std::max_element(indices.begin(), indices.end());
    }
    const int64_t offset = (int64_t)(intptr_t)pointer;
    const int64_t start = offset + smallest * stride;
    // The last vertex adds its components and not a whole stride. For 100 positions at offset 0
    // with stride 12, the end is 99 * 12 + 12 = 1200, so a buffer of 1200 bytes passes.
    const int64_t end = offset + largest * stride + components * bytesPerComponent;
    if (start < 0)
        QEL_LOG("Error: start < 0");
    if (end < 0)
        QEL_LOG("Error: end < 0");
    if (end < start)
        QEL_LOG("Error: start > end");
    if (end > bufferSize)
        QEL_LOG("Error: end > combinedBufferSize");
}

// Fills one of the program's light arrays from a light list. The lights' colours and brightness
// are made linear here, so the shader receives values it can add up.
void setLightUniforms(QelGlProgram program, const char *prefix, const char *countName, QelList_QelSceneObject lights,
                      bool isSpot)
{
    GLint countLocation = QelGlProgram_getUniformLocation(program, countName);
    // A program without the count uniform is taken as one that does not use these lights, which
    // spares it all the lookups below.
    if (countLocation == -1)
        return;
    uint64_t count = QelListGetCount_QelSceneObject(lights);
    // Lights beyond the limit are dropped from the end of the list: of 25, the first 20 are sent
    // and the count uniform says 20.
    unsigned int sent = QelSceneRenderer_getSentLightCount(count);
    glUniform1i(countLocation, (GLint)sent);
    char name[32];
    for (unsigned int i = 0; i < sent; ++i)
    {
        // List items count from 1 while the shader's array counts from 0.
        QelSceneObject light = QelListGetValue_QelSceneObject(lights, i + 1);
        // The one name buffer is overwritten at each call, so a location is looked up before the
        // next name is made. A location of -1 is silently ignored by glUniform, so a field the
        // shader lacks needs no test.
        auto location = [&](const char *suffix) {
            return QelSceneRenderer_makeLightUniformName(name, prefix, i, suffix)
                       ? QelGlProgram_getUniformLocation(program, name)
                       : -1;
        };
        QelPoint4d color = linearPremultiplied(QelSceneObject_getLightColor(light));
        QelPoint3d position = QelSceneObject_getTranslation(light);
        glUniform4f(location("].color"), color.x, color.y, color.z, color.w);
        glUniform1f(location("].brightness"), gammaExpand(QelSceneObject_getLightBrightness(light)));
        glUniform3f(location("].position"), position.x, position.y, position.z);
        if (isSpot)
        {
            QelPoint3d direction = QelTransform_getDirection(QelSceneObject_getTransform(light));
            glUniform3f(location("].direction"), direction.x, direction.y, direction.z);
            glUniform1f(location("].cone"), QelSceneObject_getLightCone(light));
        }
        glUniform1f(location("].range"), QelSceneObject_getLightRange(light));
        glUniform1f(location("].sharpness"), QelSceneObject_getLightSharpness(light));
    }
}

// Goes from text preparation through shader activation, uniforms and cached state to the draw
// call. The early returns all come before the shader is active; one added after activation would
// have to deactivate it first, or its lock would stay held.
void drawSceneObject(QelSceneObject object, QelSceneRendererInternal_object *record, const float *modelviewMatrix,
                     QelSceneRenderer renderer, CGLContextObj context)
{
    // Text counts as real size because it is drawn as an image with its own pixel dimensions.
    const bool realSize = QelSceneObject_isRealSize(object) || record->isText;
    QelShader shader = record->overrideShader ? record->overrideShader : QelSceneObject_getShader(object);
    QelMesh mesh = QelSceneObject_getMesh(object);
    if (!shader)
        return;
    float textModelview[16];
    if (record->isText)
    {
        // prepareDraw gets a copy to adjust, so the matrix in the render list stays as uploaded
        // and adjustments do not add up over frames.
        memcpy(textModelview, modelviewMatrix, sizeof textModelview);
        QelImage textImage =
            QelSceneText_prepareDraw(object, textModelview, renderer->viewportWidth, renderer->backingScaleFactor);
        if (!textImage)
            return;
        // The text objects share one shader, so its texture is set anew for each object, and
        // before activation, when the shader's lock is not yet held.
        QelShader_setUniform_QelImage(shader, "texture", textImage);
        modelviewMatrix = textModelview;
    }
    if (!mesh)
        return;
    // The billboard matrix needs the image's size in pixels, so a real-size object without an
    // image is skipped.
    QelImage billboardImage = realSize ? QelShader_getUniform_QelImage(shader, "texture") : nullptr;
    if (realSize && !billboardImage)
        return;
    QelMesh_ElementAssemblyMethod method = QelMesh_getElementAssemblyMethod(mesh);
    // Asked before activation: the shader's lock is held from activation to deactivation.
    GLint debugPosition = -1;
    if (QelIsDebugEnabled() &&
        !QelShader_getAttributeLocations(shader, method, context, &debugPosition, nullptr, nullptr, nullptr))
        QEL_LOG("Error: Couldn't fetch the 'position' attribute, needed to check data bounds.");
    QelGlProgram program;
    if (!QelShader_activate(shader, method, context, &program))
    {
        QEL_LOG("Shader activation failed.");
        return;
    }
    auto uniform = [&](const char *name) { return QelGlProgram_getUniformLocation(program, name); };
    QelSceneObject camera = renderer->camera;
    GLint location;
    // Sent without a test because GL ignores location -1. The tests further down save the work of
    // computing values that a program does not use.
    glUniformMatrix4fv(uniform("projectionMatrix"), 1, GL_FALSE, renderer->projectionMatrix);
    if ((location = uniform("useFisheyeProjection")) != -1)
        glUniform1i(location, QelSceneObject_getType(camera) == QelSceneObjectSubType_FisheyeCamera ? 1 : 0);
    float billboard[16];
    if (realSize)
    {
        // The first vertex's x and y go into the billboard matrix; a mesh without CPU positions
        // uses 0, 0.
        float *positions = nullptr;
        QelMesh_getCPUBuffers(mesh, nullptr, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
        QelTransform_getBillboardMatrix(
            billboardImage->pixelsWide, billboardImage->pixelsHigh, billboardImage->scaleFactor,
            QelSceneObject_shouldPreservePhysicalSize(object), modelviewMatrix[12], modelviewMatrix[13],
            renderer->backingScaleFactor, renderer->viewportWidth, renderer->viewportHeight,
            positions ? QelPoint2d{positions[0], positions[1]} : QelPoint2d{0, 0}, billboard);
    }
    // The billboard matrix replaces the object's own matrix, which has already given its x and y
    // translation to the calculation above.
    glUniformMatrix4fv(uniform("modelviewMatrix"), 1, GL_FALSE, realSize ? billboard : modelviewMatrix);
    if ((location = uniform("cameraMatrixInverse")) != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, renderer->cameraMatrixInverse);
    if ((location = uniform("cameraPosition")) != -1)
    {
        QelPoint3d position = QelSceneObject_getTranslation(camera);
        glUniform3f(location, position.x, position.y, position.z);
    }
    if ((location = uniform("aspectRatio")) != -1)
        glUniform1f(location, (float)renderer->viewportWidth / (float)renderer->viewportHeight);
    if ((location = uniform("viewportSize")) != -1)
        glUniform2f(location, (float)renderer->viewportWidth, (float)renderer->viewportHeight);
    if ((location = uniform("ambientColor")) != -1)
    {
        QelPoint4d ambient = linearPremultiplied(renderer->ambientColor);
        glUniform4f(location, ambient.x, ambient.y, ambient.z, ambient.w);
    }
    if ((location = uniform("ambientBrightness")) != -1)
        glUniform1f(location, gammaExpand(renderer->ambientBrightness));
    setLightUniforms(program, "pointLights[", "pointLightCount", renderer->pointLights, false);
    setLightUniforms(program, "spotLights[", "spotLightCount", renderer->spotLights, true);

    QelSceneRenderer_GlStateCache &cache = renderer->glState;
    // A transparent object leaves the depth buffer alone, so it cannot hide something drawn after
    // it, though it may still be tested against opaque depth.
    applyDepthMask(cache, !shader->isTransparent);
    applyMultisampleCoverage(cache, shader->useAlphaAsCoverage, shader->useAlphaAsCoverage);
    // Also sets the depth test, which is on for normal blending alone. In a render without a depth
    // attachment GL lets each fragment pass, so the test then changes nothing.
    applyBlend(cache, QelSceneRenderer_getBlendState(QelSceneObject_getBlendMode(object)));

    glBindVertexArray(record->vertexArray);
    // Facts the mesh keeps: a mesh deformed on the GPU stays there, with no read-back per frame.
    unsigned int vertexCount = 0, elementCount = 0;
    QelMesh_getGPUBuffers(mesh, &vertexCount, nullptr, nullptr, nullptr, nullptr, &elementCount, nullptr);
    const QelMesh_Attributes attributes = QelMesh_getAttributes(mesh);
    if ((location = uniform("hasTextureCoordinates")) != -1)
        glUniform1i(location, attributes.textureCoordinates ? 1 : 0);
    if ((location = uniform("hasVertexColors")) != -1)
        glUniform1i(location, attributes.colors ? 1 : 0);
    if ((location = uniform("primitiveHalfSize")) != -1)
        glUniform1f(location, (float)(QelMesh_getPrimitiveSize(mesh) / 2));

    // A culling value of 0 means that the mesh wants both sides. Transparent shaders also show
    // both sides, so that back faces are seen through the front.
    GLenum culling = QelMesh_getFaceCullingGL(mesh);
    applyCullFace(cache, culling != 0 && !shader->isTransparent, culling ? culling : cache.cullFaceMode);

    if (debugPosition != -1)
    {
        _VGL(context, __FILE__, __LINE__, __func__);
        checkDataBounds(mesh, debugPosition);
    }

    // One count serves both calls; elementCount merely decides which call to make. The null
    // pointer is offset 0 in the element buffer that the vertex array remembers. A mesh with
    // neither elements nor vertices draws nothing but still goes through the cleanup below.
    unsigned int count = QelMesh_getCompleteElementCount(mesh);
    if (elementCount)
        glDrawElements(QelMesh_getGlMode(mesh), (GLsizei)count, GL_UNSIGNED_INT, nullptr);
    else if (vertexCount)
        glDrawArrays(QelMesh_getGlMode(mesh), 0, (GLsizei)count);
    glBindVertexArray(0);
    QelShader_deactivate(shader, method, context);
}


// Draws in list order, which uploadSceneObjects has settled; nothing is sorted here.
void drawSceneObjects(QelSceneRenderer renderer, CGLContextObj context,
                      const std::vector<QelSceneRenderer_TreeRenderState> &list)
{
    for (const QelSceneRenderer_TreeRenderState &entry : list)
    {
        float modelview[16];
        memcpy(modelview, entry.modelviewMatrix, sizeof modelview);
        drawSceneObject(entry.sceneObject, entry.objectRecord, modelview, renderer, context);
    }
}

// Replaces the previous upload with the pending root: cleans up, walks the tree into the two
// lists, sorts them and collects the lights. Needs the context and sceneLock.
void uploadSceneObjects(QelSceneRenderer renderer, CGLContextObj context)
{
    if (renderer->uploadedRootValid)
    {
        QelSceneRenderer_cleanupRenderLists(renderer);
        // The map is keyed by mesh and shader pointers, so it has to go before the old tree does.
        // A later mesh allocated at a freed address would otherwise find a vertex array for
        // buffers that are gone.
        QelSceneRenderer_cleanupMeshShaderItems(renderer, context);
        QelSceneObject_release(renderer->uploadedRootSceneObject);
        QelList_QelSceneObject_release(renderer->pointLights);
        QelList_QelSceneObject_release(renderer->spotLights);
        renderer->pointLights = renderer->spotLights = nullptr;
    }
    renderer->uploadedRootSceneObject = renderer->pendingRootSceneObject;
    // The pending root keeps its own reference, so the uploaded one takes a second. That also
    // keeps the object alive when the same root is uploaded again after the release above.
    QelSceneObject_retain(renderer->uploadedRootSceneObject);
    renderer->uploadedRootValid = true;
    // Must follow the two assignments above, as the search reads the uploaded root and its valid
    // flag.
    QelSceneRenderer_findCameraOrDefault(renderer);
    // Distances for the sort are measured once per upload, from this position.
    const QelPoint3d cameraPosition = QelSceneObject_getTranslation(renderer->camera);

    // Depth-first pre-order with a work list of its own (deep trees stay off the stack).
    struct Pending
    {
        QelSceneObject object;
        float parentMatrix[16];
    };
    std::vector<Pending> work;
    if (renderer->uploadedRootSceneObject)
    {
        Pending first;
        first.object = renderer->uploadedRootSceneObject;
        QelTransform_getMatrix(QelTransform_makeIdentity(), first.parentMatrix);
        work.push_back(first);
    }
    while (!work.empty())
    {
        Pending pending = work.back();
        work.pop_back();
        QelSceneRenderer_TreeRenderState entry;
        entry.sceneObject = pending.object;
        float own[16];
        QelTransform_getMatrix(QelSceneObject_getTransform(pending.object), own);
        // Combines the object's own transform with all its ancestors': a child moved by 2 in x
        // under a parent moved by 1 ends at 3 in element 12. The camera is not part of it; its
        // inverse goes to the shader separately.
        QelTransform_multiplyMatrices4x4(own, pending.parentMatrix, entry.modelviewMatrix);
        entry.objectRecord = new QelSceneRendererInternal_object;
        if (QelSceneRenderer_uploadSceneObject(renderer, pending.object, entry.objectRecord, context, true))
        {
            // Splitting happens only with depth. Without it all objects go into one list in tree
            // order, and a later object simply covers an earlier one.
            bool opaque = QelShader_isOpaque(QelSceneObject_getShader(pending.object));
            if (renderer->depthEnabled && !opaque)
                renderer->transparentObjects.push_back(entry);
            else
                renderer->opaqueObjects.push_back(entry);
        }
        else
        {
            // A text object may have taken a shader reference before its missing mesh stopped the
            // upload, so that reference is dropped with the record. The children are still walked,
            // since a group without a mesh can hold drawable objects.
            QelRelease(entry.objectRecord->overrideShader);
            delete entry.objectRecord;
        }
        QelList_QelSceneObject children = QelSceneObject_getChildObjects(pending.object);
        uint64_t count = QelListGetCount_QelSceneObject(children);
        QelSceneObject *data = QelListGetData_QelSceneObject(children);
        // Pushed last to first, because the work list hands out its newest entry first. For
        // children A, B, C the pushes are C, B, A, so A comes out next and its whole subtree
        // before B.
        for (uint64_t i = count; i > 0; --i)
        {
            if (!data[i - 1])
                continue;
            Pending child;
            child.object = data[i - 1];
            memcpy(child.parentMatrix, entry.modelviewMatrix, sizeof child.parentMatrix);
            work.push_back(child);
        }
    }

    if (renderer->depthEnabled)
    {
        // Measured to the object's origin, not its nearest point.
        auto distance = [&](const QelSceneRenderer_TreeRenderState &e) {
            return QelPoint3d_distance(QelPoint3d{e.modelviewMatrix[12], e.modelviewMatrix[13], e.modelviewMatrix[14]},
                                       cameraPosition);
        };
        // Opaque objects go near to far, so hidden fragments fail the depth test early.
        // Transparent ones go far to near, as each blends over what is already there. Distances of
        // 1, 5 and 3 give 1, 3, 5 and 5, 3, 1. The stable sort keeps tree order for equal
        // distances.
        std::stable_sort(renderer->opaqueObjects.begin(), renderer->opaqueObjects.end(),
                         [&](const auto &a, const auto &b) { return distance(a) < distance(b); });
        std::stable_sort(renderer->transparentObjects.begin(), renderer->transparentObjects.end(),
                         [&](const auto &a, const auto &b) { return distance(a) > distance(b); });
    }

    QelSceneObject_findLights(renderer->uploadedRootSceneObject, &renderer->ambientColor, &renderer->ambientBrightness,
                              &renderer->pointLights, &renderer->spotLights);
    // The lists are used by each draw until the next upload, so the renderer holds them; the next
    // upload or destroy lets them go.
    QelList_QelSceneObject_retain(renderer->pointLights);
    QelList_QelSceneObject_retain(renderer->spotLights);
    renderer->sceneChanged = false;
}

}  // namespace

// Prepares one object's record: the shader to draw with and a vertex array for its mesh. Returns
// false when either the shader or the mesh is missing. The caller owns record->overrideShader in
// both cases and must release it.
bool QelSceneRenderer_uploadSceneObject(QelSceneRenderer renderer, QelSceneObject object,
                                        QelSceneRendererInternal_object *record, CGLContextObj context, bool cache)
{
    record->isText = 0;
    record->overrideShader = nullptr;
    // Text objects draw their text image with the renderer's own text shader.
    if (QelSceneObject_getType(object) == QelSceneObjectSubType_Text &&
        !QelText_isEmpty(QelSceneObject_getText(object)))
    {
        record->isText = 1;
        // Made when the first text object turns up and kept for the renderer's life. Each record
        // takes its own reference as well, which cleanupRenderLists gives back.
        if (!renderer->textShader)
        {
            renderer->textShader = QelShader_makeUnlitImageShader(nullptr, 1);
            QelRetain(renderer->textShader);
        }
        record->overrideShader = renderer->textShader;
        QelRetain(record->overrideShader);
    }
    QelShader shader = record->overrideShader ? record->overrideShader : QelSceneObject_getShader(object);
    QelMesh mesh = QelSceneObject_getMesh(object);
    if (!shader || !mesh)
        return false;
    if (cache)
    {
        // Attribute locations come from the shader and buffers from the mesh, so one array fits
        // every object that shares both. The map owns the array and the record just borrows its
        // name.
        auto found = renderer->meshShaderVertexArrays.find({mesh, shader});
        if (found != renderer->meshShaderVertexArrays.end())
        {
            record->vertexArray = found->second;
            return true;
        }
    }
    // A location still at -1 after the query is skipped below, so a failed query leaves attributes
    // out but does not stop the upload.
    GLint position = -1, normal = -1, textureCoordinate = -1, vertexColor = -1;
    if (!QelShader_getAttributeLocations(shader, QelMesh_getElementAssemblyMethod(mesh), context, &position, &normal,
                                         &textureCoordinate, &vertexColor))
        QEL_LOG("Error: Couldn't fetch the shader's attribute locations.");
    unsigned int vertexCount = 0, combinedBuffer = 0, elementCount = 0, elementBuffer = 0;
    uint64_t normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
    QelMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                          &elementCount, &elementBuffer);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    // glVertexAttribPointer records whichever buffer is bound at that moment, so the binding has
    // to come before the pointers.
    glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
    if (position >= 0)
    {
        glEnableVertexAttribArray((GLuint)position);
        glVertexAttribPointer((GLuint)position, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    }
    struct Attribute
    {
        GLint location;
        uint64_t offset;
        GLint components;
    };
    // Attributes lie in separate blocks and not interleaved, so each stride is the size of its own
    // components: 12, 8 and 16 bytes. Normals at offset 1200 are read at 1200, 1212 and so on.
    // Positions start at 0, which leaves offset 0 free to mean an absent attribute.
    for (Attribute a : {Attribute{normal, normalOffset, 3}, Attribute{textureCoordinate, textureCoordinateOffset, 2},
                        Attribute{vertexColor, colorOffset, 4}})
        if (a.offset && a.location >= 0)
        {
            glEnableVertexAttribArray((GLuint)a.location);
            glVertexAttribPointer((GLuint)a.location, a.components, GL_FLOAT, GL_FALSE, a.components * 4,
                                  reinterpret_cast<const void *>(a.offset));
        }
    // The element buffer binding is stored in the vertex array, so it must be made while the array
    // is bound and must not be cleared before the array is unbound. The array buffer binding is
    // not stored, so it can be reset afterwards.
    if (elementCount)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    record->vertexArray = vertexArray;
    if (cache)
        renderer->meshShaderVertexArrays[{mesh, shader}] = vertexArray;
    return true;
}

// Drops each record with its shader reference. Vertex arrays are left alone here, because several
// records may share one.
void QelSceneRenderer_cleanupRenderLists(QelSceneRenderer renderer)
{
    for (auto *list : {&renderer->opaqueObjects, &renderer->transparentObjects})
    {
        for (QelSceneRenderer_TreeRenderState &entry : *list)
        {
            QelRelease(entry.objectRecord->overrideShader);
            delete entry.objectRecord;
        }
        list->clear();
    }
}

// Needs a current context. The records in the render lists still hold these names, so callers
// empty the lists first.
void QelSceneRenderer_cleanupMeshShaderItems(QelSceneRenderer renderer, CGLContextObj)
{
    for (auto &item : renderer->meshShaderVertexArrays)
        glDeleteVertexArrays(1, &item.second);
    renderer->meshShaderVertexArrays.clear();
}

// With no root set it returns at once, and the render is just the cleared background. A scene that
// has not changed skips the upload and reuses lists, vertex arrays and lights.
void QelSceneRenderer_draw(QelSceneRenderer renderer, CGLContextObj context)
{
    if (!renderer->hasPendingRoot && !renderer->uploadedRootValid)
        return;
    if (renderer->sceneChanged)
        uploadSceneObjects(renderer, context);
    // Sets the cache without touching GL, which is right because the previous draw ended in
    // restoreRestingState.
    renderer->glState = QelSceneRenderer_restingGlState;
    QelSceneRenderer_regenerateProjectionMatrixInternal(renderer);
    // Opaque objects come first, so their depth is in place when the transparent ones are tested
    // and blended over them.
    drawSceneObjects(renderer, context, renderer->opaqueObjects);
    if (!renderer->transparentObjects.empty())
        drawSceneObjects(renderer, context, renderer->transparentObjects);
    // Comes before the vignette, which therefore starts from the resting state and not from that
    // of the last object.
    restoreRestingState(renderer->glState);
    if (QelSceneObject_getType(renderer->camera) == QelSceneObjectSubType_FisheyeCamera)
        QelSceneRendererZup_drawVignette(renderer, context);
    // No flush here: the perform this runs in flushes when it gives the context back.
    if (QelIsDebugEnabled())
    {
        GLint32 id = 0;
        CGLGetParameter(context, kCGLCPCurrentRendererID, &id);
        // The new id is stored, so a change is logged once and not at each following draw.
        if (id != renderer->glRendererId)
        {
            char *text = QelCglRenderer_getText((unsigned int)id);
            QEL_LOG("OpenGL context %p's renderer changed to %s", (void *)context, text ? text : "");
            free(text);
            renderer->glRendererId = id;
        }
    }
}

extern "C" {

// Searches the table and keeps row 0 when nothing matches. The depth test depends on the requested
// mode and not on the row found, so a mode that falls back to the normal factors still has it off.
QelSceneRenderer_BlendState QelSceneRenderer_getBlendState(QelBlendMode blendMode)
{
    const BlendRow *row = &blendRows[0];
    for (const BlendRow &candidate : blendRows)
        if (candidate.mode == blendMode)
            row = &candidate;
    return QelSceneRenderer_BlendState{blendMode == QelBlendMode_Normal,
                                       row->sourceRGB,
                                       row->destinationRGB,
                                       row->sourceAlpha,
                                       row->destinationAlpha,
                                       row->equationRGB,
                                       row->equationAlpha};
}

unsigned int QelSceneRenderer_getSentLightCount(uint64_t lightCount)
{
    // The minimum is taken in 64 bits, before narrowing. Narrowing first would turn a count of
    // 4294967299 into 3.
    return (unsigned int)std::min<uint64_t>(lightCount, QelSceneRenderer_maximumLightsPerKind);
}

bool QelSceneRenderer_makeLightUniformName(char buffer[32], const char *prefix, unsigned int index, const char *suffix)
{
    buffer[0] = 0;
    if (index >= QelSceneRenderer_maximumLightsPerKind)
        return false;
    // snprintf returns the length it needed, so 32 or more means that the name was cut, and a cut
    // name could match the wrong uniform. The longest light name used here,
    // "pointLights[19].brightness", takes 26 characters and its terminator.
    int written = snprintf(buffer, 32, "%.27s%u%s", prefix, index, suffix);
    if (written < 0 || written >= 32)
    {
        buffer[0] = 0;
        return false;
    }
    return true;
}

}  // extern "C"
