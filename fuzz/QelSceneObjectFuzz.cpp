// Fuzz target: arbitrary bytes as the value text of a scene object and of a list of them (the
// reader lets JSON nest deeply for deep trees), then the value's value text, summary and a
// second reading of its own value text, which must give the same text. Fails on sanitizer
// reports and on heap values an input leaves registered. Single-threaded; depends on the scene
// object type and the types it holds.
#include <stdint.h>

#include <string>

#include "type/QelSceneObject.h"
#include "type/list/QelList_QelSceneObject.h"

#include "QelFuzzRoundTrip.h"

namespace {

void fuzzOne(const char *text)
{
    QEL_FUZZ(QelSceneObject, true);
    QEL_FUZZ_LIST(QelSceneObject, true);
}

}  // namespace

QEL_FUZZ_VALUE_TEXTS(fuzzOne)
