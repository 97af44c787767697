// The list of QelTime elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelTime module.
#pragma once

#include "type/QelTime.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelTime)
