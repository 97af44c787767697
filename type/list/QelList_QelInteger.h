// The list of QelInteger elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelInteger module.
#pragma once

#include "type/QelInteger.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelInteger)
