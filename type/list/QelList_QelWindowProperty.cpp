// The list of QelWindowProperty elements: the generic list instantiated for this element type.
// No locks. Depends on the QelWindowProperty module.
#include "type/list/QelList_QelWindowProperty.h"

QEL_LIST_DEFINE(QelWindowProperty, QelWindowProperty_retain, QelWindowProperty_release)
