// Samples per pixel of a scene render: the value is the sample count itself (0 is off).
// A plain 32-bit enumeration under the type contract, compared and ordered as unsigned numbers.
// No state, no locks. Depends on json-c and the multisample list.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

typedef const struct QelList_QelMultisample_struct *QelList_QelMultisample;

extern "C" {

typedef enum : int32_t
{
    QelMultisample_Off = 0,
    QelMultisample_2 = 2,
    QelMultisample_4 = 4,
    QelMultisample_8 = 8,
} QelMultisample;

extern const char *QelMultisample__moduleDetails;

QelMultisample QelMultisample_makeFromJson(struct json_object *js);  // unknown: off
struct json_object *QelMultisample_getJson(const QelMultisample value);
char *QelMultisample_getSummary(const QelMultisample value);
QelMultisample QelMultisample_makeFromString(const char *valueText);
char *QelMultisample_getString(const QelMultisample value);
QelList_QelMultisample QelMultisample_getAllowedValues(void);
bool QelMultisample_areEqual(const QelMultisample a, const QelMultisample b);
bool QelMultisample_isLessThan(const QelMultisample a, const QelMultisample b);
void QelMultisample_retain(QelMultisample value);
void QelMultisample_release(QelMultisample value);
}
