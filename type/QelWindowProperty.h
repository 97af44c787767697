// The window property: one requested change to a render window (title, full screen on a screen,
// position, size, aspect ratio set or reset, resizability, cursor, interaction, level), under
// the type contract. A plain value; while retained it holds a reference on its title or its
// screen's name. No state, no locks. Depends on json-c and the text, boolean, integer, real,
// coordinate unit, screen, cursor and interaction modules.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelBoolean.h"
#include "type/QelCoordinateUnit.h"
#include "type/QelCursor.h"
#include "type/QelInteger.h"
#include "type/QelInteraction.h"
#include "type/QelReal.h"
#include "type/QelScreen.h"
#include "type/QelText.h"

typedef const struct QelList_QelWindowProperty_struct *QelList_QelWindowProperty;

extern "C" {

typedef enum : int32_t
{
    QelWindowProperty_Unknown = -1,
    QelWindowProperty_Title = 0,
    QelWindowProperty_FullScreen = 1,
    QelWindowProperty_Position = 2,
    QelWindowProperty_Size = 3,
    QelWindowProperty_AspectRatio = 4,
    QelWindowProperty_AspectRatioReset = 5,
    QelWindowProperty_Resizable = 6,
    QelWindowProperty_Cursor = 7,
    QelWindowProperty_Interaction = 8,
    QelWindowProperty_Level = 9,
} QelWindowPropertyType;

typedef enum : int32_t
{
    QelWindowLevel_Background = 0,
    QelWindowLevel_Normal = 1,
    QelWindowLevel_Floating = 2,
} QelWindowLevel;

// A constant text: "Background", "Normal", "Floating", or "Unknown" for any other value.
const char *QelWindowLevel_getLabel(QelWindowLevel level);

typedef struct
{
    QelWindowPropertyType type;
    QelCoordinateUnit unit;  // read for position and size, stored for every kind
    union
    {
        QelText title;
        struct
        {
            QelBoolean fullScreen;
            QelScreen screen;
        };
        struct
        {
            QelInteger left, top;
        };
        struct
        {
            QelInteger width, height;
        };
        QelReal aspectRatio;
        QelBoolean resizable;
        QelCursor cursor;
        QelInteraction interaction;
        QelWindowLevel level;
    };
} QelWindowProperty;

extern const char *QelWindowProperty__moduleDetails;

// The first key present, in the order title, fullScreen, left, width, aspectRatio,
// aspectRatioReset, resizable, cursor, interaction, level, decides the kind; none gives type -1.
// A size that is not positive in both directions, and an aspect ratio that is not a positive
// finite number, are refused (type -1) with a warning.
QelWindowProperty QelWindowProperty_makeFromJson(struct json_object *js);
struct json_object *QelWindowProperty_getJson(const QelWindowProperty value);
char *QelWindowProperty_getSummary(const QelWindowProperty value);
QelWindowProperty QelWindowProperty_makeFromString(const char *valueText);
char *QelWindowProperty_getString(const QelWindowProperty value);
void QelWindowProperty_retain(QelWindowProperty value);  // retains a title or a screen's name
void QelWindowProperty_release(QelWindowProperty value);  // releases them
// A new list of the properties of the given type, in list order.
QelList_QelWindowProperty QelWindowProperty_getPropertiesWithType(QelList_QelWindowProperty list,
                                                                  QelWindowPropertyType type);
}
