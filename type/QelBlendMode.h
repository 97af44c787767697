// How a scene object's colour combines with what lies behind it: 27 modes.
// A plain 32-bit enumeration under the type contract; keys and summaries come from one table.
// No state, no locks. Depends on json-c and the blend-mode list.
#pragma once

#include <stdint.h>

#include <json-c/json.h>

typedef const struct QelList_QelBlendMode_struct *QelList_QelBlendMode;

extern "C" {

typedef enum : int32_t
{
    QelBlendMode_Normal = 0,
    QelBlendMode_Multiply = 1,
    QelBlendMode_DarkerComponent = 2,
    QelBlendMode_DarkerColor = 3,
    QelBlendMode_LinearBurn = 4,
    QelBlendMode_ColorBurn = 5,
    QelBlendMode_Screen = 6,
    QelBlendMode_LighterComponent = 7,
    QelBlendMode_LighterColor = 8,
    QelBlendMode_LinearDodge = 9,
    QelBlendMode_ColorDodge = 10,
    QelBlendMode_Overlay = 11,
    QelBlendMode_SoftLight = 12,
    QelBlendMode_HardLight = 13,
    QelBlendMode_VividLight = 14,
    QelBlendMode_LinearLight = 15,
    QelBlendMode_PinLight = 16,
    QelBlendMode_HardMix = 17,
    QelBlendMode_Difference = 18,
    QelBlendMode_Exclusion = 19,
    QelBlendMode_Subtract = 20,
    QelBlendMode_Divide = 21,
    QelBlendMode_Hue = 22,
    QelBlendMode_Saturation = 23,
    QelBlendMode_Color = 24,
    QelBlendMode_Luminosity = 25,
    QelBlendMode_Power = 26,
} QelBlendMode;

extern const char *QelBlendMode__moduleDetails;

QelBlendMode QelBlendMode_makeFromJson(struct json_object *js);  // unknown: normal
struct json_object *QelBlendMode_getJson(const QelBlendMode value);
char *QelBlendMode_getSummary(const QelBlendMode value);
QelBlendMode QelBlendMode_makeFromString(const char *valueText);
char *QelBlendMode_getString(const QelBlendMode value);
QelList_QelBlendMode QelBlendMode_getAllowedValues(void);
void QelBlendMode_retain(QelBlendMode value);
void QelBlendMode_release(QelBlendMode value);
}
