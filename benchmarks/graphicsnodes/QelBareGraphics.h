// The bare GL work of the composition's picture, for the benchmarks that set the application
// beside it: the supershape mesh, the deform pass by transform feedback into one buffer, the
// wireframe draw into a 4x multisampled colour and depth target, the resolves, and in a window
// the two textured passes and the swap. Every GL object is made once; a frame is only the
// commands. Runs on the shared GL context of the GL context library.
#pragma once

// Has to precede the GL headers: glext.h declares the prototypes of newer functions, such as
// glCreateBuffers, only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xlib.h>

#include <cstdint>

#include "library/scenerenderer/QelSceneRenderer.h"
#include "node/qel.scene/QelNoiseNode.h"
#include "node/qel.scene/QelSupershapeNode.h"
#include "node/qel.shader/QelWireframeShaderNode.h"
#include "platform/egl/QelEgl.h"
#include "support/heap/QelHeap.h"

namespace qelbare {

inline QelRange range(double minimum, double maximum)
{
    QelRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

inline const QelColor published = {0.98901349306106567f, 0.43573662638664246f, 0.81174945831298828f, 1};
// The identity is its own inverse and its own transpose, so it serves for both modelview matrices
// without regard to row or column order.
inline const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Returns a mesh that the caller holds and must release. Mind the order of the sizes: columns come
// first here, while the parameter function and the constructor of Bare take rows first.
inline QelMesh supershapeMesh(int64_t columns, int64_t rows)
{
    QelSupershapeParameters p =
        QelSupershape_makeParameters(16, 1, 1, 3.4000000000000004, 1, 1, range(-180, 180), range(1, 1), rows, columns);
    QelMesh mesh = QelSupershape_makeMesh(&p);
    QelRetain(mesh);
    return mesh;
}

// The bare GL work of the same pipeline, frame by frame: the deform program records the
// deformed mesh by transform feedback into a buffer made once, the wireframe program draws it
// into a 4x multisampled colour and depth target, and both are resolved into textures. Every GL
// object is made once; a frame is only the commands.
struct Bare
{
    int width = 1024, height = 768;
    // These two and the source mesh are retained by the constructor and released by the
    // destructor.
    QelShader wireframe = nullptr, noise = nullptr;
    QelMesh source = nullptr;
    float projection[16], cameraInverse[16];
    // Framebuffer 0 holds the multisampled renderbuffers (colour, then depth) and framebuffer 1
    // the textures they are resolved into, in the same order. Vertex array 0 feeds the deform pass
    // from the mesh; vertex array 1 feeds the draw from the output buffer.
    GLuint framebuffers[3] = {}, renderbuffers[2] = {}, textures[2] = {}, vertexArrays[2] = {}, output = 0;
    unsigned int vertexCount = 0, combined = 0, elementCount = 0, elementBuffer = 0, splitVertices = 0;
    // Byte offsets into the combined buffer. Positions start at 0, so a zero normal or texture
    // offset is taken to mean that the mesh has no such data.
    uint64_t normalOffset = 0, textureOffset = 0, colorOffset = 0;
    // A location of -1 means that the program has no such attribute.
    int deformPosition = -1, deformNormal = -1, deformTexture = -1, deformColor = -1, drawPosition = -1;

    Bare(int64_t rows, int64_t columns)
    {
        qel_shader_make_wireframe__nodeEvent(published, published, 0.25, 0, true, true, &wireframe);
        QelRetain(wireframe);
        noise = QelSceneNoise_makeShader();
        QelRetain(noise);
        source = supershapeMesh(columns, rows);
        // Needed only for its matrices, which are computed for this size and written into the
        // arrays of this object; the camera then stays the same for every frame.
        QelSceneRenderer renderer = QelSceneRenderer_make(1);
        QelRetain(renderer);
        QelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
        QelSceneRenderer_getMatrices(renderer, projection, cameraInverse);
        QelRelease(renderer);
        // The buffers belong to the mesh: the vertex arrays below refer to them and the destructor
        // does not delete them, so the mesh has to stay retained as long as this object draws.
        QelMesh_getGPUBuffers(source, &vertexCount, &combined, &normalOffset, &textureOffset, &colorOffset,
                              &elementCount, &elementBuffer);
        splitVertices = QelMesh_getSplitVertexCount(source);
        QelGlContext_perform([&](CGLContextObj context) {
            // frame activates both shaders with this same primitive mode, so a change of mode has
            // to be made in both places.
            QelShader_getAttributeLocations(noise, QelMesh_IndividualTriangles, context, &deformPosition, &deformNormal,
                                            &deformTexture, &deformColor);
            QelShader_getAttributeLocations(wireframe, QelMesh_IndividualTriangles, context, &drawPosition, nullptr,
                                            nullptr, nullptr);
            glGenFramebuffers(3, framebuffers);
            glGenRenderbuffers(2, renderbuffers);
            glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, width, height);
            glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
            // Colour and depth need the same sample count, or the framebuffer is incomplete.
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT24, width, height);
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
            glGenTextures(2, textures);
            glBindTexture(GL_TEXTURE_2D, textures[0]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_2D, textures[1]);
            // The same format and size as the depth renderbuffer: resolving depth by a blit
            // requires matching depth formats, and a multisampled blit requires rectangles of
            // equal size.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                         nullptr);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, textures[1], 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // The deform pass reads the source mesh; the draw reads the recorded positions.
            glGenVertexArrays(2, vertexArrays);
            glCreateBuffers(1, &output);
            // 48 bytes per vertex: 12 for the position, 12 for the normal, 8 for the texture
            // coordinate and 16 for the colour. Only storage is reserved here; the deform pass
            // fills it, so 6000 vertices take 288000 bytes.
            glNamedBufferData(output, 48l * splitVertices, nullptr, GL_DYNAMIC_DRAW);
            glBindVertexArray(vertexArrays[0]);
            glBindBuffer(GL_ARRAY_BUFFER, combined);
            glEnableVertexAttribArray(deformPosition);
            glVertexAttribPointer(deformPosition, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            // Skipped when the program does not read normals or the mesh has none; enabling
            // location -1 would be a GL error.
            if (deformNormal >= 0 && normalOffset)
            {
                glEnableVertexAttribArray(deformNormal);
                glVertexAttribPointer(deformNormal, 3, GL_FLOAT, GL_FALSE, 12,
                                      reinterpret_cast<const void *>(normalOffset));
            }
            if (deformTexture >= 0 && textureOffset)
            {
                glEnableVertexAttribArray(deformTexture);
                glVertexAttribPointer(deformTexture, 2, GL_FLOAT, GL_FALSE, 8,
                                      reinterpret_cast<const void *>(textureOffset));
            }
            // The element buffer binding is part of the vertex array's state, so it has to be made
            // while vertex array 0 is bound; frame relies on it when it draws with a null index
            // pointer.
            if (elementBuffer)
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
            glBindVertexArray(vertexArrays[1]);
            glBindBuffer(GL_ARRAY_BUFFER, output);
            glEnableVertexAttribArray(drawPosition);
            // Positions are the first range that the deform pass records, so they start at offset
            // 0, packed at 12 bytes each.
            glVertexAttribPointer(drawPosition, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glBindVertexArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        });
    }
    // The GL objects are deleted with the context current, and the vertex arrays go before the
    // mesh whose buffers they refer to.
    ~Bare()
    {
        QelGlContext_perform([&](CGLContextObj) {
            glDeleteFramebuffers(3, framebuffers);
            glDeleteRenderbuffers(2, renderbuffers);
            glDeleteTextures(2, textures);
            glDeleteVertexArrays(2, vertexArrays);
            glDeleteBuffers(1, &output);
        });
        QelRelease(source);
        QelRelease(noise);
        QelRelease(wireframe);
    }
    // Deforms, draws, resolves and then waits for the GPU. Each step reads what the one before it
    // wrote, so the order is fixed; only the time differs between calls.
    void frame(double time)
    {
        QelSceneNoise_setUniforms(noise, time, QelPoint3d{0.5f, 0.5f, 0.5f}, 10);
        QelGlContext_perform([&](CGLContextObj context) {
            const unsigned long n = splitVertices;
            QelGlProgram program;
            // The deform pass is run for its recorded vertices alone, so nothing is rasterized and
            // the bound framebuffer stays untouched.
            glEnable(GL_RASTERIZER_DISCARD);
            if (QelShader_activate(noise, QelMesh_IndividualTriangles, context, &program))
            {
                glUniformMatrix4fv(QelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, identity);
                glUniformMatrix4fv(QelGlProgram_getUniformLocation(program, "modelviewMatrixInverse"), 1, GL_FALSE,
                                   identity);
                // No colour array is enabled in the vertex array, so every vertex reads this
                // constant, opaque white.
                if (deformColor >= 0)
                    glVertexAttrib4f(deformColor, 1, 1, 1, 1);
                glBindVertexArray(vertexArrays[0]);
                // Four ranges of one buffer that meet without overlapping. For 6000 vertices they
                // start at bytes 0, 72000, 144000 and 192000, and the last ends at 288000, the
                // size the constructor reserved.
                glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, output, 0, 12 * n);
                glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, output, 12 * n, 12 * n);
                glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 2, output, 24 * n, 8 * n);
                glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 3, output, 32 * n, 16 * n);
                glBeginTransformFeedback(GL_TRIANGLES);
                // Transform feedback writes one vertex per element drawn, so shared vertices come
                // out repeated for each triangle. That is why the wireframe draw needs no indices.
                if (elementBuffer)
                    glDrawElements(GL_TRIANGLES, QelMesh_getCompleteElementCount(source), GL_UNSIGNED_INT, nullptr);
                else
                    glDrawArrays(GL_TRIANGLES, 0, QelMesh_getCompleteElementCount(source));
                glEndTransformFeedback();
                QelShader_deactivate(noise, QelMesh_IndividualTriangles, context);
            }
            // Has to be off before the clear below as well as the draw, since GL ignores glClear
            // while it is on.
            glDisable(GL_RASTERIZER_DISCARD);

            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
            glViewport(0, 0, width, height);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // The scene renderer's state for this object: depth-tested, the wireframe's alpha as
            // coverage (and one), blending as the shared context keeps it, no face culling.
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LESS);
            glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
            glEnable(GL_SAMPLE_ALPHA_TO_ONE);
            glDisable(GL_CULL_FACE);
            if (QelShader_activate(wireframe, QelMesh_IndividualTriangles, context, &program))
            {
                auto uniform = [&](const char *name) { return QelGlProgram_getUniformLocation(program, name); };
                glUniformMatrix4fv(uniform("projectionMatrix"), 1, GL_FALSE, projection);
                glUniformMatrix4fv(uniform("cameraMatrixInverse"), 1, GL_FALSE, cameraInverse);
                glUniformMatrix4fv(uniform("modelviewMatrix"), 1, GL_FALSE, identity);
                // Vertex array 1 supplies positions only, so there are no vertex colours for the
                // shader to use.
                glUniform1i(uniform("hasVertexColors"), 0);
                glBindVertexArray(vertexArrays[1]);
                glDrawArrays(GL_TRIANGLES, 0, n);
                QelShader_deactivate(wireframe, QelMesh_IndividualTriangles, context);
            }
            // The context is shared, so this frame's state is undone here; culling, switched off
            // for the wireframe, is left on.
            glBindVertexArray(0);
            glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
            glDisable(GL_SAMPLE_ALPHA_TO_ONE);
            glDisable(GL_DEPTH_TEST);
            glEnable(GL_CULL_FACE);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
            // Copying from the multisampled framebuffer to the single-sampled one resolves the
            // samples. Depth follows in a second call and allows no filter but nearest.
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // Waits until the GPU has finished, so a time taken around this call covers the GPU's
            // work and not just the issuing of commands.
            glFinish();
        });
    }
};

// An X11 window for showing the picture of a Bare. open has to succeed before frame is called.
// Destroying the object after a failed open works too: the members start empty, GL ignores deletes
// of name 0, and the rest is checked.
struct BareWindow
{
    Display *display = nullptr;
    Window window = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    GLuint program = 0, surfaceTexture = 0, surfaceFramebuffer = 0, emptyArray = 0;
    bool open()
    {
        display = XOpenDisplay(nullptr);
        if (!display || !QelEgl_isX11())
            return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1024, 768, 0, 0, 0);
        XMapWindow(display, window);
        // Makes sure that the server has created the window before EGL is given it, as EGL may
        // talk to the server over another connection.
        XSync(display, False);
        // For X11 this call takes a pointer to the window id, not the id itself.
        surface = eglCreatePlatformWindowSurface(QelEgl_getDisplay(), QelEgl_getConfig(), &window, nullptr);
        if (surface == EGL_NO_SURFACE)
            return false;
        QelGlContext_perform([&](CGLContextObj) {
            // Makes one triangle from the vertex number alone: 0, 1 and 2 give the corners
            // (-1,-1), (3,-1) and (-1,3), which cover the whole viewport, with uv running from 0
            // to 1 across the visible part.
            const char *vertex = "#version 330\nout vec2 uv;\nvoid main() {\n"
                                 "  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
                                 "  uv = p; gl_Position = vec4(p * 2. - 1., 0., 1.);\n}\n";
            const char *fragment = "#version 330\nin vec2 uv;\nuniform sampler2D image;\nout vec4 color;\n"
                                   "void main() { color = texture(image, uv); }\n";
            GLuint stages[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
            glShaderSource(stages[0], 1, &vertex, nullptr);
            glShaderSource(stages[1], 1, &fragment, nullptr);
            program = glCreateProgram();
            for (GLuint stage : stages)
            {
                glCompileShader(stage);
                glAttachShader(program, stage);
            }
            glLinkProgram(program);
            // The linked program keeps the attached shaders alive; they go when the program is
            // deleted.
            for (GLuint stage : stages)
                glDeleteShader(stage);
            // Holds no attributes, but a core profile context needs some vertex array bound to
            // draw.
            glGenVertexArrays(1, &emptyArray);
            glGenTextures(1, &surfaceTexture);
            glBindTexture(GL_TEXTURE_2D, surfaceTexture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 768, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            for (GLuint texture : {surfaceTexture})
            {
                glBindTexture(GL_TEXTURE_2D, texture);
                // The default minifying filter expects mipmaps; this texture has only its base
                // level, so it would count as incomplete without this.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            }
            glBindTexture(GL_TEXTURE_2D, 0);
            glGenFramebuffers(1, &surfaceFramebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, surfaceFramebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surfaceTexture, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        });
        return true;
    }
    // Fills the current viewport using the given texture. The sampler uniform is not set anywhere
    // and so stays at unit 0, which has to be the active unit here.
    void textured(GLuint texture)
    {
        glUseProgram(program);
        glBindVertexArray(emptyArray);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The pass should replace the pixels, not mix with them; blending is switched on again
        // afterwards because the shared context keeps it on.
        glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glEnable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindVertexArray(0);
        glUseProgram(0);
    }
    // The bare frame, then the image into the surface, the surface into the window, the swap.
    void frame(Bare &bare, double time)
    {
        bare.frame(time);
        QelGlContext_perform([&](CGLContextObj) {
            glBindFramebuffer(GL_FRAMEBUFFER, surfaceFramebuffer);
            glViewport(0, 0, 1024, 768);
            textured(bare.textures[0]);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // Remembered so that the context can be returned to the surfaces it had before the
            // window took their place.
            EGLDisplay d = eglGetCurrentDisplay();
            EGLContext c = eglGetCurrentContext();
            EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
            // The context stays the same and only its surface changes, so the textures and the
            // program remain usable while framebuffer 0 now means the window. The swap below also
            // needs this surface to be current.
            eglMakeCurrent(d, surface, surface, c);
            glViewport(0, 0, 1024, 768);
            textured(surfaceTexture);
            eglSwapBuffers(d, surface);
            eglMakeCurrent(d, draw, read, c);
        });
    }
    // Goes from the inside out: GL objects, then the EGL surface, then the window it draws to, and
    // last the connection that owns the window.
    ~BareWindow()
    {
        QelGlContext_perform([&](CGLContextObj) {
            glDeleteProgram(program);
            glDeleteTextures(1, &surfaceTexture);
            glDeleteFramebuffers(1, &surfaceFramebuffer);
            glDeleteVertexArrays(1, &emptyArray);
        });
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(QelEgl_getDisplay(), surface);
        if (window)
            XDestroyWindow(display, window);
        if (display)
            XCloseDisplay(display);
    }
};

}  // namespace qelbare
