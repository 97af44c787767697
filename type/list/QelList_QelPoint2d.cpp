// The list of QelPoint2d elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelPoint2d module.
#include "type/list/QelList_QelPoint2d.h"

QEL_LIST_DEFINE_COMPARABLE(QelPoint2d, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
