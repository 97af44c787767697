// The list of QelHorizontalAlignment elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelHorizontalAlignment module.
#pragma once

#include "type/QelHorizontalAlignment.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelHorizontalAlignment)
