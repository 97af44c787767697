// The list of QelWindowProperty elements: the generic list (type/list/QelList.h) for this
// element type. Each element holds a reference on its title or screen name per position. No
// locks. Depends on the QelWindowProperty module.
#pragma once

#include "type/QelWindowProperty.h"
#include "type/list/QelList.h"

QEL_LIST_DECLARE(QelWindowProperty)
