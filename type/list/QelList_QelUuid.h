// The list of QelUuid elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelUuid module.
#pragma once

#include "type/QelUuid.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelUuid)
