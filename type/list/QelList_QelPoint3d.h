// The list of QelPoint3d elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelPoint3d module.
#pragma once

#include "type/QelPoint3d.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelPoint3d)
