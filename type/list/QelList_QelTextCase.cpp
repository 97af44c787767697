// The list of QelTextCase elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelTextCase module.
#include "type/list/QelList_QelTextCase.h"

QEL_LIST_DEFINE(QelTextCase, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
