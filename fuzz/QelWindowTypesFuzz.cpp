// Fuzz target: arbitrary bytes as a value text for every window, screen and input type's
// makeFromString (and its lists'), then the value's value text, summary and a second reading of
// its own value text. Fails on sanitizer reports, on a value text that does not read back to
// itself, and on heap values that an input leaves registered. Single-threaded; depends on the
// window and input type modules.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelDragEvent.h"
#include "type/QelWindowDescription.h"
#include "type/list/QelList_QelCursor.h"
#include "type/list/QelList_QelInteraction.h"
#include "type/list/QelList_QelInteractionType.h"
#include "type/list/QelList_QelModifierKey.h"
#include "type/list/QelList_QelMouseButton.h"
#include "type/list/QelList_QelScreen.h"
#include "type/list/QelList_QelWindowProperty.h"

#include "QelFuzzRoundTrip.h"

namespace {

void fuzzOne(const char *text)
{
    QEL_FUZZ(QelMouseButton, true);
    QEL_FUZZ(QelModifierKey, true);
    QEL_FUZZ(QelCursor, true);
    QEL_FUZZ(QelInteractionType, true);
    QEL_FUZZ(QelInteraction, true);
    QEL_FUZZ(QelScreen, true);
    QEL_FUZZ(QelDragEvent, false);  // its URLs are normalised on reading
    QEL_FUZZ(QelWindowProperty, true);
    QEL_FUZZ(QelWindowDescription, true);

    QEL_FUZZ_LIST(QelMouseButton, true);
    QEL_FUZZ_LIST(QelModifierKey, true);
    QEL_FUZZ_LIST(QelCursor, true);
    QEL_FUZZ_LIST(QelInteractionType, true);
    QEL_FUZZ_LIST(QelInteraction, true);
    QEL_FUZZ_LIST(QelScreen, true);
    QEL_FUZZ_LIST(QelWindowProperty, true);
}

}  // namespace

QEL_FUZZ_VALUE_TEXTS(fuzzOne)
