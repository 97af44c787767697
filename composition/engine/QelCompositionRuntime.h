// What the composition module calls of the runtime support library: composition states,
// metadata, contexts, events, scheduling, node locks and telemetry (the runtime's header), and
// the runtime state the runtime entry publishes.
// No locks of its own; depends on support/heap and platform/dispatch.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#include "platform/dispatch/QelDispatch.h"
#include "support/heap/QelHeap.h"

#include "support/heap/QelRuntime.h"

// The process-wide runtime state, published by the runtime entry.
extern "C" void *qelRuntimeState;
