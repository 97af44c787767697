// The list of QelMesh elements: the generic list instantiated for this element type.
// The list retains the meshes it holds. No locks. Depends on the QelMesh module.
#include "type/list/QelList_QelMesh.h"

QEL_LIST_DEFINE(QelMesh, QelMesh_retain, QelMesh_release)
