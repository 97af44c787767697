// The UI interaction: one pointer's or touch's state (position, pressed, what the last update
// found, where the press began, when, how many clicks), under the type contract, and the
// press/drag/click state machine that turns a stream of positions and pressed states into it.
// A plain value; no state, no locks. Depends on json-c, the point, UUID, integer, real,
// boolean and interaction-type modules, and the runtime's clock (QelLogGetTime).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelInteractionType.h"
#include "type/QelPoint2d.h"
#include "type/QelUuid.h"

typedef const struct QelList_QelInteraction_struct *QelList_QelInteraction;

extern "C" {

typedef struct
{
    QelUuid uuid;
    QelPoint2d position;
    bool isPressed;
    QelInteractionType type;
    QelPoint2d origin;
    double timestamp;
    int64_t clickCount;
} QelInteraction;

extern const char *QelInteraction__moduleDetails;

// Missing keys read as a new random uuid, (0, 0), not pressed, none, (0, 0), -1 and 0.
QelInteraction QelInteraction_makeFromJson(struct json_object *js);
struct json_object *QelInteraction_getJson(const QelInteraction value);
char *QelInteraction_getSummary(const QelInteraction value);
QelInteraction QelInteraction_makeFromString(const char *valueText);
char *QelInteraction_getString(const QelInteraction value);
void QelInteraction_retain(QelInteraction value);
void QelInteraction_release(QelInteraction value);
// Position, pressed state, type, origin and timestamp; uuid and click count are not compared.
bool QelInteraction_areEqual(const QelInteraction a, const QelInteraction b);
// A strict weak order: timestamp (NaN first), type, pressed, position, origin, click count, uuid.
bool QelInteraction_isLessThan(const QelInteraction a, const QelInteraction b);

// Feeds one pointer sample into the interaction; returns whether anything changed.
bool QelInteraction_update(const QelPoint2d position, const bool isPressed, QelInteraction *interaction);

// Presses closer together than this (seconds) count as one multi-click.
double QelMouseUtility_getDoubleClickInterval(void);
}

// The state machine at a given time (seconds on the QelLogGetTime clock), for callers that
// replay recorded samples and for tests.
bool QelInteraction_updateAt(const QelPoint2d position, const bool isPressed, QelInteraction *interaction, double now);
