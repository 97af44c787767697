// Fuzz target: arbitrary bytes as the value text of rendered layers, a mesh, a shader and a
// window reference (the forms that name an in-process address are taken only for live values
// of the type), then the value's value text, summary and a second reading of its own value
// text, which must give the same text. Fails on sanitizer reports and on heap values an input
// leaves registered. Single-threaded, no GL context; depends on the graphics value types.
#include <stdint.h>

#include <string>

#include "type/QelMesh.h"
#include "type/QelRenderedLayers.h"
#include "type/QelShader.h"
#include "type/QelWindowReference.h"

#include "QelFuzzRoundTrip.h"

namespace {

void fuzzOne(const char *text)
{
    QEL_FUZZ(QelRenderedLayers, true);
    QEL_FUZZ(QelMesh, true);
    QEL_FUZZ(QelShader, true);
    QEL_FUZZ(QelWindowReference, true);
}

}  // namespace

QEL_FUZZ_VALUE_TEXTS(fuzzOne)
