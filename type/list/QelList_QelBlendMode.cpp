// The list of QelBlendMode elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelBlendMode module.
#include "type/list/QelList_QelBlendMode.h"

QEL_LIST_DEFINE(QelBlendMode, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
