// The list of QelHorizontalAlignment elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelHorizontalAlignment module.
#include "type/list/QelList_QelHorizontalAlignment.h"

QEL_LIST_DEFINE_COMPARABLE(QelHorizontalAlignment, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
