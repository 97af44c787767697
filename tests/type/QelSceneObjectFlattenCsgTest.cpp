// Tests of scene flattening (primitive families, strips and fans, world transforms, whole
// primitives only, checked indices) and of scene-object CSG (quality, union volume, empty results,
// operands that are NULL or lines only). Meshes are made on the CPU; CSG uses the dispatch layer.

#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <cstdlib>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelMeshPrebuilt.h"
#include "type/QelSceneObjectCsg.h"

namespace {

// Mesa rasterises on the calling thread, so the thread sanitizer sees only our synchronisation.
const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

// Checks flattening and CSG by building small objects on the CPU, running one operation and
// reading the resulting mesh back. makeMesh, group and at build the input; read copies a result's
// buffers into a Flat, and signedVolume turns those into one number, so CSG results are judged by
// volume and not by vertex order. SetUp makes the default shader, the quad and the cube before the
// heap count starts, so that these shared values are not counted against a test. The tests retain
// their top-level objects and release them at the end.
class Flatten : public testing::Test
{
protected:
    void SetUp() override
    {
        QelShader_makeDefaultShader();
        QelMesh_makeQuad();
        QelMesh_makeCube();
        qeltest::countHeapValuesFromHere();
    }
};

// The vertex count is the number of floats divided by 3, so positions must hold whole xyz triples.
// An empty element list gives a mesh without an element buffer, which is how the unindexed cases
// are made. The filled buffers go to the mesh and are not freed here.
QelMesh makeMesh(std::vector<float> positions, std::vector<unsigned int> elements, QelMesh_ElementAssemblyMethod method,
                 bool withTextureCoordinates = false)
{
    unsigned int n = (unsigned int)positions.size() / 3;
    float *p = nullptr, *t = nullptr;
    unsigned int *e = nullptr;
    QelMesh_allocateCPUBuffers(n, &p, nullptr, withTextureCoordinates ? &t : nullptr, nullptr,
                               (unsigned int)elements.size(), elements.empty() ? nullptr : &e);
    memcpy(p, positions.data(), positions.size() * sizeof(float));
    // Two floats per vertex, all alike, because the tests only ask whether texture coordinates are
    // present. When none are wanted t stays NULL and the loop does not run.
    for (unsigned int i = 0; t && i < n * 2; ++i)
        t[i] = 0.25f;
    if (e)
        memcpy(e, elements.data(), elements.size() * sizeof(unsigned int));
    return QelMesh_makeFromCPUBuffers(n, p, nullptr, t, nullptr, (unsigned int)elements.size(), e, method);
}

// The corners come as lower left, lower right, upper left, upper right, so elements 0 1 2 and 1 3
// 2 cover the square with both triangles wound counter-clockwise.
std::vector<float> square(float x)
{
    return {x, 0, 0, x + 1, 0, 0, x, 1, 0, x + 1, 1, 0};
}

// Holds copies, so it stays usable after the object is released. The defaults describe an object
// without a mesh: zero counts and empty vectors.
struct Flat
{
    unsigned int vertexCount = 0, elementCount = 0;
    std::vector<float> positions;
    std::vector<unsigned int> elements;
    bool hasTextureCoordinates = false;
    QelMesh_ElementAssemblyMethod method = QelMesh_IndividualTriangles;
};

Flat read(QelSceneObject flat)
{
    Flat f;
    QelMesh mesh = QelSceneObject_getMesh(flat);
    if (!mesh)
        return f;
    float *p = nullptr, *t = nullptr;
    unsigned int *e = nullptr;
    // The pointers lead into buffers that the mesh keeps, so their contents are copied below and
    // nothing is freed.
    QelMesh_getCPUBuffers(mesh, &f.vertexCount, &p, nullptr, &t, nullptr, &f.elementCount, &e);
    f.positions.assign(p, p + f.vertexCount * 3);
    if (e)
        f.elements.assign(e, e + f.elementCount);
    f.hasTextureCoordinates = t != nullptr;
    f.method = QelMesh_getElementAssemblyMethod(mesh);
    return f;
}

// Children keep the order of the vector. The tests retain only the group; its list and children
// live and go with it.
QelSceneObject group(std::vector<QelSceneObject> children)
{
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    for (QelSceneObject child : children)
        QelListAppendValue_QelSceneObject(list, child);
    return QelSceneObject_makeGroup(list, QelTransform_makeIdentity());
}

QelTransform at(float x, float y, float z)
{
    return QelTransform_makeEuler(QelPoint3d{x, y, z}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
}

TEST_F(Flatten, StripsFansAndPartialPrimitivesBecomeWholeTriangles)
{
    const std::vector<float> five = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0};
    struct Case
    {
        const char *what;
        QelMesh_ElementAssemblyMethod method;
        std::vector<unsigned int> elements;
        std::vector<unsigned int> expected;
    };
    // With five vertices a strip gives three triangles, and the second swaps its first two corners
    // (2 1 3, not 1 2 3) to keep the winding. Seven triangle elements leave one over, which is
    // dropped. Index 99 removes only the triangle that uses it, and the triangles on both sides
    // stay.
    const Case cases[] = {
        {"unindexed strip", QelMesh_TriangleStrip, {}, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"indexed fan", QelMesh_TriangleFan, {0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}},
        {"seven triangle elements", QelMesh_IndividualTriangles, {0, 1, 2, 2, 1, 3, 4}, {0, 1, 2, 2, 1, 3}},
        {"an index past the vertices", QelMesh_IndividualTriangles, {0, 1, 2, 2, 1, 99, 2, 3, 4}, {0, 1, 2, 2, 3, 4}},
        {"two-element strip", QelMesh_TriangleStrip, {0, 1}, {}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        QelSceneObject object = QelSceneObject_makeMesh(makeMesh(five, c.elements, c.method), nullptr, at(1, 0, 0));
        QelSceneObject_retain(object);
        QelSceneObject flat = QelSceneObject_flatten(object);
        QelSceneObject_retain(flat);
        // Two elements make no whole triangle, so the result is NULL and not an object with an
        // empty mesh.
        if (c.expected.empty())
            EXPECT_EQ(flat, nullptr);
        else
        {
            Flat f = read(flat);
            EXPECT_EQ(f.method, QelMesh_IndividualTriangles);
            EXPECT_EQ(f.elements, c.expected);
            EXPECT_FLOAT_EQ(f.positions[0], 1);  // moved into world space
            EXPECT_FLOAT_EQ(f.positions[3], 2);
            // The move by 1 is already in the vertices, so the flat object must carry an identity
            // transform; otherwise the move would be applied twice.
            QelTransform identity = QelSceneObject_getTransform(flat);
            EXPECT_FLOAT_EQ(identity.translation.x, 0);
        }
        QelSceneObject_release(flat);
        QelSceneObject_release(object);
    }
}

TEST_F(Flatten, FamiliesOffsetsTextureCoordinatesAndCulling)
{
    QelMesh first = makeMesh(square(0), {0, 1, 2, 1, 3, 2}, QelMesh_IndividualTriangles, false);
    QelMesh second = makeMesh(square(5), {0, 1, 2, 1, 3, 2}, QelMesh_IndividualTriangles, true);
    QelMesh_setFaceCulling(second, QelMesh_FaceCulling_Front);
    QelMesh points = makeMesh({0, 0, 0, 1, 1, 1}, {}, QelMesh_Points);
    // Two triangle meshes and one points mesh should give two children, one per primitive family.
    // The camera and the light have no mesh and must leave no trace.
    QelSceneObject tree = group({QelSceneObject_makeMesh(first, nullptr, QelTransform_makeIdentity()),
                                 QelSceneObject_makeMesh(second, nullptr, QelTransform_makeIdentity()),
                                 QelSceneObject_makeMesh(points, nullptr, QelTransform_makeIdentity()),
                                 QelSceneObject_makeDefaultCamera(), QelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1)});
    QelSceneObject_retain(tree);
    QelSceneObject flat = QelSceneObject_flatten(tree);
    QelSceneObject_retain(flat);
    ASSERT_EQ(QelSceneObject_getType(flat), QelSceneObjectSubType_Group);
    QelList_QelSceneObject children = QelSceneObject_getChildObjects(flat);
    ASSERT_EQ(QelListGetCount_QelSceneObject(children), 2u);
    // List positions start at 1, so the merged triangles are the first child and the points the
    // second.
    Flat triangles = read(QelListGetValue_QelSceneObject(children, 1));
    Flat pointsFlat = read(QelListGetValue_QelSceneObject(children, 2));
    EXPECT_EQ(triangles.vertexCount, 8u);
    // The second mesh's indices are raised by the 4 vertices of the first: 0 1 2 1 3 2 becomes 4 5
    // 6 5 7 6.
    EXPECT_EQ(triangles.elements, (std::vector<unsigned int>{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
    // One mesh with texture coordinates is enough for the merged mesh to have them, although the
    // first square has none.
    EXPECT_TRUE(triangles.hasTextureCoordinates);
    EXPECT_EQ(QelMesh_getFaceCulling(QelSceneObject_getMesh(QelListGetValue_QelSceneObject(children, 1))),
              QelMesh_FaceCulling_Front);
    EXPECT_EQ(pointsFlat.method, QelMesh_Points);
    // The points mesh was made without elements; flattening writes them out as 0 and 1.
    EXPECT_EQ(pointsFlat.elements, (std::vector<unsigned int>{0, 1}));
    QelSceneObject_release(flat);
    QelSceneObject_release(tree);

    QelSceneObject virtualOnly =
        group({QelSceneObject_makeDefaultCamera(), QelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1)});
    QelSceneObject_retain(virtualOnly);
    EXPECT_EQ(QelSceneObject_flatten(virtualOnly), nullptr);
    QelSceneObject_release(virtualOnly);
    EXPECT_EQ(QelSceneObject_flatten(nullptr), nullptr);
}

// Adds a · (b × c) / 6 for each triangle, the signed volume of the tetrahedron it forms with the
// origin. For a closed surface wound outwards the parts outside cancel and the enclosed volume is
// left, wherever the origin lies. Positions are taken as stored, without the object's transform,
// and a mesh without elements gives 0.
double signedVolume(QelSceneObject object)
{
    Flat f = read(object);
    double volume = 0;
    for (size_t i = 0; i + 3 <= f.elements.size(); i += 3)
    {
        const float *a = &f.positions[3 * f.elements[i]], *b = &f.positions[3 * f.elements[i + 1]],
                    *c = &f.positions[3 * f.elements[i + 2]];
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) /
                  6.;
    }
    return volume;
}

TEST_F(Flatten, CsgQualityUnionVolumeAndEmptyResults)
{
    struct Quality
    {
        float quality;
        float epsilon;
    };
    // The expected values follow 10^(-5 × quality) with quality held to 0..1: 0.5 gives 10^-2.5 =
    // 0.0031623, while 2 counts as 1 and both -1 and NAN count as 0. The tolerance is relative to
    // epsilon, since a fixed one that suits 1 would accept nearly anything near 0.00001.
    for (Quality q : {Quality{1, 0.00001f}, Quality{2, 0.00001f}, Quality{0.5f, 0.0031623f}, Quality{0, 1},
                      Quality{-1, 1}, Quality{NAN, 1}})
        EXPECT_NEAR(convertQualityToEpsilon(q.quality), q.epsilon, q.epsilon * 1e-4) << q.quality;

    QelSceneObject a = QelSceneObject_makeCube1(nullptr, QelTransform_makeIdentity());
    QelSceneObject b = QelSceneObject_makeCube1(nullptr, at(0.5f, 0, 0));
    QelSceneObject big = QelSceneObject_makeCube1(
        nullptr, QelTransform_makeEuler(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{2, 2, 2}));
    QelSceneObject lines = QelSceneObject_makeMesh(makeMesh({0, 0, 0, 1, 1, 1}, {}, QelMesh_IndividualLines), nullptr,
                                                   QelTransform_makeIdentity());
    // Each operand is used in several operations, so the test holds them all until the end.
    for (QelSceneObject o : {a, b, big, lines})
        QelSceneObject_retain(o);
    EXPECT_NEAR(signedVolume(a), 1, 1e-5);

    QelList_QelSceneObject pair = QelListCreate_QelSceneObject();
    QelList_QelSceneObject_retain(pair);
    QelListAppendValue_QelSceneObject(pair, a);
    QelListAppendValue_QelSceneObject(pair, b);
    // The cubes are shifted by half a side and share a volume of 0.5, so the union is 1 + 1 - 0.5
    // = 1.5 and the intersection below is 0.5.
    QelSceneObject joined = QelSceneObject_union(pair, 1);
    QelSceneObject_retain(joined);
    EXPECT_NEAR(signedVolume(joined), 1.5, 1e-4);
    EXPECT_EQ(QelSceneObject_getShader(joined), QelShader_makeDefaultShader());
    QelSceneObject common = QelSceneObject_intersect(pair, 1);
    QelSceneObject_retain(common);
    EXPECT_NEAR(signedVolume(common), 0.5, 1e-4);

    // The larger cube covers all of a. Checking the count through read accepts a result without a
    // mesh as well as one with an empty mesh.
    QelSceneObject nothing = QelSceneObject_subtract(a, big, 1);
    QelSceneObject_retain(nothing);
    EXPECT_EQ(read(nothing).elementCount, 0u);
    QelSceneObject same = QelSceneObject_subtract(a, nullptr, 1);
    QelSceneObject_retain(same);
    EXPECT_NEAR(signedVolume(same), 1, 1e-5);
    // Lines enclose no volume, so subtracting them must leave the cube's volume at 1, just as
    // subtracting NULL does.
    QelSceneObject withLines = QelSceneObject_subtract(a, lines, 1);
    QelSceneObject_retain(withLines);
    EXPECT_NEAR(signedVolume(withLines), 1, 1e-5);

    QelList_QelSceneObject one = QelListCreate_QelSceneObject();
    QelList_QelSceneObject_retain(one);
    QelListAppendValue_QelSceneObject(one, big);
    // A union of one object gives back that same object and not a copy, so the result needs no
    // release of its own.
    EXPECT_EQ(QelSceneObject_union(one, 1), big);
    QelList_QelSceneObject empty = QelListCreate_QelSceneObject();
    QelList_QelSceneObject_retain(empty);
    EXPECT_EQ(QelSceneObject_union(empty, 1), nullptr);

    for (QelSceneObject o : {joined, common, nothing, same, withLines, a, b, big, lines})
        QelSceneObject_release(o);
    QelList_QelSceneObject_release(pair);
    QelList_QelSceneObject_release(one);
    QelList_QelSceneObject_release(empty);
}

}  // namespace
