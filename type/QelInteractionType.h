// Interaction type: what the last update of an interaction found.
// A plain 32-bit enumeration under the type contract; keys, summaries and allowed values come
// from one table. No state, no locks. Depends on json-c and its list type.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelInteractionType_struct *QelList_QelInteractionType;

extern "C" {

typedef enum : int32_t
{
    QelInteractionType_None = 0,
    QelInteractionType_Move = 1,
    QelInteractionType_Press = 2,
    QelInteractionType_Release = 3,
    QelInteractionType_Click = 4,
    QelInteractionType_DragStart = 5,
    QelInteractionType_Drag = 6,
    QelInteractionType_DragFinish = 7,
    QelInteractionType_Canceled = 8,
} QelInteractionType;

extern const char *QelInteractionType__moduleDetails;

QelInteractionType QelInteractionType_makeFromJson(struct json_object *js);
struct json_object *QelInteractionType_getJson(const QelInteractionType value);
char *QelInteractionType_getSummary(const QelInteractionType value);
QelInteractionType QelInteractionType_makeFromString(const char *valueText);
char *QelInteractionType_getString(const QelInteractionType value);
QelList_QelInteractionType QelInteractionType_getAllowedValues(void);
void QelInteractionType_retain(QelInteractionType value);
void QelInteractionType_release(QelInteractionType value);
bool QelInteractionType_areEqual(const QelInteractionType a, const QelInteractionType b);
}
