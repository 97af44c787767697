// Mouse button: which button a mouse listener follows.
// A plain 32-bit enumeration under the type contract; keys, summaries and allowed values come
// from one table. No state, no locks. Depends on json-c and its list type.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelMouseButton_struct *QelList_QelMouseButton;

extern "C" {

typedef enum : int32_t
{
    QelMouseButton_Left = 0,
    QelMouseButton_Middle = 1,
    QelMouseButton_Right = 2,
    QelMouseButton_Any = 3,
} QelMouseButton;

extern const char *QelMouseButton__moduleDetails;

QelMouseButton QelMouseButton_makeFromJson(struct json_object *js);
struct json_object *QelMouseButton_getJson(const QelMouseButton value);
char *QelMouseButton_getSummary(const QelMouseButton value);
QelMouseButton QelMouseButton_makeFromString(const char *valueText);
char *QelMouseButton_getString(const QelMouseButton value);
QelList_QelMouseButton QelMouseButton_getAllowedValues(void);
void QelMouseButton_retain(QelMouseButton value);
void QelMouseButton_release(QelMouseButton value);
}
