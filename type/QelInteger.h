// The integer value: a signed 64-bit plain value under the type contract, with list statistics,
// range tests, wrapping and uniform random numbers (arc4random, or jrand48 on a caller-held state).
// Keeps no state; QelInteger_random draws from the process-wide arc4random generator (any thread),
// a seed state must be used by one thread at a time. Depends on json-c and the integer list.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

typedef int64_t QelInteger;

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelInteger_struct *QelList_QelInteger;

#ifdef __cplusplus
extern "C" {
#endif

extern const char *QelInteger__moduleDetails;

// "0"-"9", "a"-"f" and "A"-"F" give their digit values; every other byte gives 0.
extern const signed char QelInteger_hexToDec[256];

QelInteger QelInteger_makeFromJson(struct json_object *js);  // NULL gives 0
struct json_object *QelInteger_getJson(const QelInteger value);
char *QelInteger_getSummary(const QelInteger value);
QelInteger QelInteger_makeFromString(const char *str);
char *QelInteger_getString(const QelInteger value);
void QelInteger_retain(QelInteger value);
void QelInteger_release(QelInteger value);
bool QelInteger_areEqual(const QelInteger value1, const QelInteger value2);
bool QelInteger_isLessThan(const QelInteger value1, const QelInteger value2);

// Empty or NULL lists give 0 with position 0; the position is 1-based.
QelInteger QelInteger_minList(QelList_QelInteger list, uint64_t *outputPosition);
QelInteger QelInteger_maxList(QelList_QelInteger list, uint64_t *outputPosition);
QelInteger QelInteger_average(QelList_QelInteger list);
bool QelInteger_areEqualListWithinTolerance(QelList_QelInteger list, QelInteger tolerance);
bool QelInteger_isWithinRange(QelInteger value, QelInteger minimum, QelInteger maximum);

// Wraps into the inclusive range between the two ends, given in either order.
QelInteger QelInteger_wrap(QelInteger value, QelInteger minimum, QelInteger maximum);

// Uniform over the inclusive range between the two ends, given in either order.
QelInteger QelInteger_random(const QelInteger minimum, const QelInteger maximum);
void QelInteger_setRandomState(unsigned short state[3], const QelInteger seed);
QelInteger QelInteger_randomWithState(unsigned short state[3], const QelInteger minimum, const QelInteger maximum);

QelInteger QelInteger_makeFromHexByte(unsigned char byte);

// Limits to 0 ... 16384, both ends included.
static inline QelInteger QelInteger_clamp(QelInteger value)
{
    return value < 0 ? 0 : (value > 16384 ? 16384 : value);
}

#ifdef __cplusplus
}
#endif
