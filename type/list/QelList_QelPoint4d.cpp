// The list of QelPoint4d elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelPoint4d module.
#include "type/list/QelList_QelPoint4d.h"

QEL_LIST_DEFINE_COMPARABLE(QelPoint4d, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
