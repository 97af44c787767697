// The UI interaction value and its state machine; see QelInteraction.h.
// No state, no locks. Depends on json-c, the point, UUID, integer, real, boolean and
// interaction-type modules, the text formatter for summaries, and the runtime's clock.
#include "type/QelInteraction.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "support/heap/QelHeap.h"
#include "type/QelBoolean.h"
#include "type/QelInteger.h"
#include "type/QelReal.h"
#include "type/QelText.h"
#include "type/QelTypeContract.h"

// Turns successive samples of pointer position and button state into interaction events such as
// moves, presses, clicks and drags. The caller keeps one interaction value and passes it to every
// update, which compares the new sample with the stored one, rewrites the value in place and
// reports whether something happened. The stored type, origin, timestamp and click count are the
// machine's whole memory, so they must survive unchanged between calls. The remaining functions
// convert the value to and from JSON and text, and compare or order it.
const char *QelInteraction__moduleDetails =
    "{ \"title\" : \"UI Interaction\", \"description\" : \"Stores information about a UI device's input.\", "
    "\"keywords\" : [ \"gui\" ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelBoolean\", "
    "\"QelList_QelInteraction\", \"QelReal\", \"QelText\", \"QelUuid\", \"QelPoint2d\", \"QelInteractionType\" ] }";

namespace {

// How far (graphics units) and how long (seconds) a held press may wander before it drags, and
// how quick a release must follow its press to be a click.
constexpr float dragDistance = 0.08f;
// Counts only once slowDragDelay has passed since the press, so a small slip during a quick click
// does not start a drag.
constexpr float slowDragDistance = 0.001f;
constexpr double slowDragDelay = 0.2;
constexpr double clickTime = 0.2;

}  // namespace

QelInteraction QelInteraction_makeFromJson(struct json_object *js)
{
    QelInteraction value;
    // Members missing from the JSON keep these defaults: zero points, not pressed, no clicks. Null
    // JSON has no members to find, so it gives the defaults with a fresh uuid.
    memset(&value, 0, sizeof value);
    value.uuid = QelUuid_make();
    value.type = QelInteractionType_None;
    value.timestamp = -1;
    struct json_object *member = nullptr;
    if (json_object_object_get_ex(js, "uuid", &member))
        value.uuid = QelUuid_makeFromJson(member);
    if (json_object_object_get_ex(js, "position", &member))
        value.position = QelPoint2d_makeFromJson(member);
    if (json_object_object_get_ex(js, "isPressed", &member))
        value.isPressed = json_object_get_boolean(member);
    if (json_object_object_get_ex(js, "type", &member))
        value.type = QelInteractionType_makeFromJson(member);
    if (json_object_object_get_ex(js, "origin", &member))
        value.origin = QelPoint2d_makeFromJson(member);
    if (json_object_object_get_ex(js, "timestamp", &member))
        value.timestamp = json_object_get_double(member);
    if (json_object_object_get_ex(js, "clickCount", &member))
        value.clickCount = QelInteger_makeFromJson(member);
    return value;
}

struct json_object *QelInteraction_getJson(const QelInteraction value)
{
    // The object takes ownership of each member added, so releasing it releases them all.
    struct json_object *js = json_object_new_object();
    json_object_object_add(js, "uuid", QelUuid_getJson(value.uuid));
    json_object_object_add(js, "position", QelPoint2d_getJson(value.position));
    json_object_object_add(js, "isPressed", json_object_new_boolean(value.isPressed));
    json_object_object_add(js, "type", QelInteractionType_getJson(value.type));
    json_object_object_add(js, "origin", QelPoint2d_getJson(value.origin));
    json_object_object_add(js, "timestamp", json_object_new_double(value.timestamp));
    json_object_object_add(js, "clickCount", QelInteger_getJson(value.clickCount));
    return js;
}

char *QelInteraction_getSummary(const QelInteraction value)
{
    char *type = QelInteractionType_getSummary(value.type);
    char *summary = QelText_format("<div>Type: %s</div><div>Position: %.2f, %.2f</div><div>Is Pressed: %s</div>"
                                   "<div>Click Count: %lli</div>",
                                   type, value.position.x, value.position.y, value.isPressed ? "Yes" : "No",
                                   (long long)value.clickCount);
    // Freed only now because the formatting above reads it.
    free(type);
    return summary;
}

QelInteraction QelInteraction_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelInteraction_makeFromJson);
}

char *QelInteraction_getString(const QelInteraction value)
{
    return QelType_stringFromJson(QelInteraction_getJson(value));
}

void QelInteraction_retain(QelInteraction) {}
void QelInteraction_release(QelInteraction) {}

bool QelInteraction_areEqual(const QelInteraction a, const QelInteraction b)
{
    // The uuid and clickCount take no part, so values that differ only in those compare equal.
    return QelPoint2d_areEqual(a.position, b.position) && QelBoolean_areEqual(a.isPressed, b.isPressed) &&
           a.type == b.type && QelPoint2d_areEqual(a.origin, b.origin) && QelReal_areEqual(a.timestamp, b.timestamp);
}

namespace {

// Orders doubles totally enough for sorting: NaN before every number, equal NaNs equivalent.
int QelInteraction__compare(double a, double b)
{
    // Plain < is false both ways for NaN, which would make it tie with every number and break the
    // consistent order that sorting needs.
    bool aNan = std::isnan(a), bNan = std::isnan(b);
    if (aNan || bNan)
        return aNan == bNan ? 0 : (aNan ? -1 : 1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool QelInteraction_isLessThan(const QelInteraction a, const QelInteraction b)
{
    // Fields are compared in this order and the first difference decides, so the timestamp
    // outranks the rest; both arrays must list the same fields in the same order.
    const double aFields[] = {a.timestamp,  (double)a.type, (double)a.isPressed, a.position.x,
                              a.position.y, a.origin.x,     a.origin.y,          (double)a.clickCount};
    const double bFields[] = {b.timestamp,  (double)b.type, (double)b.isPressed, b.position.x,
                              b.position.y, b.origin.x,     b.origin.y,          (double)b.clickCount};
    for (size_t i = 0; i < sizeof aFields / sizeof aFields[0]; ++i)
        if (int c = QelInteraction__compare(aFields[i], bFields[i]))
            return c < 0;
    return memcmp(a.uuid.bytes, b.uuid.bytes, sizeof a.uuid.bytes) < 0;
}

double QelMouseUtility_getDoubleClickInterval(void)
{
    return 0.5;
}

bool QelInteraction_updateAt(const QelPoint2d position, const bool isPressed, QelInteraction *interaction, double now)
{
    if (!interaction)
        return false;
    // The old state is copied first because the steps below overwrite the type and click count
    // before the button logic reads them.
    const QelInteractionType previousType = interaction->type;
    const bool previousPressed = interaction->isPressed;
    const double timestamp = interaction->timestamp;
    const int64_t previousCount = interaction->clickCount;
    // Measured from where the press began, not from the last sample, so slow drift adds up over
    // many calls.
    const float dx = position.x - interaction->origin.x, dy = position.y - interaction->origin.y;
    const float distance = std::sqrt(dx * dx + dy * dy);
    const bool wasDragging = previousType == QelInteractionType_DragStart || previousType == QelInteractionType_Drag;

    bool changed = false;
    // Events last for one call: a sample that changes nothing leaves the type at none and returns
    // false.
    interaction->type = QelInteractionType_None;
    // A held press 0.05 from its origin is still a move after 0.1 s, but starts a drag after 0.3
    // s, even if the pointer has since stopped. Once dragging, each held sample continues the drag
    // without a distance test, so a pointer at rest or back at its origin does not end it.
    if (isPressed && previousPressed &&
        (wasDragging || distance > dragDistance || (now - timestamp > slowDragDelay && distance > slowDragDistance)))
    {
        interaction->type = wasDragging ? QelInteractionType_Drag : QelInteractionType_DragStart;
        interaction->position = position;
        interaction->clickCount = 0;
        changed = true;
    }
    else if (!QelPoint2d_areEqual(position, interaction->position))
    {
        // Provisional when the button changes in the same call: the new position stays, but the
        // code below replaces the type and click count.
        interaction->type = QelInteractionType_Move;
        interaction->position = position;
        interaction->clickCount = 0;
        changed = true;
    }

    if (isPressed == previousPressed)
        return changed;

    if (isPressed)
    {
        interaction->type = QelInteractionType_Press;
        interaction->origin = position;
        interaction->timestamp = now;
        // The interval runs from press to press, since a release leaves the timestamp alone. With
        // a count of 1 from a press at 10.0 s, a press at 10.3 s gives 2 and one at 10.6 s starts
        // again at 1.
        interaction->clickCount =
            (previousCount <= 0 || now - timestamp < QelMouseUtility_getDoubleClickInterval()) ? previousCount + 1 : 1;
    }
    else if (wasDragging)
    {
        // A drag ends as a drag finish however short it was, and the zero count makes the next
        // press count as 1.
        interaction->type = QelInteractionType_DragFinish;
        interaction->clickCount = 0;
    }
    else
    {
        // Restores the count that a move in this same call may have cleared, so a click reports
        // the number its press was given.
        interaction->clickCount = previousCount;
        interaction->type = now - timestamp < clickTime ? QelInteractionType_Click : QelInteractionType_Release;
    }
    interaction->isPressed = isPressed;
    return true;
}

bool QelInteraction_update(const QelPoint2d position, const bool isPressed, QelInteraction *interaction)
{
    // Press times are stored from this clock, so calls that pass their own time to
    // QelInteraction_updateAt for the same interaction must use the same clock, in seconds.
    return QelInteraction_updateAt(position, isPressed, interaction, QelLogGetTime());
}
