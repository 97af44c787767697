// The scene-object renderer: deforms every mesh of a scene-object tree vertex by vertex into a
// new tree, on the GPU by transform feedback with a deform shader or on the CPU with a geometry
// operator; which of the two runs is decided once per process. GL work runs inside
// QelGlContext_perform and holds the shader's lock from activation to deactivation of each mesh;
// the CPU engine takes no lock of its own. Depends on the mesh, shader, scene-object and
// transform types, the GL context and pool libraries and the editor's preferences.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <functional>

#include "type/QelMesh.h"
#include "type/QelPoint2d.h"
#include "type/QelPoint3d.h"

#include "type/QelShader.h"
#include "type/QelSceneObject.h"

// A per-vertex deformation: world-space position, world-space unit normal and texture
// coordinate in, deformed world-space position out.
typedef std::function<QelPoint3d(QelPoint3d position, QelPoint3d normal, QelPoint2d textureCoordinate)>
    QelSceneObjectRenderer_DeformFunction;

// The CPU engine's callable, given one primitive (1 to 3 vertices) in the mesh's own space; it
// may rewrite the arrays and change *vertexCount, up to QelSceneObjectRenderer_maximumOutputVertices.
typedef std::function<void(const float *modelviewMatrix, const float *modelviewMatrixInverse, int *vertexCount,
                           float *positions, float *normals, float *textureCoordinates, float *colors)>
    QelSceneObjectRenderer_GeometryOperatorFunction;

// A registered heap copy of a geometry operator; released with QelRelease.
typedef struct QelSceneObjectRenderer_CpuGeometryOperator_struct *QelSceneObjectRenderer_CpuGeometryOperator;

typedef struct _QelSceneObjectRenderer *QelSceneObjectRenderer;

extern "C" {

extern const char *QelSceneObjectRenderer__moduleDetails;

enum
{
    QelSceneObjectRenderer_maximumOutputVertices = 9
};

// Whether meshes deform on the GPU: decided at the first call, from the editor's preference
// "gpuTransformFeedback" when present, else from the GL renderer's name.
bool QelSceneObjectRenderer_usingGPU(void);

// The rule for a renderer name when the preference is absent: false (CPU) for the renderers
// whose transform feedback is known to be unusable. NULL gives true.
bool QelSceneObjectRenderer_rendererSupportsTransformFeedback(const char *rendererName);

// The engine decision from its inputs (hasPreference/preference as read from the preferences).
bool QelSceneObjectRenderer_decideEngine(bool hasPreference, int64_t preference, const char *rendererName);

// Wraps a deform function into an operator that moves each vertex to world space, deforms it,
// moves it back and recomputes the normals from the deformed tangent frame. Registered, not
// retained; the caller retains and releases it.
QelSceneObjectRenderer_CpuGeometryOperator
QelSceneObjectRenderer_makeDeformer(QelSceneObjectRenderer_DeformFunction deform);
// Wraps any geometry operator the same way (for callers that write their own).
QelSceneObjectRenderer_CpuGeometryOperator
QelSceneObjectRenderer_makeGeometryOperator(QelSceneObjectRenderer_GeometryOperatorFunction function);

// Copies the k vertices (c floats each) of the primitive that starts at split-vertex index i.
// A NULL source fills the destination from the defaults (element j takes defaults[j mod c]).
void QelSceneObjectRenderer_copyElement(unsigned int i, const float *source, unsigned int elementCount,
                                        const unsigned int *elements, QelMesh_ElementAssemblyMethod method,
                                        unsigned int k, unsigned int c, float *destination, const float *defaults);

// The CPU engine's step for one mesh under a composite modelview matrix: a new mesh of
// individual primitives (registered, not retained), or NULL when the operator misbehaved (the
// caller keeps the old mesh). Primitives that name a vertex past the mesh's vertex count are
// left out.
QelMesh QelSceneObjectRenderer_deformMeshOnCpu(QelMesh mesh, const float modelviewMatrix[16],
                                               QelSceneObjectRenderer_CpuGeometryOperator geometryOperator);

// A renderer for a transform-feedback shader (registered, not retained), NULL for any other.
QelSceneObjectRenderer QelSceneObjectRenderer_make(QelShader shader);
void QelSceneObjectRenderer_destroy(void *renderer);

// The GPU engine's step for one mesh (a renderer made while the GPU engine was chosen): a new
// mesh (registered, not retained) or NULL when the mesh stays as it was.
QelMesh QelSceneObjectRenderer_deformMeshOnGpu(QelSceneObjectRenderer renderer, QelMesh mesh,
                                               const float modelviewMatrix[16]);

// A deformed copy of the tree (new, not retained); NULL for a NULL renderer or object.
QelSceneObject QelSceneObjectRenderer_draw(QelSceneObjectRenderer renderer, QelSceneObject sceneObject,
                                           QelSceneObjectRenderer_CpuGeometryOperator geometryOperator);

// For tests and benchmarks: forces the engine decision (before or after the first call).
void QelSceneObjectRenderer_overrideEngineForTesting(bool useGPU);
}
