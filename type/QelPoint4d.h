// The 4-D point: a plain value of four floats (16 bytes), under the type contract, with list statistics,
// a range test and random points. Keeps no state; random points draw as the real module does.
// Depends on json-c, the real and text modules, and the 4-D point list.
#pragma once

#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

struct alignas(16) QelPoint4d
{
    float x, y, z, w;
};

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelPoint4d_struct *QelList_QelPoint4d;

extern "C" {

extern const char *QelPoint4d__moduleDetails;

QelPoint4d QelPoint4d_makeFromJson(struct json_object *js);  // NULL gives the zero point
struct json_object *QelPoint4d_getJson(const QelPoint4d value);
char *QelPoint4d_getSummary(const QelPoint4d value);
QelPoint4d QelPoint4d_makeFromString(const char *str);
char *QelPoint4d_getString(const QelPoint4d value);
void QelPoint4d_retain(QelPoint4d value);
void QelPoint4d_release(QelPoint4d value);
bool QelPoint4d_areEqual(const QelPoint4d value1, const QelPoint4d value2);
bool QelPoint4d_isLessThan(const QelPoint4d value1, const QelPoint4d value2);

bool QelPoint4d_areEqualListWithinTolerance(QelList_QelPoint4d list, QelPoint4d tolerance);
bool QelPoint4d_isWithinRange(QelPoint4d value, QelPoint4d minimum, QelPoint4d maximum);
// Empty or NULL lists give the zero point with index 0; the index is 1-based.
QelPoint4d QelPoint4d_minList(QelList_QelPoint4d list, uint64_t *outputIndex);
QelPoint4d QelPoint4d_maxList(QelList_QelPoint4d list, uint64_t *outputIndex);
QelPoint4d QelPoint4d_average(QelList_QelPoint4d list);
QelPoint4d QelPoint4d_random(const QelPoint4d minimum, const QelPoint4d maximum);
QelPoint4d QelPoint4d_randomWithState(unsigned short state[3], const QelPoint4d minimum, const QelPoint4d maximum);
}
