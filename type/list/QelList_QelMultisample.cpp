// The list of QelMultisample elements: the generic list instantiated for this element type.
// Elements are plain values; their retain and release do nothing. No locks. Depends on the QelMultisample module.
#include "type/list/QelList_QelMultisample.h"

QEL_LIST_DEFINE_COMPARABLE(QelMultisample, QelMultisample_retain, QelMultisample_release)
