// The 3-D point: a plain value of three floats in the space of four (16 bytes; the fourth lane is padding), under the type contract, with list statistics,
// a range test and random points. Keeps no state; random points draw as the real module does.
// Depends on json-c, the real and text modules, and the 3-D point list.
#pragma once

#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

struct alignas(16) QelPoint3d
{
    float x, y, z;
};

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelPoint3d_struct *QelList_QelPoint3d;

extern "C" {

extern const char *QelPoint3d__moduleDetails;

QelPoint3d QelPoint3d_makeFromJson(struct json_object *js);  // NULL gives the zero point
struct json_object *QelPoint3d_getJson(const QelPoint3d value);
char *QelPoint3d_getSummary(const QelPoint3d value);
QelPoint3d QelPoint3d_makeFromString(const char *str);
char *QelPoint3d_getString(const QelPoint3d value);
void QelPoint3d_retain(QelPoint3d value);
void QelPoint3d_release(QelPoint3d value);
bool QelPoint3d_areEqual(const QelPoint3d value1, const QelPoint3d value2);
bool QelPoint3d_isLessThan(const QelPoint3d value1, const QelPoint3d value2);

bool QelPoint3d_areEqualListWithinTolerance(QelList_QelPoint3d list, QelPoint3d tolerance);
bool QelPoint3d_isWithinRange(QelPoint3d value, QelPoint3d minimum, QelPoint3d maximum);
// Empty or NULL lists give the zero point with index 0; the index is 1-based.
QelPoint3d QelPoint3d_minList(QelList_QelPoint3d list, uint64_t *outputIndex);
QelPoint3d QelPoint3d_maxList(QelList_QelPoint3d list, uint64_t *outputIndex);
QelPoint3d QelPoint3d_average(QelList_QelPoint3d list);
QelPoint3d QelPoint3d_random(const QelPoint3d minimum, const QelPoint3d maximum);
QelPoint3d QelPoint3d_randomWithState(unsigned short state[3], const QelPoint3d minimum, const QelPoint3d maximum);

// Vector operations, inline: renderers and mesh code call them per vertex.

// A zero vector gives non-finite coordinates.
static inline QelPoint3d QelPoint3d_normalize(QelPoint3d v)
{
    float length = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    return QelPoint3d{v.x / length, v.y / length, v.z / length};
}

static inline float QelPoint3d_distance(QelPoint3d a, QelPoint3d b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

static inline QelPoint3d QelPoint3d_crossProduct(QelPoint3d a, QelPoint3d b)
{
    return QelPoint3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static inline QelPoint3d QelPoint3d_multiply(QelPoint3d p, float s)
{
    return QelPoint3d{p.x * s, p.y * s, p.z * s};
}
}
