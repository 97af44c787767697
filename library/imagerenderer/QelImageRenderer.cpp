// The image renderer's shared objects and its one draw: a four-vertex strip over the viewport.
// An opaque shader overwrites the destination (blending off in effect: the destination's old
// pixels, from a recycled texture, must not show through); a failed render gives back what it
// took and leaves the framebuffer unbound. Locks: the GL context (perform), the shader's lock from
// activation to deactivation. Depends on the shader, image and mesh types, the GL pool, the app library.
#define GL_GLEXT_PROTOTYPES 1
#include "library/imagerenderer/QelImageRenderer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <mutex>

#include "support/app/QelApp.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelImageCopy.h"

namespace {

// The framebuffer name doubles as the flag that these objects exist: zero means not made yet. Init
// makes it last and fini sets all three names back to zero, so a later render can make them anew.
// Init, fini and the draw touch them only inside QelGlContext_perform.
struct
{
    GLuint framebuffer;
    GLuint vertexArray;
    GLuint quadVertexBuffer;
} QelImageRendererGlobal;

// The corners run bottom left, bottom right, top left, top right, the order a triangle strip needs
// to cover the square with two triangles. Positions are already in clip space, and texture
// coordinate (0, 0) belongs to the corner (-1, -1).
const GLfloat quadData[32] = {
    -1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1,  // positions
    0,  0,  0, 0, 1, 0,  0, 0, 0,  1, 0, 0, 1, 1, 0, 0,  // texture coordinates
};

const GLfloat unityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Init runs on every draw and may make the objects again after fini, but the fini callback must be
// registered only once.
std::once_flag finiRegistrationOnce;

// The shared objects are checked and made inside the perform, which serialises every render, so
// no lock of the renderer's own is ever held around the GL context's.
void QelImageRenderer_fini()
{
    // With no framebuffer there is nothing to release, so a program that never rendered, or a
    // second call, passes straight through. The quad buffer goes back to the pool under the same
    // type and size it was taken with, while the vertex array and framebuffer are deleted
    // outright.
    QelGlContext_perform([](CGLContextObj) {
        if (!QelImageRendererGlobal.framebuffer)
            return;
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        QelGlPool_releaseF(QelGlPool_ArrayBuffer, sizeof(quadData), QelImageRendererGlobal.quadVertexBuffer);
        glDeleteVertexArrays(1, &QelImageRendererGlobal.vertexArray);
        glDeleteFramebuffers(1, &QelImageRendererGlobal.framebuffer);
        QelImageRendererGlobal.quadVertexBuffer = QelImageRendererGlobal.vertexArray =
            QelImageRendererGlobal.framebuffer = 0;
    });
}

void QelImageRenderer_init()
{
    QelGlContext_perform([](CGLContextObj context) {
        if (QelImageRendererGlobal.framebuffer)
            return;
        glGenVertexArrays(1, &QelImageRendererGlobal.vertexArray);
        glBindVertexArray(QelImageRendererGlobal.vertexArray);
        QelImageRendererGlobal.quadVertexBuffer = QelGlPool_use(context, QelGlPool_ArrayBuffer, sizeof(quadData));
        // Holds the pooled buffer for as long as the renderer uses it; the release in fini is its
        // counterpart.
        QelGlPool_retainF(QelImageRendererGlobal.quadVertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, QelImageRendererGlobal.quadVertexBuffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(quadData), quadData);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
        glFlush();
        glGenFramebuffers(1, &QelImageRendererGlobal.framebuffer);
    });
    std::call_once(finiRegistrationOnce, [] { QelAddCompositionFiniCallback(QelImageRenderer_fini); });
}

}  // namespace

QelImageRenderer QelImageRenderer_make(void)
{
    return nullptr;
}

uint32_t QelImageRenderer_draw_internal(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                        QelImageColorDepth imageColorDepth, bool outputToIOSurface,
                                        bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture,
                                        unsigned long *outputInternalFormat)
{
    if (!shader || !pixelsWide || !pixelsHigh)
        return 0;
    QelImageRenderer_init();
    // Zero is the failure value: each early return inside the lambda below leaves it untouched,
    // and it is set only once the draw is complete.
    uint32_t result = 0;
    QelGlContext_perform([&](CGLContextObj context) {
        glViewport(0, 0, (GLsizei)pixelsWide, (GLsizei)pixelsHigh);
        bool opaque = QelShader_isOpaque(shader);
        // An opaque result is stored without an alpha channel. The internal format follows from
        // this choice and the colour depth, and is reported before a texture is sought, so the
        // caller may receive it even when the draw then fails.
        GLenum format = opaque ? GL_BGR : GL_BGRA;
        GLenum internalFormat = QelImageColorDepth_getGlInternalFormat(format, imageColorDepth);
        if (outputInternalFormat)
            *outputInternalFormat = internalFormat;
        // A texture supplied by the caller must be of the kind chosen here, since it is attached
        // under this target. A surface is always drawn as a rectangle texture, and a request for
        // one takes precedence over a supplied texture.
        GLenum target = (outputToIOSurface || outputToGlTextureRectangle) ? GL_TEXTURE_RECTANGLE_ARB : GL_TEXTURE_2D;

        QelIoSurface surface = nullptr;
        GLuint texture = 0;
        // Records whether this draw took the texture itself. A texture the caller supplied is only
        // detached on failure and never sent to the pool.
        bool tookFromPool = false;
        if (outputToIOSurface)
        {
            surface = QelIoSurfacePool_use(context, pixelsWide, pixelsHigh, &texture);
            if (!surface)
                texture = 0;
        }
        else if (outputToSpecifiedTexture)
        {
            texture = outputToSpecifiedTexture;
        }
        else
        {
            texture = QelGlTexturePool_use(context, QelGlPool_Pooled, target, internalFormat, pixelsWide, pixelsHigh,
                                           format, nullptr);
            tookFromPool = texture != 0;
        }
        if (!texture)
            return;

        // Undoes the attachment before the texture or surface can be reused, so the shared
        // framebuffer keeps no hold on it. It is called only on failures that come before the
        // shader is active; a completed draw does its own detaching further down.
        auto giveBack = [&] {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            if (surface)
            {
                QelIoSurfacePool_disuse(surface, false);
            }
            else if (tookFromPool)
            {
                // The release needs a reference to drop and this draw holds none, so it takes one
                // first; the pair returns the texture to its pool.
                QelGlTexture_retain(texture);
                QelGlTexture_release(QelGlPool_Pooled, target, internalFormat, pixelsWide, pixelsHigh, texture);
            }
        };

        glBindFramebuffer(GL_FRAMEBUFFER, QelImageRendererGlobal.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
        // The draw blends a transparent shader with what is already there, so a recycled texture
        // has to start out fully transparent. An opaque shader overwrites each pixel and needs no
        // clear.
        if (!opaque)
        {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }

        int positionLocation = -1, textureCoordinateLocation = -1;
        // Asked for before activation, so a failure here has no shader to deactivate.
        if (!QelShader_getAttributeLocations(shader, QelMesh_IndividualTriangles, context, &positionLocation, nullptr,
                                             &textureCoordinateLocation, nullptr))
        {
            if (QelIsDebugEnabled())
                QEL_LOG("Error: Failed to get attribute locations.");
            giveBack();
            return;
        }
        QelGlProgram program{};
        // Once this succeeds there is no early return until QelShader_deactivate, which keeps the
        // shader's lock from being left held. A new exit in between would have to deactivate
        // first.
        if (!QelShader_activate(shader, QelMesh_IndividualTriangles, context, &program))
        {
            QEL_LOG("Shader activation failed.");
            giveBack();
            return;
        }

        glBindVertexArray(QelImageRendererGlobal.vertexArray);
        // Identity matrices let the quad's clip-space corners through unchanged, so shaders
        // written for a scene also work here. A location of -1 means the program has no such
        // active uniform.
        for (const char *name : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"})
        {
            GLint location = QelGlProgram_getUniformLocation(program, name);
            if (location != -1)
                glUniformMatrix4fv(location, 1, GL_FALSE, unityMatrix);
        }
        // A program object keeps its uniform values between draws, so the projection is switched
        // off explicitly, not assumed to be off.
        GLint location = QelGlProgram_getUniformLocation(program, "useFisheyeProjection");
        if (location != -1)
            glUniform1i(location, 0);
        location = QelGlProgram_getUniformLocation(program, "aspectRatio");
        if (location != -1)
            glUniform1f(location, (GLfloat)pixelsWide / (GLfloat)pixelsHigh);
        location = QelGlProgram_getUniformLocation(program, "viewportSize");
        if (location != -1)
            glUniform2f(location, (GLfloat)pixelsWide, (GLfloat)pixelsHigh);

        glBindBuffer(GL_ARRAY_BUFFER, QelImageRendererGlobal.quadVertexBuffer);
        if (positionLocation >= 0)
        {
            glEnableVertexAttribArray(positionLocation);
            glVertexAttribPointer(positionLocation, 4, GL_FLOAT, GL_FALSE, 16, (void *)0);
        }
        if (textureCoordinateLocation >= 0)
        {
            glEnableVertexAttribArray(textureCoordinateLocation);
            // The offset of 64 bytes skips the four positions of 16 bytes each that come first in
            // the buffer.
            glVertexAttribPointer(textureCoordinateLocation, 4, GL_FLOAT, GL_FALSE, 16, (void *)64);
        }
        // An opaque shader replaces every pixel; what a reused texture held must not blend in.
        if (opaque)
            glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Blend state belongs to the context and outlasts this draw, so the blending for
        // premultiplied colours is put back: source + destination × (1 − source alpha).
        if (opaque)
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // The vertex array is shared by all renders and attribute locations differ between
        // shaders, so an array left enabled would still be on for the next shader.
        if (textureCoordinateLocation >= 0)
            glDisableVertexAttribArray(textureCoordinateLocation);
        if (positionLocation >= 0)
            glDisableVertexAttribArray(positionLocation);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
        QelShader_deactivate(shader, QelMesh_IndividualTriangles, context);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        if (surface)
        {
            // The id is read while the surface is still in use here, before it is handed back to
            // its pool.
            result = QelIoSurfacePool_getId(surface);
            QelIoSurfacePool_disuse(surface, true);
        }
        else
        {
            result = texture;
        }
        // Submits the queued commands, so that another context or process using the result does
        // not wait on work still held back here.
        glFlush();
    });
    return result;
}

QelImage QelImageRenderer_render(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                 QelImageColorDepth imageColorDepth)
{
    if (!pixelsWide || !pixelsHigh)
        return nullptr;
    unsigned long internalFormat = 0;
    uint32_t texture = QelImageRenderer_draw_internal(shader, pixelsWide, pixelsHigh, imageColorDepth, false, false, 0,
                                                      &internalFormat);
    if (!texture)
        return nullptr;
    QelImage image = QelImage_make(texture, (uint32_t)internalFormat, pixelsWide, pixelsHigh);
    // A NULL shader has already made the draw return 0, so the shader is valid here. Without a
    // first image, the new image keeps the scale factor it was made with.
    QelImage first = QelShader_getFirstImage(shader);
    if (image && first)
        image->scaleFactor = first->scaleFactor;
    return image;
}

// The renderer argument is ignored, so the NULL from QelImageRenderer_make serves as well as any
// value.
QelImage QelImageRenderer_draw(QelImageRenderer renderer, QelShader shader, unsigned long pixelsWide,
                               unsigned long pixelsHigh, QelImageColorDepth imageColorDepth)
{
    return QelImageRenderer_render(shader, pixelsWide, pixelsHigh, imageColorDepth);
}

bool QelImageRenderer_registerWithImageType(void)
{
    // Static, so that the pointer handed to the image type stays valid for the rest of the
    // program.
    static const QelImageRenderBackend backend = {QelImageRenderer_render, QelImageRenderer_draw_internal};
    QelImage_setRenderBackend(&backend);
    return true;
}

namespace {
// Only the initialiser matters: it makes the registration run during static initialisation. The
// value is not read.
const bool registeredWithImageType = QelImageRenderer_registerWithImageType();
}  // namespace
