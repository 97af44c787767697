// The list of QelCursor elements: the generic list (type/list/QelList.h) for this element type.
// Elements go through the element type's retain pair, which does nothing. No locks. Depends on the QelCursor module.
#pragma once

#include "type/QelCursor.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelCursor)
