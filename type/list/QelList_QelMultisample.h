// The list of QelMultisample elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values; their retain and release do nothing. No locks. Depends on the QelMultisample module.
#pragma once

#include "type/QelMultisample.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelMultisample)
