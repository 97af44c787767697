// Transform node class: Make 3D Transform from translation, rotation in degrees and scale.
// Stateless; runs under its node's lock. Depends on the point and transform types.
#pragma once

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
void qel_transform_make__nodeEvent(QelPoint3d translation, QelPoint3d rotation, QelPoint3d scale,
                                   QelTransform *transform);
extern const char *qel_transform_make__moduleDetails;
}
