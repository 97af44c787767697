// The CPU engine of the scene-object renderer: walks a mesh primitive by primitive, hands each
// primitive to a geometry operator and gathers what it returns into a mesh of individual
// primitives; and the deformer, the operator built from a per-vertex deform function.
// No locks of its own (the mesh type locks its arrays); any thread. Depends on the mesh,
// point and transform types and the registry.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "support/heap/QelHeap.h"
#include "type/QelTransform.h"

// QelSceneObjectRenderer_deformMeshOnCpu drives the work: for each primitive it checks the vertex
// numbers, copies the attributes to the end of the output arrays and lets the operator rewrite
// them in place. The count the operator hands back moves the write position, so primitives may
// grow, shrink or vanish. An operator from makeDeformer runs deformPrimitive, which works in world
// space and returns to mesh space through the inverse matrix. primitiveVertexNumbers is the single
// source of strip and fan order for both the check and the copy, and the check must come first
// because the copy has no bounds of its own.
struct QelSceneObjectRenderer_CpuGeometryOperator_struct
{
    // May be empty if makeGeometryOperator was given an empty function; deformMeshOnCpu then
    // returns NULL instead of calling it.
    QelSceneObjectRenderer_GeometryOperatorFunction function;
};

namespace {

// Handed to QelRegister as the destructor. It has to be delete, matching the new in
// makeGeometryOperator, so that the std::function and whatever it captured are destroyed too.
void destroyOperator(void *pointer)
{
    delete static_cast<QelSceneObjectRenderer_CpuGeometryOperator>(pointer);
}

// Vertices per primitive of a method's family.
unsigned int verticesPerPrimitive(QelMesh_ElementAssemblyMethod method)
{
    switch (method)
    {
    case QelMesh_IndividualTriangles:
    case QelMesh_TriangleStrip:
    case QelMesh_TriangleFan: return 3;
    case QelMesh_IndividualLines:
    case QelMesh_LineStrip: return 2;
    default: return 1;
    }
}

// Strips and fans come out as loose triangles or lines, because an operator may change the vertex
// count of each primitive and shared vertices would no longer line up.
QelMesh_ElementAssemblyMethod individualMethod(unsigned int k)
{
    return k == 3 ? QelMesh_IndividualTriangles : k == 2 ? QelMesh_IndividualLines : QelMesh_Points;
}

// The vertex numbers (before element lookup) of the primitive at split-vertex index i.
void primitiveVertexNumbers(unsigned int i, QelMesh_ElementAssemblyMethod method, unsigned int k, unsigned int *numbers)
{
    switch (method)
    {
    case QelMesh_TriangleStrip: {
        // For i = 3, t is 1 and the triangle is 2, 1, 3; for i = 6, t is 2 and it is 2, 3, 4.
        unsigned int t = i / 3;
        // Every other strip triangle swaps its first two vertices to keep the winding.
        numbers[0] = t % 2 == 0 ? t : t + 1;
        numbers[1] = t % 2 == 0 ? t + 1 : t;
        numbers[2] = t + 2;
        return;
    }
    case QelMesh_TriangleFan: {
        // Every fan triangle shares vertex 0: i = 6 gives t = 2 and the triangle 0, 3, 4.
        unsigned int t = i / 3;
        numbers[0] = 0;
        numbers[1] = t + 1;
        numbers[2] = t + 2;
        return;
    }
    case QelMesh_LineStrip: {
        unsigned int t = i / 2;
        numbers[0] = t;
        numbers[1] = t + 1;
        return;
    }
    default:
        for (unsigned int j = 0; j < k; ++j)
            numbers[j] = i + j;
    }
}

// The vertices the primitive names, false when one of them is outside the mesh.
bool primitiveVertices(unsigned int i, unsigned int vertexCount, unsigned int elementCount,
                       const unsigned int *elements, QelMesh_ElementAssemblyMethod method, unsigned int k,
                       unsigned int *vertices)
{
    unsigned int numbers[3];
    primitiveVertexNumbers(i, method, k, numbers);
    for (unsigned int j = 0; j < k; ++j)
    {
        unsigned int v = numbers[j];
        if (elements && elementCount)
        {
            // The position in the element array is checked before it is read, and the vertex it
            // yields is checked again below. This also rejects a last primitive that is cut short.
            if (v >= elementCount)
                return false;
            v = elements[v];
        }
        if (v >= vertexCount)
            return false;
        vertices[j] = v;
    }
    return true;
}

bool isFinite(QelPoint3d p)
{
    return isfinite(p.x) && isfinite(p.y) && isfinite(p.z);
}
float dot(QelPoint3d a, QelPoint3d b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
QelPoint3d sub(QelPoint3d a, QelPoint3d b)
{
    return QelPoint3d{a.x - b.x, a.y - b.y, a.z - b.z};
}
QelPoint3d add(QelPoint3d a, QelPoint3d b)
{
    return QelPoint3d{a.x + b.x, a.y + b.y, a.z + b.z};
}
QelPoint3d scaled(QelPoint3d a, float s)
{
    return QelPoint3d{a.x * s, a.y * s, a.z * s};
}
float lengthOf(QelPoint3d a)
{
    return sqrtf(dot(a, a));
}

// A unit vector, or false when v has no usable direction.
bool unit(QelPoint3d v, QelPoint3d *out)
{
    float length = lengthOf(v);
    // Written as a negated comparison so that a NaN length fails as well. On failure *out is left
    // untouched, and callers supply their own substitute.
    if (!(length > 1e-20f) || !isfinite(length))
        return false;
    *out = scaled(v, 1 / length);
    return true;
}

// Some tangent frame of a normal with tangent × bitangent = normal, for vertices whose texture
// coordinates give none (all equal, or collinear).
void fallbackFrame(QelPoint3d n, QelPoint3d *tangent, QelPoint3d *bitangent)
{
    // Picks an axis that is not nearly parallel to n, so that removing its part along n leaves a
    // usable length. For n = (1, 0, 0) the y axis is chosen, giving tangent (0, 1, 0) and
    // bitangent (0, 0, 1).
    QelPoint3d axis = fabsf(n.x) < 0.9f ? QelPoint3d{1, 0, 0} : QelPoint3d{0, 1, 0};
    QelPoint3d t;
    if (!unit(sub(axis, scaled(n, dot(n, axis))), &t))
        t = QelPoint3d{1, 0, 0};
    *tangent = t;
    *bitangent = QelPoint3d_crossProduct(n, t);
}

// Calls deform three times per vertex: at the vertex and at two points a small step away along the
// tangent and bitangent. The cross product of the two differences is the new normal. All inputs
// are first copied to locals, so the last loop can overwrite the arrays while later vertices still
// use the original values. The vertex count and texture coordinates stay unchanged.
void deformPrimitive(const QelSceneObjectRenderer_DeformFunction &deform, const float *modelview, const float *inverse,
                     int *vertexCount, float *positions, float *normals, float *textureCoordinates)
{
    const int count = *vertexCount;
    // The local arrays hold three vertices; with any other count the data is left as it came.
    if (count < 1 || count > 3)
        return;
    QelPoint3d p[3], n[3], d[3];
    QelPoint2d t[3];
    for (int j = 0; j < count; ++j)
    {
        p[j] = QelTransform_transformPoint(modelview,
                                           QelPoint3d{positions[3 * j], positions[3 * j + 1], positions[3 * j + 2]});
        QelPoint3d worldNormal =
            QelTransform_transformVector(modelview, QelPoint3d{normals[3 * j], normals[3 * j + 1], normals[3 * j + 2]});
        if (!unit(worldNormal, &n[j]))
            n[j] = QelPoint3d{0, 0, 1};
        t[j] = QelPoint2d{textureCoordinates[2 * j], textureCoordinates[2 * j + 1]};
    }
    // A zero normal in the data would leave the frame undefined: take the face's normal instead.
    if (count == 3)
    {
        QelPoint3d face;
        if (unit(QelPoint3d_crossProduct(sub(p[1], p[0]), sub(p[2], p[0])), &face))
            for (int j = 0; j < 3; ++j)
            {
                QelPoint3d given = QelTransform_transformVector(
                    modelview, QelPoint3d{normals[3 * j], normals[3 * j + 1], normals[3 * j + 2]});
                // The given normal is transformed again because n[j] already holds the (0, 0, 1)
                // substitute and no longer shows that the data was zero.
                if (!(lengthOf(given) > 1e-20f))
                    n[j] = face;
            }
    }
    for (int j = 0; j < count; ++j)
        d[j] = deform(p[j], n[j], t[j]);

    QelPoint3d faceTangent{1, 0, 0}, faceBitangent{0, 1, 0};
    // Points and lines have no face to derive a frame from, so they start from the world x and y
    // axes set above.
    bool haveFaceFrame = count != 3;
    if (count == 3)
    {
        QelPoint3d e1 = sub(p[1], p[0]), e2 = sub(p[2], p[0]);
        float du1 = t[1].x - t[0].x, dv1 = t[1].y - t[0].y;
        float du2 = t[2].x - t[0].x, dv2 = t[2].y - t[0].y;
        // Solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B for the directions T and B in which u
        // and v grow. With edges (2, 0, 0) and (0, 2, 0) and texture coordinates (0, 0), (1, 0),
        // (0, 1), r is 1, T is (2, 0, 0) and B is (0, 2, 0).
        float r = 1 / (du1 * dv2 - du2 * dv1);
        faceTangent = scaled(sub(scaled(e1, dv2), scaled(e2, dv1)), r);
        faceBitangent = scaled(sub(scaled(e2, du1), scaled(e1, du2)), r);
        // Texture coordinates that span no area (r infinite) give no frame at all.
        haveFaceFrame = isfinite(r) && isFinite(faceTangent) && isFinite(faceBitangent);
    }
    for (int j = 0; j < count; ++j)
    {
        QelPoint3d tangent, bitangent;
        // Each vertex has its own normal, so the shared face directions are flattened into the
        // plane perpendicular to it and made unit length. The cross product test rejects a tangent
        // and bitangent that end up parallel, since they would span no surface.
        bool ok = haveFaceFrame && unit(sub(faceTangent, scaled(n[j], dot(n[j], faceTangent))), &tangent) &&
                  unit(sub(faceBitangent, scaled(n[j], dot(n[j], faceBitangent))), &bitangent) &&
                  lengthOf(QelPoint3d_crossProduct(tangent, bitangent)) > 1e-6f;
        if (!ok)
            fallbackFrame(n[j], &tangent, &bitangent);
        // The texture coordinate moves with the position, u along the tangent and v along the
        // bitangent, so a deformation driven by texture coordinates also tilts the normal. With a
        // deform that changes nothing and the fallback frame, the differences are 0.01 times each
        // axis and their cross product points along n[j].
        QelPoint3d dt = deform(add(p[j], scaled(tangent, 0.01f)), n[j], QelPoint2d{t[j].x + 0.01f, t[j].y});
        QelPoint3d db = deform(add(p[j], scaled(bitangent, 0.01f)), n[j], QelPoint2d{t[j].x, t[j].y + 0.01f});
        QelPoint3d worldNormal = QelPoint3d_crossProduct(sub(dt, d[j]), sub(db, d[j]));
        QelPoint3d normal;
        // A deformation that collapses the neighbourhood keeps the vertex's own normal.
        if (!unit(QelTransform_transformVector(inverse, worldNormal), &normal) &&
            !unit(QelTransform_transformVector(inverse, n[j]), &normal))
            normal = QelPoint3d{0, 0, 1};
        QelPoint3d position = QelTransform_transformPoint(inverse, d[j]);
        positions[3 * j] = position.x;
        positions[3 * j + 1] = position.y;
        positions[3 * j + 2] = position.z;
        normals[3 * j] = normal.x;
        normals[3 * j + 1] = normal.y;
        normals[3 * j + 2] = normal.z;
    }
}

bool grow(float **array, size_t floatsPerVertex, size_t capacity)
{
    // The result goes to a temporary because a failed realloc leaves the old block allocated;
    // *array must keep pointing to it so that the caller can still free it.
    void *bigger = realloc(*array, sizeof(float) * floatsPerVertex * capacity);
    if (!bigger)
        return false;
    *array = static_cast<float *>(bigger);
    return true;
}

}  // namespace

extern "C" {

QelSceneObjectRenderer_CpuGeometryOperator
QelSceneObjectRenderer_makeGeometryOperator(QelSceneObjectRenderer_GeometryOperatorFunction function)
{
    auto *op = new (std::nothrow) QelSceneObjectRenderer_CpuGeometryOperator_struct{std::move(function)};
    if (!op)
        return nullptr;
    QelRegister(op, destroyOperator);
    return op;
}

QelSceneObjectRenderer_CpuGeometryOperator
QelSceneObjectRenderer_makeDeformer(QelSceneObjectRenderer_DeformFunction deform)
{
    // An empty deform has to be caught here: once wrapped in the lambda, the operator's function
    // would no longer be empty, and deformMeshOnCpu's check would let it through.
    if (!deform)
        return nullptr;
    return QelSceneObjectRenderer_makeGeometryOperator(
        [deform = std::move(deform)](const float *modelview, const float *inverse, int *vertexCount, float *positions,
                                     float *normals, float *textureCoordinates, float *) {
            deformPrimitive(deform, modelview, inverse, vertexCount, positions, normals, textureCoordinates);
        });
}

void QelSceneObjectRenderer_copyElement(unsigned int i, const float *source, unsigned int elementCount,
                                        const unsigned int *elements, QelMesh_ElementAssemblyMethod method,
                                        unsigned int k, unsigned int c, float *destination, const float *defaults)
{
    // This path reads neither the elements nor i. With k = 3, c = 3 and defaults (0, 0, 1), the
    // destination becomes 0, 0, 1 three times over.
    if (!source)
    {
        for (unsigned int j = 0; j < k * c; ++j)
            destination[j] = defaults[j % c];
        return;
    }
    unsigned int numbers[3];
    primitiveVertexNumbers(i, method, k, numbers);
    for (unsigned int j = 0; j < k; ++j)
    {
        // No range check here: the primitive must already be known to name existing vertices, as
        // deformMeshOnCpu makes sure with primitiveVertices.
        unsigned int v = elements && elementCount ? elements[numbers[j]] : numbers[j];
        memcpy(destination + j * c, source + static_cast<size_t>(v) * c, sizeof(float) * c);
    }
}

QelMesh QelSceneObjectRenderer_deformMeshOnCpu(QelMesh mesh, const float modelviewMatrix[16],
                                               QelSceneObjectRenderer_CpuGeometryOperator geometryOperator)
{
    if (!mesh || !modelviewMatrix || !geometryOperator || !geometryOperator->function)
        return nullptr;
    unsigned int vertexCount = 0, elementCount = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
    unsigned int *elements = nullptr;
    QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                          &elements);
    float inverse[16];
    QelTransform_invertMatrix4x4(modelviewMatrix, inverse);

    const QelMesh_ElementAssemblyMethod method = QelMesh_getElementAssemblyMethod(mesh);
    const unsigned int s = QelMesh_getSplitVertexCount(mesh);
    const unsigned int k = verticesPerPrimitive(method);
    const unsigned int maximum = QelSceneObjectRenderer_maximumOutputVertices;

    // At least one, since doubling could never raise a capacity of zero. A mesh with no primitives
    // skips the loop and goes on to produce a mesh of zero vertices.
    size_t capacity = s ? s : 1;
    float *outPositions = nullptr, *outNormals = nullptr, *outTextureCoordinates = nullptr, *outColors = nullptr;
    QelMesh_allocateCPUBuffers(static_cast<unsigned int>(capacity), &outPositions, &outNormals, &outTextureCoordinates,
                               &outColors, 0, nullptr);
    // Every failure after the allocation leaves through here. Freeing a null pointer does nothing,
    // so it also serves when only some arrays were allocated.
    auto abandon = [&]() {
        free(outPositions);
        free(outNormals);
        free(outTextureCoordinates);
        free(outColors);
        return static_cast<QelMesh>(nullptr);
    };
    if (!outPositions || !outNormals || !outTextureCoordinates || !outColors)
        return abandon();

    // Stand in for attributes the mesh lacks. Missing normals therefore reach the operator as (0,
    // 0, 1), not as zero.
    static const float zero[4] = {0, 0, 0, 0}, normalDefault[3] = {0, 0, 1}, white[4] = {1, 1, 1, 1};
    size_t o = 0;
    unsigned int vertices[3];
    for (unsigned int i = 0; i < s; i += k)
    {
        // Makes room for the largest output before each primitive, as the operator writes in
        // place. With s = 6 the capacity goes from 6 to 12; if the first triangle returns 9
        // vertices, the second needs 18 and it goes to 24.
        while (capacity < o + maximum)
        {
            capacity *= 2;
            if (!grow(&outPositions, 3, capacity) || !grow(&outNormals, 3, capacity) ||
                !grow(&outTextureCoordinates, 2, capacity) || !grow(&outColors, 4, capacity))
                return abandon();
        }
        // An element naming a vertex the mesh does not have would read past its arrays.
        if (!primitiveVertices(i, vertexCount, elementCount, elements, method, k, vertices))
            continue;
        QelSceneObjectRenderer_copyElement(i, positions, elementCount, elements, method, k, 3, outPositions + 3 * o,
                                           zero);
        QelSceneObjectRenderer_copyElement(i, normals, elementCount, elements, method, k, 3, outNormals + 3 * o,
                                           normalDefault);
        QelSceneObjectRenderer_copyElement(i, textureCoordinates, elementCount, elements, method, k, 2,
                                           outTextureCoordinates + 2 * o, zero);
        QelSceneObjectRenderer_copyElement(i, colors, elementCount, elements, method, k, 4, outColors + 4 * o, white);
        int count = static_cast<int>(k);
        // The operator must keep within the nine vertices reserved, because its count is looked at
        // only after it returns.
        geometryOperator->function(modelviewMatrix, inverse, &count, outPositions + 3 * o, outNormals + 3 * o,
                                   outTextureCoordinates + 2 * o, outColors + 4 * o);
        if (count < 0 || count > static_cast<int>(maximum))
        {
            QEL_LOG("Error: cpuGeometryOperator must output between 0 and %d vertices.", static_cast<int>(maximum));
            return abandon();
        }
        // A partial primitive would shift the grouping of all that follow. For triangles 0, 3, 6
        // and 9 pass; 0 drops the primitive, as the next one is written over it.
        if (count % static_cast<int>(k) != 0)
        {
            QEL_LOG("Error: When %d vertices are input to cpuGeometryOperator, it must output a multiple of %d "
                    "vertices.",
                    static_cast<int>(k), static_cast<int>(k));
            return abandon();
        }
        o += static_cast<size_t>(count);
    }
    // The zeros were only there for the operator to read; the new mesh goes without texture
    // coordinates like its source. Normals and colors are kept even when they began as defaults.
    if (!textureCoordinates)
    {
        free(outTextureCoordinates);
        outTextureCoordinates = nullptr;
    }
    // Only the first o vertices count; the rest of the capacity is spare. They already lie in
    // drawing order, so no element array is needed.
    QelMesh deformed = QelMesh_makeFromCPUBuffers(static_cast<unsigned int>(o), outPositions, outNormals,
                                                  outTextureCoordinates, outColors, 0, nullptr, individualMethod(k));
    // The new mesh is built from arrays alone, so these drawing settings have to be carried over
    // separately.
    QelMesh_setFaceCulling(deformed, QelMesh_getFaceCulling(mesh));
    QelMesh_setPrimitiveSize(deformed, QelMesh_getPrimitiveSize(mesh));
    return deformed;
}
}
