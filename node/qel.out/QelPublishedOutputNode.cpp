// qel.out.0: the composition's published-output node reports events finished in its own
// execute step and never calls this. Stateless; no locks.
#include "node/qel.out/QelPublishedOutputNode.h"

extern "C" {
const char *qel_out_0__moduleDetails = "{}";
void qel_out_0__nodeEvent(bool) {}
}
