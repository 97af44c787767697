// The list of QelImageColorDepth elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelImageColorDepth module.
#include "type/list/QelList_QelImageColorDepth.h"

QEL_LIST_DEFINE(QelImageColorDepth, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
