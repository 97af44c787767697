// The window description: an ordered list of window properties that a render window applies in
// list order. It is the window-property list itself (reference counted); its JSON, summary,
// retain and release are the list's. No state, no locks. Depends on the window-property list.
#pragma once

#include <json-c/json.h>

#include "type/QelWindowProperty.h"
#include "type/list/QelList_QelWindowProperty.h"

typedef QelList_QelWindowProperty QelWindowDescription;

extern "C" {

extern const char *QelWindowDescription__moduleDetails;

QelWindowDescription QelWindowDescription_makeFromJson(struct json_object *js);
struct json_object *QelWindowDescription_getJson(const QelWindowDescription value);
char *QelWindowDescription_getSummary(const QelWindowDescription value);
QelWindowDescription QelWindowDescription_makeFromString(const char *valueText);
char *QelWindowDescription_getString(const QelWindowDescription value);
void QelWindowDescription_retain(QelWindowDescription value);
void QelWindowDescription_release(QelWindowDescription value);

// A new description with the same properties; NULL gives a new empty description.
QelWindowDescription QelWindowDescription_copy(const QelWindowDescription description);
void QelWindowDescription_setProperty(QelWindowDescription description, QelWindowProperty property);
// Whether the address names a live description (for {"pointer": …} value texts).
bool QelWindowDescription_isLiveValue(const void *address);
// The description itself, borrowed.
QelList_QelWindowProperty QelWindowDescription_getWindowProperties(const QelWindowDescription description);
}
