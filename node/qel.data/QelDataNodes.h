// Data-holding node class: Hold Value for integers. Stateless (the held value lives in its output
// port); runs under its node's lock. Depends on the value types.
#pragma once

#include <stdbool.h>

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
void qel_data_hold2_QelInteger__nodeEvent(bool updateEvent, QelInteger value, bool valueEvent, QelInteger *heldValue);
extern const char *qel_data_hold2_QelInteger__moduleDetails;
}
