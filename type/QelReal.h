// The real value: a double under the type contract (NaN and the infinities written as the JSON
// strings "nan", "inf", "-inf"), with list statistics, range tests, wrapping and random numbers.
// Keeps no state; the random functions draw as the integer module does. Depends on json-c, the
// integer module, the text module (summaries) and the real list.
#pragma once

#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

typedef double QelReal;

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelReal_struct *QelList_QelReal;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *QelReal__moduleDetails;

QelReal QelReal_makeFromJson(struct json_object *js);  // NULL gives 0
struct json_object *QelReal_getJson(const QelReal value);
char *QelReal_getSummary(const QelReal value);
QelReal QelReal_makeFromString(const char *str);
char *QelReal_getString(const QelReal value);
void QelReal_retain(QelReal value);
void QelReal_release(QelReal value);

// False when either is NaN; exact when either is infinite; otherwise within 1e-5.
bool QelReal_areEqual(const QelReal value1, const QelReal value2);
bool QelReal_isLessThan(const QelReal value1, const QelReal value2);

// Empty or NULL lists give 0 with position 0; the position is 1-based.
QelReal QelReal_minList(QelList_QelReal list, uint64_t *outputPosition);
QelReal QelReal_maxList(QelList_QelReal list, uint64_t *outputPosition);
QelReal QelReal_average(QelList_QelReal list);
bool QelReal_areEqualListWithinTolerance(QelList_QelReal list, QelReal tolerance);
bool QelReal_isWithinRange(QelReal value, QelReal minimum, QelReal maximum);

// Wraps into the half-open range [minimum, maximum); equal ends give NaN.
QelReal QelReal_wrap(QelReal value, QelReal minimum, QelReal maximum);

// Both ends can occur.
QelReal QelReal_random(const QelReal minimum, const QelReal maximum);
QelReal QelReal_randomWithState(unsigned short state[3], const QelReal minimum, const QelReal maximum);

// x itself, unless |x| < 1e-6: then 1e-6 with x's sign. For callers that divide by the result.
static inline QelReal QelReal_makeNonzero(QelReal value)
{
    if (fabs(value) < 0.000001)
        return copysign(0.000001, value);
    return value;
}

#ifdef __cplusplus
}
#endif
