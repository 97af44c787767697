// The list of QelImageWrapMode elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, stored without reference counting. No locks. Depends on the QelImageWrapMode module.
#pragma once

#include "type/QelImageWrapMode.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelImageWrapMode)
