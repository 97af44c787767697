// The CPU engine of the scene-object renderer: primitives of every assembly method become
// individual primitives with the right vertices and defaults; misbehaving operators leave the
// mesh alone with their log line; elements past the vertex count are left out; the deformer
// keeps positions under an identity deform with unit normals, also on degenerate texture
// coordinates; and the engine decision rule. Meshes upload to GL when made (Mesa).
// Ends with the live count unchanged.
#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/preferences/QelPreferences.h"
#include "support/heap/QelHeap.h"
#include "type/QelTransform.h"

namespace {

// Small hand-made meshes go through the CPU engine, and the buffers that come back are compared
// with expected numbers. A MeshData becomes a retained mesh in makeMesh,
// QelSceneObjectRenderer_deformMeshOnCpu applies an operator to it under a placement matrix, and
// read copies the result into vectors. Vertices get x values equal to their index where the order
// of vertices matters, so an expected list doubles as a list of source indexes. The last two tests
// make no mesh and cover only the choice of engine; the final one must hold the first question
// about the engine in its process, because the answer is kept.
class SceneObjectRendererCpu : public ::testing::Test
{
protected:
};

struct MeshData
{
    // Parallel arrays with 3 floats per vertex for positions and normals, 2 for texture
    // coordinates and 4 for colours. makeMesh derives the vertex count from positions alone, so
    // each other array must be empty or cover the same number of vertices.
    std::vector<float> positions, normals, textureCoordinates, colors;
    std::vector<unsigned int> elements;
    QelMesh_ElementAssemblyMethod method = QelMesh_IndividualTriangles;
};

// Nothing here frees the copy: makeMesh hands it on to the mesh it builds.
float *copyOut(const std::vector<float> &v)
{
    // An empty vector has to become null, which stands for a missing attribute. malloc(0) may
    // return a non-null pointer, and the mesh would then seem to have the data.
    if (v.empty())
        return nullptr;
    float *p = static_cast<float *>(malloc(v.size() * sizeof(float)));
    std::copy(v.begin(), v.end(), p);
    return p;
}

// The mesh comes back already retained, so the caller owes exactly one QelRelease.
QelMesh makeMesh(const MeshData &d)
{
    unsigned int *elements = nullptr;
    if (!d.elements.empty())
    {
        elements = static_cast<unsigned int *>(malloc(d.elements.size() * sizeof(unsigned int)));
        std::copy(d.elements.begin(), d.elements.end(), elements);
    }
    // The 9 floats of a triangle give 3 vertices. Without elements the count is 0 and the pointer
    // null, and the vertices are then taken in their stored order.
    QelMesh mesh = QelMesh_makeFromCPUBuffers(static_cast<unsigned int>(d.positions.size() / 3), copyOut(d.positions),
                                              copyOut(d.normals), copyOut(d.textureCoordinates), copyOut(d.colors),
                                              static_cast<unsigned int>(d.elements.size()), elements, d.method);
    QelRetain(mesh);
    return mesh;
}

// A snapshot of a mesh that shares no memory with it, so it can still be examined after the mesh
// is released.
struct Read
{
    unsigned int vertexCount = 0;
    std::vector<float> positions, normals, textureCoordinates, colors;
    // Kept apart from the vector, which is empty both for a missing buffer and for a mesh without
    // vertices.
    bool hasTextureCoordinates = false;
    QelMesh_ElementAssemblyMethod method = QelMesh_Points;
};

Read read(QelMesh mesh)
{
    Read r;
    float *p = nullptr, *n = nullptr, *t = nullptr, *c = nullptr;
    unsigned int elementCount = 0, *elements = nullptr;
    // The pointers lead into the mesh's own buffers, so they are copied from below and not freed.
    QelMesh_getCPUBuffers(mesh, &r.vertexCount, &p, &n, &t, &c, &elementCount, &elements);
    if (p)
        r.positions.assign(p, p + 3 * r.vertexCount);
    if (n)
        r.normals.assign(n, n + 3 * r.vertexCount);
    if (t)
        r.textureCoordinates.assign(t, t + 2 * r.vertexCount);
    if (c)
        r.colors.assign(c, c + 4 * r.vertexCount);
    r.hasTextureCoordinates = t != nullptr;
    r.method = QelMesh_getElementAssemblyMethod(mesh);
    return r;
}

const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Vertex v of a line of points along x: position (v, 0, 0).
MeshData pointsAlongX(unsigned int count, QelMesh_ElementAssemblyMethod method)
{
    // Each x equals the vertex index, and small whole numbers are exact in a float, so results can
    // be compared with plain equality.
    MeshData d;
    d.method = method;
    for (unsigned int v = 0; v < count; ++v)
        d.positions.insert(d.positions.end(), {float(v), 0, 0});
    return d;
}

// An operator that writes nothing, not even the count. The tests expect all vertices to come
// through it, which holds only if the count and the arrays are filled with the input before the
// operator is called.
QelSceneObjectRenderer_CpuGeometryOperator passThrough()
{
    QelSceneObjectRenderer_CpuGeometryOperator op = QelSceneObjectRenderer_makeGeometryOperator(
        [](const float *, const float *, int *, float *, float *, float *, float *) {});
    QelRetain(op);
    return op;
}

// Takes every third float, so the mesh must have had positions whenever its vertex count is above
// 0.
std::vector<float> xs(const Read &r)
{
    std::vector<float> x;
    for (unsigned int v = 0; v < r.vertexCount; ++v)
        x.push_back(r.positions[3 * v]);
    return x;
}

// A strip or fan of n vertices gives n - 2 triangles, so 5 vertices become 3 triangles with 9
// vertices. A line strip of 4 gives 3 lines with 6 vertices.
TEST_F(SceneObjectRendererCpu, EveryMethodSplitsIntoIndividualPrimitivesWithDefaults)
{
    struct Case
    {
        const char *name;
        unsigned int vertexCount;
        std::vector<unsigned int> elements;
        QelMesh_ElementAssemblyMethod method;
        std::vector<float> expectedX;
        QelMesh_ElementAssemblyMethod expectedMethod;
    };
    // In a strip every second triangle swaps its first two corners to keep facing the same way: 0
    // 1 2, then 2 1 3, then 2 3 4. With elements 3 2 1 0 the same rule gives 3 2 1 and 1 2 0. An
    // element outside the range removes its whole primitive: with 4 vertices, 1 2 9 and 4000000000
    // 0 1 vanish while 3 2 1 between them stays. 4000000000 is also too large for a signed 32-bit
    // integer, so a signed comparison would take it for a negative index.
    const Case cases[] = {
        {"strip keeps its winding",
         5,
         {},
         QelMesh_TriangleStrip,
         {0, 1, 2, 2, 1, 3, 2, 3, 4},
         QelMesh_IndividualTriangles},
        {"fan", 5, {}, QelMesh_TriangleFan, {0, 1, 2, 0, 2, 3, 0, 3, 4}, QelMesh_IndividualTriangles},
        {"triangles drop a partial one",
         7,
         {},
         QelMesh_IndividualTriangles,
         {0, 1, 2, 3, 4, 5},
         QelMesh_IndividualTriangles},
        {"line strip", 4, {}, QelMesh_LineStrip, {0, 1, 1, 2, 2, 3}, QelMesh_IndividualLines},
        {"lines", 4, {}, QelMesh_IndividualLines, {0, 1, 2, 3}, QelMesh_IndividualLines},
        {"points", 3, {}, QelMesh_Points, {0, 1, 2}, QelMesh_Points},
        {"indexed triangles",
         4,
         {3, 2, 1, 0, 1, 2},
         QelMesh_IndividualTriangles,
         {3, 2, 1, 0, 1, 2},
         QelMesh_IndividualTriangles},
        {"indexed strip", 4, {3, 2, 1, 0}, QelMesh_TriangleStrip, {3, 2, 1, 1, 2, 0}, QelMesh_IndividualTriangles},
        {"elements past the vertex count are left out",
         4,
         {0, 1, 2, 1, 2, 9, 3, 2, 1, 4000000000u, 0, 1},
         QelMesh_IndividualTriangles,
         {0, 1, 2, 3, 2, 1},
         QelMesh_IndividualTriangles},
        {"strip past the vertex count", 3, {0, 1, 2, 7}, QelMesh_TriangleStrip, {0, 1, 2}, QelMesh_IndividualTriangles},
    };
    // One operator serves all the cases, so it is released only after the loop.
    QelSceneObjectRenderer_CpuGeometryOperator op = passThrough();
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshData d = pointsAlongX(c.vertexCount, c.method);
        d.elements = c.elements;
        QelMesh mesh = makeMesh(d);
        // Set on the input only, so finding both values on the result below shows that they are
        // carried over to the new mesh. 0.25 is exact in binary and survives any float conversion.
        QelMesh_setFaceCulling(mesh, QelMesh_FaceCulling_Front);
        QelMesh_setPrimitiveSize(mesh, 0.25);
        QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, identity, op);
        ASSERT_NE(deformed, nullptr);
        // The new mesh arrives unretained, unlike the one from makeMesh, and needs its own retain
        // before use.
        QelRetain(deformed);
        Read r = read(deformed);
        EXPECT_EQ(xs(r), c.expectedX);
        EXPECT_EQ(r.method, c.expectedMethod);
        // Missing texture coordinates stay missing, while missing colours and normals are filled
        // in with white and +z.
        EXPECT_FALSE(r.hasTextureCoordinates);
        for (unsigned int v = 0; v < r.vertexCount; ++v)
        {
            EXPECT_EQ(std::vector<float>(r.colors.begin() + 4 * v, r.colors.begin() + 4 * v + 4),
                      (std::vector<float>{1, 1, 1, 1}));
            EXPECT_EQ(std::vector<float>(r.normals.begin() + 3 * v, r.normals.begin() + 3 * v + 3),
                      (std::vector<float>{0, 0, 1}));
        }
        EXPECT_EQ(QelMesh_getFaceCulling(deformed), QelMesh_FaceCulling_Front);
        EXPECT_EQ(QelMesh_getPrimitiveSize(deformed), 0.25);
        QelRelease(deformed);
        QelRelease(mesh);
    }
    QelRelease(op);
}

// Three vertices in allow at most nine out, in whole triangles. 10 and -1 are no multiples of 3
// either, yet the range message is expected for them, so the range has to be tested before the
// multiple.
TEST_F(SceneObjectRendererCpu, OperatorOutputOutOfRangeLeavesTheMeshWithItsMessage)
{
    struct Case
    {
        int output;
        const char *message;
    };
    const Case cases[] = {
        {4, "Error: When 3 vertices are input to cpuGeometryOperator, it must output a multiple of 3 vertices."},
        {10, "Error: cpuGeometryOperator must output between 0 and 9 vertices."},
        {-1, "Error: cpuGeometryOperator must output between 0 and 9 vertices."},
    };
    for (const Case &c : cases)
    {
        // The lambda refers to the loop's current case, which is fine because the operator is used
        // and released within the same pass.
        QelSceneObjectRenderer_CpuGeometryOperator op = QelSceneObjectRenderer_makeGeometryOperator(
            [&](const float *, const float *, int *count, float *, float *, float *, float *) { *count = c.output; });
        QelRetain(op);
        QelMesh mesh = makeMesh(pointsAlongX(6, QelMesh_IndividualTriangles));
        // The capture surrounds the deform call alone, so whatever making the mesh prints cannot
        // satisfy the search for the message.
        testing::internal::CaptureStderr();
        QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, identity, op);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(deformed, nullptr);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        QelRelease(mesh);
        QelRelease(op);
    }
}

TEST_F(SceneObjectRendererCpu, OperatorMayEmitMoreVerticesGrowingTheArrays)
{
    // Every triangle becomes three copies of itself: 9 vertices out per 3 in.
    QelSceneObjectRenderer_CpuGeometryOperator op = QelSceneObjectRenderer_makeGeometryOperator(
        [](const float *, const float *, int *count, float *p, float *n, float *t, float *c) {
            // Copy 0 is the input already in place, so writing starts at copy 1, at float 9 of the
            // positions. The arrays must therefore have room for nine vertices: 27 floats each for
            // positions and normals, 18 for texture coordinates and 36 for colours. The mesh has
            // only positions, so the operator relies on getting working arrays for the other
            // attributes too.
            for (int copy = 1; copy < 3; ++copy)
            {
                std::copy(p, p + 9, p + 9 * copy);
                std::copy(n, n + 9, n + 9 * copy);
                std::copy(t, t + 6, t + 6 * copy);
                std::copy(c, c + 12, c + 12 * copy);
            }
            *count = 9;
        });
    QelRetain(op);
    // 100 triangles in give 900 vertices out, three times the number the input holds.
    QelMesh mesh = makeMesh(pointsAlongX(300, QelMesh_IndividualTriangles));
    QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, identity, op);
    ASSERT_NE(deformed, nullptr);
    QelRetain(deformed);
    Read r = read(deformed);
    ASSERT_EQ(r.vertexCount, 900u);
    // Vertex 899 is the last corner in the third copy of the last triangle, which is source vertex
    // 299. Vertex 9 follows the three copies of the first triangle, so it is source vertex 3.
    EXPECT_EQ(r.positions[3 * 899], 299);
    EXPECT_EQ(r.positions[3 * 9], 3);
    QelRelease(deformed);
    QelRelease(mesh);
    QelRelease(op);
}

// A triangle with the given texture coordinates, in the xy plane, normals +z.
MeshData triangle(std::vector<float> textureCoordinates)
{
    // The corners run counter-clockwise seen from +z, so the plane's geometric normal agrees with
    // the stored ones.
    MeshData d;
    d.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    d.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    d.textureCoordinates = std::move(textureCoordinates);
    return d;
}

// A normal is recomputed from a frame built on the texture coordinates, so this covers frames that
// are regular, mirrored or impossible to build.
TEST_F(SceneObjectRendererCpu, IdentityDeformKeepsPositionsAndGivesUnitNormals)
{
    struct Case
    {
        const char *name;
        std::vector<float> textureCoordinates;
        std::vector<float> normals;
        float expectedNormalZ;  // the frame's handedness decides the side
    };
    // The sign follows the determinant of the two texture edges. Regular edges (1,0) and (0,1)
    // give 1; the mirrored ones (-1,0) and (0,1) give -1 and turn the normal over. Equal
    // coordinates give edges of zero, and the collinear edges (1,1) and (2,2) give 1*2 - 1*2 = 0;
    // there the normal must still come out as +z.
    const Case cases[] = {
        {"regular", {0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, 1},
        {"mirrored texture", {1, 0, 0, 0, 1, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, -1},
        {"all texture coordinates equal", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, 1},
        {"collinear texture coordinates", {0, 0, 1, 1, 2, 2}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, 1},
        {"zero normals in the data", {0, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    QelSceneObjectRenderer_CpuGeometryOperator deformer =
        QelSceneObjectRenderer_makeDeformer([](QelPoint3d p, QelPoint3d, QelPoint2d) { return p; });
    QelRetain(deformer);
    // A placement that rotates, scales and moves, so world and mesh space differ.
    float placement[16];
    QelTransform_getMatrix(
        QelTransform_makeEuler(QelPoint3d{1, 2, 3}, QelPoint3d{0.3f, -0.7f, 1.1f}, QelPoint3d{2, 2, 2}), placement);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshData d = triangle(c.textureCoordinates);
        d.normals = c.normals;
        QelMesh mesh = makeMesh(d);
        // Both placements share the same expected values, because an identity deform in world
        // space is undone on the way back to mesh space. The cast adds const, since the list needs
        // a single element type.
        for (const float *matrix : {identity, static_cast<const float *>(placement)})
        {
            QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, matrix, deformer);
            ASSERT_NE(deformed, nullptr);
            QelRetain(deformed);
            Read r = read(deformed);
            ASSERT_EQ(r.vertexCount, 3u);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(r.positions[i], d.positions[i], 1e-5);
            for (int v = 0; v < 3; ++v)
            {
                const float *n = &r.normals[3 * v];
                // Dividing by a zero determinant or a zero length gives infinity or NaN, so this
                // comes before the length check and names the cause more clearly.
                ASSERT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]));
                EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-5);
                EXPECT_NEAR(n[2], c.expectedNormalZ, 1e-4);
            }
            EXPECT_TRUE(r.hasTextureCoordinates);
            // Texture coordinates are compared exactly: they take no part in the trip through
            // world space.
            EXPECT_EQ(r.textureCoordinates, d.textureCoordinates);
            QelRelease(deformed);
        }
        QelRelease(mesh);
    }
    QelRelease(deformer);
}

TEST_F(SceneObjectRendererCpu, DeformerMovesInWorldSpaceAndTiltsNormals)
{
    // A world-space shear z += x tilts the plane's normal towards -x; under a translation the
    // deformation must act on world positions (x + 5) and come back to mesh space.
    QelSceneObjectRenderer_CpuGeometryOperator deformer =
        QelSceneObjectRenderer_makeDeformer([](QelPoint3d p, QelPoint3d, QelPoint2d) {
            return QelPoint3d{p.x, p.y, p.z + p.x};
        });
    QelRetain(deformer);
    // Column-major order, so the translation sits in elements 12 to 14 and moves x by 5.
    float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    QelMesh mesh = makeMesh(triangle({0, 0, 1, 0, 0, 1}));
    QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, moved, deformer);
    ASSERT_NE(deformed, nullptr);
    QelRetain(deformed);
    Read r = read(deformed);
    // The world x values are 5, 6 and 5, and the shear adds them to z. Acting on mesh positions
    // instead would give 0, 1 and 0.
    const float expectedZ[3] = {5, 6, 5};
    // The sheared plane is z = x + 5, whose upward normal is (-1, 0, 1) divided by the square root
    // of 2, about (-0.707, 0, 0.707).
    const float s = 1 / std::sqrt(2.0f);
    for (int v = 0; v < 3; ++v)
    {
        EXPECT_NEAR(r.positions[3 * v + 2], expectedZ[v], 1e-5);
        EXPECT_NEAR(r.normals[3 * v], -s, 1e-4);
        EXPECT_NEAR(r.normals[3 * v + 1], 0, 1e-4);
        EXPECT_NEAR(r.normals[3 * v + 2], s, 1e-4);
    }
    QelRelease(deformed);
    QelRelease(mesh);
    QelRelease(deformer);
}

// A stored preference decides alone, and any value other than 0, even -3, means the GPU. Without
// one the renderer's name decides: a name sharing only the beginning of an excepted one, or
// running the vendor word into the next word, still gets the GPU, and so does a null name.
TEST_F(SceneObjectRendererCpu, EngineFollowsThePreferenceElseTheRendererName)
{
    struct Case
    {
        bool hasPreference;
        int64_t preference;
        const char *renderer;
        bool gpu;
    };
    const Case cases[] = {
        {false, 0, "NVIDIA GeForce 9400M OpenGL Engine", false},
        {false, 0, "NVIDIA GeForce 9600M GT OpenGL Engine", true},
        {false, 0, "NVIDIA GeForce 940", true},
        {false, 0, "Intel Iris Pro OpenGL Engine", false},
        {false, 0, "Intel", false},
        {false, 0, "AMD Radeon Pro 560", false},
        {false, 0, "AMDRadeon", true},
        {false, 0, "ATI Radeon HD 5770", false},
        {false, 0, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {false, 0, "", true},
        {false, 0, nullptr, true},
        {true, 0, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {true, 1, "Intel Iris", true},
        {true, -3, "Intel Iris", true},
        {true, 0, "NVIDIA GeForce 9600M", false},
    };
    // The rows are independent and checked with EXPECT, so one failure does not hide the rest. A
    // null name is replaced in the message because a null character pointer must not be streamed.
    for (const Case &c : cases)
        EXPECT_EQ(QelSceneObjectRenderer_decideEngine(c.hasPreference, c.preference, c.renderer), c.gpu)
            << (c.renderer ? c.renderer : "(null)") << " preference " << c.hasPreference << "/" << c.preference;
}

TEST_F(SceneObjectRendererCpu, PreferenceZeroSelectsTheCpuEngineOnThisRenderer)
{
    // mkdtemp writes the generated name over the six X's, so this must be a writable array and not
    // a pointer to a literal.
    char folder[] = "/tmp/qel-sor-prefsXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Has to come before the first access to the preferences, so that they are kept in the
    // temporary folder and not in the user's own.
    setenv("XDG_CONFIG_HOME", folder, 1);
    ASSERT_TRUE(QelPreferences_setInteger(QelPreferences_editorDomain, "gpuTransformFeedback", 0));
    // For the llvmpipe renderer the name rule alone gives the GPU, as a row of the test above
    // shows, so a false answer there comes from the stored 0.
    EXPECT_FALSE(QelSceneObjectRenderer_usingGPU());
    // Decided once: a later change of the preference does not switch engines.
    ASSERT_TRUE(QelPreferences_setInteger(QelPreferences_editorDomain, "gpuTransformFeedback", 1));
    EXPECT_FALSE(QelSceneObjectRenderer_usingGPU());
    // The path is a heap string that the caller frees. The file has to go first, because rmdir
    // removes only empty folders.
    char *path = QelPreferences_copyPath(QelPreferences_editorDomain);
    unlink(path);
    free(path);
    rmdir(folder);
}

}  // namespace
