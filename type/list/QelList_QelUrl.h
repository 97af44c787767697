// The list of QelUrl elements: the generic list (type/list/QelList.h) for this element type.
// Each element is retained once per position that holds it. No locks. Depends on the QelUrl module.
#pragma once

#include "type/QelUrl.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelUrl)
