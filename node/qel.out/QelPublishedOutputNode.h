// The published-output node class of a composition with no published outputs: one event-only
// input and an event function that does nothing. Depends on nothing.
#pragma once

#include <stdbool.h>

extern "C" {
void qel_out_0__nodeEvent(bool gatherEvent);
extern const char *qel_out_0__moduleDetails;
}
