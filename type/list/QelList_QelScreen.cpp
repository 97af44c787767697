// The list of QelScreen elements: the generic list instantiated for this element type.
// No locks. Depends on the QelScreen module.
#include "type/list/QelList_QelScreen.h"

QEL_LIST_DEFINE_COMPARABLE(QelScreen, QelScreen_retain, QelScreen_release)
