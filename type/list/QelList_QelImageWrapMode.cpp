// The list of QelImageWrapMode elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelImageWrapMode module.
#include "type/list/QelList_QelImageWrapMode.h"

QEL_LIST_DEFINE(QelImageWrapMode, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
