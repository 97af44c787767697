// Constructive solid geometry of scene objects: union and intersection of a list, difference of
// two, each a new mesh object of individual triangles drawn with the default shader. Operands
// are flattened and converted to BSP models in parallel on dispatch queues; the BSP work runs on
// the calling thread, which blocks until the result is ready. The BSP library's models stay
// inside the implementation. Depends on csgjs and dispatch.
#pragma once

#include "type/QelSceneObject.h"
#include "type/list/QelList_QelSceneObject.h"

// The plane tolerance for a quality: 1 gives 0.00001, 0 (or less, or NaN) gives 1.
float convertQualityToEpsilon(float quality);

extern "C" {
// NULL for an empty list; a list of one gives that object itself (not copied, not retained).
QelSceneObject QelSceneObject_union(QelList_QelSceneObject objects, float quality);
QelSceneObject QelSceneObject_intersect(QelList_QelSceneObject objects, float quality);
QelSceneObject QelSceneObject_subtract(QelSceneObject a, QelSceneObject b, float quality);
}
