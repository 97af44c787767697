// Ready-made meshes: four shared shapes made once per process (a unit quad with and without
// normals, an equilateral triangle, a unit cube), a plane grid, and meshes from lists of 2-D or
// 3-D points with optional colours. Threads: any; shapes are made under one-time tokens and
// uploaded through the GL context's perform. Depends on the mesh type and the point/colour lists.
#pragma once

#include "type/QelMesh.h"
#include "type/list/QelList_QelColor.h"
#include "type/list/QelList_QelPoint2d.h"
#include "type/list/QelList_QelPoint3d.h"

extern "C" {
// Shared, borrowed, never NULL; retains and releases never free them.
QelMesh QelMesh_makeQuad(void);
QelMesh QelMesh_makeQuadWithoutNormals(void);
QelMesh QelMesh_makeEquilateralTriangle(void);
QelMesh QelMesh_makeCube(void);
// columns × rows vertices; counts below 2 are taken as 2.
QelMesh QelMesh_makePlane(QelInteger columns, QelInteger rows);
// NULL when the points make no whole primitive of the method.
QelMesh QelMesh_make_QelPoint2d(QelList_QelPoint2d points, QelList_QelColor colors,
                                QelMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize);
QelMesh QelMesh_make_QelPoint3d(QelList_QelPoint3d points, QelList_QelColor colors,
                                QelMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize);
}
