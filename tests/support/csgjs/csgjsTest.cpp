/*
 * Checks solid boolean operations on triangle meshes, from the splitting of one polygon up to
 * whole models. Cubes are built as indexed meshes, passed to union, intersection or difference,
 * and the result is judged by its signed volume, which needs no knowledge of how the surface was
 * cut up. The splitting tests call the plane directly, and the last two work on tree nodes.
 * Outward winding of the input is a precondition throughout, since both the facing of a plane and
 * the sign of a volume follow from it.
 */
#include "csgjs.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

csgjs_vertex vertexAt(float x, float y, float z)
{
    csgjs_vertex v;
    v.pos = {x, y, z};
    return v;
}

// An axis-aligned cube with outward-facing, counter-clockwise triangles.
csgjs_model cube(float minX, float minY, float minZ, float size)
{
    csgjs_model model;
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is
    // therefore at maximum x, minimum y and maximum z.
    for (int i = 0; i < 8; ++i)
        model.vertices.push_back(
            vertexAt(minX + ((i & 1) ? size : 0), minY + ((i & 2) ? size : 0), minZ + ((i & 4) ? size : 0)));
    // Each row goes round one face counter-clockwise as seen from outside and is cut into
    // triangles 0-1-2 and 0-2-3. For {0, 4, 6, 2} the cross product of the first two edges points
    // to -x, out of the cube.
    const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto &f : faces)
        for (int index : {f[0], f[1], f[2], f[0], f[2], f[3]})
            model.indices.push_back(index);
    return model;
}

// Adds up the signed tetrahedra between the origin and each triangle; for a closed surface the
// parts outside it cancel. For the unit cube at the origin, the six triangles on the three far
// faces give 1/6 each and the others 0, so 1 in total. Inward winding would make the result
// negative.
double signedVolume(const csgjs_model &model)
{
    double volume = 0;
    // Adding to i, rather than subtracting from the unsigned size, keeps an empty model at zero
    // turns.
    for (size_t i = 0; i + 2 < model.indices.size(); i += 3)
    {
        const csgjs_vector &a = model.vertices[model.indices[i]].pos;
        const csgjs_vector &b = model.vertices[model.indices[i + 1]].pos;
        const csgjs_vector &c = model.vertices[model.indices[i + 2]].pos;
        volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                   double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                   double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                  6.0;
    }
    return volume;
}

constexpr float epsilon = 0.00001f;

}  // namespace

// The plane x = 0.5 cuts edge ab at (0.5, 0) and edge bc at (0.5, 0.5). In front lie the two cuts
// and b, 3 vertices; behind lie a, both cuts and c, 4 vertices.
TEST(Csgjs, SplitsASpanningTriangleIntoTriangleAndQuadrilateral)
{
    csgjs_vertex a = vertexAt(0, 0, 0), b = vertexAt(1, 0, 0), c = vertexAt(0, 1, 0);
    a.normal = {0, 0, 1};
    b.normal = {0, 0, 1};
    c.normal = {0, 0, 1};
    b.uv = {1, 0, 0};
    csgjs_polygon triangle({a, b, c});
    csgjs_plane plane;
    plane.normal = {1, 0, 0};
    plane.w = 0.5f;
    std::vector<csgjs_polygon> coplanarFront, coplanarBack, front, back;
    plane.splitPolygon(triangle, coplanarFront, coplanarBack, front, back, epsilon);
    ASSERT_EQ(front.size(), 1u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(front[0].vertices.size(), 3u);
    EXPECT_EQ(back[0].vertices.size(), 4u);
    for (const csgjs_vertex &v : front[0].vertices)
        if (v.pos.x != 1.0f)
        {
            EXPECT_FLOAT_EQ(v.pos.x, 0.5f);
            EXPECT_FLOAT_EQ(v.normal.z, 1.0f);
        }
    // The front part begins with the cut on ab, followed by b itself. Halfway along the edge the
    // texture coordinate is 0.5, so attributes are interpolated together with the position.
    EXPECT_FLOAT_EQ(front[0].vertices[1].uv.x, 1.0f);
    EXPECT_FLOAT_EQ(front[0].vertices[0].uv.x, 0.5f);
}

// A vertex's distance is normal · position - w. In the first case the two vertices at x = 0 are
// 0.0005 away, inside the tolerance of 0.001, and the third is 1.0005 in front, so the triangle
// goes to the front whole. In the last case the distances are -2, -1 and -2.
TEST(Csgjs, ClassifiesWithinEpsilonAsCoplanar)
{
    struct Case
    {
        float w;
        csgjs_vector normal;
        int coplanarFront, coplanarBack, front, back;
    } cases[] = {
        {-0.0005f, {1, 0, 0}, 0, 0, 1, 0},  // one vertex within epsilon: touches, not split
        {0.0f, {0, 0, 1}, 1, 0, 0, 0},  // in the plane, same facing
        {0.0f, {0, 0, -1}, 0, 1, 0, 0},  // in the plane, opposite facing
        {2.0f, {1, 0, 0}, 0, 0, 0, 1},  // wholly behind
    };
    csgjs_polygon triangle({vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(0, 1, 0)});
    for (const Case &c : cases)
    {
        csgjs_plane plane;
        plane.normal = c.normal;
        plane.w = c.w;
        std::vector<csgjs_polygon> cf, cb, f, b;
        plane.splitPolygon(triangle, cf, cb, f, b, 0.001f);
        EXPECT_EQ(int(cf.size()), c.coplanarFront);
        EXPECT_EQ(int(cb.size()), c.coplanarBack);
        EXPECT_EQ(int(f.size()), c.front);
        EXPECT_EQ(int(b.size()), c.back);
    }
}

TEST(Csgjs, BooleanOperationsOfCubesHaveTheExpectedVolumes)
{
    struct Case
    {
        const char *name;
        csgjs_model (*operation)(const csgjs_model &, const csgjs_model &, float);
        csgjs_model a, b;
        // The cubes overlap in a 0.5 x 1 x 1 slab, so the union is 1 + 1 - 0.5 = 1.5 and the
        // difference 1 - 0.5 = 0.5.
        double volume;
    } cases[] = {
        {"overlapping union", csgjs_union, cube(0, 0, 0, 1), cube(0.5f, 0, 0, 1), 1.5},
        {"overlapping intersection", csgjs_intersection, cube(0, 0, 0, 1), cube(0.5f, 0, 0, 1), 0.5},
        {"overlapping difference", csgjs_difference, cube(0, 0, 0, 1), cube(0.5f, 0, 0, 1), 0.5},
        {"disjoint union", csgjs_union, cube(0, 0, 0, 1), cube(3, 0, 0, 1), 2.0},
        {"disjoint intersection", csgjs_intersection, cube(0, 0, 0, 1), cube(3, 0, 0, 1), 0.0},
        {"contained minus container", csgjs_difference, cube(0, 0, 0, 1), cube(-1, -1, -1, 3), 0.0},
    };
    for (const Case &c : cases)
    {
        csgjs_model result = c.operation(c.a, c.b, epsilon);
        EXPECT_NEAR(signedVolume(result), c.volume, 1e-4) << c.name;
        EXPECT_EQ(result.indices.size() % 3, 0u) << c.name;
        // Result vertices are not shared between triangles: index i names vertex i, so both arrays
        // have the same length.
        for (size_t i = 0; i < result.indices.size(); ++i)
            ASSERT_EQ(result.indices[i], int(i)) << c.name;
        EXPECT_EQ(result.vertices.size(), result.indices.size()) << c.name;
    }
    // Zero volume alone would also fit leftover flat or cancelling triangles, so this asks for no
    // geometry at all.
    EXPECT_TRUE(csgjs_difference(cube(0, 0, 0, 1), cube(-1, -1, -1, 3), epsilon).vertices.empty());
}

TEST(Csgjs, EmptySolidActsAsEmptyInEveryOperation)
{
    csgjs_model empty;
    csgjs_model box = cube(0, 0, 0, 1);
    EXPECT_NEAR(signedVolume(csgjs_union(empty, box, epsilon)), 1.0, 1e-5);
    EXPECT_NEAR(signedVolume(csgjs_union(box, empty, epsilon)), 1.0, 1e-5);
    EXPECT_TRUE(csgjs_intersection(empty, box, epsilon).vertices.empty());
    EXPECT_TRUE(csgjs_intersection(box, empty, epsilon).vertices.empty());
    EXPECT_TRUE(csgjs_difference(empty, box, epsilon).vertices.empty());
    EXPECT_NEAR(signedVolume(csgjs_difference(box, empty, epsilon)), 1.0, 1e-5);
}

TEST(Csgjs, DegenerateFirstTriangleStillClips)
{
    csgjs_model a = cube(0, 0, 0, 1);
    // A zero-area triangle in front of all others would give the root node no usable plane.
    a.vertices.push_back(vertexAt(0, 0, 0));
    a.vertices.push_back(vertexAt(1, 1, 1));
    a.vertices.push_back(vertexAt(2, 2, 2));
    int n = int(a.vertices.size());
    // The cube has 8 vertices, so n is 11 and the new first triangle is 8, 9, 10: three points on
    // one line. The other model gets a triangle that repeats one vertex, the second way to have no
    // area.
    a.indices.insert(a.indices.begin(), {n - 3, n - 2, n - 1});
    csgjs_model b = cube(0.5f, 0, 0, 1);
    b.indices.insert(b.indices.begin(), {0, 0, 0});
    EXPECT_NEAR(signedVolume(csgjs_union(a, b, epsilon)), 1.5, 1e-4);
    EXPECT_NEAR(signedVolume(csgjs_intersection(a, b, epsilon)), 0.5, 1e-4);
}

TEST(Csgjs, BuildingFromNothingLeavesNodeWithoutPlane)
{
    csgjs_csgnode node(std::vector<csgjs_polygon>{}, epsilon);
    EXPECT_FALSE(node.plane.ok());
    std::vector<csgjs_polygon> polygons{csgjs_polygon({vertexAt(0, 0, 0), vertexAt(1, 0, 0), vertexAt(0, 1, 0)})};
    // Without a plane there is nothing to clip against, so the polygon comes back unchanged in
    // number.
    EXPECT_EQ(node.clipPolygons(polygons, epsilon).size(), 1u);
}

TEST(Csgjs, DeepTreesAreClonedInvertedAndDeletedWithoutRecursion)
{
    csgjs_csgnode *root = new csgjs_csgnode;
    csgjs_csgnode *node = root;
    // Builds a chain of 200000 nodes linked only through back. One stack frame per level could
    // exhaust the stack.
    for (int depth = 0; depth < 200000; ++depth)
    {
        node->plane.normal = {1, 0, 0};
        node->plane.w = float(depth);
        node->back = new csgjs_csgnode;
        node = node->back;
    }
    csgjs_csgnode *copy = root->clone();
    // Inverting swaps the two children, so the chain now hangs from front and back is null.
    copy->invert();
    EXPECT_EQ(copy->back, nullptr);
    EXPECT_TRUE(copy->allPolygons().empty());
    delete copy;
    delete root;
}
