// The list of QelTimeUnit elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelTimeUnit module.
#include "type/list/QelList_QelTimeUnit.h"

QEL_LIST_DEFINE_COMPARABLE(QelTimeUnit, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
