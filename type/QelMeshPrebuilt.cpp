// The shared shapes, planes and point meshes. Each shared shape is one process-lifetime mesh
// built under its std::once_flag; the others are ordinary new meshes. No locks of their own.
// Depends on the mesh type (its CPU buffers and upload) and the point and colour lists.
#include "type/QelMeshPrebuilt.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace {

// Corners run left to right along the bottom row, then the top: 0 bottom left, 1 bottom right, 2
// top left, 3 top right. The texture coordinates follow the same order, each being the position
// plus 0.5, so reordering one array means reordering the other.
const float quadPositions[12] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};
const float quadTextureCoordinates[8] = {0, 0, 1, 0, 0, 1, 1, 1};
// Both triangles, (2, 0, 1) and (1, 3, 2), run counter-clockwise seen from +z, the side the
// normals point to. Reversing the order would turn the front away, and the shared meshes cull back
// faces.
const unsigned int quadElements[6] = {2, 0, 1, 1, 3, 2};

// Gives the mesh a heap array of its own, since the sources are constants or locals of an
// initializer that end before the mesh does. The count is in values, not vertices or bytes: 12 for
// four positions.
float *copyOf(const float *values, size_t count)
{
    auto *copy = static_cast<float *>(malloc(sizeof(float) * count));
    memcpy(copy, values, sizeof(float) * count);
    return copy;
}

unsigned int *copyOf(const unsigned int *values, size_t count)
{
    auto *copy = static_cast<unsigned int *>(malloc(sizeof(unsigned int) * count));
    memcpy(copy, values, sizeof(unsigned int) * count);
    return copy;
}

float *upNormals(unsigned int count)
{
    // 12 bytes are the three floats of one normal. A count of 0 still asks for one normal's room,
    // because malloc(0) may return null and a null normals pointer stands for a mesh without
    // normals.
    auto *normals = static_cast<float *>(malloc(12 * (count ? count : 1)));
    for (unsigned int i = 0; i < count; ++i)
    {
        normals[i * 3] = 0;
        normals[i * 3 + 1] = 0;
        normals[i * 3 + 2] = 1;
    }
    return normals;
}

// Hands the arrays to a mesh that lives as long as the process; they are neither copied nor freed
// here, so callers pass heap arrays they will not use again. Null normals make a mesh without
// them, and shared shapes have no colours.
QelMesh makeShared(unsigned int vertexCount, float *positions, float *normals, float *textureCoordinates,
                   unsigned int elementCount, unsigned int *elements, QelMesh_ElementAssemblyMethod method)
{
    QelMesh mesh = QelMesh_makeSingletonInternal();
    mesh->elementAssemblyMethod = method;
    QelMesh_setCPUBuffers(mesh, vertexCount, positions, normals, textureCoordinates, nullptr, elementCount, elements);
    return mesh;
}

// Builds an unindexed mesh from either kind of point, in list order, with normals along +z and no
// texture coordinates. The caller gets a new mesh on each call, or null when no primitive is
// complete.
template <typename Point>
QelMesh makeFromPoints(const Point *points, uint64_t pointCount, QelList_QelColor colors,
                       QelMesh_ElementAssemblyMethod method, double primitiveSize)
{
    // This count, not pointCount, sizes the arrays and bounds the loop, so trailing points that do
    // not complete a primitive are left out. The test for 0 comes before any allocation, so the
    // early return leaves nothing to free.
    unsigned int n = QelMesh_getCompleteElementCountInternal(static_cast<unsigned int>(pointCount), method);
    if (n == 0)
        return nullptr;
    uint64_t c = QelListGetCount_QelColor(colors);
    float *positions = nullptr, *normals = nullptr, *colours = nullptr;
    QelMesh_allocateCPUBuffers(n, &positions, &normals, nullptr, c ? &colours : nullptr, 0, nullptr);
    // The divisor spreads the colours from the first point to the last; 1 stands in for a single
    // point, which would otherwise give 0 / 0. With 5 points and 3 colours the scaled values are
    // 0, 0.5, 1, 1.5 and 2, so the points take list colours 1, 2, 2, 3 and 3.
    double d = n > 1 ? n - 1 : 1;
    for (unsigned int i = 0; i < n; ++i)
    {
        positions[i * 3] = points[i].x;
        positions[i * 3 + 1] = points[i].y;
        // The choice must be made at compile time: QelPoint2d has no z, so an ordinary if would
        // not compile for it.
        if constexpr (std::is_same_v<Point, QelPoint3d>)
            positions[i * 3 + 2] = points[i].z;
        else
            positions[i * 3 + 2] = 0;
        normals[i * 3] = 0;
        normals[i * 3 + 1] = 0;
        normals[i * 3 + 2] = 1;
        if (c)
        {
            // Rounding goes half away from zero; positions are 1-based in the list.
            uint64_t index = static_cast<uint64_t>(std::round(i / d * (c - 1)));
            QelColor colour = QelListGetValue_QelColor(colors, index + 1);
            // The mesh holds premultiplied colours, so red 1 at alpha 0.5 is stored as 0.5. Alpha
            // itself is stored unchanged.
            colours[i * 4] = colour.r * colour.a;
            colours[i * 4 + 1] = colour.g * colour.a;
            colours[i * 4 + 2] = colour.b * colour.a;
            colours[i * 4 + 3] = colour.a;
        }
    }
    QelMesh mesh = QelMesh_makeFromCPUBuffers(n, positions, normals, nullptr, colours, 0, nullptr, method);
    QelMesh_setPrimitiveSize(mesh, primitiveSize);
    return mesh;
}

}  // namespace

QelMesh QelMesh_makeQuad(void)
{
    // A function-local static is initialized once even when several threads make the first call
    // together; the others wait for it. Later calls return the same pointer, so a change made
    // through it reaches every user of the quad.
    static QelMesh mesh = makeShared(4, copyOf(quadPositions, 12), upNormals(4), copyOf(quadTextureCoordinates, 8), 6,
                                     copyOf(quadElements, 6), QelMesh_IndividualTriangles);
    return mesh;
}

QelMesh QelMesh_makeQuadWithoutNormals(void)
{
    // Has its own static rather than altering the mesh of QelMesh_makeQuad, whose users still need
    // the normals.
    static QelMesh mesh = makeShared(4, copyOf(quadPositions, 12), nullptr, copyOf(quadTextureCoordinates, 8), 6,
                                     copyOf(quadElements, 6), QelMesh_IndividualTriangles);
    return mesh;
}

QelMesh QelMesh_makeEquilateralTriangle(void)
{
    static QelMesh mesh = [] {
        // The sides are 1 long and the centroid is at the origin: the height is 0.57735 + 0.288675
        // = 0.866025, and the apex lies twice as far from the centre as the base.
        const float positions[9] = {0, 0.57735f, 0, -0.5f, -0.288675f, 0, 0.5f, -0.288675f, 0};
        const float textureCoordinates[6] = {0.5f, 1, 0, 0, 1, 0};
        const unsigned int elements[3] = {0, 1, 2};
        // Three elements in a strip make exactly one triangle.
        return makeShared(3, copyOf(positions, 9), upNormals(3), copyOf(textureCoordinates, 6), 3, copyOf(elements, 3),
                          QelMesh_TriangleStrip);
    }();
    return mesh;
}

QelMesh QelMesh_makeCube(void)
{
    static QelMesh mesh = [] {
        struct Face
        {
            // n is the outward normal; u and v are the directions in which the texture coordinates
            // grow across the face. Each row keeps u × v = n, which makes one element pattern wind
            // counter-clockwise from outside on all six faces.
            float n[3], u[3], v[3];
        };
        const Face faces[6] = {
            {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
            {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
        };
        float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
        unsigned int *elements = nullptr;
        // Each face has four vertices of its own, 6 × 4 = 24, because a corner shared by three
        // faces needs three different normals. Two triangles a face give 36 elements.
        QelMesh_allocateCPUBuffers(24, &positions, &normals, &textureCoordinates, nullptr, 36, &elements);
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int f = 0; f < 6; ++f)
        {
            for (int k = 0; k < 4; ++k)
            {
                int i = f * 4 + k;
                for (int a = 0; a < 3; ++a)
                {
                    // Starts at the face centre, half a unit along n, and moves half a unit either
                    // way along u and v. For f = 1 and k = 0 this gives (0.5, -0.5, 0.5).
                    positions[i * 3 + a] =
                        0.5f * faces[f].n[a] + (uv[k][0] - 0.5f) * faces[f].u[a] + (uv[k][1] - 0.5f) * faces[f].v[a];
                    normals[i * 3 + a] = faces[f].n[a];
                }
                textureCoordinates[i * 2] = uv[k][0];
                textureCoordinates[i * 2 + 1] = uv[k][1];
            }
            // The quad's element pattern shifted to this face's first vertex; face 1 gets 6, 4, 5,
            // 5, 7, 6.
            unsigned int b = 4 * f;
            const unsigned int faceElements[6] = {b + 2, b, b + 1, b + 1, b + 3, b + 2};
            memcpy(elements + f * 6, faceElements, sizeof(faceElements));
        }
        return makeShared(24, positions, normals, textureCoordinates, 36, elements, QelMesh_IndividualTriangles);
    }();
    return mesh;
}

QelMesh QelMesh_makePlane(QelInteger columns, QelInteger rows)
{
    // Fewer than two would divide by zero; no caller asks for a larger grid than this.
    columns = std::max<QelInteger>(2, std::min<QelInteger>(columns, 4096));
    rows = std::max<QelInteger>(2, std::min<QelInteger>(rows, 4096));
    // At the upper limit this is 16,777,216 vertices and 100,614,150 elements, both within 32
    // bits. A 3 × 2 grid has 6 vertices and 2 cells, hence 12 elements.
    unsigned int vertexCount = static_cast<unsigned int>(columns * rows);
    unsigned int elementCount = static_cast<unsigned int>((columns - 1) * (rows - 1) * 6);
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    QelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr, elementCount,
                               &elements);
    unsigned int e = 0;
    for (QelInteger k = 0; k < rows; ++k)
        for (QelInteger l = 0; l < columns; ++l)
        {
            unsigned int i = static_cast<unsigned int>(k * columns + l);
            // Dividing by the number of gaps puts the first and last columns exactly on the edges:
            // three columns fall at -0.5, 0 and 0.5. The plane keeps unit size whatever the
            // counts.
            float x = (float)l / (float)(columns - 1) - 0.5f;
            float y = (float)k / (float)(rows - 1) - 0.5f;
            positions[i * 3] = x;
            positions[i * 3 + 1] = y;
            positions[i * 3 + 2] = 0;
            normals[i * 3] = 0;
            normals[i * 3 + 1] = 0;
            normals[i * 3 + 2] = 1;
            textureCoordinates[i * 2] = x + 0.5f;
            textureCoordinates[i * 2 + 1] = y + 0.5f;
            // A vertex starts the cell to its right and above, so the last column and last row
            // start none. That yields exactly the cells counted in elementCount, and e ends equal
            // to it.
            if (l < columns - 1 && k < rows - 1)
            {
                unsigned int c = static_cast<unsigned int>(columns);
                // Vertices are stored row by row, so i + c is the one directly above i. With three
                // columns the first cell is 3, 0, 1, 1, 4, 3, wound like the quad.
                const unsigned int quad[6] = {i + c, i, i + 1, i + 1, i + c + 1, i + c};
                memcpy(elements + e, quad, sizeof(quad));
                e += 6;
            }
        }
    return QelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr, elementCount,
                                      elements, QelMesh_IndividualTriangles);
}

QelMesh QelMesh_make_QelPoint2d(QelList_QelPoint2d points, QelList_QelColor colors,
                                QelMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize)
{
    return makeFromPoints(QelListGetData_QelPoint2d(points), QelListGetCount_QelPoint2d(points), colors,
                          elementAssemblyMethod, primitiveSize);
}

QelMesh QelMesh_make_QelPoint3d(QelList_QelPoint3d points, QelList_QelColor colors,
                                QelMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize)
{
    return makeFromPoints(QelListGetData_QelPoint3d(points), QelListGetCount_QelPoint3d(points), colors,
                          elementAssemblyMethod, primitiveSize);
}
