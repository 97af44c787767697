// Time node class: Change Speed, which turns a running time into one running at another speed.
// Stateful; runs under its node's lock. Depends on the registry and the value types.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
// The accumulated time stays below this in magnitude: double steps of a frame stay exact there.
#define QelTimeSpeed_bound 4294967296.0
// changedTime + interval x speed, wrapped into (-bound, bound); a step that is not a finite
// number leaves changedTime as it is.
double QelTimeSpeed_accumulate(double changedTime, double interval, double speed);
void *qel_time_changeSpeed__nodeInstanceInit(void);
void qel_time_changeSpeed__nodeInstanceEvent(void **instance, QelReal time, bool timeEvent, QelReal speed,
                                             bool speedEvent, bool resetEvent, QelReal *changedTime,
                                             bool *changedTimeEvent);
void qel_time_changeSpeed__nodeInstanceFini(void **instance);
extern const char *qel_time_changeSpeed__moduleDetails;
}
