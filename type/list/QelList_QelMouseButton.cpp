// The list of QelMouseButton elements: the generic list instantiated for this element type.
// No locks. Depends on the QelMouseButton module.
#include "type/list/QelList_QelMouseButton.h"

QEL_LIST_DEFINE(QelMouseButton, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
