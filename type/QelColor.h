// The colour value: red, green, blue and alpha as floats (not premultiplied, not clamped), a
// plain 16-byte value under the type contract, with hexadecimal and HSL forms, brightness, the
// alpha-weighted average of a list, an opacity test and a long and a short HTML summary.
// Keeps no state, no locks. Depends on json-c, the integer, real and text modules, the colour list.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelText.h"

struct alignas(16) QelColor
{
    float r, g, b, a;
};

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelColor_struct *QelList_QelColor;

extern "C" {

extern const char *QelColor__moduleDetails;

QelColor QelColor_makeFromJson(struct json_object *js);  // NULL gives opaque black
struct json_object *QelColor_getJson(const QelColor value);
char *QelColor_getSummary(const QelColor value);
char *QelColor_getShortSummary(const QelColor value);
QelColor QelColor_makeFromString(const char *str);
char *QelColor_getString(const QelColor value);
void QelColor_retain(QelColor value);
void QelColor_release(QelColor value);
bool QelColor_areEqual(const QelColor value1, const QelColor value2);
bool QelColor_areEqualWithinTolerance(const QelColor a, const QelColor b, const float tolerance);
bool QelColor_isLessThan(const QelColor value1, const QelColor value2);

// A new registered text, "#rrggbb" or "#rrggbbaa", lower-case digits.
QelText QelColor_getHex(QelColor color, bool includeAlpha);
// Hue runs from 0 to 1 for the full circle.
QelColor QelColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha);
void QelColor_getHSLA(QelColor color, double *hue, double *saturation, double *lightness, double *alpha);
double QelColor_getLightness(QelColor color);
double QelColor_brightness(QelColor color, uint32_t type);
QelColor QelColor_average(QelList_QelColor colors);  // an empty list gives (0, 0, 0, 0)
bool QelColor_areAllOpaque(QelList_QelColor colors);  // false for an empty or NULL list
}
