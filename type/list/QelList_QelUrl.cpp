// The list of QelUrl elements: the generic list instantiated for this element type.
// Each element is retained once per position that holds it. No locks. Depends on the QelUrl module.
#include "type/list/QelList_QelUrl.h"

QEL_LIST_DEFINE_COMPARABLE(QelUrl, QelUrl_retain, QelUrl_release)
