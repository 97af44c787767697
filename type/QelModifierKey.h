// Modifier key: which modifier a mouse listener requires; the values are flags.
// A plain 32-bit enumeration under the type contract; keys, summaries and allowed values come
// from one table. No state, no locks. Depends on json-c and its list type.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelModifierKey_struct *QelList_QelModifierKey;

extern "C" {

typedef enum : int32_t
{
    QelModifierKey_Any = 0xffff,
    QelModifierKey_Command = 16,
    QelModifierKey_Option = 8,
    QelModifierKey_Control = 4,
    QelModifierKey_Shift = 2,
    QelModifierKey_None = 0,
} QelModifierKey;

extern const char *QelModifierKey__moduleDetails;

QelModifierKey QelModifierKey_makeFromJson(struct json_object *js);
struct json_object *QelModifierKey_getJson(const QelModifierKey value);
char *QelModifierKey_getSummary(const QelModifierKey value);
QelModifierKey QelModifierKey_makeFromString(const char *valueText);
char *QelModifierKey_getString(const QelModifierKey value);
QelList_QelModifierKey QelModifierKey_getAllowedValues(void);
void QelModifierKey_retain(QelModifierKey value);
void QelModifierKey_release(QelModifierKey value);
// Whether event modifier flags (the platform event flag bits: shift 17, control 18, alternate
// 19, command 20) satisfy the key; a value outside the table never matches.
bool QelModifierKey_doMacEventFlagsMatch(uint64_t flags, const QelModifierKey key);
}
