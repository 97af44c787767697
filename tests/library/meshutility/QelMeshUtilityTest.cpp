// Mesh utilities on small meshes: face normals and plane codes, bounds, smooth normals (with
// degenerate and out-of-range triangles), cubic and spherical texture coordinates, the seam and
// the removal of unreferenced vertices. Meshes upload to GL when made, so this runs on Mesa.
// Every test ends with the registry's live count back at its start value.
#include "library/meshutility/QelMeshUtility.h"

#include "support/heap/QelHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

class MeshUtility : public ::testing::Test
{
protected:
};

// Flat arrays: three floats per position or normal, two per texture coordinate. An empty array
// means the mesh has none. Tests fill this by position in braces, so the order of the fields
// matters.
struct MeshData
{
    std::vector<float> positions, normals, textureCoordinates;
    std::vector<unsigned int> elements;
};

// A retained mesh made from copies of the given arrays (empty ones are left out).
QelMesh makeMesh(const MeshData &data, QelMesh_ElementAssemblyMethod method = QelMesh_IndividualTriangles)
{
    // The vertex count comes from the positions alone. Normals and texture coordinates must be
    // given for that same number of vertices, because the copies below use each list's own length.
    unsigned int vertexCount = (unsigned int)(data.positions.size() / 3);
    unsigned int elementCount = (unsigned int)data.elements.size();
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    // A null argument asks for no such buffer, and the matching pointer stays null, which is what
    // the checks before each copy rely on. With no data at all, both counts are 0 and nothing is
    // copied.
    QelMesh_allocateCPUBuffers(vertexCount, vertexCount ? &positions : nullptr,
                               data.normals.empty() ? nullptr : &normals,
                               data.textureCoordinates.empty() ? nullptr : &textureCoordinates, nullptr, elementCount,
                               elementCount ? &elements : nullptr);
    if (positions)
        memcpy(positions, data.positions.data(), data.positions.size() * sizeof(float));
    if (normals)
        memcpy(normals, data.normals.data(), data.normals.size() * sizeof(float));
    if (textureCoordinates)
        memcpy(textureCoordinates, data.textureCoordinates.data(), data.textureCoordinates.size() * sizeof(float));
    if (elements)
        memcpy(elements, data.elements.data(), data.elements.size() * sizeof(unsigned int));
    // The buffers are handed over to the mesh and not freed here.
    QelMesh mesh = QelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr,
                                              elementCount, elements, method);
    // The caller owns this reference and must release it once, or the live count will not return
    // to its start value.
    QelRetain(mesh);
    return mesh;
}

// Copies the arrays, so the result can outlive the mesh. An array the mesh lacks comes back empty,
// which lets tests tell missing normals from zero ones by size.
MeshData readMesh(QelMesh mesh)
{
    unsigned int vertexCount = 0, elementCount = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
    unsigned int *elements = nullptr;
    QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                          &elements);
    MeshData data;
    if (positions)
        data.positions.assign(positions, positions + 3 * vertexCount);
    if (normals)
        data.normals.assign(normals, normals + 3 * vertexCount);
    if (textureCoordinates)
        data.textureCoordinates.assign(textureCoordinates, textureCoordinates + 2 * vertexCount);
    if (elements)
        data.elements.assign(elements, elements + elementCount);
    return data;
}

// Allows a few units of float rounding per component. NaN never compares equal, so it fails here
// too.
void expectPoint(QelPoint3d expected, QelPoint3d actual, const char *what)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
    EXPECT_FLOAT_EQ(expected.z, actual.z) << what;
}

TEST_F(MeshUtility, FaceNormalAndBestPlaneFollowTheRightHandRule)
{
    expectPoint({0, 0, 1}, QelMeshUtility_faceNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), "counter-clockwise");
    expectPoint({0, 0, -1}, QelMeshUtility_faceNormal({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), "clockwise");
    // The edges (0, 2, 0) and (0, 0, 3) have the cross product (6, 0, 0), so the expected (1, 0,
    // 0) shows that the result is scaled to unit length.
    expectPoint({1, 0, 0}, QelMeshUtility_faceNormal({0, 0, 0}, {0, 2, 0}, {0, 0, 3}), "scaled");

    struct Case
    {
        QelPoint3d normal;
        int plane;
    };
    // The component with the largest magnitude picks the axis and its sign picks the side, so (-2,
    // 1, 0) gives minus x. When x and y tie, as in (1, 1, 0), neither wins and the result falls to
    // plus z, as it does for the zero vector.
    const Case cases[] = {
        {{0, 0, 1}, QelMeshUtility_PlusZ}, {{0, 0, -1}, QelMeshUtility_MinusZ},  {{-2, 1, 0}, QelMeshUtility_MinusX},
        {{1, 1, 0}, QelMeshUtility_PlusZ}, {{0.1f, 3, 0}, QelMeshUtility_PlusY}, {{0, -3, 1}, QelMeshUtility_MinusY},
        {{5, 0, 1}, QelMeshUtility_PlusX}, {{0, 0, 0}, QelMeshUtility_PlusZ},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.plane, QelMeshUtility_calculateBestPlane(c.normal))
            << c.normal.x << ", " << c.normal.y << ", " << c.normal.z;
}

TEST_F(MeshUtility, BoundsSpanThePositionsAndPassOverNaN)
{
    // The 9s are markers: without vertices the call returns false and must leave both outputs as
    // they were.
    QelPoint3d low{9, 9, 9}, high{9, 9, 9};
    QelMesh empty = makeMesh({});
    EXPECT_FALSE(QelMeshUtility_bounds(empty, &low, &high));
    expectPoint({9, 9, 9}, low, "untouched");
    QelRelease(empty);

    QelMesh point = makeMesh({{1, 2, 3}});
    EXPECT_TRUE(QelMeshUtility_bounds(point, &low, &high));
    expectPoint({1, 2, 3}, low, "single point minimum");
    expectPoint({1, 2, 3}, high, "single point maximum");
    QelRelease(point);

    // Only the NaN component is passed over, not its vertex. The vertices are (1, 2, 3), (-1, NaN,
    // 5) and (4, -2, NaN), so the second still supplies the lowest x and the highest z, and the
    // third the highest x and the lowest y.
    QelMesh several = makeMesh({{1, 2, 3, -1, NAN, 5, 4, -2, NAN}});
    EXPECT_TRUE(QelMeshUtility_bounds(several, &low, &high));
    expectPoint({-1, -2, 3}, low, "minimum");
    expectPoint({4, 2, 5}, high, "maximum");
    QelRelease(several);
}

TEST_F(MeshUtility, SmoothNormalsAreFiniteForDegenerateAndStrayTriangles)
{
    QelMesh triangle = makeMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {0, 1, 2}});
    QelMeshUtility_calculateNormals(triangle);
    MeshData data = readMesh(triangle);
    ASSERT_EQ(9u, data.normals.size());
    for (int v = 0; v < 3; v++)
        expectPoint({0, 0, 1}, {data.normals[3 * v], data.normals[3 * v + 1], data.normals[3 * v + 2]}, "triangle");
    QelRelease(triangle);

    // Without elements the vertices are taken three by three.
    QelMesh unindexed = makeMesh({{0, 0, 0, 0, 1, 0, 1, 0, 0}});
    // This triangle runs clockwise seen from +z, so its normals point to -z. The mesh starts
    // without normals; the call must add them.
    QelMeshUtility_calculateNormals(unindexed);
    data = readMesh(unindexed);
    ASSERT_EQ(9u, data.normals.size());
    expectPoint({0, 0, -1}, {data.normals[0], data.normals[1], data.normals[2]}, "unindexed");
    QelRelease(unindexed);

    // A zero-area triangle, one that indexes past the vertices and an unreferenced vertex
    // leave no NaN behind.
    QelMesh degenerate = makeMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 2, 2}, {}, {}, {0, 1, 2, 0, 0, 1, 0, 1, 7}});
    // Vertex 0 is in all three triangles, yet its normal must stay (0, 0, 1): the zero-area
    // triangle 0-0-1 and the triangle with index 7, past the four vertices, add nothing. Vertex 3,
    // at components 9 to 11, belongs to no triangle and gets zeros.
    QelMeshUtility_calculateNormals(degenerate);
    data = readMesh(degenerate);
    ASSERT_EQ(12u, data.normals.size());
    for (float component : data.normals)
        EXPECT_TRUE(std::isfinite(component));
    expectPoint({0, 0, 1}, {data.normals[0], data.normals[1], data.normals[2]}, "shared vertex");
    expectPoint({0, 0, 0}, {data.normals[9], data.normals[10], data.normals[11]}, "unreferenced vertex");
    QelRelease(degenerate);

    QelMesh strip =
        makeMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {5, 5, 5, 5, 5, 5, 5, 5, 5}, {}, {0, 1, 2}}, QelMesh_TriangleStrip);
    // A strip is left alone. The preset normals of 5 are not unit length, so recalculating them
    // would show.
    QelMeshUtility_calculateNormals(strip);
    EXPECT_EQ(std::vector<float>(9, 5.0f), readMesh(strip).normals);
    QelRelease(strip);
}

TEST_F(MeshUtility, CubicCoordinatesProjectOnTheNormalsPlane)
{
    // The quad is 2 wide and 4 tall and lies in the z plane. Each axis is divided by its own
    // extent, so (2, 4, 0) maps to (1, 1) and the proportions are not kept.
    MeshData quad{{0, 0, 0, 2, 0, 0, 0, 4, 0, 2, 4, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {}, {0, 1, 2, 1, 3, 2}};
    QelMesh perVertex = makeMesh(quad);
    QelMeshUtility_calculateCubicUVs(perVertex);
    const std::vector<float> expected{0, 0, 1, 0, 0, 1, 1, 1};
    EXPECT_EQ(expected, readMesh(perVertex).textureCoordinates);
    QelRelease(perVertex);

    // All normals agree on this flat quad, so choosing the plane per triangle must give the same
    // coordinates as choosing it per vertex.
    QelMesh perTriangle = makeMesh(quad);
    QelMeshUtility_calculateCubicUVsPerTriangle(perTriangle);
    EXPECT_EQ(expected, readMesh(perTriangle).textureCoordinates);
    QelRelease(perTriangle);

    // A face along x projects (z', y'); the x extent of 0 gives no NaN.
    MeshData side{{1, 0, 0, 1, 1, 0, 1, 0, 1}, {1, 0, 0, 1, 0, 0, 1, 0, 0}, {}, {0, 1, 2}};
    // The vertex with y = 1 becomes (0, 1) and the one with z = 1 becomes (1, 0).
    QelMesh sideMesh = makeMesh(side);
    QelMeshUtility_calculateCubicUVs(sideMesh);
    EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 1, 0}), readMesh(sideMesh).textureCoordinates);
    QelRelease(sideMesh);
}

TEST_F(MeshUtility, RemovesUnreferencedVerticesBelowTheHighestIndex)
{
    struct Case
    {
        std::vector<unsigned int> elements;
        unsigned int expectedVertexCount;
        std::vector<unsigned int> expectedElements;
        std::vector<float> expectedFirstCoordinates;  // x of each kept vertex
    };
    // In the first case vertex 1 goes and 2 and 3 move down to 1 and 2; vertex 4 is unreferenced
    // too but lies above the highest index, so it stays. In the last case 2 and 3 go, so 4 becomes
    // 2. Kept vertices hold their order, and so do the elements, even when they are not ascending.
    const Case cases[] = {
        {{0, 2, 3}, 4, {0, 1, 2}, {0, 2, 3, 4}},
        {{2, 3, 2}, 3, {0, 1, 0}, {2, 3, 4}},
        {{0, 9, 4, 1}, 3, {0, 2, 1}, {0, 1, 4}},  // 9 is past the vertices: dropped
        {{4, 0, 1}, 3, {2, 0, 1}, {0, 1, 4}},
    };
    for (const Case &c : cases)
    {
        // The x position and the first texture coordinate both equal the vertex number, so each
        // kept vertex can be recognised in both arrays and a shift applied to only one of them
        // would show.
        MeshData data{{0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}, {}, {0, 0, 1, 0, 2, 0, 3, 0, 4, 0}, c.elements};
        // Points let a case use any number of indices; the third one has four, which would not
        // form whole triangles.
        QelMesh mesh = makeMesh(data, QelMesh_Points);
        QelMeshUtility_removeUnusedVertices(mesh);
        MeshData out = readMesh(mesh);
        // Fatal, because the loop below indexes the positions by the expected count.
        ASSERT_EQ(3 * c.expectedVertexCount, out.positions.size());
        EXPECT_EQ(c.expectedElements, out.elements);
        for (unsigned int v = 0; v < c.expectedVertexCount; v++)
        {
            EXPECT_EQ(c.expectedFirstCoordinates[v], out.positions[3 * v]);
            EXPECT_EQ(c.expectedFirstCoordinates[v], out.textureCoordinates[2 * v]);
        }
        QelRelease(mesh);
    }
}

TEST_F(MeshUtility, SeamCopiesTheVerticesOfStraddlingTrianglesAndSphericalCoordinatesSpanTheUnitSquare)
{
    // Without elements there is no index to redirect to a copy, so the mesh must keep its three
    // vertices.
    QelMesh unindexed = makeMesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
    QelMeshUtility_insertSeam(unindexed);
    EXPECT_EQ(9u, readMesh(unindexed).positions.size());
    QelRelease(unindexed);

    // Around the centre (0, 0, 0): vertex 0 lies at x < 0, z < 0; vertex 1 at x < 0, z > 0.
    MeshData straddling{{-1, 0, -0.5f, -1, 0, 0.5f, 1, 0, 0, 0, 1, 0, 0, -1, 0}, {}, {}, {0, 1, 3, 1, 2, 3, 0, 9, 1}};
    // Triangle 0-1-3 has vertices on both sides of the seam, so its index 0 becomes 5, the copy
    // appended after the five originals. Triangle 1-2-3 stays as it is. So does 0-9-1, although it
    // also uses 0 and 1, because 9 is past the vertices; it therefore still refers to the original
    // vertex 0.
    QelMesh mesh = makeMesh(straddling);
    QelMeshUtility_insertSeam(mesh);
    MeshData out = readMesh(mesh);
    ASSERT_EQ(18u, out.positions.size());  // one copy of vertex 0
    EXPECT_EQ((std::vector<unsigned int>{5, 1, 3, 1, 2, 3, 0, 9, 1}), out.elements);
    EXPECT_EQ((std::vector<float>{-1, 0, -0.5f}), std::vector<float>(out.positions.begin() + 15, out.positions.end()));
    QelRelease(mesh);

    QelMesh sphere = makeMesh({{1, 0, 0, 0, 1, 0, -1, 0, 0.01f, 0, -1, 0, 0, 0, 1, -1, 0, -0.01f},
                               {},
                               {},
                               {0, 1, 4, 4, 1, 2, 2, 1, 5, 5, 1, 0, 0, 3, 4, 4, 3, 2}});
    QelMeshUtility_calculateSphericalUVs(sphere);
    out = readMesh(sphere);
    // The mesh was built without texture coordinates, so finding some shows that the call added
    // them.
    ASSERT_FALSE(out.textureCoordinates.empty());
    // The limits start at the opposite ends of the range so that the values found replace them.
    // fmin and fmax pass over NaN, which is why each value is also checked for being finite.
    float low = 1, high = 0;
    for (float t : out.textureCoordinates)
    {
        EXPECT_TRUE(std::isfinite(t));
        low = std::fmin(low, t), high = std::fmax(high, t);
    }
    // Both coordinates are pooled: together they must reach 0 and 1 and not go beyond them.
    EXPECT_FLOAT_EQ(0, low);
    EXPECT_FLOAT_EQ(1, high);
    QelRelease(sphere);
}

}  // namespace
