// The list of QelTime elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelTime module.
#include "type/list/QelList_QelTime.h"

QEL_LIST_DEFINE_COMPARABLE(QelTime, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
