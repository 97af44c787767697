// The list of QelTextCase elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelTextCase module.
#pragma once

#include "type/QelTextCase.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelTextCase)
