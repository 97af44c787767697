// Hold Value: the held value follows the value port only when update received an event.
// Stateless; no locks. Depends on the value types.
#include "node/qel.data/QelDataNodes.h"

extern "C" {

const char *qel_data_hold2_QelInteger__moduleDetails =
    "{\"title\":\"Hold Value\",\"keywords\":[\"keep\",\"store\",\"save\",\"latch\"],\"version\":\"3.0.0\","
    "\"node\":{\"exampleCompositions\":[]}}";

void qel_data_hold2_QelInteger__nodeEvent(bool updateEvent, QelInteger value, bool, QelInteger *heldValue)
{
    if (updateEvent)
        *heldValue = value;
}
}
