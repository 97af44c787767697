// Tests of the ready-made meshes: the shared shapes' vertices and elements, planes, and meshes
// made from point lists with their colour spreading and whole-primitive rule.

#include <gtest/gtest.h>

#include "QelTestKit.h"

#include "support/heap/QelHeap.h"
#include "type/QelMeshPrebuilt.h"

namespace {

// Checks ready-made meshes by reading their CPU arrays back and comparing them with values worked
// out by hand. The shared shapes are all requested in SetUp before heap counting starts, because
// they outlive each test and would otherwise show up as values left behind. Planes and point
// meshes are made afresh inside a test, so there each mesh is retained, read through Buffers and
// only then released.
class PrebuiltMesh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (QelMesh m : {QelMesh_makeQuad(), QelMesh_makeQuadWithoutNormals(), QelMesh_makeEquilateralTriangle(),
                          QelMesh_makeCube()})
            ASSERT_NE(m, nullptr);
        qeltest::countHeapValuesFromHere();
    }
};

struct Buffers
{
    unsigned int vertexCount = 0, elementCount = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
    unsigned int *elements = nullptr;
    // Lets a test name one array instead of passing eight out-parameters. The defaults above mean
    // that an attribute the mesh lacks reads as null. Nothing is freed here, so the pointers must
    // be read before the mesh is released.
    explicit Buffers(QelMesh mesh)
    {
        QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                              &elements);
    }
};

TEST_F(PrebuiltMesh, SharedShapesAreMadeOnceWithTheirVertices)
{
    EXPECT_EQ(QelMesh_makeQuad(), QelMesh_makeQuad());
    QelMesh_retain(QelMesh_makeQuad());
    QelMesh_release(QelMesh_makeQuad());
    // This is one release more than the retains made here, and the bounds taken next still need
    // the quad's vertices.
    QelMesh_release(QelMesh_makeQuad());  // never frees a shared shape
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    QelBox box = QelMesh_bounds(QelMesh_makeQuad(), identity);
    EXPECT_FLOAT_EQ(box.size.x, 1);
    EXPECT_FLOAT_EQ(box.size.y, 1);
    EXPECT_FLOAT_EQ(box.size.z, 0);
    EXPECT_FLOAT_EQ(box.center.x, 0);

    Buffers quad(QelMesh_makeQuadWithoutNormals());
    EXPECT_EQ(quad.normals, nullptr);
    EXPECT_EQ(quad.elementCount, 6u);
    // The first index tells the order of the corners, which a count of 6 (two triangles of 3)
    // would not.
    EXPECT_EQ(quad.elements[0], 2u);

    Buffers triangle(QelMesh_makeEquilateralTriangle());
    EXPECT_EQ(QelMesh_getElementAssemblyMethod(QelMesh_makeEquilateralTriangle()), QelMesh_TriangleStrip);
    // The first vertex is the apex. Its height is 1/sqrt(3), the distance from centre to corner in
    // an equilateral triangle of side 1, so the shape is centred on its centroid and not on half
    // its height.
    EXPECT_NEAR(triangle.positions[1], 0.57735f, 1e-6);
    EXPECT_FLOAT_EQ(triangle.textureCoordinates[0], 0.5f);

    Buffers cube(QelMesh_makeCube());
    // Six faces with four vertices each give 24, since corners are not shared between faces with
    // different normals. Two triangles per face give 6 * 2 * 3 = 36 elements.
    ASSERT_EQ(cube.vertexCount, 24u);
    ASSERT_EQ(cube.elementCount, 36u);
    EXPECT_FLOAT_EQ(cube.positions[0], -0.5f);
    EXPECT_FLOAT_EQ(cube.positions[1], -0.5f);
    EXPECT_FLOAT_EQ(cube.positions[2], 0.5f);
    EXPECT_FLOAT_EQ(cube.textureCoordinates[0], 0);
    // Index 60 is the x of vertex 20 (60 / 3), the first of the last face's four vertices. Its
    // normal at index 62 points to -z.
    EXPECT_FLOAT_EQ(cube.positions[60], 0.5f);
    EXPECT_FLOAT_EQ(cube.positions[61], -0.5f);
    EXPECT_FLOAT_EQ(cube.positions[62], -0.5f);
    EXPECT_FLOAT_EQ(cube.normals[62], -1);
    // The last triangle uses 21, 23 and 22, all within the last face's vertices 20 to 23.
    EXPECT_EQ(cube.elements[33], 21u);
    EXPECT_EQ(cube.elements[34], 23u);
    EXPECT_EQ(cube.elements[35], 22u);
}

TEST_F(PrebuiltMesh, PlanesLayTheirVerticesRowByRow)
{
    QelMesh plane = QelMesh_makePlane(2, 2);
    QelMesh_retain(plane);
    Buffers b(plane);
    ASSERT_EQ(b.vertexCount, 4u);
    // The corners are x, y pairs: the row at y = -0.5 from left to right, then the row at y = 0.5.
    const float corners[8] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(b.positions[i * 3], corners[i * 2]);
        EXPECT_FLOAT_EQ(b.positions[i * 3 + 1], corners[i * 2 + 1]);
        // The horizontal texture coordinate runs from 0 to 1 while x runs from -0.5 to 0.5, hence
        // the shift by one half.
        EXPECT_FLOAT_EQ(b.textureCoordinates[i * 2], corners[i * 2] + 0.5f);
    }
    const unsigned int elements[6] = {2, 0, 1, 1, 3, 2};
    ASSERT_EQ(b.elementCount, 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(b.elements[i], elements[i]);
    QelMesh_release(plane);
    QelMesh wider = QelMesh_makePlane(3, 2);
    QelMesh_retain(wider);
    Buffers w(wider);
    // Three columns by two rows give 6 vertices but only (3 - 1) * (2 - 1) = 2 cells, with 6
    // elements each.
    EXPECT_EQ(w.vertexCount, 6u);
    EXPECT_EQ(w.elementCount, 12u);
    QelMesh_release(wider);
}

TEST_F(PrebuiltMesh, PointMeshesKeepWholePrimitivesAndSpreadColours)
{
    QelList_QelPoint2d points = QelListCreate_QelPoint2d();
    QelList_QelPoint2d_retain(points);
    for (int i = 0; i < 5; ++i)
        QelListAppendValue_QelPoint2d(points, QelPoint2d{(float)i, (float)-i});
    QelMesh lines = QelMesh_make_QelPoint2d(points, nullptr, QelMesh_IndividualLines, 2);
    ASSERT_NE(lines, nullptr);
    QelMesh_retain(lines);
    // Five points hold two whole lines, so the fifth point is dropped and 4 vertices remain.
    EXPECT_EQ(Buffers(lines).vertexCount, 4u);
    EXPECT_EQ(Buffers(lines).colors, nullptr);
    EXPECT_EQ(QelMesh_getPrimitiveSize(lines), 2);
    QelMesh_release(lines);
    QelList_QelPoint2d two = QelListCreate_QelPoint2d();
    QelList_QelPoint2d_retain(two);
    QelListAppendValue_QelPoint2d(two, QelPoint2d{0, 0});
    QelListAppendValue_QelPoint2d(two, QelPoint2d{1, 0});
    // A strip needs three points for its first triangle. With two there is no whole primitive and
    // the result is null instead of an empty mesh.
    EXPECT_EQ(QelMesh_make_QelPoint2d(two, nullptr, QelMesh_TriangleStrip, 1), nullptr);
    QelList_QelPoint2d_release(two);
    QelList_QelPoint2d_release(points);

    QelList_QelPoint3d points3 = QelListCreate_QelPoint3d();
    QelList_QelPoint3d_retain(points3);
    for (int i = 0; i < 3; ++i)
        QelListAppendValue_QelPoint3d(points3, QelPoint3d{0, 0, (float)i});
    QelList_QelColor colours = QelListCreate_QelColor();
    QelList_QelColor_retain(colours);
    QelListAppendValue_QelColor(colours, QelColor{1, 0, 0, 0.5f});
    QelListAppendValue_QelColor(colours, QelColor{0, 0, 1, 1});
    // Two colours are spread over three vertices, so the colour indices come out as 0, 1 and 1.
    QelMesh coloured = QelMesh_make_QelPoint3d(points3, colours, QelMesh_Points, 1);
    ASSERT_NE(coloured, nullptr);
    QelMesh_retain(coloured);
    Buffers c(coloured);
    // Index 8 is the z of vertex 2, which shows that the points kept their order.
    EXPECT_FLOAT_EQ(c.positions[8], 2);
    EXPECT_FLOAT_EQ(c.colors[0], 0.5f);  // red, premultiplied
    EXPECT_FLOAT_EQ(c.colors[3], 0.5f);
    EXPECT_FLOAT_EQ(c.colors[4 + 2], 1);  // vertex 1: index round(0.5) = 1, blue
    EXPECT_FLOAT_EQ(c.colors[8 + 2], 1);
    QelMesh_release(coloured);
    QelList_QelColor_release(colours);
    QelList_QelPoint3d_release(points3);
}

}  // namespace
