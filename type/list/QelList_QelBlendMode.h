// The list of QelBlendMode elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelBlendMode module.
#pragma once

#include "type/QelBlendMode.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelBlendMode)
