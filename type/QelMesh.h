// The mesh value: vertices (positions, optional normals, texture coordinates and premultiplied
// colours), optional element indices, how they assemble into primitives, a primitive size and
// a face-culling mode. Data lives in CPU arrays and in one combined GL vertex buffer plus an
// element buffer from the GL pool; each half is filled from the other on first demand.
// Locks: each mesh's meshLock guards its arrays and buffer fields; uploads and downloads take
// the GL context first (QelGlContext_perform) and the mesh lock inside it. Depends on the GL
// context and pool libraries, the registry, json-c and the point and text types.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <mutex>

#include <json-c/json.h>

#include "type/QelPoint3d.h"

typedef const struct QelList_QelMesh_struct *QelList_QelMesh;

extern "C" {

typedef enum : int32_t
{
    QelMesh_IndividualTriangles = 0,
    QelMesh_TriangleStrip = 1,
    QelMesh_TriangleFan = 2,
    QelMesh_IndividualLines = 3,
    QelMesh_LineStrip = 4,
    QelMesh_Points = 5,
} QelMesh_ElementAssemblyMethod;

typedef enum : int32_t
{
    QelMesh_FaceCulling_None = 0,
    QelMesh_FaceCulling_Back = 1,
    QelMesh_FaceCulling_Front = 2,
} QelMesh_FaceCulling;

// An axis-aligned box by centre and size.
typedef struct
{
    QelPoint3d center;
    QelPoint3d size;
} QelBox;

struct _QelMesh
{
    uint32_t vertexCount;
    float *positions;  // 3 floats a vertex
    float *normals;  // 3 floats a vertex
    float *textureCoordinates;  // 2 floats a vertex
    float *colors;  // 4 floats a vertex, premultiplied
    uint32_t elementCount;  // 0: the vertices in order
    uint32_t *elements;
    QelMesh_ElementAssemblyMethod elementAssemblyMethod;
    double primitiveSize;
    QelMesh_FaceCulling faceCulling;
    uint32_t combinedBuffer;  // 0: not on the GPU yet
    uint32_t combinedBufferSize;
    uint64_t normalOffset;  // 0: no normals
    uint64_t textureCoordinateOffset;
    uint64_t colorOffset;
    uint32_t elementBuffer;  // 0 for an unindexed mesh
    uint32_t elementBufferSize;
    int8_t elementsInRange;  // 0: not checked yet, 1: every element names a vertex, -1: some do not
    std::mutex meshLock;  // guards every field above after making
};
typedef struct _QelMesh *QelMesh;

extern const char *QelMesh__moduleDetails;

void QelMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals,
                                float **textureCoordinates, float **colors, unsigned int elementCount,
                                unsigned int **elements);
QelMesh QelMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals,
                                   float *textureCoordinates, float *colors, unsigned int elementCount,
                                   unsigned int *elements, QelMesh_ElementAssemblyMethod elementAssemblyMethod);
QelMesh QelMesh_makeFromGPUBuffers(unsigned int vertexCount, unsigned int combinedBuffer,
                                   unsigned int combinedBufferSize, uint64_t normalOffset,
                                   uint64_t textureCoordinateOffset, uint64_t colorOffset, unsigned int elementCount,
                                   unsigned int elementBuffer, unsigned int elementBufferSize,
                                   QelMesh_ElementAssemblyMethod elementAssemblyMethod);
// For the makers of shared shapes: a zeroed mesh culling back faces; the singleton lives forever.
QelMesh QelMesh_makeInternal(void);
QelMesh QelMesh_makeSingletonInternal(void);

void QelMesh_getCPUBuffers(QelMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount,
                           unsigned int **elements);
void QelMesh_getGPUBuffers(QelMesh mesh, unsigned int *vertexCount, unsigned int *combinedBuffer,
                           uint64_t *normalOffset, uint64_t *textureCoordinateOffset, uint64_t *colorOffset,
                           unsigned int *elementCount, unsigned int *elementBuffer);
// The vertex and element counts, wherever the data lives; moves no data.
void QelMesh_getCounts(QelMesh mesh, unsigned int *vertexCount, unsigned int *elementCount);
// Which per-vertex blocks the mesh has, wherever its data lives; moves no data between CPU and GPU.
typedef struct
{
    bool normals;
    bool textureCoordinates;
    bool colors;
} QelMesh_Attributes;
QelMesh_Attributes QelMesh_getAttributes(QelMesh mesh);
// Whether every element names a vertex the mesh has (true for an unindexed mesh). Checked once
// per mesh contents; reads the elements back from the GPU only when the mesh has no CPU copy.
bool QelMesh_elementsInRange(QelMesh mesh);
QelMesh_ElementAssemblyMethod QelMesh_getElementAssemblyMethod(QelMesh mesh);
QelMesh_FaceCulling QelMesh_getFaceCulling(QelMesh mesh);
double QelMesh_getPrimitiveSize(QelMesh mesh);
unsigned int QelMesh_getElementBufferSize(QelMesh mesh);
unsigned int QelMesh_getGlMode(QelMesh mesh);
unsigned int QelMesh_getFaceCullingGL(QelMesh mesh);
// Below one whole primitive (a strip or fan of fewer than 3, a line strip of fewer than 2) both give 0.
unsigned int QelMesh_getSplitPrimitiveCount(QelMesh mesh);
unsigned int QelMesh_getSplitVertexCount(QelMesh mesh);
unsigned int QelMesh_getCompleteElementCount(QelMesh mesh);
unsigned int QelMesh_getCompleteElementCountInternal(unsigned int elementCount,
                                                     QelMesh_ElementAssemblyMethod elementAssemblyMethod);
bool QelMesh_isPopulated(QelMesh mesh);
QelBox QelMesh_bounds(QelMesh mesh, const float matrix[16]);

void QelMesh_setCPUBuffers(QelMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount, unsigned int *elements);
void QelMesh_setPrimitiveSize(QelMesh mesh, double primitiveSize);
void QelMesh_setFaceCulling(QelMesh mesh, QelMesh_FaceCulling faceCulling);
void QelMesh_removeTextureCoordinates(QelMesh mesh);
QelMesh QelMesh_copy(QelMesh mesh);
QelMesh QelMesh_copyShallow(QelMesh mesh);

QelMesh_ElementAssemblyMethod QelMesh_elementAssemblyMethodFromCString(const char *text);
const char *QelMesh_cStringForElementAssemblyMethod(QelMesh_ElementAssemblyMethod method);

// {"pointer": address}, valid in this process; reading checks the address is a live mesh and
// does not retain it.
struct json_object *QelMesh_getJson(QelMesh mesh);
struct json_object *QelMesh_getInterprocessJson(QelMesh mesh);
QelMesh QelMesh_makeFromJson(struct json_object *json);
char *QelMesh_getString(QelMesh mesh);
char *QelMesh_getInterprocessString(QelMesh mesh);
QelMesh QelMesh_makeFromString(const char *text);
char *QelMesh_getSummary(QelMesh mesh);
void QelMesh_retain(QelMesh mesh);
void QelMesh_release(QelMesh mesh);
void QelMesh_free(void *mesh);  // the registry's destroy function
}
