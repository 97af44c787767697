// The list of QelImageColorDepth elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelImageColorDepth module.
#pragma once

#include "type/QelImageColorDepth.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelImageColorDepth)
