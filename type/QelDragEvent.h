// The drag event: where files are being dragged over a window's content, or were dropped, and
// which files. A plain value holding one counted reference on its URL list while retained.
// No state, no locks. Depends on json-c, the 2-D point, URL and URL list modules.
#pragma once

#include <stdbool.h>

#include <json-c/json.h>

#include "type/QelPoint2d.h"
#include "type/QelUrl.h"

extern "C" {

typedef struct
{
    QelPoint2d position;  // graphics coordinates of the window's content
    QelList_QelUrl urls;  // normalised file URLs; may be NULL
} QelDragEvent;

extern const char *QelDragEvent__moduleDetails;

QelDragEvent QelDragEvent_make(QelList_QelUrl urls, QelPoint2d position);  // takes no reference
QelDragEvent QelDragEvent_makeFromJson(struct json_object *js);
struct json_object *QelDragEvent_getJson(const QelDragEvent value);  // "urls" only when not NULL
char *QelDragEvent_getSummary(const QelDragEvent value);
QelDragEvent QelDragEvent_makeFromString(const char *valueText);
char *QelDragEvent_getString(const QelDragEvent value);
bool QelDragEvent_areEqual(const QelDragEvent a, const QelDragEvent b);
bool QelDragEvent_isLessThan(const QelDragEvent a, const QelDragEvent b);
void QelDragEvent_retain(QelDragEvent value);  // retains the URL list
void QelDragEvent_release(QelDragEvent value);  // releases the URL list
}
