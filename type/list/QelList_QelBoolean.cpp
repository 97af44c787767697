// The list of QelBoolean elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelBoolean module.
#include "type/list/QelList_QelBoolean.h"

QEL_LIST_DEFINE_COMPARABLE(QelBoolean, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
