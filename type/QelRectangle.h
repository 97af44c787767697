// The rectangle value: an axis-aligned box by centre and size, a plain value under the type
// contract, with a point test, intersection and union. No state, no locks.
// Depends on json-c and the 2-D point, real and text modules.
#pragma once

#include <stdbool.h>

#include <json-c/json.h>

#include "type/QelPoint2d.h"

struct QelRectangle
{
    QelPoint2d center;
    QelPoint2d size;  // width (x) and height (y)
};

extern "C" {

extern const char *QelRectangle__moduleDetails;

QelRectangle QelRectangle_makeFromJson(struct json_object *js);  // NULL gives the zero rectangle
struct json_object *QelRectangle_getJson(const QelRectangle value);
char *QelRectangle_getSummary(const QelRectangle value);
QelRectangle QelRectangle_makeFromString(const char *str);
char *QelRectangle_getString(const QelRectangle value);
void QelRectangle_retain(QelRectangle value);
void QelRectangle_release(QelRectangle value);
bool QelRectangle_areEqual(const QelRectangle value1, const QelRectangle value2);
bool QelRectangle_isLessThan(const QelRectangle value1, const QelRectangle value2);

// The edges count as inside.
bool QelRectangle_isPointInside(QelRectangle rectangle, QelPoint2d point);
// Rectangles that only touch, or overlap by less than 1e-5, give the zero rectangle.
QelRectangle QelRectangle_intersection(QelRectangle rectangleA, QelRectangle rectangleB);
QelRectangle QelRectangle_union(QelRectangle rectangleA, QelRectangle rectangleB);
}
