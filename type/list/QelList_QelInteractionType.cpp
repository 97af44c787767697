// The list of QelInteractionType elements: the generic list instantiated for this element type.
// No locks. Depends on the QelInteractionType module.
#include "type/list/QelList_QelInteractionType.h"

QEL_LIST_DEFINE(QelInteractionType, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
