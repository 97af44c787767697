// Change Speed: accumulates (time - last time) x speed at each time event; a new speed applies
// from the next time event. Instance data: two doubles, registered with free.
// No locks of its own. Depends on the registry.
#include "node/qel.time/QelTimeSpeedNode.h"

#include <stdlib.h>

#include "support/heap/QelHeap.h"

namespace {
struct ChangeSpeedContext {
    double changedTime;
    double lastTime;
};
}  // namespace

extern "C" {

const char *qel_time_changeSpeed__moduleDetails =
    "{\"title\":\"Change Speed\",\"keywords\":[\"slow\",\"fast\",\"motion\",\"animation\",\"time\"],"
    "\"version\":\"1.0.0\",\"node\":{\"exampleCompositions\":[]}}";

void *qel_time_changeSpeed__nodeInstanceInit(void) {
    ChangeSpeedContext *context = static_cast<ChangeSpeedContext *>(calloc(1, sizeof(ChangeSpeedContext)));
    QelRegisterF(context, free, __FILE__, __LINE__, __func__, "context");
    return context;
}

void qel_time_changeSpeed__nodeInstanceEvent(void **instance, QelReal time, bool timeEvent, QelReal speed, bool,
                                             bool resetEvent, QelReal *changedTime, bool *changedTimeEvent) {
    ChangeSpeedContext *context = static_cast<ChangeSpeedContext *>(*instance);
    if (resetEvent) context->changedTime = 0;
    if (timeEvent) {
        context->changedTime += (time - context->lastTime) * speed;
        *changedTime = context->changedTime;
        *changedTimeEvent = true;
        context->lastTime = time;
    }
}

void qel_time_changeSpeed__nodeInstanceFini(void **) {}
}
