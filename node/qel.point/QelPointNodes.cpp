// Make 3D Point: the three reals narrowed to single precision. Stateless; no locks.
// Depends on the point type.
#include "node/qel.point/QelPointNodes.h"

extern "C" {

const char *qel_point_make_QelPoint3d__moduleDetails =
    "{\"title\":\"Make 3D Point\",\"keywords\":[\"vector\",\"coordinate\",\"create\",\"new\"],\"version\":\"2.0.0\","
    "\"node\":{\"exampleCompositions\":[]}}";

void qel_point_make_QelPoint3d__nodeEvent(QelReal x, QelReal y, QelReal z, QelPoint3d *point)
{
    QelPoint3d made = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    *point = made;
}
}
