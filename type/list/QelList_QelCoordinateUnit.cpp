// The list of QelCoordinateUnit elements: the generic list instantiated for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelCoordinateUnit module.
#include "type/list/QelList_QelCoordinateUnit.h"

QEL_LIST_DEFINE_COMPARABLE(QelCoordinateUnit, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
