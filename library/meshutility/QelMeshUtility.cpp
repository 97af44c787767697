// Mesh utilities: each operation fetches the mesh's CPU arrays, builds new ones and hands them
// back, so the mesh frees what it replaces and uploads itself again. Element indices past the
// vertex count are never followed; degenerate geometry (zero-area triangles, a vertex at the
// centre, an axis of zero extent) gives zeros, never NaN. No locks; the caller owns the mesh.
#include "library/meshutility/QelMeshUtility.h"

#include "support/heap/QelHeap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Geometry is derived from raw arrays along one path: take a snapshot of the mesh's pointers,
// compute into new storage, swap the changed pointers in the snapshot and give the whole set back.
// The bounds feed the seam, spherical and cubic steps, which measure positions against the box or
// its centre. Spherical mapping may add vertices first and so takes its snapshot afterwards. Cubic
// mapping reads normals and leaves a mesh without them unchanged, so normals have to exist before
// it is called.
const char *QelMeshUtility__moduleDetails =
    "{ \"title\" : \"QelMeshUtility\", \"dependencies\" : [ \"QelList_QelPoint4d\", \"QelList_QelInteger\" ] }";

namespace {

// A snapshot of the mesh's buffer pointers and counts. Copying it copies pointers, not data, and
// nothing is freed when it goes out of scope. Positions and normals hold 3 floats per vertex,
// texture coordinates 2 and colors 4; a null pointer stands for an attribute that is not there.
struct Arrays
{
    unsigned int vertexCount = 0;
    float *positions = nullptr;
    float *normals = nullptr;
    float *textureCoordinates = nullptr;
    float *colors = nullptr;
    unsigned int elementCount = 0;
    unsigned int *elements = nullptr;
};

// The pointers refer to the mesh's own arrays, so treat them as stale once a later hand-back has
// replaced those arrays.
Arrays fetch(QelMesh mesh)
{
    Arrays a;
    QelMesh_getCPUBuffers(mesh, &a.vertexCount, &a.positions, &a.normals, &a.textureCoordinates, &a.colors,
                          &a.elementCount, &a.elements);
    return a;
}

// The whole set goes back in one call. To change one attribute, start from a fetched snapshot so
// that the others return under their existing pointers.
void handBack(QelMesh mesh, const Arrays &a)
{
    QelMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, a.normals, a.textureCoordinates, a.colors, a.elementCount,
                          a.elements);
}

// Vertex 2 reads floats 6, 7 and 8. There is no range check here, so an index taken from the
// element list must be compared with the vertex count first.
inline QelPoint3d positionOf(const float *positions, unsigned int vertex)
{
    return QelPoint3d{positions[3 * vertex], positions[3 * vertex + 1], positions[3 * vertex + 2]};
}

inline QelPoint3d normalOf(const float *normals, unsigned int vertex)
{
    return positionOf(normals, vertex);
}

inline QelPoint3d minus(QelPoint3d a, QelPoint3d b)
{
    return QelPoint3d{a.x - b.x, a.y - b.y, a.z - b.z};
}

// Used to reject the normal of a zero-area triangle, where normalising a zero vector leaves
// non-finite components.
inline bool isFinite(QelPoint3d p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Arrays from the mesh's own allocator, so that the mesh can free what it is handed.
float *allocateFloats(unsigned int vertexCount, int perVertex)
{
    float *array = nullptr;
    // The component count selects which buffer slot is requested. Normals use the positions slot,
    // since both need 3 floats per vertex; any count other than 3 or 2 gets a 4-float color array.
    if (perVertex == 3)
        QelMesh_allocateCPUBuffers(vertexCount, &array, nullptr, nullptr, nullptr, 0, nullptr);
    else if (perVertex == 2)
        QelMesh_allocateCPUBuffers(vertexCount, nullptr, nullptr, &array, nullptr, 0, nullptr);
    else
        QelMesh_allocateCPUBuffers(vertexCount, nullptr, nullptr, nullptr, &array, 0, nullptr);
    return array;
}

// A count of zero yields null without calling the allocator.
unsigned int *allocateElements(unsigned int elementCount)
{
    unsigned int *elements = nullptr;
    if (elementCount)
        QelMesh_allocateCPUBuffers(0, nullptr, nullptr, nullptr, nullptr, elementCount, &elements);
    return elements;
}

// Normalised coordinates within the bounds; an axis of zero extent gives 0.
inline float normalised(float value, float minimum, float maximum)
{
    float extent = maximum - minimum;
    // Written as a negation so that a NaN extent also takes this exit; extent <= 0 would let it
    // through.
    if (!(extent > 0))
        return 0;
    // In the range 1 to 5, the value 3 gives 2 / 4 = 0.5. A NaN value or infinity divided by
    // infinity is turned into 0 on the next line.
    float n = (value - minimum) / extent;
    return std::isfinite(n) ? n : 0;
}

// Flattens a point by dropping the axis the plane faces and keeping the other two, scaled to the
// bounds. Opposite faces share a case, so the texture is not mirrored between the plus and minus
// side of an axis.
void cubicProjection(int plane, QelPoint3d p, QelPoint3d minimum, QelPoint3d maximum, float *out)
{
    float x = normalised(p.x, minimum.x, maximum.x);
    float y = normalised(p.y, minimum.y, maximum.y);
    float z = normalised(p.z, minimum.z, maximum.z);
    switch (plane)
    {
    case QelMeshUtility_PlusX:
    case QelMeshUtility_MinusX: out[0] = z, out[1] = y; break;
    case QelMeshUtility_PlusY:
    case QelMeshUtility_MinusY: out[0] = x, out[1] = z; break;
    default: out[0] = x, out[1] = y; break;
    }
}

// Sorts element indices ascending. A plain comparison, not a difference read as signed, so that
// indices more than 2^31 apart still order correctly.
bool compare(unsigned int a, unsigned int b)
{
    return a < b;
}

}  // namespace

// Corner order decides the direction: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and swapping the
// last two corners flips it.
QelPoint3d QelMeshUtility_faceNormal(QelPoint3d a, QelPoint3d b, QelPoint3d c)
{
    return QelPoint3d_normalize(QelPoint3d_crossProduct(minus(b, a), minus(c, a)));
}

// Each face is added as a unit vector, so large and small triangles weigh the same. The mean is
// not normalised again: faces with normals (1,0,0) and (0,1,0) leave (0.5,0.5,0) on a shared
// vertex, which is shorter than 1.
void QelMeshUtility_calculateNormals(QelMesh mesh)
{
    if (!mesh)
        return;
    if (QelMesh_getElementAssemblyMethod(mesh) != QelMesh_IndividualTriangles)
    {
        QEL_LOG("QelMeshUtility_calculateNormals() requires element assembly method QelMesh_IndividualTriangles.");
        return;
    }
    Arrays a = fetch(mesh);
    if (a.vertexCount == 0 || !a.positions)
        return;
    std::vector<float> sums(3 * (size_t)a.vertexCount, 0.0f);
    std::vector<unsigned int> counts(a.vertexCount, 0);
    // Without an element list, consecutive vertices form the triangles. The 64-bit counter keeps t
    // + 3 from wrapping near the 32-bit limit, and leftover corners are ignored: 8 corners make 2
    // triangles.
    uint64_t cornerCount = a.elements ? a.elementCount : a.vertexCount;
    for (uint64_t t = 0; t + 3 <= cornerCount; t += 3)
    {
        unsigned int v[3];
        for (int n = 0; n < 3; n++)
            v[n] = a.elements ? a.elements[t + n] : (unsigned int)(t + n);
        // One bad index discards the whole triangle, before any of its positions is read.
        if (v[0] >= a.vertexCount || v[1] >= a.vertexCount || v[2] >= a.vertexCount)
            continue;
        QelPoint3d normal = QelMeshUtility_faceNormal(positionOf(a.positions, v[0]), positionOf(a.positions, v[1]),
                                                      positionOf(a.positions, v[2]));
        // A single NaN added to the sums would spoil all three vertices, including what their
        // other triangles contribute.
        if (!isFinite(normal))
            continue;
        for (unsigned int vertex : v)
        {
            sums[3 * vertex] += normal.x;
            sums[3 * vertex + 1] += normal.y;
            sums[3 * vertex + 2] += normal.z;
            counts[vertex]++;
        }
    }
    float *normals = allocateFloats(a.vertexCount, 3);
    if (!normals)
        return;
    // The count doubles as the divide-by-zero guard for vertices that received no face.
    for (unsigned int vertex = 0; vertex < a.vertexCount; vertex++)
        for (int n = 0; n < 3; n++)
            normals[3 * vertex + n] = counts[vertex] ? sums[3 * vertex + n] / (float)counts[vertex] : 0.0f;
    a.normals = normals;
    handBack(mesh, a);
}

// The box covers every vertex, including those no element refers to. It starts at vertex 0 and
// relies on fmin and fmax returning the number when the other operand is NaN, so a component stays
// NaN only if it is NaN in all vertices. Either output may be null.
bool QelMeshUtility_bounds(QelMesh mesh, QelPoint3d *minimum, QelPoint3d *maximum)
{
    if (!mesh)
        return false;
    Arrays a = fetch(mesh);
    if (a.vertexCount == 0 || !a.positions)
        return false;
    QelPoint3d low = positionOf(a.positions, 0), high = low;
    for (unsigned int vertex = 1; vertex < a.vertexCount; vertex++)
    {
        QelPoint3d p = positionOf(a.positions, vertex);
        low = QelPoint3d{std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
        high = QelPoint3d{std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
    }
    if (minimum)
        *minimum = low;
    if (maximum)
        *maximum = high;
    return true;
}

// Both comparisons are strict, so (0,-2,1) gives MinusY while (0.5,0.5,0) falls through to PlusZ
// although its z is 0. A normal with NaN in x or y also ends in the Z branch.
int QelMeshUtility_calculateBestPlane(QelPoint3d n)
{
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax > ay && ax > az)
        return n.x < 0 ? QelMeshUtility_MinusX : QelMeshUtility_PlusX;
    if (ay > ax && ay > az)
        return n.y < 0 ? QelMeshUtility_MinusY : QelMeshUtility_PlusY;
    return n.z < 0 ? QelMeshUtility_MinusZ : QelMeshUtility_PlusZ;
}

// Walks the edges of each triangle and, where one crosses the seam, points that triangle's element
// at a fresh copy of the corner on the negative z side. Copies carry identical attributes and are
// not shared between triangles. The element list is read in threes, so the caller has to pass
// individual triangles.
void QelMeshUtility_insertSeam(QelMesh mesh)
{
    if (!mesh)
        return;
    Arrays a = fetch(mesh);
    if (a.vertexCount == 0 || !a.positions || a.elementCount == 0 || !a.elements)
        return;
    QelPoint3d low, high;
    // The result needs no check: the guard above already ensured vertices and positions, the only
    // things besides the mesh that bounds can fail on.
    QelMeshUtility_bounds(mesh, &low, &high);
    QelPoint3d centre{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};

    // Edits go to this copy, while corner indices below are still read from the mesh's own list.
    // An edge test therefore sees original vertices even after an earlier edge redirected a
    // corner.
    std::vector<unsigned int> elements(a.elements, a.elements + a.elementCount);
    std::vector<float> positions(a.positions, a.positions + 3 * (size_t)a.vertexCount);
    std::vector<float> normals, textureCoordinates, colors;
    if (a.normals)
        normals.assign(a.normals, a.normals + 3 * (size_t)a.vertexCount);
    if (a.textureCoordinates)
        textureCoordinates.assign(a.textureCoordinates, a.textureCoordinates + 2 * (size_t)a.vertexCount);
    if (a.colors)
        colors.assign(a.colors, a.colors + 4 * (size_t)a.vertexCount);

    // Appends one vertex to every attribute present, which keeps the arrays the same length in
    // vertices, and returns its index. With 100 vertices, the first copy brings positions to 303
    // floats and returns 100.
    auto appendCopy = [&](unsigned int vertex) -> unsigned int {
        auto copy = [vertex](std::vector<float> &values, int perVertex) {
            if (values.empty())
                return;
            // Each float is looked up by index in every round because push_back may move the
            // storage.
            for (int n = 0; n < perVertex; n++)
                values.push_back(values[(size_t)perVertex * vertex + n]);
        };
        copy(positions, 3);
        copy(normals, 3);
        copy(textureCoordinates, 2);
        copy(colors, 4);
        return (unsigned int)(positions.size() / 3 - 1);
    };
    const QelPoint3d up{0, 1, 0}, down{0, -1, 0};
    for (uint64_t t = 0; t + 3 <= a.elementCount; t += 3)
    {
        const unsigned int *corner = a.elements + t;
        if (corner[0] >= a.vertexCount || corner[1] >= a.vertexCount || corner[2] >= a.vertexCount)
        {
            QEL_LOG("Triangle indices are referencing out of bounds vertices. (%u, %u, %u)  Vertex Count: %u",
                    corner[0], corner[1], corner[2], a.vertexCount);
            continue;
        }
        for (int edge = 0; edge < 3; edge++)
        {
            // The pairs are (0,1), (1,2) and (2,0), so the closing edge is tested too.
            int ca = edge, cb = (edge + 1) % 3;
            QelPoint3d da = QelPoint3d_normalize(minus(positionOf(a.positions, corner[ca]), centre));
            QelPoint3d db = QelPoint3d_normalize(minus(positionOf(a.positions, corner[cb]), centre));
            // A direction straight up or down has no longitude, so an edge touching a pole cannot
            // be said to cross the seam.
            if (QelPoint3d_areEqual(da, up) || QelPoint3d_areEqual(da, down) || QelPoint3d_areEqual(db, up) ||
                QelPoint3d_areEqual(db, down))
                continue;
            // With da = (-0.8, 0, -0.6) and db = (-0.8, 0, 0.6) the first corner is copied. z = 0
            // counts as the positive side, and only the corner on the negative side must have x <
            // 0. The second test is the same for the opposite direction of travel.
            if (da.x < 0 && da.z < 0 && db.z >= 0)
                elements[t + ca] = appendCopy(corner[ca]);
            if (db.x < 0 && db.z < 0 && da.z >= 0)
                elements[t + cb] = appendCopy(corner[cb]);
        }
    }

    unsigned int vertexCount = (unsigned int)(positions.size() / 3);
    // No crossing was found, so the mesh keeps its arrays and nothing is uploaded again.
    if (vertexCount == a.vertexCount)
        return;
    // Every array has to be new, since each present attribute has grown; absent attributes stay
    // null. The element count is unchanged because triangles are redirected, not added.
    Arrays out;
    out.vertexCount = vertexCount;
    out.positions = allocateFloats(vertexCount, 3);
    out.normals = normals.empty() ? nullptr : allocateFloats(vertexCount, 3);
    out.textureCoordinates = textureCoordinates.empty() ? nullptr : allocateFloats(vertexCount, 2);
    out.colors = colors.empty() ? nullptr : allocateFloats(vertexCount, 4);
    out.elementCount = a.elementCount;
    out.elements = allocateElements(a.elementCount);
    memcpy(out.positions, positions.data(), positions.size() * sizeof(float));
    if (out.normals)
        memcpy(out.normals, normals.data(), normals.size() * sizeof(float));
    if (out.textureCoordinates)
        memcpy(out.textureCoordinates, textureCoordinates.data(), textureCoordinates.size() * sizeof(float));
    if (out.colors)
        memcpy(out.colors, colors.data(), colors.size() * sizeof(float));
    memcpy(out.elements, elements.data(), elements.size() * sizeof(unsigned int));
    handBack(mesh, out);
}

void QelMeshUtility_calculateSphericalUVs(QelMesh mesh)
{
    if (!mesh)
        return;
    // The seam step reads elements in threes, which makes sense only for this assembly method.
    if (QelMesh_getElementAssemblyMethod(mesh) == QelMesh_IndividualTriangles)
        QelMeshUtility_insertSeam(mesh);
    // This must follow the seam step, which may have replaced the arrays and raised the vertex
    // count.
    Arrays a = fetch(mesh);
    if (a.vertexCount == 0 || !a.positions)
        return;
    QelPoint3d low, high;
    QelMeshUtility_bounds(mesh, &low, &high);
    QelPoint3d centre{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
    float *uv = allocateFloats(a.vertexCount, 2);
    if (!uv)
        return;
    // NAN serves as an empty range: fmin and fmax ignore it, so the first vertex sets both ends.
    float minU = NAN, maxU = NAN, minV = NAN, maxV = NAN;
    for (unsigned int vertex = 0; vertex < a.vertexCount; vertex++)
    {
        QelPoint3d d = QelPoint3d_normalize(minus(positionOf(a.positions, vertex), centre));
        // atan2 divided by a full turn lies in -0.5 to 0.5; adding 0.5 and subtracting from 1
        // gives 0 to 1, reversed. Direction +x gives u = 0.5 and +z gives 0.25. For v, straight up
        // gives 1, the equator 0.5 and straight down 0.
        float u = 1 - (std::atan2(d.z, d.x) / 6.2831855f + 0.5f);
        float v = 1 - (std::asin(d.y) / -3.1415927f + 0.5f);
        // A vertex at the centre has no direction.
        if (!std::isfinite(u) || !std::isfinite(v))
            u = v = 0;
        // The zeros substituted for a missing direction are stored like other values and take part
        // in the range.
        uv[2 * vertex] = u;
        uv[2 * vertex + 1] = v;
        minU = std::fmin(minU, u), maxU = std::fmax(maxU, u);
        minV = std::fmin(minV, v), maxV = std::fmax(maxV, v);
    }
    // If u runs from 0.25 to 0.75 the scale is 2 and the result spans 0 to 1. A range of no width
    // gets scale 0, so each coordinate becomes 0 instead of dividing by zero.
    float scaleU = maxU > minU ? 1 / (maxU - minU) : 0;
    float scaleV = maxV > minV ? 1 / (maxV - minV) : 0;
    for (unsigned int vertex = 0; vertex < a.vertexCount; vertex++)
    {
        uv[2 * vertex] = (uv[2 * vertex] - minU) * scaleU;
        uv[2 * vertex + 1] = (uv[2 * vertex + 1] - minV) * scaleV;
    }
    a.textureCoordinates = uv;
    handBack(mesh, a);
}

// Each vertex chooses its plane from its own normal, so the corners of one triangle can be
// projected on different planes. The variant below uses one plane per triangle.
void QelMeshUtility_calculateCubicUVs(QelMesh mesh)
{
    if (!mesh)
        return;
    Arrays a = fetch(mesh);
    if (a.vertexCount == 0 || !a.positions || !a.normals)
        return;
    QelPoint3d low, high;
    QelMeshUtility_bounds(mesh, &low, &high);
    float *uv = allocateFloats(a.vertexCount, 2);
    if (!uv)
        return;
    for (unsigned int vertex = 0; vertex < a.vertexCount; vertex++)
        cubicProjection(QelMeshUtility_calculateBestPlane(normalOf(a.normals, vertex)), positionOf(a.positions, vertex),
                        low, high, uv + 2 * vertex);
    a.textureCoordinates = uv;
    handBack(mesh, a);
}

// Coordinates are stored per vertex, so a vertex shared by several triangles ends up with those of
// the last one in element order. Give triangles their own vertices where neighbours face different
// axes.
void QelMeshUtility_calculateCubicUVsPerTriangle(QelMesh mesh)
{
    if (!mesh)
        return;
    Arrays a = fetch(mesh);
    if (a.vertexCount == 0 || !a.positions || !a.normals || a.elementCount == 0 || !a.elements)
        return;
    QelPoint3d low, high;
    QelMeshUtility_bounds(mesh, &low, &high);
    float *uv = allocateFloats(a.vertexCount, 2);
    if (!uv)
        return;
    // Vertices that no triangle reaches keep the coordinate they had (0 when there was none).
    if (a.textureCoordinates)
        memcpy(uv, a.textureCoordinates, 8 * (size_t)a.vertexCount);
    else
        memset(uv, 0, 8 * (size_t)a.vertexCount);
    for (uint64_t t = 0; t + 3 <= a.elementCount; t += 3)
    {
        const unsigned int *v = a.elements + t;
        if (v[0] >= a.vertexCount || v[1] >= a.vertexCount || v[2] >= a.vertexCount)
            continue;
        QelPoint3d n0 = normalOf(a.normals, v[0]), n1 = normalOf(a.normals, v[1]), n2 = normalOf(a.normals, v[2]);
        // The length of the mean does not matter, because the plane choice only compares its
        // components and their signs.
        QelPoint3d mean{(n0.x + n1.x + n2.x) / 3, (n0.y + n1.y + n2.y) / 3, (n0.z + n1.z + n2.z) / 3};
        int plane = QelMeshUtility_calculateBestPlane(mean);
        for (int n = 0; n < 3; n++)
            cubicProjection(plane, positionOf(a.positions, v[n]), low, high, uv + 2 * v[n]);
    }
    a.textureCoordinates = uv;
    handBack(mesh, a);
}

// Marks unreferenced vertices, turns the marks into a running count, then compacts the arrays and
// shifts the indices. With 6 vertices and elements 1, 3, 4, vertices 0 and 2 go, the counts are
// 0,1,1,2,2,2,2, and the elements become 0, 1, 2. Vertex 5 lies above the highest reference and
// stays, so 4 are kept.
void QelMeshUtility_removeUnusedVertices(QelMesh mesh)
{
    if (!mesh)
        return;
    Arrays a = fetch(mesh);
    if (a.vertexCount == 0 || !a.positions || a.elementCount == 0 || !a.elements)
        return;
    std::vector<unsigned int> elements;
    // This filter has to come first: the surviving indices are used below as subscripts without
    // another check.
    for (unsigned int n = 0; n < a.elementCount; n++)
        if (a.elements[n] < a.vertexCount)
            elements.push_back(a.elements[n]);
    std::vector<unsigned int> sorted(elements);
    std::sort(sorted.begin(), sorted.end(), compare);

    // removedBelow[v]: how many removed vertices come before vertex v.
    std::vector<bool> removed(a.vertexCount, false);
    unsigned int previous = 0;
    bool first = true;
    for (unsigned int index : sorted)
    {
        // Indices missing below the first referenced one are gaps too (the walk starts at 0).
        unsigned int from = first ? 0 : previous + 1;
        // A repeated index starts the loop one past its own end, so duplicates mark nothing.
        for (unsigned int v = from; v < index; v++)
            removed[v] = true;
        previous = index;
        first = false;
    }
    // The extra last entry holds the total number removed.
    std::vector<unsigned int> removedBelow(a.vertexCount + 1, 0);
    for (unsigned int v = 0; v < a.vertexCount; v++)
        removedBelow[v + 1] = removedBelow[v] + (removed[v] ? 1 : 0);
    unsigned int kept = a.vertexCount - removedBelow[a.vertexCount];
    // Both tests are needed: dropping an out-of-range index changes the elements even when every
    // vertex stays.
    if (kept == a.vertexCount && elements.size() == a.elementCount)
        return;

    Arrays out;
    out.vertexCount = kept;
    out.positions = allocateFloats(kept, 3);
    out.normals = a.normals ? allocateFloats(kept, 3) : nullptr;
    out.textureCoordinates = a.textureCoordinates ? allocateFloats(kept, 2) : nullptr;
    out.colors = a.colors ? allocateFloats(kept, 4) : nullptr;
    unsigned int target = 0;
    for (unsigned int v = 0; v < a.vertexCount; v++)
    {
        if (removed[v])
            continue;
        // Kept vertices retain their relative order, which is what makes the subtraction of
        // removedBelow below give the right new index.
        memcpy(out.positions + 3 * (size_t)target, a.positions + 3 * (size_t)v, 12);
        if (out.normals)
            memcpy(out.normals + 3 * (size_t)target, a.normals + 3 * (size_t)v, 12);
        if (out.textureCoordinates)
            memcpy(out.textureCoordinates + 2 * (size_t)target, a.textureCoordinates + 2 * (size_t)v, 8);
        if (out.colors)
            memcpy(out.colors + 4 * (size_t)target, a.colors + 4 * (size_t)v, 16);
        target++;
    }
    out.elementCount = (unsigned int)elements.size();
    out.elements = allocateElements(out.elementCount);
    for (unsigned int n = 0; n < out.elementCount; n++)
        out.elements[n] = elements[n] - removedBelow[elements[n]];
    handBack(mesh, out);
}
