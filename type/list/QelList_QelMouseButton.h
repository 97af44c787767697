// The list of QelMouseButton elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, not retained. No locks. Depends on the QelMouseButton module.
#pragma once

#include "type/QelMouseButton.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelMouseButton)
