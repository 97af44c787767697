// The list of QelInteractionType elements: the generic list (type/list/QelList.h) for this element type.
// Elements are plain values, not retained. No locks. Depends on the QelInteractionType module.
#pragma once

#include "type/QelInteractionType.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelInteractionType)
