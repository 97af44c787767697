// The scene-object renderer's handle and its GPU engine: each mesh of a copied tree is drawn
// once with rasterisation discarded through the deform shader, and transform feedback records
// the deformed vertices into a pooled buffer that becomes the new mesh (no read-back).
// GL work runs inside QelGlContext_perform; the shader's lock is held from activation to
// deactivation of each mesh. Depends on the mesh, shader and scene-object types, the GL pool.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdlib.h>

#include <new>

#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelTransform.h"

namespace {

// The attribute locations and output limits of one primitive family's program. fillOnGpu writes
// them once and deformMeshOnGpu reads them for each draw. A location of -1 means the program lacks
// that attribute; only the position must be present.
struct ProgramBlock
{
    int positionAttribute = -1, normalAttribute = -1, textureCoordinateAttribute = -1, colorAttribute = -1;
    // Multiplier for the size of the capture buffer: output primitives to make room for per input
    // primitive. fillOnGpu turns a 0 into 1.
    uint32_t expectedOutputPrimitiveCount = 1;
    bool mayChangeOutputPrimitiveCount = false;
};

}  // namespace

// With gpu false the shader stays null, the GL names stay 0 and the blocks keep their defaults, so
// every path that uses them checks gpu first.
struct _QelSceneObjectRenderer
{
    QelShader shader = nullptr;
    // A 1x1 texture attached to outputFramebuffer. No pixel is drawn to it, but GL rejects draws
    // while the bound framebuffer is incomplete, even with rasterisation discarded.
    GLuint outputTexture = 0;
    GLuint outputFramebuffer = 0;
    GLuint query = 0;
    GLuint vertexArray = 0;
    ProgramBlock points, lines, triangles;
    bool gpu = false;
};

namespace {

// How one group of assembly methods is captured: the program block to use, the method of the
// resulting mesh, and the primitive that transform feedback records.
struct Family
{
    ProgramBlock *block;
    QelMesh_ElementAssemblyMethod outputMethod;
    unsigned int verticesPerPrimitive;
    GLenum captureMode;
};

// Strips and fans map to the individual form because transform feedback writes separate
// primitives. A triangle strip of 5 vertices is recorded as 3 triangles, 9 vertices, so the new
// mesh must be labelled individual triangles. Any method not listed is treated as points.
Family familyOf(QelSceneObjectRenderer r, QelMesh_ElementAssemblyMethod method)
{
    switch (method)
    {
    case QelMesh_IndividualTriangles:
    case QelMesh_TriangleStrip:
    case QelMesh_TriangleFan: return {&r->triangles, QelMesh_IndividualTriangles, 3, GL_TRIANGLES};
    case QelMesh_IndividualLines:
    case QelMesh_LineStrip: return {&r->lines, QelMesh_IndividualLines, 2, GL_LINES};
    default: return {&r->points, QelMesh_Points, 1, GL_POINTS};
    }
}

// One mesh through the deform shader; the caller has begun the pass (beginPass). A new mesh
// (registered, not retained) or NULL when this mesh stays as it was.
QelMesh deformMeshOnGpu(QelSceneObjectRenderer r, CGLContextObj context, QelMesh mesh, const float modelviewMatrix[16])
{
    if (!mesh)
        return nullptr;
    // The block is reached through a pointer into the renderer, so it stays valid after family is
    // copied or goes out of scope.
    Family family = familyOf(r, QelMesh_getElementAssemblyMethod(mesh));
    const ProgramBlock &block = *family.block;

    unsigned int vertexCount = 0, combinedBuffer = 0, elementCount = 0, elementBuffer = 0;
    uint64_t normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
    QelMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                          &elementCount, &elementBuffer);
    // Two different counts: splitVertexCount sizes the output, while drawCount is how many
    // elements or vertices the draw call consumes.
    const unsigned int splitVertexCount = QelMesh_getSplitVertexCount(mesh);
    const unsigned int drawCount = QelMesh_getCompleteElementCount(mesh);
    // These exits come before the shader is activated, so they have no lock to give back and no
    // attribute state to undo.
    if (!combinedBuffer || splitVertexCount == 0 || drawCount == 0)
        return nullptr;
    // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at the time of
    // the call, so this binding must still hold when the pointers below are set. endPass clears
    // it.
    glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);

    QelGlProgram program;
    if (!QelShader_activate(r->shader, family.outputMethod, context, &program))
    {
        QEL_LOG("Shader activation failed.");
        return nullptr;
    }
    float inverse[16];
    QelTransform_invertMatrix4x4(modelviewMatrix, inverse);
    // A location of -1 means the linked program does not use the uniform, which is normal for a
    // shader that ignores the matrix.
    GLint location = QelGlProgram_getUniformLocation(program, "modelviewMatrix");
    if (location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, modelviewMatrix);
    location = QelGlProgram_getUniformLocation(program, "modelviewMatrixInverse");
    if (location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, inverse);
    location = QelGlProgram_getUniformLocation(program, "hasVertexColors");
    // The same condition as colors below, so the shader is told of vertex colours exactly when the
    // colour array is enabled.
    if (location >= 0)
        glUniform1i(location, colorOffset != 0 && block.colorAttribute >= 0);

    // No check is needed here, since fillOnGpu refuses a shader whose position location is
    // negative. Positions start at byte 0 of the combined buffer, three packed floats each.
    glEnableVertexAttribArray(block.positionAttribute);
    glVertexAttribPointer(block.positionAttribute, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    // Offset 0 means the mesh has no such data, as byte 0 belongs to the positions. Both the mesh
    // and the program must have an attribute before its array is enabled.
    const bool normals = block.normalAttribute >= 0 && normalOffset != 0;
    const bool textureCoordinates = block.textureCoordinateAttribute >= 0 && textureCoordinateOffset != 0;
    const bool colors = block.colorAttribute >= 0 && colorOffset != 0;
    if (normals)
    {
        glEnableVertexAttribArray(block.normalAttribute);
        glVertexAttribPointer(block.normalAttribute, 3, GL_FLOAT, GL_FALSE, 12,
                              reinterpret_cast<const void *>(normalOffset));
    }
    if (textureCoordinates)
    {
        glEnableVertexAttribArray(block.textureCoordinateAttribute);
        glVertexAttribPointer(block.textureCoordinateAttribute, 2, GL_FLOAT, GL_FALSE, 8,
                              reinterpret_cast<const void *>(textureCoordinateOffset));
    }
    if (colors)
    {
        glEnableVertexAttribArray(block.colorAttribute);
        glVertexAttribPointer(block.colorAttribute, 4, GL_FLOAT, GL_FALSE, 16,
                              reinterpret_cast<const void *>(colorOffset));
    }
    // Without the attribute arrays the shader reads the current values: give it the defaults.
    if (!normals && block.normalAttribute >= 0)
        glVertexAttrib3f(block.normalAttribute, 0, 0, 1);
    if (!textureCoordinates && block.textureCoordinateAttribute >= 0)
        glVertexAttrib2f(block.textureCoordinateAttribute, 0, 0);
    if (!colors && block.colorAttribute >= 0)
        glVertexAttrib4f(block.colorAttribute, 1, 1, 1, 1);
    // The element buffer binding is part of the vertex array object, which the whole pass shares,
    // so it is removed again after the draw.
    if (elementBuffer)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);

    // Room for the largest expected output, at 48 bytes a vertex: position 12, normal 12, texture
    // coordinate 8, colour 16. With 6 split vertices and an expected count of 2, n is 12 and bytes
    // is 576. The cast makes the product an unsigned long.
    const unsigned long n = static_cast<unsigned long>(splitVertexCount) * block.expectedOutputPrimitiveCount;
    const unsigned long bytes = 48 * n;
    GLuint output = QelGlPool_use(context, QelGlPool_ArrayBuffer, bytes);
    // Without a buffer the draw is skipped, but the code does not return yet: the arrays must
    // still be disabled and the shader deactivated.
    if (output)
    {
        QelGlPool_retainF(output);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, output);
        // One range per attribute, laid end to end. For n = 12 they start at 0, 144, 288 and 384,
        // and the last ends at 576. The slot order has to match the order of the shader's captured
        // outputs. GL stops recording primitives that would not fit in a range, so a shader that
        // emits too much cannot write past the buffer.
        glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, output, 0, 12 * n);
        glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, output, 12 * n, 12 * n);
        glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 2, output, 24 * n, 8 * n);
        glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 3, output, 32 * n, 16 * n);
        // The count is queried only for shaders that can vary it, because reading the result later
        // makes the CPU wait for the GPU.
        if (block.mayChangeOutputPrimitiveCount)
            glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, r->query);
        // The capture mode must agree with what reaches this stage. Without a geometry shader,
        // GL_TRIANGLES accepts strips and fans as well as separate triangles.
        glBeginTransformFeedback(family.captureMode);
        if (elementBuffer)
            glDrawElements(QelMesh_getGlMode(mesh), drawCount, GL_UNSIGNED_INT, nullptr);
        else
            glDrawArrays(QelMesh_getGlMode(mesh), 0, drawCount);
        glEndTransformFeedback();
        if (block.mayChangeOutputPrimitiveCount)
            glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
        // The buffer is about to serve as vertex data. Reading a buffer that is still bound for
        // feedback is undefined in GL, so the general binding and all four slots are cleared.
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
        for (GLuint slot = 0; slot < 4; ++slot)
            glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, slot, 0);
    }
    if (elementBuffer)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // The vertex array object is reused for the next mesh in the pass. An array left enabled would
    // make a mesh without that attribute read this mesh's buffer instead of the default value.
    if (colors)
        glDisableVertexAttribArray(block.colorAttribute);
    if (textureCoordinates)
        glDisableVertexAttribArray(block.textureCoordinateAttribute);
    if (normals)
        glDisableVertexAttribArray(block.normalAttribute);
    glDisableVertexAttribArray(block.positionAttribute);
    // Reached whether or not a buffer was obtained, so every successful activation is paired with
    // a deactivation for the same method.
    QelShader_deactivate(r->shader, family.outputMethod, context);
    if (!output)
        return nullptr;

    unsigned long outputVertexCount = n;
    if (block.mayChangeOutputPrimitiveCount)
    {
        GLuint written = 0;
        // Waits until the result is available, then converts primitives to vertices: 4 triangles
        // written gives 12 vertices. The result is capped at n, the number of vertices the buffer
        // has room for.
        glGetQueryObjectuiv(r->query, GL_QUERY_RESULT, &written);
        outputVertexCount = static_cast<unsigned long>(written) * family.verticesPerPrimitive;
        if (outputVertexCount > n)
            outputVertexCount = n;
    }
    // The offsets use n, not outputVertexCount, because the ranges were laid out for full
    // capacity. If 6 of 12 vertices were written, the normals still start at byte 144. The three
    // zeros follow from the output being unindexed.
    QelMesh deformed = QelMesh_makeFromGPUBuffers(static_cast<unsigned int>(outputVertexCount), output,
                                                  static_cast<unsigned int>(bytes), 12 * n, 24 * n, 32 * n, 0, 0, 0,
                                                  family.outputMethod);
    // Culling and primitive size are not in the buffers, so they are carried over from the source
    // mesh by hand.
    QelMesh_setFaceCulling(deformed, QelMesh_getFaceCulling(mesh));
    QelMesh_setPrimitiveSize(deformed, QelMesh_getPrimitiveSize(mesh));
    return deformed;
}

// Sets the GL state shared by all meshes of a pass. It must be called inside QelGlContext_perform
// and be matched by endPass.
void beginPass(QelSceneObjectRenderer r)
{
    glEnable(GL_RASTERIZER_DISCARD);
    glBindVertexArray(r->vertexArray);
    glBindFramebuffer(GL_FRAMEBUFFER, r->outputFramebuffer);
}

// Undoes beginPass and the array buffer binding left by deformMeshOnGpu. If discard stayed
// enabled, later draws in this context would produce no pixels.
void endPass()
{
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glDisable(GL_RASTERIZER_DISCARD);
}

// A mesh whose elements name vertices it lacks: the GPU would read past the vertex buffer, so
// the CPU engine deforms it (leaving those primitives out), or it stays as it was.
QelMesh deformMesh(QelSceneObjectRenderer r, CGLContextObj context, QelMesh mesh, const float modelviewMatrix[16],
                   QelSceneObjectRenderer_CpuGeometryOperator geometryOperator)
{
    if (!QelMesh_elementsInRange(mesh))
        return geometryOperator ? QelSceneObjectRenderer_deformMeshOnCpu(mesh, modelviewMatrix, geometryOperator)
                                : nullptr;
    return deformMeshOnGpu(r, context, mesh, modelviewMatrix);
}

// Carries the arguments and the result through the callback's void pointer. It lives on the
// caller's stack, and the caller reads deformed as soon as the perform call returns.
struct MeshArguments
{
    QelSceneObjectRenderer renderer;
    QelMesh mesh;
    const float *modelviewMatrix;
    QelMesh deformed;
};

void deformOneMeshOnGpu(CGLContextObj context, void *userData)
{
    auto *arguments = static_cast<MeshArguments *>(userData);
    beginPass(arguments->renderer);
    // No CPU operator is passed, so a mesh with out-of-range elements gives null here.
    arguments->deformed =
        deformMesh(arguments->renderer, context, arguments->mesh, arguments->modelviewMatrix, nullptr);
    endPass();
}

struct MakeArguments
{
    QelSceneObjectRenderer renderer;
    bool made;
};

// Looks up all three programs before creating any GL object. A failure therefore leaves nothing to
// release, and the caller can simply delete the renderer.
void fillOnGpu(CGLContextObj context, void *userData)
{
    auto *arguments = static_cast<MakeArguments *>(userData);
    QelSceneObjectRenderer r = arguments->renderer;
    QelShader shader = r->shader;
    struct
    {
        QelMesh_ElementAssemblyMethod method;
        ProgramBlock *block;
        const char *name;
    } programs[] = {{QelMesh_Points, &r->points, "points"},
                    {QelMesh_IndividualLines, &r->lines, "lines"},
                    {QelMesh_IndividualTriangles, &r->triangles, "triangles"}};
    const char *missing[3] = {"", "", ""};
    bool allFound = true;
    // Goes through all three even after one fails, so that the log names every missing program at
    // once.
    for (int p = 0; p < 3; ++p)
    {
        ProgramBlock *b = programs[p].block;
        if (!QelShader_getAttributeLocations(shader, programs[p].method, context, &b->positionAttribute,
                                             &b->normalAttribute, &b->textureCoordinateAttribute, &b->colorAttribute) ||
            b->positionAttribute < 0)
        {
            missing[p] = programs[p].name;
            allFound = false;
        }
    }
    if (!allFound)
    {
        QEL_LOG("Error: '%s' is missing programs for: %s %s %s", shader->name ? shader->name : "", missing[0],
                missing[1], missing[2]);
        arguments->made = false;
        return;
    }
    for (auto &program : programs)
    {
        // Copied into the block once, so these values stay fixed for the renderer's lifetime.
        program.block->expectedOutputPrimitiveCount = QelShader_getExpectedOutputPrimitiveCount(shader, program.method);
        // A count of 0 would make n, and with it the capture buffer, empty.
        if (program.block->expectedOutputPrimitiveCount == 0)
            program.block->expectedOutputPrimitiveCount = 1;
        program.block->mayChangeOutputPrimitiveCount =
            QelShader_getMayChangeOutputPrimitiveCount(shader, program.method);
    }
    glGenVertexArrays(1, &r->vertexArray);
    r->outputTexture = QelGlTexturePool_use(context, QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 1, 1, GL_BGRA, nullptr);
    if (r->outputTexture)
        QelGlTexture_retain(r->outputTexture);
    glGenFramebuffers(1, &r->outputFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, r->outputFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->outputTexture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGenQueries(1, &r->query);
    arguments->made = true;
}

// Counterpart of fillOnGpu. A name of 0 was not created and is skipped.
void releaseOnGpu(CGLContextObj, void *userData)
{
    auto *r = static_cast<QelSceneObjectRenderer>(userData);
    if (r->outputFramebuffer)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, r->outputFramebuffer);
        // The texture is detached before it goes back to the pool, so the framebuffer no longer
        // refers to it when it is reused.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &r->outputFramebuffer);
    }
    // The target, format and size repeat those given to QelGlTexturePool_use in fillOnGpu; change
    // them together.
    if (r->outputTexture)
        QelGlTexture_release(QelGlPool_Pooled, GL_TEXTURE_2D, GL_RGBA, 1, 1, r->outputTexture);
    if (r->vertexArray)
        glDeleteVertexArrays(1, &r->vertexArray);
    if (r->query)
        glDeleteQueries(1, &r->query);
}

struct DrawArguments
{
    QelSceneObjectRenderer renderer;
    QelSceneObject copy;
    QelSceneObjectRenderer_CpuGeometryOperator geometryOperator;
};

// Deforms the whole tree in one pass, so the vertex array object and framebuffer are bound once
// rather than for each mesh.
void drawOnGpu(CGLContextObj context, void *userData)
{
    auto *arguments = static_cast<DrawArguments *>(userData);
    beginPass(arguments->renderer);
    QelSceneObject_apply(arguments->copy, [&](QelSceneObject object, const float modelviewMatrix[16]) {
        QelMesh deformed = deformMesh(arguments->renderer, context, QelSceneObject_getMesh(object), modelviewMatrix,
                                      arguments->geometryOperator);
        // Null means the mesh stays as it was, so the object keeps the one it has.
        if (deformed)
            QelSceneObject_setMesh(object, deformed);
    });
    endPass();
}

}  // namespace

extern "C" {

// Returns null for a null shader, one without transform feedback, failed allocation, or a shader
// lacking one of the three programs in GPU mode. In CPU mode the shader is checked but not kept.
QelSceneObjectRenderer QelSceneObjectRenderer_make(QelShader shader)
{
    if (!shader)
        return nullptr;
    if (!QelShader_isTransformFeedback(shader))
    {
        QEL_LOG("Error '%s' is not a transform feedback shader.", shader->name ? shader->name : "");
        return nullptr;
    }
    auto *r = new (std::nothrow) _QelSceneObjectRenderer();
    if (!r)
        return nullptr;
    // Decided once per renderer. draw and destroy follow this stored value, so a renderer made for
    // the CPU has no GL objects to release.
    r->gpu = QelSceneObjectRenderer_usingGPU();
    if (r->gpu)
    {
        // Set before the callback because fillOnGpu reads it from the renderer, but retained only
        // after success. The failure path can then delete the renderer without releasing the
        // shader.
        r->shader = shader;
        MakeArguments arguments{r, false};
        QelGlContext_perform_f(&arguments, fillOnGpu);
        if (!arguments.made)
        {
            delete r;
            return nullptr;
        }
        QelRetain(shader);
    }
    // Registered last, once the renderer is complete, with destroy as the function that frees it.
    QelRegisterF(r, QelSceneObjectRenderer_destroy, __FILE__, __LINE__, __func__, "sceneObjectRenderer");
    return r;
}

// The GL objects go first, inside the context, then the shader reference taken in make, then the
// memory.
void QelSceneObjectRenderer_destroy(void *renderer)
{
    auto *r = static_cast<QelSceneObjectRenderer>(renderer);
    if (r->gpu)
    {
        QelGlContext_perform_f(r, releaseOnGpu);
        QelRelease(r->shader);
    }
    delete r;
}

// Returns null for a CPU renderer too, not just for null arguments, so a null result does not by
// itself mean that GL failed.
QelMesh QelSceneObjectRenderer_deformMeshOnGpu(QelSceneObjectRenderer renderer, QelMesh mesh,
                                               const float modelviewMatrix[16])
{
    if (!renderer || !renderer->gpu || !mesh || !modelviewMatrix)
        return nullptr;
    MeshArguments arguments{renderer, mesh, modelviewMatrix, nullptr};
    QelGlContext_perform_f(&arguments, deformOneMeshOnGpu);
    return arguments.deformed;
}

// The new meshes are set on the objects of the copy, which is returned. In GPU mode
// geometryOperator serves just the meshes with out-of-range elements; in CPU mode it does all the
// work, and without it the copy comes back undeformed.
QelSceneObject QelSceneObjectRenderer_draw(QelSceneObjectRenderer renderer, QelSceneObject sceneObject,
                                           QelSceneObjectRenderer_CpuGeometryOperator geometryOperator)
{
    if (!renderer || !sceneObject)
        return nullptr;
    QelSceneObject copy = QelSceneObject_copy(sceneObject);
    if (!copy)
        return nullptr;
    if (renderer->gpu)
    {
        DrawArguments arguments{renderer, copy, geometryOperator};
        QelGlContext_perform_f(&arguments, drawOnGpu);
        return copy;
    }
    if (!geometryOperator)
        return copy;
    QelSceneObject_apply(copy, [&](QelSceneObject object, const float modelviewMatrix[16]) {
        QelMesh mesh = QelSceneObject_getMesh(object);
        if (!mesh)
            return;
        QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, modelviewMatrix, geometryOperator);
        if (deformed)
            QelSceneObject_setMesh(object, deformed);
    });
    return copy;
}
}
