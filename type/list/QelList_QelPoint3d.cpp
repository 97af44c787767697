// The list of QelPoint3d elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelPoint3d module.
#include "type/list/QelList_QelPoint3d.h"

QEL_LIST_DEFINE_COMPARABLE(QelPoint3d, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
