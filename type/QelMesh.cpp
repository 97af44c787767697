// The mesh value: making, lazy upload and download, counts, bounds, copies and text forms.
// Locks: meshLock per mesh. Lock order: the GL context, then a mesh's lock, then the GL pool's
// lock; a mesh lock is never held while waiting for the context, and buffers go back to the pool
// after the mesh lock is released (a release may need the context to delete a buffer).
// Depends on the GL context and pool libraries, the registry, json-c, the point and text types.
#define GL_GLEXT_PROTOTYPES 1
#include "type/QelMesh.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "support/glcontext/QelGlContext.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelText.h"
#include "type/QelTypeContract.h"

// Keeps one shape in two interchangeable forms, separate CPU arrays and pooled GL buffers, and
// converts between them only when a caller asks for the form that is absent. Setting CPU arrays
// drops the old buffers and uploads again; asking for CPU arrays of a buffer-only mesh downloads
// them. A combined buffer of 0 means not uploaded, and an attribute offset of 0 means the
// attribute is absent, since positions occupy offset 0. Counting and drawing queries go through
// one table of assembly methods. Text forms carry just the mesh's address, which is checked
// against the live heap when read back.
const char *QelMesh__moduleDetails =
    "{\"title\":\"Mesh\",\"description\":\"A 3D shape represented by a set of vertices with associated "
    "normals and other per-vertex data.\",\"keywords\":[\"mesh\",\"vertex\"],\"version\":\"2.0.0\","
    "\"dependencies\":[\"QelColor\",\"QelPoint2d\",\"QelPoint3d\",\"QelText\",\"QelGlContext\",\"QelGlPool\"]}";

namespace {

std::mutex singletonLock;  // guards singletons
// The set is allocated once and never destroyed, so it stays usable while other static objects are
// torn down at exit. Callers hold singletonLock around every use of the returned reference.
std::unordered_set<const void *> &singletons()
{
    static auto *set = new std::unordered_set<const void *>;
    return *set;
}

// Carries the buffer names together with their sizes, because the pool wants both when a buffer is
// given back.
struct GpuBuffers
{
    uint32_t combined = 0, combinedSize = 0, element = 0, elementSize = 0;
};

// Gives back the one pool reference the mesh holds on each buffer. Call it without the mesh's
// lock.
void releaseBuffers(const GpuBuffers &b)
{
    QelGlPool_releaseF(QelGlPool_ArrayBuffer, b.combinedSize, b.combined);
    QelGlPool_releaseF(QelGlPool_ElementArrayBuffer, b.elementSize, b.element);
}

// With meshLock held: takes the buffer fields out of the mesh.
GpuBuffers takeBuffersLocked(QelMesh m)
{
    GpuBuffers b{m->combinedBuffer, m->combinedBufferSize, m->elementBuffer, m->elementBufferSize};
    m->combinedBuffer = m->combinedBufferSize = m->elementBuffer = m->elementBufferSize = 0;
    // The offsets double as presence flags, so they must go with the buffer; a stale one would
    // make getAttributes report an attribute that no longer exists.
    m->normalOffset = m->textureCoordinateOffset = m->colorOffset = 0;
    return b;
}

// A mesh without vertices or without CPU positions has nothing to upload, so it is left alone
// rather than retried as a failure.
bool needsUploadLocked(QelMesh m)
{
    return m->combinedBuffer == 0 && m->vertexCount > 0 && m->positions;
}

// True when the GPU holds something the CPU side lacks. A missing CPU array counts only if its
// offset is non-zero, otherwise a mesh without normals would be downloaded again on every request.
bool needsDownloadLocked(QelMesh m)
{
    if (!m->combinedBuffer)
        return false;
    return !m->positions || (m->normalOffset && !m->normals) ||
           (m->textureCoordinateOffset && !m->textureCoordinates) ||
           (m->colorOffset && !m->colors)
           // An unindexed mesh has no element block, so it is never missing one.
           || (m->elementBuffer && m->elementCount && !m->elements);
}

// Builds the combined and element buffers from the CPU arrays if there are none yet. It takes
// meshLock itself, so a caller already holding that lock would deadlock.
void upload(QelMesh m)
{
    {
        std::lock_guard<std::mutex> lock(m->meshLock);
        // This early check spares an already uploaded mesh the trip to the GL context.
        if (!needsUploadLocked(m))
            return;
    }
    QelGlContext_perform([&](CGLContextObj context) {
        std::lock_guard<std::mutex> lock(m->meshLock);
        // The lock was dropped while waiting for the context, so another thread may have uploaded
        // in between; without the second check its buffers would be overwritten and their
        // references lost.
        if (!needsUploadLocked(m))
            return;
        uint64_t v = m->vertexCount;
        uint64_t size = 12 * v;
        // Blocks lie one after another, not interleaved. With 4 vertices, normals and colors but
        // no texture coordinates: positions take 0 to 47, normalOffset is 48,
        // textureCoordinateOffset 0, colorOffset 96, and the total is 160 bytes.
        m->normalOffset = m->normals ? size : 0;
        size += m->normals ? 12 * v : 0;
        m->textureCoordinateOffset = m->textureCoordinates ? size : 0;
        size += m->textureCoordinates ? 8 * v : 0;
        m->colorOffset = m->colors ? size : 0;
        size += m->colors ? 16 * v : 0;
        // Buffer sizes are kept in 32 bits, while the sum is made in 64 so that it can't wrap
        // before this test. With all four attributes a vertex takes 48 bytes, so the limit is
        // 89478485 vertices.
        if (size > UINT32_MAX)
        {
            QEL_LOG("Error: A mesh of %u vertices is too large for one buffer.", m->vertexCount);
            // The offsets were already set above; clearing them keeps them from describing a
            // buffer that was never made. The mesh goes on with its CPU arrays alone.
            m->normalOffset = m->textureCoordinateOffset = m->colorOffset = 0;
            return;
        }
        auto *staging = static_cast<char *>(malloc(size));
        if (!staging)
            return;
        for (uint64_t i = 0; i < v; ++i)
        {
            // The strides are in different units: the staging pointer advances in bytes (12 per
            // position), the source pointer in floats (3 per position).
            std::memcpy(staging + 12 * i, m->positions + 3 * i, 12);
            if (m->normals)
                std::memcpy(staging + m->normalOffset + 12 * i, m->normals + 3 * i, 12);
            if (m->textureCoordinates)
                std::memcpy(staging + m->textureCoordinateOffset + 8 * i, m->textureCoordinates + 2 * i, 8);
            if (m->colors)
                std::memcpy(staging + m->colorOffset + 16 * i, m->colors + 4 * i, 16);
        }
        m->combinedBufferSize = static_cast<uint32_t>(size);
        m->combinedBuffer = QelGlPool_use(context, QelGlPool_ArrayBuffer, size);
        // This reference belongs to the mesh and is the one releaseBuffers later gives back.
        QelGlPool_retainF(m->combinedBuffer);
        if (m->combinedBuffer)
            glNamedBufferSubData(m->combinedBuffer, 0, static_cast<GLsizeiptr>(size), staging);
        free(staging);
        // An unindexed mesh records an element size of 0, which also keeps the copy below from
        // reading a null array.
        m->elementBufferSize = m->elements ? 4 * m->elementCount : 0;
        m->elementBuffer = QelGlPool_use(context, QelGlPool_ElementArrayBuffer, m->elementBufferSize);
        QelGlPool_retainF(m->elementBuffer);
        if (m->elementBuffer)
            glNamedBufferSubData(m->elementBuffer, 0, m->elementBufferSize, m->elements);
    });
}

// The reverse of upload: fills in just the CPU arrays that are missing. It has the same two-step
// check and also takes meshLock itself, so call it before locking.
void download(QelMesh m)
{
    {
        std::lock_guard<std::mutex> lock(m->meshLock);
        if (!needsDownloadLocked(m))
            return;
    }
    QelGlContext_perform([&](CGLContextObj) {
        std::lock_guard<std::mutex> lock(m->meshLock);
        if (!needsDownloadLocked(m))
            return;
        uint64_t v = m->vertexCount;
        // At least one byte is requested, so a null result means that memory ran out and not that
        // the buffer size was 0.
        auto *block = static_cast<char *>(malloc(m->combinedBufferSize ? m->combinedBufferSize : 1));
        if (!block)
            return;
        glGetNamedBufferSubData(m->combinedBuffer, 0, m->combinedBufferSize, block);
        // Only blocks that lie inside the buffer are read, whatever its maker claimed.
        auto fill = [&](float *&array, uint64_t offset, uint64_t bytesPerVertex, bool present) {
            // An array that already exists is kept, because getCPUBuffers may have handed out its
            // pointer. The range test works on whole blocks: 10 vertices need 120 bytes of
            // positions, so a 100-byte buffer leaves positions null instead of partly filled.
            if (array || !present || offset + bytesPerVertex * v > m->combinedBufferSize)
                return;
            array = static_cast<float *>(malloc(std::max<uint64_t>(bytesPerVertex * v, 1)));
            if (array)
                std::memcpy(array, block + offset, bytesPerVertex * v);
        };
        // Positions are passed as present outright, since their offset of 0 is a real location and
        // not an absence mark.
        fill(m->positions, 0, 12, true);
        fill(m->normals, m->normalOffset, 12, m->normalOffset != 0);
        fill(m->textureCoordinates, m->textureCoordinateOffset, 8, m->textureCoordinateOffset != 0);
        fill(m->colors, m->colorOffset, 16, m->colorOffset != 0);
        free(block);
        if (!m->elements && m->elementBuffer && m->elementCount)
        {
            // The smaller of the buffer and the claimed count is read. For 6 elements and a
            // 16-byte buffer, 16 bytes are read and the last two indices keep the 0 that calloc
            // gave them.
            uint64_t bytes = std::min<uint64_t>(m->elementBufferSize, 4ull * m->elementCount);
            m->elements = static_cast<uint32_t *>(calloc(m->elementCount, 4));
            if (m->elements)
                glGetNamedBufferSubData(m->elementBuffer, 0, static_cast<GLsizeiptr>(bytes), m->elements);
        }
    });
}

// Null stays null, so an absent attribute is still absent in the copy. A zero-length array gets
// one byte, keeping it distinguishable from an absent one; a null result for a non-null source
// means the allocation failed.
float *duplicate(const float *source, uint64_t floats)
{
    if (!source)
        return nullptr;
    auto *copy = static_cast<float *>(malloc(std::max<uint64_t>(floats * sizeof(float), 1)));
    if (copy)
        std::memcpy(copy, source, floats * sizeof(float));
    return copy;
}

// The number of corners to assemble: indices when the mesh has them, otherwise vertices. It takes
// no lock, so getSummary can reach it while holding meshLock.
unsigned int primitiveBase(QelMesh m)
{
    return m->elementCount ? m->elementCount : m->vertexCount;
}

// Everything that depends on how elements assemble into primitives. A strip or fan shares
// vertices between neighbours: each vertex after the first (k - 1) completes one primitive.
struct Assembly
{
    const char *name;
    GLenum glMode;
    unsigned int verticesPerPrimitive;  // k
    // True for strips and fans, where neighbours share vertices, so the primitive count comes from
    // subtraction instead of division.
    bool connected;
    const char *connector;  // between the vertex count and the primitive count in a summary
    const char *word;
};

// A row's position is its enumeration value: assemblyOf indexes by it and the parser casts the
// index back. Reordering rows, or inserting one out of step with the enumeration, would change the
// meaning of existing meshes.
constexpr Assembly assemblies[] = {
    {"individualTriangles", GL_TRIANGLES, 3, false, ", ", "triangle"},
    {"triangleStrip", GL_TRIANGLE_STRIP, 3, true, " in a strip of ", "triangle"},
    {"triangleFan", GL_TRIANGLE_FAN, 3, true, " in a fan of ", "triangle"},
    {"individualLines", GL_LINES, 2, false, ", ", "line"},
    {"lineStrip", GL_LINE_STRIP, 2, true, " in a strip of ", "line"},
    {"points", GL_POINTS, 1, false, ", ", "point"},
};
constexpr unsigned int assemblyCount = sizeof assemblies / sizeof assemblies[0];

// NULL for a value outside the enumeration (a mesh read from a damaged description).
const Assembly *assemblyOf(QelMesh_ElementAssemblyMethod method)
{
    // The unsigned cast turns a negative value into a huge one, so the single comparison below
    // rejects both ends of the range.
    unsigned int index = static_cast<unsigned int>(method);
    return index < assemblyCount ? &assemblies[index] : nullptr;
}

// Counts complete primitives among n corners. Seven corners make 7 / 3 = 2 separate triangles,
// while 5 corners in a strip make 5 - 2 = 3. The test for too few corners keeps the unsigned
// subtraction from wrapping.
unsigned int splitPrimitives(const Assembly &a, unsigned int n)
{
    if (!a.connected)
        return n / a.verticesPerPrimitive;
    return n < a.verticesPerPrimitive ? 0 : n - (a.verticesPerPrimitive - 1);
}

}  // namespace

// Allocates an uninitialised array for each non-null output, in the packed sizes the mesh expects.
// The arrays come from malloc because a mesh that adopts them releases them with free.
void QelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                float **textureCoordinates, float **colors, unsigned int elementCount,
                                unsigned int **elements)
{
    // Room for one vertex is made even when the count is 0, so that null does not stand for an
    // empty array.
    size_t v = vertexCount ? vertexCount : 1;
    if (positions)
        *positions = static_cast<float *>(malloc(12 * v));
    if (normals)
        *normals = static_cast<float *>(malloc(12 * v));
    if (textureCoordinates)
        *textureCoordinates = static_cast<float *>(malloc(8 * v));
    if (colors)
        *colors = static_cast<float *>(malloc(16 * v));
    // Here null is wanted for a count of 0, because a null element array is what marks a mesh as
    // unindexed.
    if (elements)
        *elements = elementCount ? static_cast<unsigned int *>(malloc(4 * static_cast<size_t>(elementCount))) : nullptr;
}

// Registers the mesh with QelMesh_free as its deallocator. makeFromJson passes the same function
// when it asks whether an address is a live mesh, so the two must stay in step.
QelMesh QelMesh_makeInternal(void)
{
    auto *m = new _QelMesh();
    m->faceCulling = QelMesh_FaceCulling_Back;
    QelRegisterF(m, QelMesh_free, __FILE__, __LINE__, __func__, "m");
    return m;
}

// Singletons are registered without QelMesh_free, so their addresses are also noted in a set;
// makeFromJson needs it to recognise them.
QelMesh QelMesh_makeSingletonInternal(void)
{
    auto *m = new _QelMesh();
    m->faceCulling = QelMesh_FaceCulling_Back;
    QelRegisterSingletonF(m, __FILE__, __LINE__, __func__, "m");
    std::lock_guard<std::mutex> lock(singletonLock);
    singletons().insert(m);
    return m;
}

// The mesh takes ownership of the arrays without copying them, so they must come from malloc and
// the caller must not free them. The upload is attempted at once; if it fails, getGPUBuffers tries
// again.
QelMesh QelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                   float *textureCoordinates, float *colors, unsigned int elementCount,
                                   unsigned int *elements, QelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
    QelMesh m = QelMesh_makeInternal();
    m->vertexCount = vertexCount;
    m->positions = positions;
    m->normals = normals;
    m->textureCoordinates = textureCoordinates;
    m->colors = colors;
    // A count without an array would make primitiveBase count indices that don't exist, so it is
    // forced to 0.
    m->elementCount = elements ? elementCount : 0;
    m->elements = elements;
    m->elementAssemblyMethod = elementAssemblyMethod;
    upload(m);
    return m;
}

// Adopts existing buffers with positions at offset 0 and nothing downloaded until CPU data is
// needed. No reference is added here, yet QelMesh_free releases one per buffer, so the caller
// hands its own over.
QelMesh QelMesh_makeFromGPUBuffers(unsigned int vertexCount, unsigned int combinedBuffer,
                                   unsigned int combinedBufferSize, uint64_t normalOffset,
                                   uint64_t textureCoordinateOffset, uint64_t colorOffset, unsigned int elementCount,
                                   unsigned int elementBuffer, unsigned int elementBufferSize,
                                   QelMesh_ElementAssemblyMethod elementAssemblyMethod)
{
    QelMesh m = QelMesh_makeInternal();
    m->vertexCount = vertexCount;
    m->combinedBuffer = combinedBuffer;
    m->combinedBufferSize = combinedBufferSize;
    m->normalOffset = normalOffset;
    m->textureCoordinateOffset = textureCoordinateOffset;
    m->colorOffset = colorOffset;
    m->elementCount = elementCount;
    m->elementBuffer = elementBuffer;
    m->elementBufferSize = elementBufferSize;
    m->elementAssemblyMethod = elementAssemblyMethod;
    return m;
}

// The registered deallocator. It takes no lock, as nobody else may still be using the mesh, and it
// must read the buffer names before the delete.
void QelMesh_free(void *pointer)
{
    auto *m = static_cast<QelMesh>(pointer);
    free(m->positions);
    free(m->normals);
    free(m->textureCoordinates);
    free(m->colors);
    free(m->elements);
    releaseBuffers(GpuBuffers{m->combinedBuffer, m->combinedBufferSize, m->elementBuffer, m->elementBufferSize});
    delete m;
}

void QelMesh_retain(QelMesh mesh)
{
    QelRetain(mesh);
}

void QelMesh_release(QelMesh mesh)
{
    QelRelease(mesh);
}

// Downloads whatever is missing, then lends out the mesh's own arrays. The caller must not free
// them, and they last until the mesh is freed or its arrays are replaced or removed. A null mesh
// leaves the outputs untouched.
void QelMesh_getCPUBuffers(QelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount,
                           unsigned int **elements)
{
    if (!mesh)
        return;
    // This must precede the lock below: download locks meshLock itself, and std::mutex is not
    // recursive.
    download(mesh);
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    if (vertexCount)
        *vertexCount = mesh->vertexCount;
    if (positions)
        *positions = mesh->positions;
    if (normals)
        *normals = mesh->normals;
    if (textureCoordinates)
        *textureCoordinates = mesh->textureCoordinates;
    if (colors)
        *colors = mesh->colors;
    if (elementCount)
        *elementCount = mesh->elementCount;
    if (elements)
        *elements = mesh->elements;
}

// Uploads first if there is no combined buffer, then reports names and offsets. No reference is
// added for the caller, so the names are good while the mesh keeps them. A name of 0 means there
// is no such buffer.
void QelMesh_getGPUBuffers(QelMesh mesh, unsigned int *vertexCount, unsigned int *combinedBuffer,
                           uint64_t *normalOffset, uint64_t *textureCoordinateOffset, uint64_t *colorOffset,
                           unsigned int *elementCount, unsigned int *elementBuffer)
{
    if (!mesh)
        return;
    upload(mesh);
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    if (vertexCount)
        *vertexCount = mesh->vertexCount;
    if (combinedBuffer)
        *combinedBuffer = mesh->combinedBuffer;
    if (normalOffset)
        *normalOffset = mesh->normalOffset;
    if (textureCoordinateOffset)
        *textureCoordinateOffset = mesh->textureCoordinateOffset;
    if (colorOffset)
        *colorOffset = mesh->colorOffset;
    if (elementCount)
        *elementCount = mesh->elementCount;
    if (elementBuffer)
        *elementBuffer = mesh->elementBuffer;
}

// Unlike the buffer getters, this zeroes the outputs for a null mesh, and it never triggers an
// upload or download.
void QelMesh_getCounts(QelMesh mesh, unsigned int *vertexCount, unsigned int *elementCount)
{
    if (vertexCount)
        *vertexCount = 0;
    if (elementCount)
        *elementCount = 0;
    if (!mesh)
        return;
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    if (vertexCount)
        *vertexCount = mesh->vertexCount;
    if (elementCount)
        *elementCount = mesh->elementCount;
}

// An attribute counts as present if either side holds it, so the answer needs no transfer.
QelMesh_Attributes QelMesh_getAttributes(QelMesh mesh)
{
    QelMesh_Attributes attributes{};
    if (!mesh)
        return attributes;
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    attributes.normals = mesh->normals || mesh->normalOffset;
    attributes.textureCoordinates = mesh->textureCoordinates || mesh->textureCoordinateOffset;
    attributes.colors = mesh->colors || mesh->colorOffset;
    return attributes;
}

// Tells whether every index refers to an existing vertex. The answer is cached in three states: 0
// not yet known, 1 in range, -1 out of range. setCPUBuffers resets it to 0.
bool QelMesh_elementsInRange(QelMesh mesh)
{
    if (!mesh)
        return true;
    {
        std::lock_guard<std::mutex> lock(mesh->meshLock);
        if (mesh->elementsInRange)
            return mesh->elementsInRange > 0;
        // Without indices there is nothing that could point past the vertices, so the answer is
        // yes and no download is needed.
        if (!mesh->elementCount || (!mesh->elements && !mesh->elementBuffer))
        {
            mesh->elementsInRange = 1;
            return true;
        }
    }
    // The block above ends before this call so that meshLock is free when download takes it.
    download(mesh);
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    if (!mesh->elements)
        return false;  // unreadable: not known to be safe, and asked again next time
    bool inRange = true;
    // Indices start at 0, so with 4 vertices index 3 passes and index 4 fails. The loop stops at
    // the first failure.
    for (uint32_t e = 0; e < mesh->elementCount && inRange; ++e)
        inRange = mesh->elements[e] < mesh->vertexCount;
    mesh->elementsInRange = inRange ? 1 : -1;
    return inRange;
}

QelMesh_ElementAssemblyMethod QelMesh_getElementAssemblyMethod(QelMesh mesh)
{
    return mesh ? mesh->elementAssemblyMethod : QelMesh_IndividualTriangles;
}

QelMesh_FaceCulling QelMesh_getFaceCulling(QelMesh mesh)
{
    return mesh ? mesh->faceCulling : QelMesh_FaceCulling_None;
}

double QelMesh_getPrimitiveSize(QelMesh mesh)
{
    return mesh ? mesh->primitiveSize : 0;
}

// The size in bytes, not the number of elements. It doesn't start an upload, so a mesh that has no
// buffers yet reports 0.
unsigned int QelMesh_getElementBufferSize(QelMesh mesh)
{
    if (!mesh)
        return 0;
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    return mesh->elementBufferSize;
}

// An assembly method outside the table falls back to separate triangles, whereas the counting
// functions below give 0 for it.
unsigned int QelMesh_getGlMode(QelMesh mesh)
{
    if (!mesh)
        return 0;
    const Assembly *a = assemblyOf(mesh->elementAssemblyMethod);
    return a ? a->glMode : GL_TRIANGLES;
}

// A result of 0 stands for no culling, and must not be passed to glCullFace.
unsigned int QelMesh_getFaceCullingGL(QelMesh mesh)
{
    if (!mesh)
        return 0;
    return mesh->faceCulling == QelMesh_FaceCulling_Back    ? GL_BACK
           : mesh->faceCulling == QelMesh_FaceCulling_Front ? GL_FRONT
                                                            : 0;
}

unsigned int QelMesh_getSplitPrimitiveCount(QelMesh mesh)
{
    if (!mesh)
        return 0;
    const Assembly *a = assemblyOf(mesh->elementAssemblyMethod);
    return a ? splitPrimitives(*a, primitiveBase(mesh)) : 0;
}

// The number of vertices once shared ones are written out per primitive. A strip of 5 becomes 3
// triangles and so 9 vertices, while 7 vertices of separate triangles stay 7.
unsigned int QelMesh_getSplitVertexCount(QelMesh mesh)
{
    if (!mesh || (mesh->vertexCount == 0 && mesh->elementCount == 0))
        return 0;
    const Assembly *a = assemblyOf(mesh->elementAssemblyMethod);
    if (!a)
        return 0;
    // Separate primitives keep their vertices as they are, an incomplete last one included.
    unsigned int n = primitiveBase(mesh);
    return a->connected ? a->verticesPerPrimitive * splitPrimitives(*a, n) : n;
}

// The number of corners that take part in complete primitives. For separate triangles 7 gives 7 -
// 1 = 6; a strip of 5 keeps all 5, and a strip of 2 gives 0 because it completes none.
unsigned int QelMesh_getCompleteElementCountInternal(unsigned int n, QelMesh_ElementAssemblyMethod method)
{
    const Assembly *a = assemblyOf(method);
    if (!a)
    {
        QEL_LOG("Error: Unknown submesh element assembly method: %d", static_cast<int>(method));
        return 0;
    }
    if (a->connected)
        return n < a->verticesPerPrimitive ? 0 : n;
    return n - n % a->verticesPerPrimitive;
}

unsigned int QelMesh_getCompleteElementCount(QelMesh mesh)
{
    if (!mesh)
        return 0;
    return QelMesh_getCompleteElementCountInternal(primitiveBase(mesh), mesh->elementAssemblyMethod);
}

bool QelMesh_isPopulated(QelMesh mesh)
{
    return mesh && mesh->vertexCount > 0;
}

// Transforms each vertex by a column-major matrix, with the translation in m[12] to m[14], and
// boxes the results. The matrix's bottom row is ignored, so it must be affine. A zero box comes
// back when there are no vertices, matrix or readable positions.
QelBox QelMesh_bounds(QelMesh mesh, const float m[16])
{
    QelBox box{};
    if (!mesh || mesh->vertexCount == 0 || !m)
        return box;
    download(mesh);
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    if (!mesh->positions)
        return box;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (uint32_t i = 0; i < mesh->vertexCount; ++i)
    {
        const float *p = mesh->positions + 3 * i;
        float t[3] = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                      m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
        for (int a = 0; a < 3; ++a)
        {
            // The first vertex seeds both limits; starting from 0 would stretch the box to the
            // origin. For x values of 1 and 5 the limits are 1 and 5, giving center 3 and size 4.
            lo[a] = i == 0 ? t[a] : std::min(lo[a], t[a]);
            hi[a] = i == 0 ? t[a] : std::max(hi[a], t[a]);
        }
    }
    box.center = QelPoint3d{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    box.size = QelPoint3d{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    return box;
}

// Replaces all the geometry and takes ownership of the new arrays, as makeFromCPUBuffers does. An
// attribute passed as null is removed.
void QelMesh_setCPUBuffers(QelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount, unsigned int *elements)
{
    if (!mesh)
        return;
    GpuBuffers old;
    {
        std::lock_guard<std::mutex> lock(mesh->meshLock);
        auto replace = [](auto *&field, auto *value) {
            // A caller may edit an array from getCPUBuffers and pass the same pointer back;
            // freeing it then would destroy the data being set.
            if (field != value)
                free(field);
            field = value;
        };
        mesh->vertexCount = vertexCount;
        replace(mesh->positions, positions);
        replace(mesh->normals, normals);
        replace(mesh->textureCoordinates, textureCoordinates);
        replace(mesh->colors, colors);
        replace(mesh->elements, elements);
        mesh->elementCount = elements ? elementCount : 0;
        mesh->elementsInRange = 0;
        // Taking the buffers out leaves combinedBuffer at 0, which is what makes the upload below
        // do its work. Meshes sharing the old buffers hold their own references and keep the old
        // shape.
        old = takeBuffersLocked(mesh);
    }
    releaseBuffers(old);
    upload(mesh);
}

void QelMesh_setPrimitiveSize(QelMesh mesh, double primitiveSize)
{
    if (mesh)
        mesh->primitiveSize = primitiveSize;
}

void QelMesh_setFaceCulling(QelMesh mesh, QelMesh_FaceCulling faceCulling)
{
    if (mesh)
        mesh->faceCulling = faceCulling;
}

// Drops the CPU array and forgets the offset, but leaves the bytes in the combined buffer. The
// other offsets therefore stay valid, and copies sharing that buffer keep their texture
// coordinates.
void QelMesh_removeTextureCoordinates(QelMesh mesh)
{
    if (!mesh)
        return;
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    free(mesh->textureCoordinates);
    mesh->textureCoordinates = nullptr;
    // If the offset stayed, needsDownloadLocked would see a missing array and the next download
    // would bring the coordinates back.
    if (mesh->combinedBuffer)
        mesh->textureCoordinateOffset = 0;
}

// Duplicates the CPU arrays but shares the GL buffers. Nothing is downloaded: an array that is
// only on the GPU stays null in the copy, which can download it later. Only the source is locked,
// as no other thread knows the copy yet.
QelMesh QelMesh_copy(QelMesh mesh)
{
    if (!mesh)
        return nullptr;
    QelMesh copy = QelMesh_makeInternal();
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    uint64_t v = mesh->vertexCount;
    copy->vertexCount = mesh->vertexCount;
    copy->positions = duplicate(mesh->positions, 3 * v);
    copy->normals = duplicate(mesh->normals, 3 * v);
    copy->textureCoordinates = duplicate(mesh->textureCoordinates, 2 * v);
    copy->colors = duplicate(mesh->colors, 4 * v);
    copy->elementCount = mesh->elementCount;
    if (mesh->elements)
    {
        copy->elements = static_cast<uint32_t *>(malloc(std::max<uint64_t>(4ull * mesh->elementCount, 1)));
        if (copy->elements)
            std::memcpy(copy->elements, mesh->elements, 4ull * mesh->elementCount);
    }
    copy->elementAssemblyMethod = mesh->elementAssemblyMethod;
    copy->primitiveSize = mesh->primitiveSize;
    copy->faceCulling = mesh->faceCulling;
    copy->combinedBuffer = mesh->combinedBuffer;
    copy->combinedBufferSize = mesh->combinedBufferSize;
    copy->normalOffset = mesh->normalOffset;
    copy->textureCoordinateOffset = mesh->textureCoordinateOffset;
    copy->colorOffset = mesh->colorOffset;
    copy->elementBuffer = mesh->elementBuffer;
    copy->elementBufferSize = mesh->elementBufferSize;
    copy->elementsInRange = mesh->elementsInRange;
    // Each mesh releases its buffers when freed, so the copy needs its own references. They are
    // taken under the source's lock, before the source can let go of the buffers.
    QelGlPool_retainF(copy->combinedBuffer);
    QelGlPool_retainF(copy->elementBuffer);
    return copy;
}

// Copies no CPU arrays, so the copy reaches its vertex data through the shared buffers alone and
// downloads it if CPU access is requested.
QelMesh QelMesh_copyShallow(QelMesh mesh)
{
    if (!mesh)
        return nullptr;
    QelMesh copy = QelMesh_makeInternal();
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    copy->vertexCount = mesh->vertexCount;
    copy->elementCount = mesh->elementCount;
    copy->elementAssemblyMethod = mesh->elementAssemblyMethod;
    copy->primitiveSize = mesh->primitiveSize;
    copy->faceCulling = mesh->faceCulling;
    copy->combinedBuffer = mesh->combinedBuffer;
    copy->combinedBufferSize = mesh->combinedBufferSize;
    copy->normalOffset = mesh->normalOffset;
    copy->textureCoordinateOffset = mesh->textureCoordinateOffset;
    copy->colorOffset = mesh->colorOffset;
    copy->elementBuffer = mesh->elementBuffer;
    copy->elementBufferSize = mesh->elementBufferSize;
    copy->elementsInRange = mesh->elementsInRange;
    QelGlPool_retainF(copy->combinedBuffer);
    QelGlPool_retainF(copy->elementBuffer);
    return copy;
}

// The match is exact and case-sensitive. Null or unknown text gives separate triangles, so a
// caller can't tell a misspelling from that choice.
QelMesh_ElementAssemblyMethod QelMesh_elementAssemblyMethodFromCString(const char *text)
{
    if (text)
        for (unsigned int i = 0; i < assemblyCount; ++i)
            if (!strcmp(text, assemblies[i].name))
                return static_cast<QelMesh_ElementAssemblyMethod>(i);
    return QelMesh_IndividualTriangles;
}

const char *QelMesh_cStringForElementAssemblyMethod(QelMesh_ElementAssemblyMethod method)
{
    const Assembly *a = assemblyOf(method);
    return a ? a->name : "";
}

// The address is all that is written, and no reference is taken. The text is meaningful only while
// something else keeps the mesh alive.
struct json_object *QelMesh_getJson(QelMesh mesh)
{
    if (!mesh)
        return nullptr;
    json_object *js = json_object_new_object();
    json_object_object_add(js, "pointer", json_object_new_int64(reinterpret_cast<int64_t>(mesh)));
    return js;
}

struct json_object *QelMesh_getInterprocessJson(QelMesh mesh)
{
    return QelMesh_getJson(mesh);
}

// Turns a stored address back into a mesh, or null if it isn't one. The address is looked up
// before anything is read through it, and no reference is added here for the caller.
QelMesh QelMesh_makeFromJson(struct json_object *json)
{
    json_object *pointer = nullptr;
    if (!json || !json_object_object_get_ex(json, "pointer", &pointer))
        return nullptr;
    auto *mesh = reinterpret_cast<QelMesh>(json_object_get_int64(pointer));
    if (!mesh)
        return nullptr;
    if (QelHeap_isLive(mesh, QelMesh_free))
        return mesh;
    std::lock_guard<std::mutex> lock(singletonLock);
    // Being in the set shows that the address was made as a singleton, and the heap check shows
    // that it is still live; both are needed because entries are never removed from the set.
    return singletons().count(mesh) && QelHeap_isLive(mesh, nullptr) ? mesh : nullptr;
}

char *QelMesh_getString(QelMesh mesh)
{
    return QelType_stringFromJson(QelMesh_getJson(mesh));
}

char *QelMesh_getInterprocessString(QelMesh mesh)
{
    return QelType_stringFromJson(QelMesh_getInterprocessJson(mesh));
}

QelMesh QelMesh_makeFromString(const char *text)
{
    return QelType_valueFromString<QelMesh>(text, QelMesh_makeFromJson);
}

// Builds an HTML description that the caller must free. A strip of 4 vertices begins "4 vertices
// in a strip of 2 triangles", and 6 separate ones "6 vertices, 2 triangles".
char *QelMesh_getSummary(QelMesh mesh)
{
    if (!mesh)
        return strdup("Empty mesh");
    std::lock_guard<std::mutex> lock(mesh->meshLock);
    if (mesh->vertexCount == 0)
        return strdup("Mesh without any vertices");
    const Assembly *assembly = assemblyOf(mesh->elementAssemblyMethod);
    const char *connector = assembly ? assembly->connector : " (unknown element assembly method)";
    const char *word = assembly ? assembly->word : "";
    // This call is possible under meshLock because it takes no lock of its own; adding one there
    // would deadlock here.
    unsigned int primitives = QelMesh_getSplitPrimitiveCount(mesh);
    char *firstPosition = nullptr;
    // The first position appears only if it is already on the CPU, since a download would need the
    // lock held here.
    if (mesh->positions)
    {
        char *point = QelPoint3d_getSummary(QelPoint3d{mesh->positions[0], mesh->positions[1], mesh->positions[2]});
        firstPosition = QelText_format("<div>with first position (%s)</div>", point);
        free(point);
    }
    const char *yes = "✓", *no = "◻";
    char *summary = QelText_format(
        "<div>%u %s%s%lu %s%s</div>%s<div>%s positions</div><div>%s normals</div><div>%s texture coordinates</div>"
        "<div>%s vertex colors</div>",
        mesh->vertexCount, mesh->vertexCount == 1 ? "vertex" : "vertices", connector,
        static_cast<unsigned long>(primitives), word, primitives == 1 ? "" : "s", firstPosition ? firstPosition : "",
        mesh->positions || mesh->combinedBuffer ? yes : no, mesh->normals || mesh->normalOffset ? yes : no,
        mesh->textureCoordinates || mesh->textureCoordinateOffset ? yes : no,
        mesh->colors || mesh->colorOffset ? yes : no);
    free(firstPosition);
    return summary;
}
