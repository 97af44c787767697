// Event-flow node classes. Instance data are small registered heap blocks (or the display
// ticker itself); the composition holds one reference to each from init to fini.
// No locks of their own: the composition's node locks serialise every call on one instance.
// Depends on the registry, the value types and the display-refresh ticker.
#include "node/qel.event/QelEventNodes.h"

#include <stdint.h>
#include <stdlib.h>

#include "support/heap/QelHeap.h"

#include "library/QelDisplayRefresh/QelDisplayRefresh.h"

extern "C" {

// Event flow takes two routes here. The trigger classes receive a callback at trigger start and
// either hand it to the display ticker or call it at once. The gates instead decide on each event
// call, from what their instance remembers, whether to write the output and raise its event flag.
// Init makes the instance, and later calls get the address of that pointer, so a gate's init must
// come before its first event. Blocks made here are registered with free as their destructor,
// which leaves fini only the references held inside a block.
const char *qel_event_fireOnDisplayRefresh__moduleDetails =
    "{\"title\":\"Fire on Display Refresh\",\"keywords\":[\"frame\",\"draw\",\"graphics\",\"display\",\"animate\"],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"QelDisplayRefresh\"],\"node\":{\"exampleCompositions\":[]}}";
const char *qel_event_fireOnStart__moduleDetails =
    "{\"title\":\"Fire on Start\",\"keywords\":[\"begin\",\"launch\",\"initial\"],\"version\":\"1.0.0\","
    "\"node\":{\"exampleCompositions\":[]}}";
const char *qel_event_fireOnReload__moduleDetails =
    "{\"title\":\"Fire on Live-Editing Reload\",\"keywords\":[\"reload\"],\"version\":\"1.0.0\","
    "\"node\":{\"isDeprecated\":true,\"exampleCompositions\":[]}}";
const char *qel_event_spinOffEvent2__moduleDetails =
    "{\"title\":\"Spin Off Event\",\"keywords\":[\"event\",\"thread\"],\"version\":\"1.0.0\","
    "\"node\":{\"exampleCompositions\":[]}}";
// One description serves the four value types below, so an edit here changes the title, keywords
// and version of all four classes together.
#define QEL_ALLOW_FIRST_VALUE_DETAILS                                                                                  \
    "{\"title\":\"Allow First Value\",\"keywords\":[\"gate\",\"once\",\"first\"],\"version\":\"1.0.0\","               \
    "\"node\":{\"exampleCompositions\":[]}}"
const char *qel_event_allowFirstValue_QelReal__moduleDetails = QEL_ALLOW_FIRST_VALUE_DETAILS;
const char *qel_event_allowFirstValue_QelInteger__moduleDetails = QEL_ALLOW_FIRST_VALUE_DETAILS;
const char *qel_event_allowFirstValue_QelBoolean__moduleDetails = QEL_ALLOW_FIRST_VALUE_DETAILS;
const char *qel_event_allowFirstValue_QelColor__moduleDetails = QEL_ALLOW_FIRST_VALUE_DETAILS;
// The adjacent literals join into one JSON object, so quotes, commas and braces have to balance
// across the lines, not within each.
const char *qel_event_allowChanges2_QelInteger__moduleDetails =
    "{\"title\":\"Allow Changes\",\"keywords\":[\"filter\",\"change\",\"different\"],\"version\":\"2.0.0\","
    "\"genericTypes\":{\"QelGenericType1\":{\"compatibleTypes\":[\"QelBoolean\",\"QelInteger\",\"QelReal\","
    "\"QelText\",\"QelColor\",\"QelPoint2d\",\"QelPoint3d\",\"QelPoint4d\"]}},"
    "\"node\":{\"exampleCompositions\":[]}}";

// Fire on Display Refresh: the instance is the ticker.
void *qel_event_fireOnDisplayRefresh__nodeInstanceInit(void)
{
    return QelDisplayRefresh_make(nullptr);
}
void qel_event_fireOnDisplayRefresh__nodeInstanceEvent(void **) {}
void qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance, void (*requestedFrame)(QelReal))
{
    // The ticker gets the composition's callback directly, which is why the event function of this
    // class has nothing to do.
    if (instance && *instance)
        QelDisplayRefresh_enableTriggers(static_cast<QelDisplayRefresh>(*instance), requestedFrame, nullptr);
}
void qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **instance)
{
    if (instance && *instance)
        QelDisplayRefresh_disableTriggers(static_cast<QelDisplayRefresh>(*instance));
}
void qel_event_fireOnDisplayRefresh__nodeInstanceFini(void **) {}

// Fire on Start: fires at the first trigger start of the instance only.
void *qel_event_fireOnStart__nodeInstanceInit(void)
{
    // The flag sits on the heap because it must outlast each start and stop: a stop followed by a
    // new start finds it true and does not fire again.
    bool *hasStarted = static_cast<bool *>(malloc(sizeof(bool)));
    *hasStarted = false;
    QelRegisterF(hasStarted, free, __FILE__, __LINE__, __func__, "hasStarted");
    return hasStarted;
}
void qel_event_fireOnStart__nodeInstanceEvent(void **) {}
void qel_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void))
{
    bool *hasStarted = instance ? static_cast<bool *>(*instance) : nullptr;
    // Both a missing instance and one that has already fired end here, before the callback is
    // looked at.
    if (!hasStarted || *hasStarted)
        return;
    // The flag is set after this call and even when the callback is null, so a first start without
    // a callback still uses up the single firing.
    if (started)
        started();
    *hasStarted = true;
}
void qel_event_fireOnStart__nodeInstanceFini(void **) {}

// Fire on Live-Editing Reload: no instance data; fires at every trigger start.
void *qel_event_fireOnReload__nodeInstanceInit(void)
{
    // With no block to register or release, the class has no fini, and its trigger start ignores
    // the instance argument.
    return nullptr;
}
void qel_event_fireOnReload__nodeInstanceEvent(void **) {}
void qel_event_fireOnReload__nodeInstanceTriggerStart(void **, void (*reloaded)(void))
{
    if (reloaded)
        reloaded();
}

void qel_event_spinOffEvent2__nodeEvent(bool, void (*spunOff)(void))
{
    // The callback runs on the calling thread and finishes before this function returns; any move
    // to another thread has to happen inside the callback. The event flag is not consulted, so
    // each call fires.
    if (spunOff)
        spunOff();
}

// Allow First Value: one 64-bit word, 1 once a value has passed.
#define QEL_ALLOW_FIRST_VALUE(T)                                                                                       \
    void *qel_event_allowFirstValue_##T##__nodeInstanceInit(void)                                                      \
    {                                                                                                                  \
        uint64_t *receivedEvent = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));                                   \
        *receivedEvent = 0;                                                                                            \
        QelRegisterF(receivedEvent, free, __FILE__, __LINE__, __func__, "receivedEvent");                              \
        return receivedEvent;                                                                                          \
    }                                                                                                                  \
    void qel_event_allowFirstValue_##T##__nodeInstanceEvent(void **instance, T value, bool valueEvent,                 \
                                                            bool resetEvent, T *firstValue, bool *firstValueEvent)     \
    {                                                                                                                  \
        uint64_t *receivedEvent = static_cast<uint64_t *>(*instance);                                                  \
        if (resetEvent)                                                                                                \
            *receivedEvent = 0;                                                                                        \
        if (valueEvent && *receivedEvent == 0)                                                                         \
        {                                                                                                              \
            *firstValue = value;                                                                                       \
            *receivedEvent = 1;                                                                                        \
            *firstValueEvent = true;                                                                                   \
        }                                                                                                              \
    }                                                                                                                  \
    void qel_event_allowFirstValue_##T##__nodeInstanceFini(void **) {}
// Reset is handled before the value, so a call carrying both lets its value through. With the
// values 3, 4, then 5 together with a reset, then 6, the outputs are 3 and 5. A blocked value
// leaves firstValue and firstValueEvent as the caller set them, so the caller has to clear the
// flag before each call.
QEL_ALLOW_FIRST_VALUE(QelReal)
QEL_ALLOW_FIRST_VALUE(QelInteger)
QEL_ALLOW_FIRST_VALUE(QelBoolean)
QEL_ALLOW_FIRST_VALUE(QelColor)
#undef QEL_ALLOW_FIRST_VALUE

// Allow Changes: passes a value only when it differs from the last one passed.
namespace {
// The two fields go together: lastValue holds a retained value exactly when isFirst is false. Code
// that changes one has to keep the other in step, since fini relies on this to decide on the
// release.
struct AllowChangesContext
{
    bool isFirst;
    QelInteger lastValue;
};
}  // namespace

void *qel_event_allowChanges2_QelInteger__nodeInstanceInit(void)
{
    AllowChangesContext *context = static_cast<AllowChangesContext *>(calloc(1, sizeof(AllowChangesContext)));
    // A separate flag is needed because the zeroed lastValue cannot tell "nothing passed yet" from
    // a real 0; without it a first value of 0 would be blocked.
    context->isFirst = true;
    // The registered destructor frees the block alone and does not release lastValue, so fini must
    // do that.
    QelRegisterF(context, free, __FILE__, __LINE__, __func__, "context");
    return context;
}
// The value's own event flag is ignored: the comparison alone decides. The inputs 5, 5, 7, 5 pass
// as 5, 7, 5, because only the last passed value is remembered, not all earlier ones.
void qel_event_allowChanges2_QelInteger__nodeInstanceEvent(void **instance, QelInteger value, bool,
                                                           QelInteger *changedValue, bool *changedValueEvent)
{
    AllowChangesContext *context = static_cast<AllowChangesContext *>(*instance);
    if (context->isFirst)
    {
        *changedValue = value;
        *changedValueEvent = true;
        context->isFirst = false;
        context->lastValue = value;
        // The context keeps this value beyond the call, so it takes its own reference, given back
        // when a different value replaces it or at fini.
        QelInteger_retain(value);
    }
    else if (QelInteger_areEqual(context->lastValue, value))
    {
        // Neither output is written, so the event flag keeps whatever the caller put there.
        return;
    }
    else
    {
        *changedValue = value;
        *changedValueEvent = true;
        // The old reference has to go before lastValue is overwritten, as the context holds the
        // only record of it.
        QelInteger_release(context->lastValue);
        context->lastValue = value;
        QelInteger_retain(value);
    }
}
void qel_event_allowChanges2_QelInteger__nodeInstanceFini(void **instance)
{
    AllowChangesContext *context = static_cast<AllowChangesContext *>(*instance);
    // An instance that never passed a value holds no reference, and releasing the zeroed field
    // would unbalance the count.
    if (context && !context->isFirst)
        QelInteger_release(context->lastValue);
}

}  // extern "C"
