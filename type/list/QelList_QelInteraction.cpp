// The list of QelInteraction elements: the generic list instantiated for this element type.
// No locks. Depends on the QelInteraction module.
#include "type/list/QelList_QelInteraction.h"

QEL_LIST_DEFINE_COMPARABLE(QelInteraction, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
