// The list of QelReal elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelReal module.
#include "type/list/QelList_QelReal.h"

QEL_LIST_DEFINE_COMPARABLE(QelReal, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
