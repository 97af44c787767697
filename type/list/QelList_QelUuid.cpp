// The list of QelUuid elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelUuid module.
#include "type/list/QelList_QelUuid.h"

QEL_LIST_DEFINE(QelUuid, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
