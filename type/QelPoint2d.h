// The 2-D point: a plain value of two floats (8 bytes), under the type contract, with list statistics,
// a range test and random points. Keeps no state; random points draw as the real module does.
// Depends on json-c, the real and text modules, and the 2-D point list.
#pragma once

#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

struct alignas(8) QelPoint2d
{
    float x, y;
};

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelPoint2d_struct *QelList_QelPoint2d;

extern "C" {

extern const char *QelPoint2d__moduleDetails;

QelPoint2d QelPoint2d_makeFromJson(struct json_object *js);  // NULL gives the zero point
struct json_object *QelPoint2d_getJson(const QelPoint2d value);
char *QelPoint2d_getSummary(const QelPoint2d value);
QelPoint2d QelPoint2d_makeFromString(const char *str);
char *QelPoint2d_getString(const QelPoint2d value);
void QelPoint2d_retain(QelPoint2d value);
void QelPoint2d_release(QelPoint2d value);
bool QelPoint2d_areEqual(const QelPoint2d value1, const QelPoint2d value2);
bool QelPoint2d_isLessThan(const QelPoint2d value1, const QelPoint2d value2);

bool QelPoint2d_areEqualListWithinTolerance(QelList_QelPoint2d list, QelPoint2d tolerance);
bool QelPoint2d_isWithinRange(QelPoint2d value, QelPoint2d minimum, QelPoint2d maximum);
// Empty or NULL lists give the zero point with index 0; the index is 1-based.
QelPoint2d QelPoint2d_minList(QelList_QelPoint2d list, uint64_t *outputIndex);
QelPoint2d QelPoint2d_maxList(QelList_QelPoint2d list, uint64_t *outputIndex);
QelPoint2d QelPoint2d_average(QelList_QelPoint2d list);
QelPoint2d QelPoint2d_random(const QelPoint2d minimum, const QelPoint2d maximum);
QelPoint2d QelPoint2d_randomWithState(unsigned short state[3], const QelPoint2d minimum, const QelPoint2d maximum);
}
