// The 2-D transform value: translation, rotation (radians) and per-axis scale of the plane, a
// plain value under the type contract; points are transformed through the 3-D transform.
// No state, no locks. Depends on json-c, the point, real and text modules and the 3-D transform.
#pragma once

#include <stdbool.h>

#include <json-c/json.h>

#include "type/QelPoint2d.h"
#include "type/QelPoint3d.h"

struct QelTransform2d
{
    QelPoint2d translation;
    double rotation;  // radians; positive turns x toward y
    QelPoint2d scale;
};

extern "C" {

extern const char *QelTransform2d__moduleDetails;

QelTransform2d QelTransform2d_makeIdentity(void);
QelTransform2d QelTransform2d_make(QelPoint2d translation, double rotation, QelPoint2d scale);
QelPoint2d QelTransform2d_transform_QelPoint2d(QelTransform2d transform, QelPoint2d point);
QelPoint3d QelTransform2d_transform_QelPoint3d(QelTransform2d transform, QelPoint3d point);

QelTransform2d QelTransform2d_makeFromJson(struct json_object *js);  // NULL gives the identity
struct json_object *QelTransform2d_getJson(const QelTransform2d value);
char *QelTransform2d_getSummary(const QelTransform2d value);
QelTransform2d QelTransform2d_makeFromString(const char *str);
char *QelTransform2d_getString(const QelTransform2d value);
void QelTransform2d_retain(QelTransform2d value);
void QelTransform2d_release(QelTransform2d value);
}
