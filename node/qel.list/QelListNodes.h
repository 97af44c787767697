// List node class: a one-element list of scene objects, generated for the composition.
// Stateless; runs under its node's lock. Depends on the scene-object list.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
void qel_list_make_1_QelSceneObject__nodeEvent(QelSceneObject item, bool itemEvent, QelList_QelSceneObject *list,
                                               bool *listEvent);
extern const char *qel_list_make_1_QelSceneObject__moduleDetails;
}
