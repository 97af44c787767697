// The list of QelScreen elements: the generic list (type/list/QelList.h) for this element type;
// comparable. Each element's name is retained once per position that holds it. No locks.
// Depends on the QelScreen module.
#pragma once

#include "type/QelScreen.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE_COMPARABLE(QelScreen)
