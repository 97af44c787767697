// Fuzz target: arbitrary bytes as a value text for every core type's makeFromString (and its
// lists'), then the value's value text, summary and a second reading of its own value text.
// Fails on sanitizer reports, on a value text that does not read back to itself, and on heap
// values that an input leaves registered. Single-threaded; depends on the core type modules.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelColor.h"
#include "type/QelCoordinateUnit.h"
#include "type/QelDictionary_QelText_QelReal.h"
#include "type/QelFont.h"
#include "type/QelHorizontalAlignment.h"
#include "type/QelRange.h"
#include "type/QelRectangle.h"
#include "type/QelTextCase.h"
#include "type/QelTime.h"
#include "type/QelTimeUnit.h"
#include "type/QelTransform.h"
#include "type/QelTransform2d.h"
#include "type/QelUrl.h"
#include "type/QelUuid.h"
#include "type/list/QelList_QelBoolean.h"
#include "type/list/QelList_QelColor.h"
#include "type/list/QelList_QelCoordinateUnit.h"
#include "type/list/QelList_QelHorizontalAlignment.h"
#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelPoint2d.h"
#include "type/list/QelList_QelPoint3d.h"
#include "type/list/QelList_QelPoint4d.h"
#include "type/list/QelList_QelReal.h"
#include "type/list/QelList_QelText.h"
#include "type/list/QelList_QelTextCase.h"
#include "type/list/QelList_QelTime.h"
#include "type/list/QelList_QelTimeUnit.h"
#include "type/list/QelList_QelUrl.h"
#include "type/list/QelList_QelUuid.h"

#include "QelFuzzRoundTrip.h"

namespace {

void fuzzOne(const char *text)
{
    QEL_FUZZ(QelInteger, true);
    QEL_FUZZ(QelReal, true);
    QEL_FUZZ(QelBoolean, true);
    QEL_FUZZ(QelPoint2d, true);
    QEL_FUZZ(QelPoint3d, true);
    QEL_FUZZ(QelPoint4d, true);
    QEL_FUZZ(QelColor, true);
    QEL_FUZZ(QelRange, true);
    QEL_FUZZ(QelRectangle, true);
    QEL_FUZZ(QelTransform, false);  // rotations are rebuilt from the written angles: last bits may move
    QEL_FUZZ(QelTransform2d, true);
    QEL_FUZZ(QelDictionary_QelText_QelReal, true);
    QEL_FUZZ(QelText, true);
    QEL_FUZZ(QelTextCase, true);
    QEL_FUZZ(QelCoordinateUnit, true);
    QEL_FUZZ(QelHorizontalAlignment, true);
    QEL_FUZZ(QelUrl, false);
    QEL_FUZZ(QelUuid, true);
    QEL_FUZZ(QelTime, false);
    QEL_FUZZ(QelTimeUnit, true);
    QEL_FUZZ(QelFont, false);

    QEL_FUZZ_LIST(QelInteger, true);
    QEL_FUZZ_LIST(QelReal, true);
    QEL_FUZZ_LIST(QelBoolean, true);
    QEL_FUZZ_LIST(QelPoint2d, true);
    QEL_FUZZ_LIST(QelPoint3d, true);
    QEL_FUZZ_LIST(QelPoint4d, true);
    QEL_FUZZ_LIST(QelColor, true);
    QEL_FUZZ_LIST(QelText, true);
    QEL_FUZZ_LIST(QelTextCase, true);
    QEL_FUZZ_LIST(QelCoordinateUnit, true);
    QEL_FUZZ_LIST(QelHorizontalAlignment, true);
    QEL_FUZZ_LIST(QelUrl, false);
    QEL_FUZZ_LIST(QelUuid, true);
    QEL_FUZZ_LIST(QelTime, false);
    QEL_FUZZ_LIST(QelTimeUnit, true);
}

}  // namespace

QEL_FUZZ_VALUE_TEXTS(fuzzOne)
