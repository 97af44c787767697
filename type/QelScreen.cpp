// The screen value; see QelScreen.h. No state, no locks.
// Depends on json-c and the text, integer and point modules.
#include "type/QelScreen.h"

#include <cstring>

#include "support/heap/QelHeap.h"
#include "type/QelInteger.h"
#include "type/QelTypeContract.h"

const char *QelScreen__moduleDetails =
    "{ \"title\" : \"Screen\", \"description\" : \"Information about a display screen.\", "
    "\"version\" : \"1.0.0\", \"dependencies\" : [ \"QelBoolean\", \"QelInteger\", \"QelPoint2d\", "
    "\"QelScreenCommon\", \"QelText\" ] }";

namespace {

// One table serves both directions, reading and writing, so a new screen type needs a single row
// here.
struct TypeRow
{
    QelScreenType type;
    const char *key;
};
const TypeRow typeRows[] = {
    {QelScreenType_Active, "active"},        {QelScreenType_Primary, "primary"},
    {QelScreenType_Secondary, "secondary"},  {QelScreenType_MatchId, "match-id"},
    {QelScreenType_MatchName, "match-name"},
};

// A type without a row is written as "active", which is also what the reader assumes when the type
// is missing.
const char *QelScreen__typeKey(QelScreenType type)
{
    for (const TypeRow &row : typeRows)
        if (row.type == type)
            return row.key;
    return "active";
}

}  // namespace

// Starts from a full set of defaults and overwrites only what the object supplies, so a partial
// description still gives a complete value.
QelScreen QelScreen_makeFromJson(struct json_object *js)
{
    QelScreen screen;
    // Clears the fields JSON never sets: the realized flag, position, size and DPI.
    memset(&screen, 0, sizeof screen);
    screen.type = QelScreenType_Active;
    screen.id = -1;
    screen.glDisplayMask = -1;
    struct json_object *member = nullptr;
    if (json_object_object_get_ex(js, "type", &member) && json_object_get_type(member) == json_type_string)
    {
        const char *key = json_object_get_string(member);
        // A key that matches no row changes nothing, so an unknown type stays the active screen.
        for (const TypeRow &row : typeRows)
            if (!strcmp(key, row.key))
                screen.type = row.type;
    }
    if (json_object_object_get_ex(js, "id", &member))
        screen.id = QelInteger_makeFromJson(member);
    if (json_object_object_get_ex(js, "name", &member))
        screen.name = QelText_makeFromJson(member);
    else
        screen.name = QelText_make("");
    return screen;
}

// The id and name go out only for the type that searches by them. A primary screen with id 5 is
// written as its type alone and reads back with id -1 and an empty name.
struct json_object *QelScreen_getJson(const QelScreen value)
{
    struct json_object *js = json_object_new_object();
    json_object_object_add(js, "type", json_object_new_string(QelScreen__typeKey(value.type)));
    if (value.type == QelScreenType_MatchId)
        json_object_object_add(js, "id", QelInteger_getJson(value.id));
    else if (value.type == QelScreenType_MatchName)
        json_object_object_add(js, "name", QelText_getJson(value.name));
    return js;
}

char *QelScreen_getSummary(const QelScreen value)
{
    // A screen without a name (JSON null) summarises as if the name were empty.
    const char *name = value.name ? value.name : "";
    // Tested before the type: a realized screen is described by its facts, however it was chosen.
    // Both branches return a newly allocated string.
    if (value.realized)
        return QelText_format("<div>Screen \"%s\"</div><div>%lld x %lld points</div><div>%lld x %lld DPI</div>", name,
                              (long long)value.width, (long long)value.height, (long long)value.dpiX,
                              (long long)value.dpiY);
    switch (value.type)
    {
    case QelScreenType_Active: return strdup("The screen with the active window.");
    case QelScreenType_Primary: return strdup("The primary screen (with the menu bar).");
    case QelScreenType_Secondary: return strdup("A secondary screen.");
    case QelScreenType_MatchId: return QelText_format("Screen #%lld", (long long)value.id);
    case QelScreenType_MatchName: return QelText_format("The first screen whose name contains \"%s\"", name);
    }
    // Reached only when the type holds a value outside the enum.
    return strdup("Unknown");
}

QelScreen QelScreen_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelScreen_makeFromJson);
}

char *QelScreen_getString(const QelScreen value)
{
    return QelType_stringFromJson(QelScreen_getJson(value));
}

void QelScreen_retain(QelScreen value)
{
    QelRetain(value.name);
}

void QelScreen_release(QelScreen value)
{
    QelRelease(value.name);
}

bool QelScreen_areEqual(const QelScreen a, const QelScreen b)
{
    return a.id == b.id && QelText_areEqual(a.name, b.name) && a.realized == b.realized &&
           QelPoint2d_areEqual(a.frameTopLeft, b.frameTopLeft) && a.width == b.width && a.height == b.height &&
           a.dpiX == b.dpiX && a.dpiY == b.dpiY;
}

// Orders by id alone while equality compares more fields. Two screens with the same id but
// different names are unequal, yet neither is less than the other.
bool QelScreen_isLessThan(const QelScreen a, const QelScreen b)
{
    return a.id < b.id;
}
