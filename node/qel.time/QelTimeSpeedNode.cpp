// Change Speed: accumulates (time - last time) x speed at each time event; a new speed applies
// from the next time event. The sum stays finite and below 2^32 in magnitude (see
// QelTimeSpeed_accumulate), so a moment of an extreme speed does not leave it where later steps
// are lost to rounding. Instance data: two doubles, registered with free.
// No locks of its own. Depends on the registry.
#include "node/qel.time/QelTimeSpeedNode.h"

#include <math.h>
#include <stdlib.h>

#include "support/heap/QelHeap.h"

namespace {
struct ChangeSpeedContext
{
    double changedTime;
    double lastTime;
};
}  // namespace

extern "C" {

double QelTimeSpeed_accumulate(double changedTime, double interval, double speed)
{
    double step = interval * speed;
    // An overflowing product (or a NaN time or speed) is no step at all.
    if (!isfinite(step))
        return changedTime;
    double sum = changedTime + step;
    if (!isfinite(sum))
        return changedTime;
    // fmod is exact, and the bound is a multiple of every period a consumer wraps with (the noise
    // node's 4096), so the wrap itself is seamless for them.
    return fabs(sum) < QelTimeSpeed_bound ? sum : fmod(sum, QelTimeSpeed_bound);
}

const char *qel_time_changeSpeed__moduleDetails =
    "{\"title\":\"Change Speed\",\"keywords\":[\"slow\",\"fast\",\"motion\",\"animation\",\"time\"],"
    "\"version\":\"1.0.0\",\"node\":{\"exampleCompositions\":[]}}";

void *qel_time_changeSpeed__nodeInstanceInit(void)
{
    ChangeSpeedContext *context = static_cast<ChangeSpeedContext *>(calloc(1, sizeof(ChangeSpeedContext)));
    QelRegisterF(context, free, __FILE__, __LINE__, __func__, "context");
    return context;
}

void qel_time_changeSpeed__nodeInstanceEvent(void **instance, QelReal time, bool timeEvent, QelReal speed, bool,
                                             bool resetEvent, QelReal *changedTime, bool *changedTimeEvent)
{
    ChangeSpeedContext *context = static_cast<ChangeSpeedContext *>(*instance);
    if (resetEvent)
        context->changedTime = 0;
    if (timeEvent)
    {
        context->changedTime = QelTimeSpeed_accumulate(context->changedTime, time - context->lastTime, speed);
        *changedTime = context->changedTime;
        *changedTimeEvent = true;
        context->lastTime = time;
    }
}

void qel_time_changeSpeed__nodeInstanceFini(void **) {}
}
