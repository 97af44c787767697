// The list of QelColor elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelColor module.
#include "type/list/QelList_QelColor.h"

QEL_LIST_DEFINE_COMPARABLE(QelColor, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
