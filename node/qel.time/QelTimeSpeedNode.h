// Time node class: Change Speed, which turns a running time into one running at another speed.
// Stateful; runs under its node's lock. Depends on the registry and the value types.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
void *qel_time_changeSpeed__nodeInstanceInit(void);
void qel_time_changeSpeed__nodeInstanceEvent(void **instance, QelReal time, bool timeEvent, QelReal speed,
                                             bool speedEvent, bool resetEvent, QelReal *changedTime,
                                             bool *changedTimeEvent);
void qel_time_changeSpeed__nodeInstanceFini(void **instance);
extern const char *qel_time_changeSpeed__moduleDetails;
}
