// The list of QelModifierKey elements: the generic list instantiated for this element type.
// No locks. Depends on the QelModifierKey module.
#include "type/list/QelList_QelModifierKey.h"

QEL_LIST_DEFINE(QelModifierKey, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
