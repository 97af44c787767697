// The 3-D transform value (translation, rotation as Euler angles, quaternion or look-at target,
// per-axis scale) and the system's small matrix library: 4x4 column-major float matrices, their
// product, inverse and decomposition, rotation conversions, billboard matrices.
// Pure functions, no state, no locks. Depends on json-c, the point, rectangle, real and text
// modules and the 2-D transform.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelPoint2d.h"
#include "type/QelPoint3d.h"
#include "type/QelPoint4d.h"
#include "type/QelRectangle.h"
#include "type/QelTransform2d.h"

enum QelTransformType : int32_t
{
    QelTransformTypeEuler = 0,
    QelTransformTypeQuaternion = 1,
    QelTransformTypeTargeted = 2,
};

// Stands for T * R * S: scale first, then rotation, then translation. Every matrix, point and
// rectangle operation uses rotationMatrix; the kind's own fields only feed JSON and summaries.
struct QelTransform
{
    QelPoint3d translation;
    float rotationMatrix[9];  // column by column: images of the x, y and z axes
    QelPoint3d scale;
    QelTransformType transformType;
    QelPoint3d eulerRotation;  // radians, about x then y then z (fixed axes); Euler kind
    QelPoint4d quaternionRotation;  // (x, y, z, w), unit length; quaternion kind
    QelPoint3d target;  // targeted kind
    QelPoint3d upDirection;  // targeted kind
};

extern "C" {

extern const char *QelTransform__moduleDetails;

QelTransform QelTransform_makeIdentity(void);
QelTransform QelTransform_makeEuler(QelPoint3d translation, QelPoint3d eulerRotation, QelPoint3d scale);
QelTransform QelTransform_makeQuaternion(QelPoint3d translation, QelPoint4d quaternion, QelPoint3d scale);
QelTransform QelTransform_makeFromTarget(QelPoint3d position, QelPoint3d target, QelPoint3d upDirection);
QelTransform QelTransform_makeFromMatrix4x4(const float *matrix);  // quaternion kind
QelTransform QelTransform_makeFrom2d(QelTransform2d transform2d);
// Applies a first, then b (quaternion kind).
QelTransform QelTransform_composite(const QelTransform a, const QelTransform b);

QelTransform2d QelTransform_get2d(QelTransform transform);
QelPoint3d QelTransform_getEuler(QelTransform transform);
QelPoint4d QelTransform_getQuaternion(QelTransform transform);
QelPoint3d QelTransform_getDirection(QelTransform transform);

void QelTransform_getMatrix(QelTransform value, float *matrix);
// The inverse of a translation * rotation * scale matrix; a zero-length column gives zeros.
void QelTransform_invertMatrix4x4(const float *matrix, float *outputInvertedMatrix);

void QelTransform_rotationMatrixFromEuler(const QelPoint3d euler, float *rotationMatrix);
void QelTransform_rotationMatrixFromQuaternion(const QelPoint4d quaternion, float *rotationMatrix);
QelPoint4d QelTransform_quaternionFromBasis(QelPoint3d basis[3]);

QelPoint3d QelTransform_transform_QelPoint3d(QelTransform transform, QelPoint3d point);
QelPoint2d QelTransform_transform_QelPoint2d(QelTransform transform, QelPoint2d point);
QelRectangle QelTransform_transformRectangle(const float *matrix, QelRectangle rectangle);

// A matrix that draws an image of imageWidth x imageHeight pixels at one image pixel per screen
// pixel at the given translation, snapped to whole pixels of the viewport.
void QelTransform_getBillboardMatrix(uint64_t imageWidth, uint64_t imageHeight, double imageScaleFactor,
                                     bool preservePhysicalSize, double translationX, double translationY,
                                     double backingScaleFactor, int64_t viewportWidth, int64_t viewportHeight,
                                     QelPoint2d firstVertex, float *billboardMatrix);

QelTransform QelTransform_makeFromJson(struct json_object *js);  // NULL gives the identity
struct json_object *QelTransform_getJson(const QelTransform value);
char *QelTransform_getSummary(const QelTransform value);
QelTransform QelTransform_makeFromString(const char *str);
char *QelTransform_getString(const QelTransform value);
void QelTransform_retain(QelTransform value);
void QelTransform_release(QelTransform value);
}

// Inline matrix helpers: the renderers and the per-vertex deformation call them per vertex.

static inline QelPoint3d QelTransform_transformPoint(const float *m, QelPoint3d p)
{
    return QelPoint3d{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                      m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

static inline QelPoint3d QelTransform_transformVector(const float *m, QelPoint3d v)
{
    return QelPoint3d{m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                      m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

static inline void QelTransform_copyMatrix4x4(const float *source, float *destination)
{
    for (int i = 0; i < 16; ++i)
        destination[i] = source[i];
}

// product = b * a: applies a first, then b. The product may be one of the operands.
static inline void QelTransform_multiplyMatrices4x4(const float *a, const float *b, float *product)
{
    float result[16];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i)
        {
            float sum = 0;
            for (int j = 0; j < 4; ++j)
                sum += a[4 * k + j] * b[4 * j + i];
            result[4 * k + i] = sum;
        }
    for (int i = 0; i < 16; ++i)
        product[i] = result[i];
}
