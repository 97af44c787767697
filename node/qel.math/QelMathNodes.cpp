// Round: halfway cases go away from zero. NaN gives 0, and reals beyond the 64-bit range give
// the nearest end of it, where lround's result would be unspecified.
// Stateless; no locks. Depends on the C library's lround.
#include "node/qel.math/QelMathNodes.h"

#include <math.h>
#include <stdint.h>

extern "C" {

const char *qel_math_round__moduleDetails =
    "{\"title\":\"Round\",\"keywords\":[\"integer\",\"nearest\",\"convert\",\"math\"],\"version\":\"2.0.0\","
    "\"node\":{\"exampleCompositions\":[]}}";

void qel_math_round__nodeEvent(QelReal real, QelInteger *rounded)
{
    constexpr double twoTo63 = 9223372036854775808.0;
    if (isnan(real))
        *rounded = 0;
    else if (real >= twoTo63)
        *rounded = INT64_MAX;
    else if (real < -twoTo63)
        *rounded = INT64_MIN;
    else
        *rounded = lround(real);
}
}
