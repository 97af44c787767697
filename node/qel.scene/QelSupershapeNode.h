// Make Supershape: the parameters the node class caches and the mesh it builds from them, for
// its tests and benchmarks. Stateless helpers; no locks. Depends on the mesh, range and
// parametric-mesh modules.
#pragma once

#include <stdint.h>

#include "type/QelMesh.h"
#include "type/QelRange.h"

extern "C" {

// The parameters of one shape, n1, a, b, rows and columns as clamped.
typedef struct {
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
