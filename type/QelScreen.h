// The screen value: a description of which display to use (the active window's, the primary,
// a secondary, by id, by name) and, once realized, the facts of one present display.
// A plain value whose only heap member is its name text. No state, no locks. Depends on json-c
// and the text, integer and point modules; realizing and listing screens is the screen
// library's (library/QelScreenCommon).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelPoint2d.h"
#include "type/QelText.h"

typedef const struct QelList_QelScreen_struct *QelList_QelScreen;

extern "C" {

typedef enum : int32_t
{
    QelScreenType_Active = 0,
    QelScreenType_Primary = 1,
    QelScreenType_Secondary = 2,
    QelScreenType_MatchId = 3,
    QelScreenType_MatchName = 4,
} QelScreenType;

typedef struct
{
    QelScreenType type;
    int64_t id;  // the display's id (an output id on X11); -1 when none
    int64_t glDisplayMask;  // -1 when not realized
    QelText name;  // the display's name (realized), or the text to search for
    bool realized;
    QelPoint2d frameTopLeft;  // points, y down from the top of the primary display
    int64_t width, height;  // points
    int64_t dpiX, dpiY;
} QelScreen;

extern const char *QelScreen__moduleDetails;

// Reads "type", "id" (absent: -1) and "name" (absent: a new empty text); never realized.
QelScreen QelScreen_makeFromJson(struct json_object *js);
// "type", plus "id" for match-id or "name" for match-name; realized facts are never written.
struct json_object *QelScreen_getJson(const QelScreen value);
char *QelScreen_getSummary(const QelScreen value);
QelScreen QelScreen_makeFromString(const char *valueText);
char *QelScreen_getString(const QelScreen value);
void QelScreen_retain(QelScreen value);  // retains the name
void QelScreen_release(QelScreen value);  // releases the name
// Every field but type and glDisplayMask.
bool QelScreen_areEqual(const QelScreen a, const QelScreen b);
bool QelScreen_isLessThan(const QelScreen a, const QelScreen b);  // by id
}
