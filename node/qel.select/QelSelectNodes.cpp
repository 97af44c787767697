// Select Latest (2): option2 only when it alone received an event; option1 in every other case.
// Stateless; no locks. Depends on the value types.
#include "node/qel.select/QelSelectNodes.h"

extern "C" {

const char *qel_select_latest_2_QelInteger__moduleDetails =
    "{\"title\":\"Select Latest (2)\",\"keywords\":[\"switch\",\"multiplexer\",\"recent\"],\"version\":\"1.0.0\","
    "\"node\":{\"exampleCompositions\":[]}}";

void qel_select_latest_2_QelInteger__nodeEvent(QelInteger option1, bool option1Event, QelInteger option2,
                                               bool option2Event, QelInteger *latest)
{
    *latest = (option2Event && !option1Event) ? option2 : option1;
}
}
