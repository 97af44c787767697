// Coordinate unit: the unit of a size or position (points, pixels, or the graphics coordinates in which the window's width spans 2).
// A plain 32-bit enumeration under the type contract; keys and summaries come from one table.
// No state, no locks. Depends on json-c and its list type.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelCoordinateUnit_struct *QelList_QelCoordinateUnit;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t
{
    QelCoordinateUnit_Points = 0,
    QelCoordinateUnit_Pixels = 1,
    QelCoordinateUnit_Qel = 2,
} QelCoordinateUnit;

extern const char *QelCoordinateUnit__moduleDetails;

QelCoordinateUnit QelCoordinateUnit_makeFromJson(struct json_object *js);  // fallback: value 0
struct json_object *QelCoordinateUnit_getJson(const QelCoordinateUnit value);
char *QelCoordinateUnit_getSummary(const QelCoordinateUnit value);
QelCoordinateUnit QelCoordinateUnit_makeFromString(const char *valueText);
char *QelCoordinateUnit_getString(const QelCoordinateUnit value);
QelList_QelCoordinateUnit QelCoordinateUnit_getAllowedValues(void);
bool QelCoordinateUnit_areEqual(const QelCoordinateUnit a, const QelCoordinateUnit b);
bool QelCoordinateUnit_isLessThan(const QelCoordinateUnit a, const QelCoordinateUnit b);
void QelCoordinateUnit_retain(QelCoordinateUnit value);
void QelCoordinateUnit_release(QelCoordinateUnit value);

#ifdef __cplusplus
}
#endif
