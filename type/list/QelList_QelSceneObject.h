// The list of QelSceneObject elements: the generic list (type/list/QelList.h) for scene objects,
// the child list of every group. The list retains the objects it holds. No locks.
// Depends on the scene object module.
#pragma once

#include "type/QelSceneObject.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelSceneObject)
