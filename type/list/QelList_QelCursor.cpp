// The list of QelCursor elements: the generic list instantiated for this element type.
// No locks. Depends on the QelCursor module.
#include "type/list/QelList_QelCursor.h"

QEL_LIST_DEFINE(QelCursor, QelCursor_retain, QelCursor_release)
