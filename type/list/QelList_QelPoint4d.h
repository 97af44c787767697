// The list of QelPoint4d elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelPoint4d module.
#pragma once

#include "type/QelPoint4d.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelPoint4d)
