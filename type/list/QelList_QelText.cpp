// The list of QelText elements: the generic list instantiated for this element type.
// Each element is retained once per position that holds it. No locks. Depends on the QelText module.
#include "type/list/QelList_QelText.h"

QEL_LIST_DEFINE_COMPARABLE(QelText, QelRetain, QelRelease)
