// The list of QelSceneObject elements: the generic list instantiated for scene objects.
// The list retains the objects it holds. No locks. Depends on the scene object module.
#include "type/list/QelList_QelSceneObject.h"

QEL_LIST_DEFINE(QelSceneObject, QelSceneObject_retain, QelSceneObject_release)
