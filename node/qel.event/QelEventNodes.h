// Event-flow node classes: the triggers of display refresh, start and live-editing reload, the
// spin-off class, and the gates that filter, select or hold values (allow first value, allow
// changes). Event functions run under their node's lock; trigger start and stop run with every
// node locked. Depends on the value types and the display-refresh ticker.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {

// Gives the composition plain C entry points, so that it can call each class by its unmangled
// name. Classes with an instance follow one order: init returns a pointer, later calls take its
// address, and fini comes last. Outputs leave by callback from the trigger classes and the
// spin-off class, and through a value pointer paired with an event flag from the gates.
void *qel_event_fireOnDisplayRefresh__nodeInstanceInit(void);
void qel_event_fireOnDisplayRefresh__nodeInstanceEvent(void **instance);
// The callback receives a QelReal with each frame, unlike the start and reload callbacks, which
// carry no value.
void qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance, void (*requestedFrame)(QelReal));
void qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **instance);
void qel_event_fireOnDisplayRefresh__nodeInstanceFini(void **instance);

void *qel_event_fireOnStart__nodeInstanceInit(void);
void qel_event_fireOnStart__nodeInstanceEvent(void **instance);
// Has no matching trigger stop, because the callback is called during this function and is not
// kept.
void qel_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void));
void qel_event_fireOnStart__nodeInstanceFini(void **instance);

void *qel_event_fireOnReload__nodeInstanceInit(void);
void qel_event_fireOnReload__nodeInstanceEvent(void **instance);
// Keeps no record of earlier starts, so a repeated start fires again, where Fire on Start stays
// silent.
void qel_event_fireOnReload__nodeInstanceTriggerStart(void **instance, void (*reloaded)(void));

void qel_event_spinOffEvent2__nodeEvent(bool fireEvent, void (*spunOff)(void));

// Definitions in the source file come from a matching macro; a new type needs a line in both lists
// and its own details string.
#define QEL_ALLOW_FIRST_VALUE_DECLARATIONS(T)                                                                          \
    void *qel_event_allowFirstValue_##T##__nodeInstanceInit(void);                                                     \
    void qel_event_allowFirstValue_##T##__nodeInstanceEvent(void **instance, T value, bool valueEvent,                 \
                                                            bool resetEvent, T *firstValue, bool *firstValueEvent);    \
    void qel_event_allowFirstValue_##T##__nodeInstanceFini(void **instance);
QEL_ALLOW_FIRST_VALUE_DECLARATIONS(QelReal)
QEL_ALLOW_FIRST_VALUE_DECLARATIONS(QelInteger)
QEL_ALLOW_FIRST_VALUE_DECLARATIONS(QelBoolean)
QEL_ALLOW_FIRST_VALUE_DECLARATIONS(QelColor)
#undef QEL_ALLOW_FIRST_VALUE_DECLARATIONS

void *qel_event_allowChanges2_QelInteger__nodeInstanceInit(void);
// Sets changedValueEvent only to true, so the caller must clear it beforehand.
void qel_event_allowChanges2_QelInteger__nodeInstanceEvent(void **instance, QelInteger value, bool valueEvent,
                                                           QelInteger *changedValue, bool *changedValueEvent);
void qel_event_allowChanges2_QelInteger__nodeInstanceFini(void **instance);

// C linkage has to match the definitions, which stand in an extern "C" block too.
extern const char *qel_event_fireOnDisplayRefresh__moduleDetails;
extern const char *qel_event_fireOnStart__moduleDetails;
extern const char *qel_event_fireOnReload__moduleDetails;
extern const char *qel_event_spinOffEvent2__moduleDetails;
extern const char *qel_event_allowFirstValue_QelReal__moduleDetails;
extern const char *qel_event_allowFirstValue_QelInteger__moduleDetails;
extern const char *qel_event_allowFirstValue_QelBoolean__moduleDetails;
extern const char *qel_event_allowFirstValue_QelColor__moduleDetails;
extern const char *qel_event_allowChanges2_QelInteger__moduleDetails;
}
