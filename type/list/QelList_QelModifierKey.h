// The list of QelModifierKey elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, not retained. No locks. Depends on the QelModifierKey module.
#pragma once

#include "type/QelModifierKey.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelModifierKey)
