// The 2-D transform value: makers, point transforms through the 3-D transform, JSON and summary.
// Pure functions, no state. Depends on json-c, the point, real and text modules and the 3-D
// transform.
#include "type/QelTransform2d.h"

#include <math.h>
#include <string.h>

#include "type/QelReal.h"
#include "type/QelText.h"
#include "type/QelTransform.h"
#include "type/QelTypeContract.h"

// Moves a plane transform between its struct, JSON and text forms, and applies it to points.
// Reading starts from the identity and overwrites what the JSON supplies, while writing shortens a
// near-identity value to the string "identity". That string needs no parsing of its own, because
// the reader answers anything but an object with the identity. The text functions wrap the JSON
// pair, and each point call builds a fresh 3-D transform.
const char *QelTransform2d__moduleDetails =
    "{ \"title\" : \"2D Transform\", \"description\" : \"A 2D transformation (scale, rotation, translation).\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelPoint2d\", \"QelReal\", \"QelText\", \"QelTransform\" ] }";

namespace {

// The fallback applies only to a null pointer, which is also how json-c hands over a JSON null. A
// value that is no array gives (0, 0), and a short array leaves zeros: [3] gives (3, 0).
QelPoint2d readPoint2d(json_object *array, QelPoint2d absent)
{
    if (!array)
        return absent;
    size_t length = json_object_get_type(array) == json_type_array ? json_object_array_length(array) : 0;
    float v[2] = {0, 0};
    for (size_t i = 0; i < 2 && i < length; ++i)
        v[i] = (float)json_object_get_double(json_object_array_get_idx(array, i));
    return QelPoint2d{v[0], v[1]};
}

// Plain doubles; a non-finite value as the real module writes it, since a bare NaN is not JSON.
json_object *number(double v)
{
    return isfinite(v) ? json_object_new_double(v) : QelReal_getJson(v);
}

json_object *array2(QelPoint2d p)
{
    json_object *a = json_object_new_array();
    json_object_array_add(a, number(p.x));
    json_object_array_add(a, number(p.y));
    return a;
}

// Anything within 0.00001 of the identity counts, so a translation of (0.000001, 0) is written as
// "identity" and reads back as exactly 0. A NaN fails its comparison, so such a value is written
// out in full. Rotation is compared as it stands, so a full turn of 2π is not an identity.
bool isIdentity(const QelTransform2d &t)
{
    const float e = 0.00001f;
    return fabsf(t.translation.x) < e && fabsf(t.translation.y) < e && fabsf(t.scale.x - 1) < e &&
           fabsf(t.scale.y - 1) < e && fabs(t.rotation) < e;
}

}  // namespace

QelTransform2d QelTransform2d_makeIdentity(void)
{
    return QelTransform2d{QelPoint2d{0, 0}, 0, QelPoint2d{1, 1}};
}

QelTransform2d QelTransform2d_make(QelPoint2d translation, double rotation, QelPoint2d scale)
{
    return QelTransform2d{translation, rotation, scale};
}

QelPoint2d QelTransform2d_transform_QelPoint2d(QelTransform2d transform, QelPoint2d point)
{
    return QelTransform_transform_QelPoint2d(QelTransform_makeFrom2d(transform), point);
}

QelPoint3d QelTransform2d_transform_QelPoint3d(QelTransform2d transform, QelPoint3d point)
{
    return QelTransform_transform_QelPoint3d(QelTransform_makeFrom2d(transform), point);
}

QelTransform2d QelTransform2d_makeFromJson(struct json_object *js)
{
    QelTransform2d t = QelTransform2d_makeIdentity();
    // json-c reports a NULL pointer as json_type_null, so NULL leaves here too.
    if (json_object_get_type(js) != json_type_object)
        return t;
    json_object *member = nullptr;
    if (json_object_object_get_ex(js, "rotation", &member))
        t.rotation = json_object_get_double(member);
    t.translation =
        readPoint2d(json_object_object_get_ex(js, "translation", &member) ? member : nullptr, QelPoint2d{0, 0});
    t.scale = readPoint2d(json_object_object_get_ex(js, "scale", &member) ? member : nullptr, QelPoint2d{1, 1});
    return t;
}

struct json_object *QelTransform2d_getJson(const QelTransform2d value)
{
    if (isIdentity(value))
        return json_object_new_string("identity");
    json_object *js = json_object_new_object();
    // The object takes over the new arrays and numbers, so releasing it frees them all.
    json_object_object_add(js, "translation", array2(value.translation));
    json_object_object_add(js, "rotation", number(value.rotation));
    json_object_object_add(js, "scale", array2(value.scale));
    return js;
}

char *QelTransform2d_getSummary(const QelTransform2d value)
{
    if (isIdentity(value))
        return strdup("identity transform (no change)");
    // Rotation is shown in degrees, unlike the JSON: a stored π/2 prints as 90.
    return QelText_format("<div>translation (%g, %g)</div><div>rotation %g°</div><div>scale (%g, %g)</div>",
                          value.translation.x, value.translation.y, value.rotation * 180 / 3.141592653589793,
                          value.scale.x, value.scale.y);
}

QelTransform2d QelTransform2d_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelTransform2d_makeFromJson);
}

char *QelTransform2d_getString(const QelTransform2d value)
{
    // The JSON reference created here is released by the helper. An identity comes out with its
    // JSON quotes.
    return QelType_stringFromJson(QelTransform2d_getJson(value));
}

// The struct holds only numbers, so there is nothing to count or free.
void QelTransform2d_retain(QelTransform2d) {}

void QelTransform2d_release(QelTransform2d) {}
