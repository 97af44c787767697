// Make 3D Transform: an Euler transform; the rotation port is in degrees, the transform wants
// radians. Stateless; no locks. Depends on the point and transform types.
#include "node/qel.transform/QelTransformNodes.h"

extern "C" {

const char *qel_transform_make__moduleDetails =
    "{\"title\":\"Make 3D Transform\",\"keywords\":[\"translate\",\"rotate\",\"scale\",\"matrix\"],"
    "\"version\":\"1.0.0\",\"node\":{\"exampleCompositions\":[]}}";

void qel_transform_make__nodeEvent(QelPoint3d translation, QelPoint3d rotation, QelPoint3d scale,
                                   QelTransform *transform)
{
    QelPoint3d radians = QelPoint3d_multiply(rotation, 0.017453292f);
    *transform = QelTransform_makeEuler(translation, radians, scale);
}
}
