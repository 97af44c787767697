// Flattening: all the geometry of a scene-object tree merged into at most three world-space
// meshes (triangles, lines, points); names, shaders, colours and structure are dropped. Both
// passes walk primitives the same way, so the arrays are sized exactly; only whole primitives
// whose indices name real vertices are kept. Runs on the caller's thread, no locks.
// Depends on the mesh type, the default shader and the scene-object walks.
#include <string.h>

#include <functional>
#include <vector>

#include "type/QelSceneObject.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// The values double as indexes into targets, indicesPerPrimitive and methods, so their order must
// match those tables. NoFamily lies past the end of all three and has to be filtered out before
// indexing.
enum Family
{
    Triangles = 0,
    Lines = 1,
    Points = 2,
    NoFamily = 3
};

// Strips and fans share a family with the individual primitives because forEachPrimitive splits
// them up. A method not listed here makes both passes skip the mesh.
Family familyOf(QelMesh_ElementAssemblyMethod method)
{
    switch (method)
    {
    case QelMesh_IndividualTriangles:
    case QelMesh_TriangleStrip:
    case QelMesh_TriangleFan: return Triangles;
    case QelMesh_IndividualLines:
    case QelMesh_LineStrip: return Lines;
    case QelMesh_Points: return Points;
    default: return NoFamily;
    }
}

// Borrowed view of one mesh's CPU buffers: flattening reads through these pointers and frees none
// of them. Normals and texture coordinates may be null.
struct Source
{
    QelMesh_ElementAssemblyMethod method;
    unsigned int vertexCount;
    float *positions, *normals, *textureCoordinates;
    unsigned int elementCount;
    unsigned int *elements;
};

Source sourceOf(QelMesh mesh)
{
    Source s = {};
    s.method = QelMesh_getElementAssemblyMethod(mesh);
    QelMesh_getCPUBuffers(mesh, &s.vertexCount, &s.positions, &s.normals, &s.textureCoordinates, nullptr,
                          &s.elementCount, &s.elements);
    // A count of zero makes the index check reject every primitive and stops the copy loop from
    // running, so the null positions are never read.
    if (!s.positions)
        s.vertexCount = 0;
    return s;
}

// Calls the block once per whole primitive (3, 2 or 1 vertex indices, in the family's winding),
// skipping primitives with an index past the mesh's vertices.
void forEachPrimitive(const Source &s, const std::function<void(const unsigned int *indices)> &block)
{
    // A mesh without elements uses its vertices in stored order, so position i serves as index i.
    const bool implicit = s.elementCount == 0;
    const uint64_t c = implicit ? s.vertexCount : s.elementCount;
    auto e = [&](uint64_t i) { return implicit ? (unsigned int)i : s.elements[i]; };
    // One bad index drops the whole primitive. The index array lives only for the duration of the
    // call, so the block must copy what it wants to keep.
    auto emit = [&](std::initializer_list<unsigned int> indices) {
        for (unsigned int index : indices)
            if (index >= s.vertexCount)
                return;
        block(indices.begin());
    };
    switch (s.method)
    {
    case QelMesh_IndividualTriangles:
        // Leftover indices are ignored: 7 indices give two triangles.
        for (uint64_t i = 0; i + 3 <= c; i += 3)
            emit({e(i), e(i + 1), e(i + 2)});
        break;
    case QelMesh_TriangleStrip:
        // Odd triangles swap their first two corners to keep the winding: indices 0, 1, 2, 3 give
        // (0, 1, 2) and (2, 1, 3). Parity follows the position, so a skipped triangle does not
        // flip the later ones.
        for (uint64_t i = 2; i < c; ++i)
            if (i % 2 == 0)
                emit({e(i - 2), e(i - 1), e(i)});
            else
                emit({e(i - 1), e(i - 2), e(i)});
        break;
    case QelMesh_TriangleFan:
        for (uint64_t i = 2; i < c; ++i)
            emit({e(0), e(i - 1), e(i)});
        break;
    case QelMesh_IndividualLines:
        for (uint64_t i = 0; i + 2 <= c; i += 2)
            emit({e(i), e(i + 1)});
        break;
    case QelMesh_LineStrip:
        for (uint64_t i = 1; i < c; ++i)
            emit({e(i - 1), e(i)});
        break;
    case QelMesh_Points:
        for (uint64_t i = 0; i < c; ++i)
            emit({e(i)});
        break;
    default: break;
    }
}

constexpr unsigned int indicesPerPrimitive[3] = {3, 2, 1};

// One output mesh: totals from the counting pass, the buffers sized by them, and the write
// positions of the filling pass.
struct Target
{
    uint64_t vertexCount = 0, primitiveCount = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    uint64_t nextVertex = 0, nextElement = 0;
};

}  // namespace

// Counts, allocates, then fills. The second visit must meet the same objects with unchanged
// meshes, or the writes would not fit the arrays. Gives null for a null object and for a tree
// without a whole primitive.
extern "C" QelSceneObject QelSceneObject_flatten(QelSceneObject object)
{
    if (!object)
        return nullptr;
    Target targets[3];
    QelMesh_FaceCulling faceCulling = QelMesh_FaceCulling_Back;
    double lineSize = 0, pointSize = 0;

    QelSceneObject_visit(object, [&](QelSceneObject o, const float *) {
        QelMesh mesh = QelSceneObject_getMesh(o);
        if (!mesh)
            return true;
        Source s = sourceOf(mesh);
        Family family = familyOf(s.method);
        if (family == NoFamily)
            return true;
        Target &t = targets[family];
        // All vertices count, even those no kept primitive uses, because the second pass copies
        // whole vertex arrays and shifts indices by a base.
        t.vertexCount += s.vertexCount;
        forEachPrimitive(s, [&](const unsigned int *) { ++t.primitiveCount; });
        // A merged mesh has one culling mode or one size, so the last mesh visited in a family
        // decides: line sizes 1 and then 3 give 3.
        if (family == Triangles)
            faceCulling = QelMesh_getFaceCulling(mesh);
        else if (family == Lines)
            lineSize = QelMesh_getPrimitiveSize(mesh);
        else
            pointSize = QelMesh_getPrimitiveSize(mesh);
        return true;
    });
    if (!targets[Triangles].primitiveCount && !targets[Lines].primitiveCount && !targets[Points].primitiveCount)
        return nullptr;
    for (int f = 0; f < 3; ++f)
    {
        Target &t = targets[f];
        if (!t.primitiveCount)
            continue;
        QelMesh_allocateCPUBuffers((unsigned int)t.vertexCount, &t.positions, &t.normals, &t.textureCoordinates,
                                   nullptr, (unsigned int)(t.primitiveCount * indicesPerPrimitive[f]), &t.elements);
        // Vertices from sources without normals or texture coordinates get zeros there.
        memset(t.normals, 0, t.vertexCount * 3 * sizeof(float));
        memset(t.textureCoordinates, 0, t.vertexCount * 2 * sizeof(float));
    }

    // Shared by all families: one textured triangle mesh makes the merged lines keep their
    // zero-filled array too.
    bool anyTextureCoordinates = false;
    QelSceneObject_visit(object, [&](QelSceneObject o, const float *m) {
        QelMesh mesh = QelSceneObject_getMesh(o);
        if (!mesh)
            return true;
        Source s = sourceOf(mesh);
        Family family = familyOf(s.method);
        // This repeats the allocation's test: a family with vertices but no whole primitive has no
        // buffers to write to.
        if (family == NoFamily || !targets[family].primitiveCount)
            return true;
        Target &t = targets[family];
        anyTextureCoordinates = anyTextureCoordinates || s.textureCoordinates;
        // Indices count from their own mesh's first vertex. After a mesh of 4 vertices, index 2 of
        // the next one becomes 6.
        const uint64_t base = t.nextVertex;
        for (unsigned int v = 0; v < s.vertexCount; ++v, ++t.nextVertex)
        {
            const float *p = &s.positions[3 * v];
            float *out = &t.positions[3 * t.nextVertex];
            // The matrix is stored by columns with the translation in elements 12 to 14: an
            // identity with m[12] = 5 moves (1, 2, 3) to (6, 2, 3).
            for (int r = 0; r < 3; ++r)
                out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
            if (s.normals)
            {
                const float *n = &s.normals[3 * v];
                float *normal = &t.normals[3 * t.nextVertex];
                for (int r = 0; r < 3; ++r)
                    normal[r] = m[r] * n[0] + m[4 + r] * n[1] + m[8 + r] * n[2];
            }
            if (s.textureCoordinates)
                memcpy(&t.textureCoordinates[2 * t.nextVertex], &s.textureCoordinates[2 * v], 2 * sizeof(float));
        }
        const unsigned int per = indicesPerPrimitive[family];
        forEachPrimitive(s, [&](const unsigned int *indices) {
            for (unsigned int k = 0; k < per; ++k)
                t.elements[t.nextElement++] = (unsigned int)(base + indices[k]);
        });
        return true;
    });

    static const QelMesh_ElementAssemblyMethod methods[3] = {QelMesh_IndividualTriangles, QelMesh_IndividualLines,
                                                             QelMesh_Points};
    std::vector<QelSceneObject> results;
    for (int f = 0; f < 3; ++f)
    {
        Target &t = targets[f];
        if (!t.primitiveCount)
            continue;
        if (!anyTextureCoordinates)
        {
            // No source had texture coordinates, so the zeros carry nothing. The array is freed
            // before the mesh is made, and the mesh gets null instead.
            free(t.textureCoordinates);
            t.textureCoordinates = nullptr;
        }
        QelMesh mesh = QelMesh_makeFromCPUBuffers(
            (unsigned int)t.vertexCount, t.positions, t.normals, t.textureCoordinates, nullptr,
            (unsigned int)(t.primitiveCount * indicesPerPrimitive[f]), t.elements, methods[f]);
        if (f == Triangles)
            QelMesh_setFaceCulling(mesh, faceCulling);
        else
            QelMesh_setPrimitiveSize(mesh, f == Lines ? lineSize : pointSize);
        // The vertices are already in world space, so any transform but the identity would move
        // them a second time.
        results.push_back(QelSceneObject_makeMesh(mesh, nullptr, QelTransform_makeIdentity()));
    }
    // A group is made only when two or three families have primitives; a single family gives its
    // mesh object directly.
    if (results.size() == 1)
        return results[0];
    QelList_QelSceneObject children = QelListCreate_QelSceneObject();
    for (QelSceneObject child : results)
        QelListAppendValue_QelSceneObject(children, child);
    return QelSceneObject_makeGroup(children, QelTransform_makeIdentity());
}
