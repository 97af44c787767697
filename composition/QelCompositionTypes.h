// The type-index table: for each of the 18 data types a port can hold, the functions that move
// its value across the runtime boundary (value text in and out, summary, interprocess text)
// and keep its references (retain, release). One table, indexed by the declared type index.
// No state or locks; depends on the type modules through their contract functions.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "composition/QelCompositionTables.h"

struct QelPortType {
    // Writes the value made from the text into the buffer; nothing is retained.
    void (*storeFromString)(void *buffer, const char *valueText);
    char *(*getString)(const void *buffer);
    char *(*getSummary)(const void *buffer);
    char *(*getInterprocessString)(const void *buffer);  // NULL: the value text serves
    void (*retain)(const void *buffer);                   // NULL: no retain or release is called
    void (*release)(const void *buffer);
    // Reference types whose readers resolve {"pointer": address}: whether an address names a
    // live value of this type. NULL for the others.
    bool (*isLiveValue)(const void *address);
    bool resolvesPointers;
};

extern const QelPortType qelPortTypes[QelCompositionTables::TypeCount];

// Whether a value text from outside may be read into a port of this type. A text that names an
// address ({"pointer": …}) is accepted only when the registry knows the address as a live value
// of the port's type; otherwise reading it would dereference whatever the sender chose.
bool QelCompositionTypes_acceptsValueText(unsigned typeIndex, const char *valueText);
