// The list of QelInteraction elements: the generic list (type/list/QelList.h) for this element
// type; comparable. Elements are plain values, not retained. No locks. Depends on the
// QelInteraction module.
#pragma once

#include "type/QelInteraction.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelInteraction)
