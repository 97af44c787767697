// The range value: an interval of reals whose ends may each be unbounded (the infinities), a
// plain value under the type contract with equality and order. No state, no locks.
// Depends on json-c and the real and text modules.
#pragma once

#include <stdbool.h>

#include <json-c/json.h>

struct QelRange
{
    double minimum;  // -infinity: no lower bound
    double maximum;  // +infinity: no upper bound
    char reserved[42];  // zero in every range this module makes
};

extern "C" {

extern const char *QelRange__moduleDetails;

QelRange QelRange_makeFromJson(struct json_object *js);  // NULL gives the unbounded range
struct json_object *QelRange_getJson(const QelRange value);
char *QelRange_getSummary(const QelRange value);
QelRange QelRange_makeFromString(const char *str);
char *QelRange_getString(const QelRange value);
void QelRange_retain(QelRange value);
void QelRange_release(QelRange value);
bool QelRange_areEqual(const QelRange value1, const QelRange value2);
bool QelRange_isLessThan(const QelRange value1, const QelRange value2);
}
