// Triangle meshes of parametric surfaces: three math expressions give x, y and z of a surface
// point from the grid parameters u and v (and the column and row i, j, the time and named
// constants). Each call is self-contained (its own parsers and cells): any thread, no locks.
// Depends on muParser with the expression standard library, the mesh type and mesh utilities.
#pragma once

#include "type/QelBoolean.h"
#include "type/QelDictionary_QelText_QelReal.h"
#include "type/QelInteger.h"
#include "type/QelMesh.h"
#include "type/QelReal.h"
#include "type/QelText.h"

extern "C" {

extern const char *QelMeshParametric__moduleDetails;

// A new mesh (registered, not retained) of uSubdivisions columns by vSubdivisions rows of
// vertices, as individual triangles with positions, smoothed normals and texture coordinates.
// A closed direction repeats its first grid line as its last. NULL, without a log line, for fewer
// than 2 subdivisions or a NULL expression; NULL with one "Error: ..." log line for a grid too
// large for 32-bit element indices, a constant name the expressions cannot use (one the
// expression library refuses, or a grid variable's name: u, U, v, V, i, I, j, J, time, Time,
// TIME) and for any expression the library cannot evaluate.
QelMesh QelMeshParametric_generate(QelReal time, QelText xExpression, QelText yExpression, QelText zExpression,
                                   QelInteger uSubdivisions, QelInteger vSubdivisions, QelBoolean closeU,
                                   QelReal uMinimum, QelReal uMaximum, QelBoolean closeV, QelReal vMinimum,
                                   QelReal vMaximum, QelDictionary_QelText_QelReal *constants);
}
