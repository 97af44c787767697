// The list of QelMesh elements: the generic list (type/list/QelList.h) for this element type.
// The list retains the meshes it holds. No locks. Depends on the QelMesh module.
#pragma once

#include "type/QelMesh.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelMesh)
