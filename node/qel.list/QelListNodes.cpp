// Make list: a new list on every event, holding the item (which the list retains); the
// composition takes the port's reference to the list. Stateless; no locks.
// Depends on the scene-object list type.
#include "node/qel.list/QelListNodes.h"

extern "C" {

const char *qel_list_make_1_QelSceneObject__moduleDetails = "{}";

void qel_list_make_1_QelSceneObject__nodeEvent(QelSceneObject item, bool, QelList_QelSceneObject *list, bool *)
{
    *list = QelListCreate_QelSceneObject();
    QelListAppendValue_QelSceneObject(*list, item);
}
}
