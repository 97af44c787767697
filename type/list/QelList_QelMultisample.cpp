// The list of QelMultisample elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelMultisample module.
#include "type/list/QelList_QelMultisample.h"

QEL_LIST_DEFINE_COMPARABLE(QelMultisample, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
