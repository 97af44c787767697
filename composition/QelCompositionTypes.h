// The type-index table: for each of the 18 data types a port can hold, the functions that move
// its value across the runtime boundary (value text in and out, summary, interprocess text)
// and keep its references (retain, release). One table, indexed by the declared type index.
// No state or locks; depends on the type modules through their contract functions.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "composition/QelCompositionTables.h"
#include "composition/engine/QelEngineTables.h"

extern const QelPortType qelPortTypes[QelCompositionTables::TypeCount];
