// Geometry operations on the CPU arrays of a mesh: face normals, smooth vertex normals, bounds,
// spherical and cubic texture coordinates, a texture seam, removal of unreferenced vertices.
// The operations that change a mesh do it in place through its CPU buffers and lock nothing:
// the caller must be the mesh's only user meanwhile. Face normal and plane choice are pure.
// Depends on the mesh and point types.
#pragma once

#include "type/QelMesh.h"
#include "type/QelPoint3d.h"

#include <stdbool.h>

extern "C" {

extern const char *QelMeshUtility__moduleDetails;

// Plane codes of QelMeshUtility_calculateBestPlane.
enum
{
    QelMeshUtility_PlusX = 0,
    QelMeshUtility_PlusY = 1,
    QelMeshUtility_PlusZ = 2,
    QelMeshUtility_MinusX = 3,
    QelMeshUtility_MinusY = 4,
    QelMeshUtility_MinusZ = 5,
};

// The unit normal of (b - a) x (c - a); a triangle of zero area gives non-finite components.
QelPoint3d QelMeshUtility_faceNormal(QelPoint3d a, QelPoint3d b, QelPoint3d c);

// Replaces the normals with the mean of the unit face normals around each vertex. Only for
// individual triangles (anything else is logged and left unchanged). Triangles of zero area and
// triangles that index past the vertices add nothing; a vertex that no triangle adds to gets (0, 0, 0).
void QelMeshUtility_calculateNormals(QelMesh mesh);

// The per-component minimum and maximum of the positions (NaN components never win over numbers);
// false, outputs untouched, when the mesh has no vertices.
bool QelMeshUtility_bounds(QelMesh mesh, QelPoint3d *minimum, QelPoint3d *maximum);

// Texture coordinates from each vertex's direction seen from the centre of the bounds, rescaled
// to 0..1; individual triangles get a seam first.
void QelMeshUtility_calculateSphericalUVs(QelMesh mesh);

// Gives triangles that straddle the seam (x < 0 at z = 0, seen from the centre) their own copies
// of the vertices on its z < 0 side.
void QelMeshUtility_insertSeam(QelMesh mesh);

// Removes the vertices missing from the elements below the highest referenced one, and drops
// element indices past the vertex count.
void QelMeshUtility_removeUnusedVertices(QelMesh mesh);

// The plane code of a normal: the axis of its strictly largest absolute component, Z on a tie.
int QelMeshUtility_calculateBestPlane(QelPoint3d normal);

// Texture coordinates projected on the plane of each vertex normal, or of each triangle's mean normal.
void QelMeshUtility_calculateCubicUVs(QelMesh mesh);
void QelMeshUtility_calculateCubicUVsPerTriangle(QelMesh mesh);
}
