// Rounding node class: the nearest integer to a real. Stateless; runs under its node's lock.
// Depends on the value types.
#pragma once

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
void qel_math_round__nodeEvent(QelReal real, QelInteger *rounded);
extern const char *qel_math_round__moduleDetails;
}
