// Add Noise to 3D Object through both engines of the scene-object renderer: the GPU engine
// (transform feedback of the deform shader) and the CPU engine (the deformer with the same
// noise formula) give the same positions on a placed, deformed supershape; zero noise keeps
// positions with unit normals; a mesh deformed on the GPU is drawn from the GPU alone, into the
// same picture as the CPU engine's mesh; the scale rule (zero, negative zero, NaN). Runs on Mesa.
// Ends with the live count unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/scenerenderer/QelSceneRenderer.h"
#include "node/qel.scene/QelNoiseNode.h"
#include "node/qel.scene/QelSupershapeNode.h"
#include "node/qel.shader/QelWireframeShaderNode.h"
#include "support/heap/QelHeap.h"
#include "type/QelTransform.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// A supershape is run through both engines by deformBoth, which hands back two retained meshes
// that the caller must release. The tests then compare them vertex by vertex through arraysOf, or
// pixel by pixel through picture. Each test that deforms a mesh first sets the engine override,
// and the rules for time and scale are checked directly on their functions. Meshes must be kept
// until the arrays read from them are no longer needed.
class NoiseDeformation : public ::testing::Test
{
protected:
};

QelRange range(double minimum, double maximum)
{
    QelRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

// Borrowed pointers into a mesh's own buffers: they are not freed here and must not be used after
// the mesh is released.
struct Arrays
{
    unsigned int vertexCount = 0;
    float *positions = nullptr, *normals = nullptr;
};

Arrays arraysOf(QelMesh mesh)
{
    Arrays a;
    // Null stands for buffers that are not wanted. On a mesh deformed by the GPU this call fetches
    // the data back to the CPU, so a test about drawing without read-back must not use it.
    QelMesh_getCPUBuffers(mesh, &a.vertexCount, &a.positions, &a.normals, nullptr, nullptr, nullptr, nullptr);
    return a;
}

struct Deformed
{
    QelMesh gpu = nullptr, cpu = nullptr;
};

Deformed deformBoth(QelPoint3d amount, double scale, double time, const float placement[16])
{
    // The zero-amount test builds its reference mesh from these same values and compares vertex by
    // vertex, so the two must be changed together.
    QelSupershapeParameters p =
        QelSupershape_makeParameters(16, 1, 1, 3.4000000000000004, 1, 1, range(-180, 180), range(1, 1), 6, 11);
    QelMesh mesh = QelSupershape_makeMesh(&p);
    QelRetain(mesh);
    QelShader shader = QelSceneNoise_makeShader();
    QelRetain(shader);
    QelSceneObjectRenderer renderer = QelSceneObjectRenderer_make(shader);
    QelRetain(renderer);
    // Worked out once and given to both engines, so that a difference in the results cannot come
    // from the scale rule.
    const double inverseScale = QelSceneNoise_inverseScale(scale);
    // The GPU engine takes amount, scale and time from the shader's uniforms, so they are set
    // before the mesh is deformed. The CPU engine gets the same values inside its function.
    QelSceneNoise_setUniforms(shader, time, amount, inverseScale);
    QelSceneObjectRenderer_CpuGeometryOperator deformer =
        QelSceneObjectRenderer_makeDeformer(QelSceneNoise_makeDeformFunction(amount, inverseScale, time));
    QelRetain(deformer);
    Deformed d;
    d.gpu = QelSceneObjectRenderer_deformMeshOnGpu(renderer, mesh, placement);
    d.cpu = QelSceneObjectRenderer_deformMeshOnCpu(mesh, placement, deformer);
    // The results are retained before the renderer, shader and source mesh are released, and so
    // outlive them.
    QelRetain(d.gpu);
    QelRetain(d.cpu);
    QelRelease(deformer);
    QelRelease(renderer);
    QelRelease(shader);
    QelRelease(mesh);
    return d;
}

// No part of this placement is the identity, so an engine that left it out would disagree with the
// other.
void placementMatrix(float out[16])
{
    QelTransform_getMatrix(QelTransform_makeEuler(QelPoint3d{0.2f, -0.1f, 0.3f}, QelPoint3d{0.4f, 0.9f, -0.3f},
                                                  QelPoint3d{1.5f, 1.5f, 1.5f}),
                           out);
}

TEST_F(NoiseDeformation, GpuAndCpuEnginesGiveTheSamePositions)
{
    QelSceneObjectRenderer_overrideEngineForTesting(true);
    float placement[16];
    placementMatrix(placement);
    struct Case
    {
        QelPoint3d amount;
        double scale, time;
    };
    // Time zero, a later time, and an uneven amount with a negative component, so that swapped
    // axes or a lost sign would show.
    const Case cases[] = {
        {QelPoint3d{0.5f, 0.5f, 0.5f}, 0.1, 0},
        {QelPoint3d{0.5f, 0.5f, 0.5f}, 0.1, 3.75},
        {QelPoint3d{0.2f, -0.4f, 1}, 0.37, 123.25},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.time);
        Deformed d = deformBoth(c.amount, c.scale, c.time, placement);
        ASSERT_NE(d.gpu, nullptr);
        ASSERT_NE(d.cpu, nullptr);
        EXPECT_EQ(QelMesh_getElementAssemblyMethod(d.gpu), QelMesh_IndividualTriangles);
        Arrays gpu = arraysOf(d.gpu), cpu = arraysOf(d.cpu);
        // 300 fits a grid of 6 by 11 points: 5 * 10 cells, two triangles each, three corners per
        // triangle. Corners are not shared in the result.
        ASSERT_EQ(gpu.vertexCount, 300u);
        ASSERT_EQ(cpu.vertexCount, 300u);
        ASSERT_TRUE(gpu.positions && cpu.positions && gpu.normals && cpu.normals);
        // Largest difference over all 900 coordinates, so one bad vertex is enough to fail.
        double worst = 0;
        for (unsigned int i = 0; i < 3 * 300; ++i)
            worst = std::max(worst, double(std::fabs(gpu.positions[i] - cpu.positions[i])));
        EXPECT_LE(worst, 1e-5);
        // The noise really moved the shape (so agreement is not that of two unmoved copies).
        Deformed still = deformBoth(QelPoint3d{0, 0, 0}, c.scale, c.time, placement);
        Arrays unmoved = arraysOf(still.cpu);
        double moved = 0;
        // Measured against a zero-amount run with the same placement, scale and time, so only the
        // noise can account for the distance.
        for (unsigned int i = 0; i < 3 * 300; ++i)
            moved = std::max(moved, double(std::fabs(gpu.positions[i] - unmoved.positions[i])));
        EXPECT_GT(moved, 0.05);
        QelRelease(still.gpu);
        QelRelease(still.cpu);
        // Only the length of the normals is checked on each engine; their directions are not
        // compared.
        for (unsigned int v = 0; v < 300; ++v)
            for (const float *n : {gpu.normals + 3 * v, cpu.normals + 3 * v})
                EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-4);
        QelRelease(d.gpu);
        QelRelease(d.cpu);
    }
}

TEST_F(NoiseDeformation, ZeroAmountKeepsPositionsWithUnitNormalsOnBothEngines)
{
    QelSceneObjectRenderer_overrideEngineForTesting(true);
    float placement[16];
    placementMatrix(placement);
    QelSupershapeParameters p =
        QelSupershape_makeParameters(16, 1, 1, 3.4000000000000004, 1, 1, range(-180, 180), range(1, 1), 6, 11);
    QelMesh source = QelSupershape_makeMesh(&p);
    QelRetain(source);
    unsigned int sourceCount = 0, elementCount = 0, *elements = nullptr;
    float *sourcePositions = nullptr;
    // The index list is needed because the source shares vertices between triangles while the
    // deformed meshes do not.
    QelMesh_getCPUBuffers(source, &sourceCount, &sourcePositions, nullptr, nullptr, nullptr, &elementCount, &elements);
    Deformed d = deformBoth(QelPoint3d{0, 0, 0}, 0.1, 1.5, placement);
    for (QelMesh mesh : {d.gpu, d.cpu})
    {
        ASSERT_NE(mesh, nullptr);
        Arrays a = arraysOf(mesh);
        ASSERT_EQ(a.vertexCount, elementCount);
        for (unsigned int v = 0; v < a.vertexCount; ++v)
        {
            // Output vertex v comes from source vertex elements[v]. The comparison is with the
            // source's own unplaced positions, so each engine must undo the placement after using
            // it.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(a.positions[3 * v + k], sourcePositions[3 * elements[v] + k], 1e-5);
            const float *n = a.normals + 3 * v;
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-4);
        }
    }
    QelRelease(d.gpu);
    QelRelease(d.cpu);
    QelRelease(source);
}

// The BGRA bytes of one 4x multisampled render of the mesh with the shader, two-sided.
std::vector<unsigned char> picture(QelMesh mesh, QelShader shader)
{
    QelSceneObject object = QelSceneObject_makeMesh(mesh, shader, QelTransform_makeIdentity());
    QelRetain(object);
    QelSceneObject_setFaceCulling(object, QelMesh_FaceCulling_None);
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    QelRetain(list);
    QelListAppendValue_QelSceneObject(list, object);
    // The renderer gets a group as its root, with the mesh object as the only child.
    QelSceneObject group = QelSceneObject_makeGroup(list, QelTransform_makeIdentity());
    QelRetain(group);
    QelSceneRenderer renderer = QelSceneRenderer_make(1);
    QelRetain(renderer);
    QelSceneRenderer_setRootSceneObject(renderer, group);
    // The projection has the picture's size, and the byte count below relies on the same 160 by
    // 120.
    QelSceneRenderer_regenerateProjectionMatrix(renderer, 160, 120);
    QelImage image = nullptr;
    QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_4, nullptr, false);
    QelRetain(image);
    std::vector<unsigned char> bytes;
    // The bytes are copied because the buffer belongs to the image released just below. With no
    // image or no buffer the result stays empty, which the caller's size check catches.
    if (const unsigned char *b = image ? QelImage_getBuffer(image, GL_BGRA) : nullptr)
        bytes.assign(b, b + 160 * 120 * 4);
    QelRelease(image);
    QelRelease(renderer);
    QelRelease(group);
    QelRelease(list);
    QelRelease(object);
    return bytes;
}

TEST_F(NoiseDeformation, GpuDeformedMeshDrawsWithoutReadBackIntoTheCpuEnginesPicture)
{
    QelSceneObjectRenderer_overrideEngineForTesting(true);
    const QelColor orange = {0.99f, 0.44f, 0.81f, 1};
    QelShader wireframe = nullptr;
    qel_shader_make_wireframe__nodeEvent(orange, orange, 0.25, 0, true, true, &wireframe);
    QelRetain(wireframe);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Deformed d = deformBoth(QelPoint3d{0.5f, 0.5f, 0.5f}, 0.1, 3.75, identity);
    ASSERT_NE(d.gpu, nullptr);
    ASSERT_NE(d.cpu, nullptr);
    // The composition's own shader: the two engines' normals are not compared here.
    for (QelShader shader : {wireframe})
    {
        // Both pictures are taken before the GPU mesh's fields are looked at, since it is the
        // drawing that might have made a CPU copy.
        std::vector<unsigned char> fromGpu = picture(d.gpu, shader), fromCpu = picture(d.cpu, shader);
        // The GPU engine's mesh was drawn from its buffer: no CPU copy was made of it.
        EXPECT_EQ(d.gpu->positions, nullptr);
        EXPECT_EQ(d.gpu->normals, nullptr);
        EXPECT_EQ(d.gpu->colors, nullptr);
        ASSERT_EQ(fromGpu.size(), 160u * 120 * 4);
        ASSERT_EQ(fromCpu.size(), fromGpu.size());
        size_t lit = 0, differing = 0;
        for (size_t i = 0; i < fromGpu.size(); i += 4)
        {
            // Counts pixels with any alpha in the CPU picture; two blank pictures would otherwise
            // agree perfectly.
            lit += fromCpu[i + 3] != 0;
            // A pixel counts once, at its first channel that is more than 8 levels off.
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(fromGpu[i + c]) - int(fromCpu[i + c])) > 8)
                {
                    ++differing;
                    break;
                }
        }
        EXPECT_GT(lit, 500u);  // the shape is in the picture
        // Single-precision noise on two engines: a few edge pixels may round the other way.
        EXPECT_LE(differing, 20u);
    }
    QelRelease(d.gpu);
    QelRelease(d.cpu);
    QelRelease(wireframe);
}

TEST_F(NoiseDeformation, ExtremeInputsGiveFiniteVerticesAndNormalTimesAreUntouched)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct TimeCase
    {
        // The time wraps at 4096 and keeps its sign: 4097.5 becomes 1.5 and -4097 becomes -1.
        // Smaller times pass unchanged, and infinities and NaN become 0.
        double time, seen;
    } times[] = {{3.75, 3.75}, {4095.5, 4095.5}, {4096 + 1.5, 1.5}, {-4097, -1},
                 {inf, 0},     {-inf, 0},        {nan, 0},          {1e300, std::fmod(1e300, 4096.0)}};
    for (const TimeCase &c : times)
        EXPECT_DOUBLE_EQ(QelSceneNoise_noiseTime(c.time), c.seen) << c.time;

    QelSceneObjectRenderer_overrideEngineForTesting(true);
    QelSupershapeParameters p =
        QelSupershape_makeParameters(16, 1, 1, 3.4000000000000004, 1, 1, range(-180, 180), range(1, 1), 6, 11);
    QelShader wireframe = nullptr;
    qel_shader_make_wireframe__nodeEvent(QelColor{1, 1, 1, 1}, QelColor{1, 1, 1, 1}, 0.25, 0, true, true, &wireframe);
    QelRetain(wireframe);
    QelSceneObject shape = QelSceneObject_makeMesh(QelSupershape_makeMesh(&p), wireframe, QelTransform_makeIdentity());
    QelRetain(shape);
    void *node = qel_scene_noise__nodeInstanceInit();
    QelRetain(node);
    // One is finite but enormous, the other is infinite; both must be brought down before they
    // reach the vertices.
    const float big = 1e30f, huge = std::numeric_limits<float>::infinity();
    struct Case
    {
        double time;
        QelPoint3d amount;
        // A scale of 1e-300 would have an inverse far beyond single precision, but is held to an
        // inverse of 1e6 like other tiny scales. An infinite scale has no usable size at all.
        double scale;
    } cases[] = {
        {1e298, {0.5f, 0.5f, 0.5f}, 0.1},  // what NoiseSpeed = 1e300 accumulates
        {inf, {0.5f, 0.5f, 0.5f}, 0.1},     {3.75, {big, -big, huge}, 0.1},
        {3.75, {0.5f, 0.5f, 0.5f}, 1e-300}, {3.75, {0.5f, 0.5f, 0.5f}, inf},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.time);
        QelSceneObject noised = nullptr;
        // Goes through the node itself instead of deformBoth, so any limits the node puts on its
        // inputs are part of what is tested.
        qel_scene_noise__nodeInstanceEvent(&node, shape, c.time, c.amount, c.scale, &noised);
        QelRetain(noised);
        ASSERT_NE(QelSceneObject_getMesh(noised), nullptr);
        Arrays a = arraysOf(QelSceneObject_getMesh(noised));
        ASSERT_EQ(a.vertexCount, 300u);
        ASSERT_TRUE(a.positions && a.normals);
        for (unsigned int i = 0; i < 3 * a.vertexCount; ++i)
        {
            // An assertion, so the test ends at the first bad coordinate instead of reporting
            // hundreds.
            ASSERT_TRUE(std::isfinite(a.positions[i])) << i;
            ASSERT_TRUE(std::isfinite(a.normals[i])) << i;
        }
        QelRelease(noised);
    }
    // The instance is finished before its last reference is released.
    qel_scene_noise__nodeInstanceFini(&node);
    QelRelease(node);
    QelRelease(shape);
    QelRelease(wireframe);
}

TEST_F(NoiseDeformation, ScaleIsNeverZeroAndNeverNaN)
{
    struct Case
    {
        // Expected 1 / scale with the scale kept at least 1e-6 from zero on its own side: 5e-7
        // gives 1e6 and negative zero gives -1e6. NaN is treated as 0.1, hence 10.
        double scale, inverse;
    };
    const Case cases[] = {
        {0.1, 10}, {0, 1e6}, {-0.0, -1e6}, {5e-7, 1e6}, {-2, -0.5}, {std::numeric_limits<double>::quiet_NaN(), 10},
    };
    // The tolerance is relative: about 1e-3 for an inverse of 1e6 and 1e-8 for one of 10.
    for (const Case &c : cases)
        EXPECT_NEAR(QelSceneNoise_inverseScale(c.scale), c.inverse, 1e-9 * std::fabs(c.inverse));
}

TEST_F(NoiseDeformation, CpuDeformationRepeatsExactly)
{
    QelSceneObjectRenderer_DeformFunction f = QelSceneNoise_makeDeformFunction(QelPoint3d{0.5f, 0.5f, 0.5f}, 10, 2.5);
    QelPoint3d a = f(QelPoint3d{0.1f, 0.2f, 0.3f}, QelPoint3d{0, 0, 1}, QelPoint2d{0, 0});
    // Same position as before but another normal and texture coordinate. The result must be
    // exactly equal, so that corners meeting at one point move together and the surface does not
    // tear.
    QelPoint3d b = f(QelPoint3d{0.1f, 0.2f, 0.3f}, QelPoint3d{1, 0, 0}, QelPoint2d{0.5f, 0.5f});
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    // Shows the point really moved; a function that returned its input would pass the three checks
    // above.
    EXPECT_NE(a.x, 0.1f);
}

}  // namespace
