// The list of QelWindowProperty elements: the generic list instantiated for this element type.
// No locks. Depends on the QelWindowProperty module.
#include "type/list/QelList_QelWindowProperty.h"

QEL_LIST_DEFINE(QelWindowProperty, QelWindowProperty_retain, QelWindowProperty_release)

// Whether an address names a live window description (a list of this instance), for readers of
// {"pointer": …} value texts.
extern "C" bool QelWindowDescription_isLiveValue(const void *address)
{
    return address && QelHeap_isLive(address, QelListTag_QelWindowProperty::destroy);
}
