// Cursor: the mouse cursor a window shows over its content.
// A plain 32-bit enumeration under the type contract; keys, summaries and allowed values come
// from one table. No state, no locks. Depends on json-c and its list type.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelCursor_struct *QelList_QelCursor;

extern "C" {

typedef enum : int32_t
{
    QelCursor_None = 0,
    QelCursor_Pointer = 1,
    QelCursor_Crosshair = 2,
    QelCursor_HandOpen = 3,
    QelCursor_HandClosed = 4,
    QelCursor_IBeam = 5,
    QelCursor_Circle = 6,
} QelCursor;

extern const char *QelCursor__moduleDetails;

QelCursor QelCursor_makeFromJson(struct json_object *js);
struct json_object *QelCursor_getJson(const QelCursor value);
char *QelCursor_getSummary(const QelCursor value);
QelCursor QelCursor_makeFromString(const char *valueText);
char *QelCursor_getString(const QelCursor value);
QelList_QelCursor QelCursor_getAllowedValues(void);
void QelCursor_retain(QelCursor value);
void QelCursor_release(QelCursor value);
bool QelCursor_isPopulated(const QelCursor value);  // every value but none
}
