// Selection node class: Select Latest (2) for integers. Stateless; runs under its node's lock.
// Depends on the value types.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
void qel_select_latest_2_QelInteger__nodeEvent(QelInteger option1, bool option1Event, QelInteger option2,
                                               bool option2Event, QelInteger *latest);
extern const char *qel_select_latest_2_QelInteger__moduleDetails;
}
