// Point node class: Make 3D Point from three reals. Stateless; runs under its node's lock.
// Depends on the value types.
#pragma once

#include "node/qel.data/QelNodeValueTypes.h"

extern "C" {
void qel_point_make_QelPoint3d__nodeEvent(QelReal x, QelReal y, QelReal z, QelPoint3d *point);
extern const char *qel_point_make_QelPoint3d__moduleDetails;
}
