// The scene-object renderer on trees, on both engines: a renderer only for transform-feedback
// shaders with every program; each mesh of a tree replaced by its deformed version in a new
// tree, the input left alone, objects without meshes kept; strips split into triangles on the
// GPU as on the CPU. Runs on Mesa. Ends with the live count unchanged.
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <string>
#include <vector>

#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "support/heap/QelHeap.h"
#include "type/QelTransform.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// Each test runs twice, once per engine, with the parameter choosing the GPU when true. A renderer
// is made from a shader, and drawing a tree with it returns a new tree whose meshes are then read
// back. The shader's GLSL and the deformer passed to the draw call both lift by 1 in world z, so
// the two engines must meet the same expectations whichever of the two descriptions they use. A
// change to one lift therefore has to be made in the other as well.
class SceneObjectRendererTree : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        QelShader_make_QelShader(nullptr);
        // Forces the engine from the test parameter, so neither preferences nor the renderer's
        // name play a part here.
        QelSceneObjectRenderer_overrideEngineForTesting(GetParam());
        // Comes last, so that whatever the two calls above keep alive is not counted against the
        // test's own balance.
        qeltest::countHeapValuesFromHere();
    }
};

// Lifts every vertex by 1 in world z.
const char *const liftSource = R"GLSL(#version 120
#include "deform.glsl"
vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate)
{
    return position + vec3(0., 0., 1.);
}
)GLSL";

// Without lines the shader covers points and triangles only, which is the incomplete set used to
// provoke the GPU engine's error. The result is retained, so the caller releases it.
QelShader liftShader(bool withLines = true)
{
    // This name is quoted in the error message that the first test looks for.
    QelShader shader = QelShader_make("Lift");
    QelShader_addSource(shader, QelMesh_Points, liftSource, nullptr, nullptr);
    if (withLines)
        QelShader_addSource(shader, QelMesh_IndividualLines, liftSource, nullptr, nullptr);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, liftSource, nullptr, nullptr);
    QelRetain(shader);
    return shader;
}

// Returns an unretained mesh with nothing but positions; the scene object built around it takes it
// over. 12 bytes are three floats per vertex.
QelMesh stripAlongX(unsigned int count)
{
    float *positions = static_cast<float *>(malloc(12 * count));
    for (unsigned int v = 0; v < count; ++v)
    {
        positions[3 * v] = float(v);
        // Alternates y between 0 and 1, since points on one line would make triangles without
        // area.
        positions[3 * v + 1] = float(v % 2);
        positions[3 * v + 2] = 0;
    }
    return QelMesh_makeFromCPUBuffers(count, positions, nullptr, nullptr, nullptr, 0, nullptr, QelMesh_TriangleStrip);
}

// The null arguments skip the outputs that are not wanted. The positions are copied, so a list
// taken before drawing can be compared with one taken after.
std::vector<float> positionsOf(QelMesh mesh)
{
    unsigned int count = 0;
    float *p = nullptr;
    QelMesh_getCPUBuffers(mesh, &count, &p, nullptr, nullptr, nullptr, nullptr, nullptr);
    return p ? std::vector<float>(p, p + 3 * count) : std::vector<float>();
}

TEST_P(SceneObjectRendererTree, OnlyTransformFeedbackShadersMakeRenderers)
{
    // A shader for drawing colours has no transform feedback, so both engines must refuse it.
    QelShader drawing = QelShader_makeUnlitColorShader(QelColor{1, 0, 0, 1});
    QelRetain(drawing);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QelSceneObjectRenderer_make(drawing), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is not a transform feedback shader."), std::string::npos) << log;
    QelRelease(drawing);

    QelShader partial = liftShader(false);
    testing::internal::CaptureStderr();
    QelSceneObjectRenderer renderer = QelSceneObjectRenderer_make(partial);
    log = testing::internal::GetCapturedStderr();
    // Only the GPU engine runs the shader's programs, so only there is the missing lines program
    // an error.
    if (GetParam())
    {
        EXPECT_EQ(renderer, nullptr);
        EXPECT_NE(log.find("Error: 'Lift' is missing programs for:  lines "), std::string::npos) << log;
    }
    else
    {
        // The CPU engine never uses the shader's programs.
        ASSERT_NE(renderer, nullptr);
        QelRetain(renderer);
        QelRelease(renderer);
    }
    QelRelease(partial);
    // A null renderer is accepted and gives null, without looking at the other arguments.
    EXPECT_EQ(QelSceneObjectRenderer_draw(nullptr, nullptr, nullptr), nullptr);
}

// Follows a group of two children through one draw, checking the structure of the new tree, the
// order of the vertices and their space, and finally that the input is unchanged.
TEST_P(SceneObjectRendererTree, EveryMeshOfACopiedTreeIsDeformed)
{
    QelShader shader = liftShader();
    QelSceneObjectRenderer renderer = QelSceneObjectRenderer_make(shader);
    ASSERT_NE(renderer, nullptr);
    QelRetain(renderer);
    QelSceneObjectRenderer_CpuGeometryOperator deformer =
        QelSceneObjectRenderer_makeDeformer([](QelPoint3d p, QelPoint3d, QelPoint2d) {
            return QelPoint3d{p.x, p.y, p.z + 1};
        });
    QelRetain(deformer);

    // A group placed 2 up in z holding a strip and an empty object.
    QelMesh strip = stripAlongX(5);
    QelSceneObject shape = QelSceneObject_makeMesh(strip, nullptr, QelTransform_makeIdentity());
    QelSceneObject empty = QelSceneObject_makeEmpty();
    QelList_QelSceneObject children = QelListCreate_QelSceneObject();
    QelListAppendValue_QelSceneObject(children, shape);
    QelListAppendValue_QelSceneObject(children, empty);
    QelSceneObject group = QelSceneObject_makeGroup(
        children, QelTransform_makeEuler(QelPoint3d{0, 0, 2}, QelPoint3d{0, 0, 0}, QelPoint3d{2, 2, 2}));
    // Retaining the group is enough to keep the children and the strip alive; the strip is still
    // read after the draw, so the group is released only at the end.
    QelRetain(group);
    const std::vector<float> before = positionsOf(strip);

    QelSceneObject drawn = QelSceneObjectRenderer_draw(renderer, group, deformer);
    ASSERT_NE(drawn, nullptr);
    QelRetain(drawn);
    EXPECT_NE(drawn, group);
    QelList_QelSceneObject drawnChildren = QelSceneObject_getChildObjects(drawn);
    ASSERT_EQ(QelListGetCount_QelSceneObject(drawnChildren), 2u);
    // Lists count from 1, so the strip is item 1 and the empty object item 2.
    QelMesh deformed = QelSceneObject_getMesh(QelListGetValue_QelSceneObject(drawnChildren, 1));
    ASSERT_NE(deformed, nullptr);
    EXPECT_NE(deformed, strip);
    // The empty object must keep its place in the list, with no mesh made up for it.
    EXPECT_EQ(QelSceneObject_getMesh(QelListGetValue_QelSceneObject(drawnChildren, 2)), nullptr);
    EXPECT_EQ(QelMesh_getElementAssemblyMethod(deformed), QelMesh_IndividualTriangles);
    // (0,1,2), (2,1,3), (2,3,4); a world lift of 1 under scale 2 is 0.5 in the mesh's space.
    const unsigned int order[9] = {0, 1, 2, 2, 1, 3, 2, 3, 4};
    std::vector<float> after = positionsOf(deformed);
    // Three triangles of three vertices with three floats each. Stopping here on a different size
    // keeps the indexes below in range.
    ASSERT_EQ(after.size(), 27u);
    // Output vertex v comes from source vertex order[v]: vertex 4, for example, is source vertex 1
    // at x 1, y 1.
    for (int v = 0; v < 9; ++v)
    {
        EXPECT_NEAR(after[3 * v], before[3 * order[v]], 1e-5) << v;
        EXPECT_NEAR(after[3 * v + 1], before[3 * order[v] + 1], 1e-5) << v;
        // The group's move cancels out: mesh z 0 is world z 2, the lift makes it 3, and (3 - 2) /
        // 2 is 0.5.
        EXPECT_NEAR(after[3 * v + 2], 0.5, 1e-5) << v;
    }
    // The input tree keeps its mesh.
    EXPECT_EQ(QelSceneObject_getMesh(QelListGetValue_QelSceneObject(QelSceneObject_getChildObjects(group), 1)), strip);
    EXPECT_EQ(positionsOf(strip), before);
    EXPECT_EQ(QelSceneObjectRenderer_draw(renderer, nullptr, deformer), nullptr);

    QelRelease(drawn);
    QelRelease(group);
    QelRelease(deformer);
    QelRelease(renderer);
    QelRelease(shader);
}

// The GPU engine must drop the same primitives as the CPU engine instead of reading past the
// vertex buffer.
TEST_P(SceneObjectRendererTree, ElementsPastTheVertexCountAreLeftOut)
{
    QelShader shader = liftShader();
    QelSceneObjectRenderer renderer = QelSceneObjectRenderer_make(shader);
    QelRetain(renderer);
    QelSceneObjectRenderer_CpuGeometryOperator deformer =
        QelSceneObjectRenderer_makeDeformer([](QelPoint3d p, QelPoint3d, QelPoint2d) {
            return QelPoint3d{p.x, p.y, p.z + 1};
        });
    QelRetain(deformer);
    // 36 bytes hold the 9 floats of the corners, and the 24 bytes below hold 6 indexes. Both
    // blocks go to the mesh and are not freed here.
    float *positions = static_cast<float *>(malloc(36));
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::copy(corners, corners + 9, positions);
    unsigned int *elements = static_cast<unsigned int *>(malloc(24));
    // Element 70000 lies past the 3 vertices, so the second triangle goes as a whole, along with
    // its valid corners 2 and 1.
    const unsigned int indices[6] = {0, 1, 2, 2, 1, 70000};
    std::copy(indices, indices + 6, elements);
    QelMesh mesh =
        QelMesh_makeFromCPUBuffers(3, positions, nullptr, nullptr, nullptr, 6, elements, QelMesh_IndividualTriangles);
    QelSceneObject object = QelSceneObject_makeMesh(mesh, nullptr, QelTransform_makeIdentity());
    QelRetain(object);
    QelSceneObject drawn = QelSceneObjectRenderer_draw(renderer, object, deformer);
    QelRetain(drawn);
    std::vector<float> after = positionsOf(QelSceneObject_getMesh(drawn));
    // 9 floats are one triangle, the first.
    ASSERT_EQ(after.size(), 9u);
    // Under the identity transform the mesh's space is world space, so the lift arrives as a full
    // 1.
    for (int v = 0; v < 3; ++v)
        EXPECT_NEAR(after[3 * v + 2], 1, 1e-5);
    QelRelease(drawn);
    QelRelease(object);
    QelRelease(deformer);
    QelRelease(renderer);
    QelRelease(shader);
}

// The generator turns the parameter into the end of the test's name, so a failure shows which
// engine it belongs to.
INSTANTIATE_TEST_SUITE_P(Engines, SceneObjectRendererTree, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Gpu" : "Cpu"; });

}  // namespace
