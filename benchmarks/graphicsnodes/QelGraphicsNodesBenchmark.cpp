// Figures for the graphics nodes: noise deformation per vertex on the CPU engine and on the GPU
// engine (transform feedback, finished before the clock stops), one display-refresh frame of
// the composition's graphics nodes at 1024x768 with its defaults (noise, list, render with 4x
// multisampling), and beside it the bare GL work of the same picture: the same deformed mesh
// drawn with the same compiled wireframe program into a 4x multisampled framebuffer resolved
// into a texture. Goal: the frame costs at most 10% more than the bare work.
// Run: build/benchmarks/graphicsnodes/bench_graphics_nodes
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include "library/scenerenderer/QelSceneRenderer.h"
#include "node/QelGraphicsNodeClasses.h"
#include "node/qel.scene/QelNoiseNode.h"
#include "node/qel.scene/QelSupershapeNode.h"
#include "support/heap/QelHeap.h"
#include "type/QelSceneObject.h"
#include "type/QelTransform.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

QelRange range(double minimum, double maximum) {
    QelRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

const QelColor published = {0.98901349306106567f, 0.43573662638664246f, 0.81174945831298828f, 1};
const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

QelMesh supershapeMesh(int64_t columns, int64_t rows) {
    QelSupershapeParameters p = QelSupershape_makeParameters(16, 1, 1, 3.4000000000000004, 1, 1, range(-180, 180),
                                                             range(1, 1), rows, columns);
    QelMesh mesh = QelSupershape_makeMesh(&p);
    QelRetain(mesh);
    return mesh;
}

void finish() {
    QelGlContext_perform([](CGLContextObj) { glFinish(); });
}

void CpuDeformPerVertex(benchmark::State &state) {
    QelMesh mesh = supershapeMesh(state.range(0), state.range(1));
    QelSceneObjectRenderer_CpuGeometryOperator deformer = QelSceneObjectRenderer_makeDeformer(
        QelSceneNoise_makeDeformFunction(QelPoint3d{0.5f, 0.5f, 0.5f}, 10, 0.5));
    QelRetain(deformer);
    unsigned int vertices = QelMesh_getSplitVertexCount(mesh);
    for (auto _ : state) {
        QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, identity, deformer);
        QelRetain(deformed);
        QelRelease(deformed);
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetLabel("items = output vertices (includes the mesh upload)");
    QelRelease(deformer);
    QelRelease(mesh);
}

void GpuDeformPerVertex(benchmark::State &state) {
    QelSceneObjectRenderer_overrideEngineForTesting(true);
    QelMesh mesh = supershapeMesh(state.range(0), state.range(1));
    QelShader shader = QelSceneNoise_makeShader();
    QelRetain(shader);
    QelSceneNoise_setUniforms(shader, 0.5, QelPoint3d{0.5f, 0.5f, 0.5f}, 10);
    QelSceneObjectRenderer renderer = QelSceneObjectRenderer_make(shader);
    QelRetain(renderer);
    unsigned int vertices = QelMesh_getSplitVertexCount(mesh);
    // The first draw compiles and links the deform program: not part of the per-vertex cost.
    QelMesh warm = QelSceneObjectRenderer_deformMeshOnGpu(renderer, mesh, identity);
    QelRetain(warm);
    finish();
    QelRelease(warm);
    for (auto _ : state) {
        QelMesh deformed = QelSceneObjectRenderer_deformMeshOnGpu(renderer, mesh, identity);
        QelRetain(deformed);
        finish();
        QelRelease(deformed);
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetLabel("items = output vertices");
    QelRelease(renderer);
    QelRelease(shader);
    QelRelease(mesh);
}

// The scene the composition holds after its first frame: the two-sided wireframe supershape.
struct Composed {
    QelShader wireframe = nullptr;
    QelSceneObject back = nullptr;
    void *noise = nullptr, *render = nullptr;
    Composed() {
        qel_shader_make_wireframe__nodeEvent(published, published, 0.25, 0, true, true, &wireframe);
        QelRetain(wireframe);
        void *supershape = qel_scene_make_supershape_QelShader__nodeInstanceInit();
        QelRetain(supershape);
        QelSceneObject shape = nullptr;
        qel_scene_make_supershape_QelShader__nodeInstanceEvent(
            &supershape, QelTransform_makeIdentity(), wireframe, 16, 1, 1, 3.4000000000000004, 1, 1,
            range(-180, 180), range(1, 1), 6, 11, &shape);
        QelRetain(shape);
        qel_scene_back__nodeEvent(shape, true, &back);
        QelRetain(back);
        QelRelease(shape);
        QelRelease(supershape);
        noise = qel_scene_noise__nodeInstanceInit();
        QelRetain(noise);
        render = qel_scene_render_image2__nodeInstanceInit();
        QelRetain(render);
    }
    ~Composed() {
        qel_scene_noise__nodeInstanceFini(&noise);
        qel_scene_render_image2__nodeInstanceFini(&render);
        QelRelease(noise);
        QelRelease(render);
        QelRelease(back);
        QelRelease(wireframe);
    }
    // One display-refresh frame: noise, the one-element list, the render.
    void frame(double time, int64_t width, int64_t height) {
        QelSceneObject noised = nullptr;
        qel_scene_noise__nodeInstanceEvent(&noise, back, time, QelPoint3d{0.5f, 0.5f, 0.5f}, 0.1, &noised);
        QelRetain(noised);
        QelList_QelSceneObject list = QelListCreate_QelSceneObject();
        QelRetain(list);
        QelListAppendValue_QelSceneObject(list, noised);
        QelImage image = nullptr, depth = nullptr;
        qel_scene_render_image2__nodeInstanceEvent(&render, list, width, height, QelImageColorDepth_8,
                                                   QelMultisample_4, nullptr, &image, &depth);
        QelRetain(image);
        QelRetain(depth);
        finish();
        QelRelease(image);
        QelRelease(depth);
        QelRelease(list);
        QelRelease(noised);
    }
};

void CompositionFrame1024x768(benchmark::State &state) {
    Composed composed;
    composed.frame(0, 1024, 768);
    double time = 0;
    for (auto _ : state) composed.frame(time += 1.0 / 60, 1024, 768);
    state.SetLabel("noise + list + render, 4x multisampled, with depth image");
}

// The bare GL work of the same picture: deform once, then per frame only clear, draw the mesh
// with the compiled wireframe program and resolve.
void BareGlFrame1024x768(benchmark::State &state) {
    const int width = 1024, height = 768;
    QelShader wireframe = nullptr;
    qel_shader_make_wireframe__nodeEvent(published, published, 0.25, 0, true, true, &wireframe);
    QelRetain(wireframe);
    QelSceneObjectRenderer_overrideEngineForTesting(true);
    QelMesh source = supershapeMesh(11, 6);
    QelShader noise = QelSceneNoise_makeShader();
    QelRetain(noise);
    QelSceneNoise_setUniforms(noise, 0, QelPoint3d{0.5f, 0.5f, 0.5f}, 10);
    QelSceneObjectRenderer deformer = QelSceneObjectRenderer_make(noise);
    QelRetain(deformer);
    QelMesh mesh = QelSceneObjectRenderer_deformMeshOnGpu(deformer, source, identity);
    QelRetain(mesh);

    // The renderer's camera matrices for this size, so the picture is the same.
    QelSceneRenderer renderer = QelSceneRenderer_make(1);
    QelRetain(renderer);
    QelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
    float projection[16], cameraInverse[16];
    QelSceneRenderer_getMatrices(renderer, projection, cameraInverse);

    GLuint framebuffers[2] = {0, 0}, renderbuffers[2] = {0, 0}, texture = 0, vertexArray = 0;
    QelGlContext_perform([&](CGLContextObj) {
        glGenFramebuffers(2, framebuffers);
        glGenRenderbuffers(2, renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT24, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glGenVertexArrays(1, &vertexArray);
    });
    unsigned int vertexCount = 0, combined = 0, elementCount = 0, elementBuffer = 0;
    uint64_t normalOffset = 0, textureOffset = 0, colorOffset = 0;
    QelMesh_getGPUBuffers(mesh, &vertexCount, &combined, &normalOffset, &textureOffset, &colorOffset, &elementCount,
                          &elementBuffer);
    const float modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        QelGlContext_perform([&](CGLContextObj context) {
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
            glViewport(0, 0, width, height);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
            glDisable(GL_CULL_FACE);
            QelGlProgram program;
            if (QelShader_activate(wireframe, QelMesh_IndividualTriangles, context, &program)) {
                auto uniform = [&](const char *name) { return QelGlProgram_getUniformLocation(program, name); };
                glUniformMatrix4fv(uniform("projectionMatrix"), 1, GL_FALSE, projection);
                glUniformMatrix4fv(uniform("cameraMatrixInverse"), 1, GL_FALSE, cameraInverse);
                glUniformMatrix4fv(uniform("modelviewMatrix"), 1, GL_FALSE, modelview);
                glUniform1i(uniform("hasVertexColors"), 0);
                glBindVertexArray(vertexArray);
                glBindBuffer(GL_ARRAY_BUFFER, combined);
                GLint position = glGetAttribLocation(program.programName, "position");
                glEnableVertexAttribArray(position);
                glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
                glDrawArrays(GL_TRIANGLES, 0, vertexCount);
                glDisableVertexAttribArray(position);
                glBindVertexArray(0);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                QelShader_deactivate(wireframe, QelMesh_IndividualTriangles, context);
            }
            glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
            glEnable(GL_CULL_FACE);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glFinish();
        });
    }
    state.SetLabel("one draw, 4x multisampled, resolved");
    QelGlContext_perform([&](CGLContextObj) {
        glDeleteFramebuffers(2, framebuffers);
        glDeleteRenderbuffers(2, renderbuffers);
        glDeleteTextures(1, &texture);
        glDeleteVertexArrays(1, &vertexArray);
    });
    QelRelease(renderer);
    QelRelease(mesh);
    QelRelease(deformer);
    QelRelease(noise);
    QelRelease(source);
    QelRelease(wireframe);
}

}  // namespace

BENCHMARK(CpuDeformPerVertex)->Args({11, 6})->Args({128, 128})->Unit(benchmark::kMicrosecond);
BENCHMARK(GpuDeformPerVertex)->Args({11, 6})->Args({128, 128})->Unit(benchmark::kMicrosecond);
BENCHMARK(CompositionFrame1024x768)->Unit(benchmark::kMillisecond);
BENCHMARK(BareGlFrame1024x768)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
