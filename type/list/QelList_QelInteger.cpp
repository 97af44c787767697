// The list of QelInteger elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelInteger module.
#include "type/list/QelList_QelInteger.h"

QEL_LIST_DEFINE_COMPARABLE(QelInteger, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
