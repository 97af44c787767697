// What the engine's files share beyond the engine's interface.
// No state or locks.
#pragma once

#include "composition/engine/QelEngine.h"

namespace QelEngine {

// Carries a data-only node's outputs to their consumers without events. Running: under the
// entry's locks, with telemetry; at set-up: neither.
void transmitDataOnly(const Description &d, QelCompositionState *state, const QelCompositionTables::DataOnlyNode &entry,
                      bool running);

}  // namespace QelEngine
