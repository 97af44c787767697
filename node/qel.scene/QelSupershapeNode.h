// Make Supershape: the node class's entry points, and the parameters it caches and the mesh it
// builds from them, for its tests and benchmarks. Stateless helpers; no locks. Depends on the
// mesh, range, shader, scene-object and transform types and the parametric-mesh module.
#pragma once

#include <stdint.h>

#include "type/QelInteger.h"
#include "type/QelMesh.h"
#include "type/QelRange.h"
#include "type/QelReal.h"
#include "type/QelSceneObject.h"
#include "type/QelShader.h"
#include "type/QelTransform.h"

extern "C" {

void *qel_scene_make_supershape_QelShader__nodeInstanceInit(void);
void qel_scene_make_supershape_QelShader__nodeInstanceEvent(void **instance, QelTransform transform, QelShader material,
                                                            QelReal m, QelReal n1, QelReal n2, QelReal n3, QelReal a,
                                                            QelReal b, QelRange angle, QelRange radius, QelInteger rows,
                                                            QelInteger columns, QelSceneObject *object);
void qel_scene_make_supershape_QelShader__nodeInstanceFini(void **instance);

// The parameters of one shape, n1, a, b, rows and columns as clamped.
typedef struct
{
    double m, n1, n2, n3, a, b;
    QelRange angle, radius;
    int64_t rows, columns;
} QelSupershapeParameters;

QelSupershapeParameters QelSupershape_makeParameters(double m, double n1, double n2, double n3, double a, double b,
                                                     QelRange angle, QelRange radius, int64_t rows, int64_t columns);
// Exact equality field by field (a NaN never matches).
bool QelSupershape_areSameParameters(const QelSupershapeParameters *x, const QelSupershapeParameters *y);
// Whether the shape closes on itself in the horizontal angle.
bool QelSupershape_isClosed(const QelSupershapeParameters *parameters);
// The shape's mesh (registered, not retained), or NULL when the generator could not build it.
QelMesh QelSupershape_makeMesh(const QelSupershapeParameters *parameters);
// For tests: the mesh maker the node class calls (NULL restores QelSupershape_makeMesh).
void QelSupershape_setMeshMakerForTesting(QelMesh (*maker)(const QelSupershapeParameters *parameters));
}
