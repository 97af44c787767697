// The 3-D transform value and the matrix library: makers, decomposition, rotation conversions,
// inverse, point and rectangle transforms, billboard matrices, JSON and summaries.
// Pure functions, no state. Depends on json-c, the point, rectangle, real and text modules and
// the 2-D transform.
#include "type/QelTransform.h"

#include <math.h>
#include <string.h>

#include "type/QelReal.h"
#include "type/QelText.h"
#include "type/QelTypeContract.h"

// Builds 3-D transforms from Euler angles, a quaternion, a look-at target or a 4x4 matrix, and
// converts between these forms, JSON and text. Each maker stores the rotation in the form it was
// given and also as a 3x3 matrix, and the transform type says which form is valid.
// QelTransform_getMatrix combines that stored matrix with scale and translation, and the point
// functions and the composite go through it. Matrices are stored column by column, with the
// translation in elements 12 to 14, and angles are in radians.
const char *QelTransform__moduleDetails =
    "{ \"title\" : \"3D Transform\", \"description\" : \"A 3D transformation (scale, rotation, translation).\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelInteger\", \"QelPoint3d\", \"QelPoint4d\", \"QelText\", \"QelTransform2d\" ] }";

namespace {

// Makers start from this so that members their kind doesn't use hold zeros instead of leftover
// stack contents.
QelTransform zeroTransform()
{
    QelTransform t;
    memset(static_cast<void *>(&t), 0, sizeof t);
    return t;
}

// Divides by the length, so passing a vector's own length makes it a unit vector. A zero vector
// with length 0 gives NaN components.
QelPoint3d scaled(QelPoint3d v, float length)
{
    return QelPoint3d{v.x / length, v.y / length, v.z / length};
}

float lengthOf(QelPoint3d v)
{
    return sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The quaternion of a rotation matrix, by the branch that keeps the square root's argument large.
QelPoint4d quaternionFromRotationMatrix(const float *r)
{
    // t is four times the square of one quaternion component. The signs tested in each branch make
    // it at least 1 for any rotation, so the square root and the division below never come near
    // zero.
    double t;
    double q[4];
    if (r[8] >= 0)
    {
        if (r[0] >= -r[4])
        {
            t = 1 + r[0] + r[4] + r[8];
            q[0] = r[5] - r[7], q[1] = r[6] - r[2], q[2] = r[1] - r[3], q[3] = t;
        }
        else
        {
            t = 1 - r[0] - r[4] + r[8];
            q[0] = r[2] + r[6], q[1] = r[5] + r[7], q[2] = t, q[3] = r[1] - r[3];
        }
    }
    else
    {
        if (r[0] <= r[4])
        {
            t = 1 - r[0] + r[4] - r[8];
            q[0] = r[1] + r[3], q[1] = t, q[2] = r[5] + r[7], q[3] = r[6] - r[2];
        }
        else
        {
            t = 1 + r[0] - r[4] - r[8];
            q[0] = t, q[1] = r[1] + r[3], q[2] = r[2] + r[6], q[3] = r[5] - r[7];
        }
    }
    // Each q entry is 4 times the chosen component times its own one, and f is 1 over 4 times the
    // chosen one. For the identity matrix t is 4, f is 0.25 and w comes out as 1.
    double f = 0.5 / sqrt(t);
    return QelPoint4d{(float)(q[0] * f), (float)(q[1] * f), (float)(q[2] * f), (float)(q[3] * f)};
}

QelPoint3d eulerFromQuaternion(QelPoint4d q)
{
    double x = q.x, y = q.y, z = q.z, w = q.w;
    double s = 2 * (w * y - z * x);
    // Rounding can push the sine slightly past 1 when the y angle is near a quarter turn, and asin
    // would then return NaN.
    s = s > 1 ? 1 : (s < -1 ? -1 : s);
    return QelPoint3d{(float)atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)), (float)asin(s),
                      (float)atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z))};
}

// Combines half angles in the same order as QelTransform_rotationMatrixFromEuler: x first, then y,
// then z. A quarter turn about z gives z and w of about 0.7071 and zeros elsewhere.
QelPoint4d quaternionFromEuler(QelPoint3d e)
{
    double sx = sin(e.x / 2), cx = cos(e.x / 2);
    double sy = sin(e.y / 2), cy = cos(e.y / 2);
    double sz = sin(e.z / 2), cz = cos(e.z / 2);
    double q[4] = {cz * sx * cy - sz * cx * sy, sz * sx * cy + cz * cx * sy, sz * cx * cy - cz * sx * sy,
                   cz * cx * cy + sz * sx * sy};
    // The length is 1 apart from rounding; dividing by it keeps the result a unit quaternion,
    // which the matrix conversion needs.
    double length = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return QelPoint4d{(float)(q[0] / length), (float)(q[1] / length), (float)(q[2] / length), (float)(q[3] / length)};
}

// Reads [x, y, z, ...] into up to n floats; missing elements, and a value that is not an array,
// read as 0.
void readArray(json_object *array, float *out, int n)
{
    size_t length = json_object_get_type(array) == json_type_array ? json_object_array_length(array) : 0;
    for (int i = 0; i < n; ++i)
        out[i] = (size_t)i < length ? (float)json_object_get_double(json_object_array_get_idx(array, i)) : 0;
}

QelPoint3d readPoint3d(json_object *array)
{
    float v[3];
    readArray(array, v, 3);
    return QelPoint3d{v[0], v[1], v[2]};
}

// Tiny magnitudes are written as 0; non-finite values as the strings the real module writes, since
// a bare NaN token is not JSON.
json_object *number(float v)
{
    if (!isfinite(v))
        return QelReal_getJson(v);
    // Values this small, and negative zero, come back from JSON as plain 0.
    return json_object_new_double(fabsf(v) < 1.1920928955078125e-07f ? 0.0 : (double)v);
}

// The caller receives a new array and hands it on by adding it to an object, which then owns it.
json_object *array3(QelPoint3d p)
{
    json_object *a = json_object_new_array();
    json_object_array_add(a, number(p.x));
    json_object_array_add(a, number(p.y));
    json_object_array_add(a, number(p.z));
    return a;
}

bool isIdentity(const QelTransform &t)
{
    const float e = 0.00001f;
    // Negated as a whole so that a NaN in translation or scale counts as a change and not as
    // identity.
    if (!(fabsf(t.translation.x) < e && fabsf(t.translation.y) < e && fabsf(t.translation.z) < e &&
          fabsf(t.scale.x - 1) < e && fabsf(t.scale.y - 1) < e && fabsf(t.scale.z - 1) < e))
        return false;
    switch (t.transformType)
    {
    case QelTransformTypeEuler:
        // Compares the angles as they stand, so a full turn is not treated as identity although it
        // has no visible effect.
        return fabsf(t.eulerRotation.x) < e && fabsf(t.eulerRotation.y) < e && fabsf(t.eulerRotation.z) < e;
    case QelTransformTypeQuaternion: {
        const QelPoint4d &q = t.quaternionRotation;
        // A quaternion and its negative describe the same rotation, so w may be near 1 or near -1.
        return fabsf(q.x) < e && fabsf(q.y) < e && fabsf(q.z) < e && (fabsf(q.w - 1) < e || fabsf(q.w + 1) < e);
    }
    case QelTransformTypeTargeted:
        // The look-at basis is a rotation whatever the target is (a target on +x turns the view
        // a quarter turn), so only a basis that is the identity counts; writing "identity" for
        // any other would lose that rotation on the way through JSON.
        for (int i = 0; i < 9; ++i)
            if (!(fabsf(t.rotationMatrix[i] - (i % 4 == 0 ? 1.f : 0.f)) < e))
                return false;
        return true;
    default: return false;
    }
}

}  // namespace

QelTransform QelTransform_makeIdentity(void)
{
    return QelTransform_makeEuler(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
}

// The matrix is computed once here. Code that later changes the angles in the struct must rebuild
// the matrix as well, since QelTransform_getMatrix reads only the matrix.
QelTransform QelTransform_makeEuler(QelPoint3d translation, QelPoint3d eulerRotation, QelPoint3d scale)
{
    QelTransform t = zeroTransform();
    t.translation = translation;
    t.scale = scale;
    t.transformType = QelTransformTypeEuler;
    t.eulerRotation = eulerRotation;
    QelTransform_rotationMatrixFromEuler(eulerRotation, t.rotationMatrix);
    return t;
}

QelTransform QelTransform_makeQuaternion(QelPoint3d translation, QelPoint4d quaternion, QelPoint3d scale)
{
    QelTransform t = zeroTransform();
    float length = sqrtf(quaternion.x * quaternion.x + quaternion.y * quaternion.y + quaternion.z * quaternion.z +
                         quaternion.w * quaternion.w);
    // The matrix formulas hold for unit quaternions only, so (0, 0, 0, 2) is stored as (0, 0, 0,
    // 1). A quaternion of all zeros has no direction and gives NaN.
    QelPoint4d q = {quaternion.x / length, quaternion.y / length, quaternion.z / length, quaternion.w / length};
    t.translation = translation;
    t.scale = scale;
    t.transformType = QelTransformTypeQuaternion;
    t.quaternionRotation = q;
    QelTransform_rotationMatrixFromQuaternion(q, t.rotationMatrix);
    return t;
}

QelTransform QelTransform_makeFromTarget(QelPoint3d position, QelPoint3d target, QelPoint3d upDirection)
{
    QelTransform t = zeroTransform();
    // The z axis points from the target back to the position, so the object faces its target along
    // -z. Position (0, 0, 0), target (0, 0, -1) and up (0, 1, 0) give the identity rotation.
    QelPoint3d z = {position.x - target.x, position.y - target.y, position.z - target.z};
    z = scaled(z, lengthOf(z));
    // The up direction needn't be at right angles to the view, only not parallel to it: a parallel
    // one makes the cross product zero and the axes NaN.
    QelPoint3d x = QelPoint3d_crossProduct(upDirection, z);
    x = scaled(x, lengthOf(x));
    // z and x are unit vectors at right angles by now, so their product needs no scaling.
    QelPoint3d y = QelPoint3d_crossProduct(z, x);
    const QelPoint3d columns[3] = {x, y, z};
    for (int c = 0; c < 3; ++c)
    {
        t.rotationMatrix[3 * c] = columns[c].x;
        t.rotationMatrix[3 * c + 1] = columns[c].y;
        t.rotationMatrix[3 * c + 2] = columns[c].z;
    }
    t.translation = position;
    t.scale = QelPoint3d{1, 1, 1};
    t.transformType = QelTransformTypeTargeted;
    // Target and up direction are kept as given because JSON stores them instead of the matrix.
    t.target = target;
    t.upDirection = upDirection;
    return t;
}

QelTransform QelTransform_makeFromMatrix4x4(const float *m)
{
    QelTransform t = zeroTransform();
    t.translation = QelPoint3d{m[12], m[13], m[14]};
    float s[3];
    for (int c = 0; c < 3; ++c)
    {
        // The length of each column is the scale along that axis. Lengths are never negative, so a
        // mirrored axis keeps its sign in the rotation columns and not in the scale.
        s[c] = sqrtf(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
        for (int r = 0; r < 3; ++r)
            t.rotationMatrix[3 * c + r] = m[4 * c + r] / s[c];
    }
    t.scale = QelPoint3d{s[0], s[1], s[2]};
    t.quaternionRotation = quaternionFromRotationMatrix(t.rotationMatrix);
    t.transformType = QelTransformTypeQuaternion;
    return t;
}

// The 2-D rotation becomes a turn about z; z gets translation 0 and scale 1, so depth is left
// alone.
QelTransform QelTransform_makeFrom2d(QelTransform2d t)
{
    return QelTransform_makeEuler(QelPoint3d{t.translation.x, t.translation.y, 0}, QelPoint3d{0, 0, (float)t.rotation},
                                  QelPoint3d{t.scale.x, t.scale.y, 1});
}

// The product is taken apart again by QelTransform_makeFromMatrix4x4, so the result is of the
// quaternion kind whatever kinds a and b are.
QelTransform QelTransform_composite(const QelTransform a, const QelTransform b)
{
    float ma[16], mb[16], product[16];
    QelTransform_getMatrix(a, ma);
    QelTransform_getMatrix(b, mb);
    QelTransform_multiplyMatrices4x4(ma, mb, product);
    return QelTransform_makeFromMatrix4x4(product);
}

// Keeps only the z angle and the x and y parts; any tilt about x or y is dropped.
QelTransform2d QelTransform_get2d(QelTransform transform)
{
    return QelTransform2d{QelPoint2d{transform.translation.x, transform.translation.y},
                          QelTransform_getEuler(transform).z, QelPoint2d{transform.scale.x, transform.scale.y}};
}

// Euler angles come back exactly as given, even beyond a full turn. The other kinds yield x and z
// within half a turn and y within a quarter turn either way.
QelPoint3d QelTransform_getEuler(QelTransform transform)
{
    switch (transform.transformType)
    {
    case QelTransformTypeEuler: return transform.eulerRotation;
    case QelTransformTypeTargeted:
        // This kind keeps its rotation only in the matrix.
        return eulerFromQuaternion(quaternionFromRotationMatrix(transform.rotationMatrix));
    default: return eulerFromQuaternion(transform.quaternionRotation);
    }
}

QelPoint4d QelTransform_getQuaternion(QelTransform transform)
{
    switch (transform.transformType)
    {
    case QelTransformTypeQuaternion: return transform.quaternionRotation;
    case QelTransformTypeTargeted: return quaternionFromRotationMatrix(transform.rotationMatrix);
    default: return quaternionFromEuler(transform.eulerRotation);
    }
}

// Scale and translation play no part, so the result has length 1 for any real rotation.
QelPoint3d QelTransform_getDirection(QelTransform transform)
{
    float r[9];
    switch (transform.transformType)
    {
    case QelTransformTypeEuler: QelTransform_rotationMatrixFromEuler(transform.eulerRotation, r); break;
    case QelTransformTypeTargeted: memcpy(r, transform.rotationMatrix, sizeof r); break;
    default: {
        QelTransform q =
            QelTransform_makeQuaternion(QelPoint3d{0, 0, 0}, transform.quaternionRotation, QelPoint3d{1, 1, 1});
        memcpy(r, q.rotationMatrix, sizeof r);
    }
    }
    return QelPoint3d{r[0], r[1], r[2]};  // the image of the x axis
}

// A point is scaled first, then rotated, then moved: each rotation column is multiplied by its own
// scale, and the translation stays unscaled.
void QelTransform_getMatrix(QelTransform value, float *matrix)
{
    const float s[3] = {value.scale.x, value.scale.y, value.scale.z};
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            matrix[4 * c + r] = value.rotationMatrix[3 * c + r] * s[c];
        matrix[4 * c + 3] = 0;
    }
    matrix[12] = value.translation.x;
    matrix[13] = value.translation.y;
    matrix[14] = value.translation.z;
    matrix[15] = 1;
}

// Holds only for matrices made of rotation, scale and translation, whose columns are at right
// angles and whose bottom row is 0, 0, 0, 1.
void QelTransform_invertMatrix4x4(const float *m, float *inverse)
{
    // inverse = S * S * transpose(R) * translate(-t), where S holds the reciprocal column lengths.
    float s[3];
    for (int c = 0; c < 3; ++c)
    {
        s[c] = 1.f / sqrtf(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
        // A column of zeros has an infinite reciprocal; using 0 instead gives a finite matrix that
        // flattens that axis.
        if (!isfinite(s[c]))
            s[c] = 0;
    }
    // The result is built aside and copied last, so inverse may be the same array as m.
    float result[16];
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            result[4 * c + r] = s[r] * s[r] * m[4 * r + c];
        result[4 * c + 3] = 0;
    }
    for (int r = 0; r < 3; ++r)
        result[12 + r] = -(result[r] * m[12] + result[4 + r] * m[13] + result[8 + r] * m[14]);
    result[15] = 1;
    memcpy(inverse, result, sizeof result);
}

// Applies x, then y, then z about fixed axes. Every three elements are the image of one axis: a
// quarter turn about z gives r[0] = 0 and r[1] = 1, so x turns into y.
void QelTransform_rotationMatrixFromEuler(const QelPoint3d euler, float *r)
{
    double sx = sin(euler.x), cx = cos(euler.x);
    double sy = sin(euler.y), cy = cos(euler.y);
    double sz = sin(euler.z), cz = cos(euler.z);
    r[0] = (float)(cy * cz);
    r[1] = (float)(cy * sz);
    r[2] = (float)(-sy);
    r[3] = (float)(sy * cz * sx - sz * cx);
    r[4] = (float)(sy * sz * sx + cz * cx);
    r[5] = (float)(cy * sx);
    r[6] = (float)(sy * cz * cx + sz * sx);
    r[7] = (float)(sy * sz * cx - cz * sx);
    r[8] = (float)(cy * cx);
}

// Expects a unit quaternion and doesn't normalise it. For z = w = 0.7071, r[0] is 1 - 2 * 0.5 = 0
// and r[1] is 2 * 0.5 = 1, the same quarter turn as from Euler angles.
void QelTransform_rotationMatrixFromQuaternion(const QelPoint4d q, float *r)
{
    float x = q.x, y = q.y, z = q.z, w = q.w;
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y + w * z);
    r[2] = 2 * (x * z - w * y);
    r[3] = 2 * (x * y - w * z);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z + w * x);
    r[6] = 2 * (x * z + w * y);
    r[7] = 2 * (y * z - w * x);
    r[8] = 1 - 2 * (x * x + y * y);
}

// The three vectors are the rows of the rotation, so b[0] corresponds to r[0], r[3], r[6] in the
// layout used above. It divides by w, which shrinks to 0 at a half turn, so it needs rotations
// short of that.
QelPoint4d QelTransform_quaternionFromBasis(QelPoint3d b[3])
{
    float w = (float)(0.5 * sqrt(1.0 + b[0].x + b[1].y + b[2].z));
    return QelPoint4d{(b[2].y - b[1].z) / (4 * w), (b[0].z - b[2].x) / (4 * w), (b[1].x - b[0].y) / (4 * w), w};
}

// Builds the matrix anew for each point. For many points, get the matrix once and call
// QelTransform_transformPoint directly.
QelPoint3d QelTransform_transform_QelPoint3d(QelTransform transform, QelPoint3d point)
{
    float m[16];
    QelTransform_getMatrix(transform, m);
    return QelTransform_transformPoint(m, point);
}

QelPoint2d QelTransform_transform_QelPoint2d(QelTransform transform, QelPoint2d point)
{
    QelPoint3d p = QelTransform_transform_QelPoint3d(transform, QelPoint3d{point.x, point.y, 0});
    return QelPoint2d{p.x, p.y};
}

// Returns the upright box around the four transformed corners, so a rotated rectangle grows: a 2
// by 2 square turned by 45 degrees about its centre becomes about 2.83 wide and high.
QelRectangle QelTransform_transformRectangle(const float *matrix, QelRectangle rectangle)
{
    double halfWidth = rectangle.size.x / 2.0, halfHeight = rectangle.size.y / 2.0;
    float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (int corner = 0; corner < 4; ++corner)
    {
        // Bit 0 of the counter picks left or right and bit 1 picks bottom or top, which visits
        // each corner once.
        QelPoint3d p = {(float)(rectangle.center.x + (corner & 1 ? halfWidth : -halfWidth)),
                        (float)(rectangle.center.y + (corner & 2 ? halfHeight : -halfHeight)), 0};
        QelPoint3d q = QelTransform_transformPoint(matrix, p);
        minX = fminf(minX, q.x), maxX = fmaxf(maxX, q.x);
        minY = fminf(minY, q.y), maxY = fmaxf(maxY, q.y);
    }
    // The centre is computed in double so that adding two large floats doesn't overflow or round
    // early.
    return QelRectangle{{(float)(((double)minX + maxX) / 2), (float)(((double)minY + maxY) / 2)},
                        {maxX - minX, maxY - minY}};
}

void QelTransform_getBillboardMatrix(uint64_t imageWidth, uint64_t imageHeight, double imageScaleFactor,
                                     bool preservePhysicalSize, double translationX, double translationY,
                                     double backingScaleFactor, int64_t viewportWidth, int64_t viewportHeight,
                                     QelPoint2d firstVertex, float *m)
{
    // With physical size kept, an image of scale factor 2 on a backing of factor 1 is drawn at
    // half its pixel count; otherwise one image pixel maps to one viewport pixel.
    double factor = preservePhysicalSize ? backingScaleFactor / imageScaleFactor : 1;
    QelTransform_getMatrix(QelTransform_makeIdentity(), m);
    // An empty viewport would lead to a division by zero, so the image is given no width or height
    // instead.
    if (viewportWidth < 1)
    {
        m[0] = m[5] = 0;
        m[12] = (float)translationX;
        m[13] = (float)translationY;
        return;
    }
    int64_t W = (int64_t)((double)imageWidth * factor);
    int64_t H = (int64_t)((double)imageHeight * factor);
    double vw = (double)viewportWidth;
    // The viewport is 2 units wide, from -1 to 1, so 100 pixels in a width of 400 give 0.5. The
    // height below uses the same unit per pixel, which keeps the aspect ratio.
    m[0] = (float)(2.0 * (double)W / vw);
    m[5] = (float)H * m[0] / (float)W;
    // Moves the position down to a whole pixel so that the image isn't blurred. With width 400,
    // 0.101 is pixel 220.2, which is cut to 220 and comes back as 0.1.
    m[12] = (float)(2 * floor((translationX + 1) / 2 * vw) / vw - 1);
    m[13] = (float)(2 * floor((translationY + 1) / 2 * vw) / vw - 1);
    // A centred image with an odd pixel count has its edges halfway between pixels. One pixel is 2
    // / vw, so 1 / vw is the half-pixel shift that lines them up.
    if (QelReal_areEqual(firstVertex.x, -0.5) && W % 2 != 0)
        m[12] = (float)((double)m[12] + 1 / vw);
    if (QelReal_areEqual(firstVertex.y, -0.5) && H % 2 != 0)
        m[13] = (float)((double)m[13] - 1 / vw);
    // The vertical position was also floored in units of the width. At width 401 a position of 0
    // is pixel 200.5, cut to 200, which gives -1 / 401; adding 1 / vw brings it back to 0.
    if (viewportWidth % 2 != 0)
        m[13] = (float)((double)m[13] + 1 / vw);
    if (viewportHeight % 2 != 0)
        m[13] = (float)((double)m[13] - 1 / vw);
}

QelTransform QelTransform_makeFromJson(struct json_object *js)
{
    QelTransform t = QelTransform_makeIdentity();
    // The string "identity" written by QelTransform_getJson ends here, as do null and any other
    // value that isn't an object.
    if (json_object_get_type(js) != json_type_object)
        return t;
    json_object *member = nullptr;
    // A target takes precedence over every other rotation member. The scale is not read for this
    // kind, because QelTransform_makeFromTarget always uses 1.
    if (json_object_object_get_ex(js, "target", &member))
    {
        QelPoint3d target = readPoint3d(member);
        QelPoint3d position = {0, 0, 0}, up = {0, 1, 0};
        if (json_object_object_get_ex(js, "translation", &member))
            position = readPoint3d(member);
        if (json_object_object_get_ex(js, "upDirection", &member))
            up = readPoint3d(member);
        return QelTransform_makeFromTarget(position, target, up);
    }
    // A rotation without "scale" keeps the unit scale: a zero scale would collapse the object.
    if (json_object_object_get_ex(js, "quaternionRotation", &member))
    {
        float q[4];
        readArray(member, q, 4);
        t = QelTransform_makeQuaternion(QelPoint3d{0, 0, 0}, QelPoint4d{q[0], q[1], q[2], q[3]}, QelPoint3d{1, 1, 1});
    }
    else if (json_object_object_get_ex(js, "eulerRotation", &member))
        t = QelTransform_makeEuler(QelPoint3d{0, 0, 0}, readPoint3d(member), QelPoint3d{1, 1, 1});
    // Translation and scale can be set after the maker has run because the stored rotation matrix
    // doesn't depend on them.
    if (json_object_object_get_ex(js, "translation", &member))
        t.translation = readPoint3d(member);
    if (json_object_object_get_ex(js, "scale", &member))
        t.scale = readPoint3d(member);
    return t;
}

struct json_object *QelTransform_getJson(const QelTransform value)
{
    // Any kind may be written this way, and it reads back as an Euler transform without rotation.
    if (isIdentity(value))
        return json_object_new_string("identity");
    json_object *js = json_object_new_object();
    json_object_object_add(js, "translation", array3(value.translation));
    switch (value.transformType)
    {
    case QelTransformTypeQuaternion: {
        json_object *q = json_object_new_array();
        json_object_array_add(q, number(value.quaternionRotation.x));
        json_object_array_add(q, number(value.quaternionRotation.y));
        json_object_array_add(q, number(value.quaternionRotation.z));
        json_object_array_add(q, number(value.quaternionRotation.w));
        json_object_object_add(js, "quaternionRotation", q);
        break;
    }
    case QelTransformTypeTargeted:
        json_object_object_add(js, "target", array3(value.target));
        json_object_object_add(js, "upDirection", array3(value.upDirection));
        break;
    default: json_object_object_add(js, "eulerRotation", array3(value.eulerRotation)); break;
    }
    // Mirrors the reader, which ignores a scale next to a target.
    if (value.transformType != QelTransformTypeTargeted)
        json_object_object_add(js, "scale", array3(value.scale));
    return js;
}

char *QelTransform_getSummary(const QelTransform value)
{
    if (isIdentity(value))
        return strdup("Identity transform (no change)");
    const QelPoint3d &t = value.translation, &s = value.scale;
    if (value.transformType == QelTransformTypeTargeted)
        return QelText_format(
            "<div>Position (%g, %g, %g)</div><div>Target (%g, %g, %g)</div><div>Up (%g, %g, %g)</div>", t.x, t.y, t.z,
            value.target.x, value.target.y, value.target.z, value.upDirection.x, value.upDirection.y,
            value.upDirection.z);
    char *rotation;
    if (value.transformType == QelTransformTypeQuaternion)
        rotation = QelText_format("(%g, %g, %g, %g) Quaternion", value.quaternionRotation.x, value.quaternionRotation.y,
                                  value.quaternionRotation.z, value.quaternionRotation.w);
    else
        rotation = QelText_format("(%g°, %g°, %g°) Euler", value.eulerRotation.x * 57.29578f,
                                  value.eulerRotation.y * 57.29578f, value.eulerRotation.z * 57.29578f);
    char *summary =
        QelText_format("<div>Translation (%g, %g, %g)</div><div>Rotation %s</div><div>Scale (%g, %g, %g)</div>", t.x,
                       t.y, t.z, rotation, s.x, s.y, s.z);
    // The rotation text has been copied into the summary by now; the summary itself belongs to the
    // caller.
    free(rotation);
    return summary;
}

QelTransform QelTransform_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelTransform_makeFromJson);
}

char *QelTransform_getString(const QelTransform value)
{
    return QelType_stringFromJson(QelTransform_getJson(value));
}

void QelTransform_retain(QelTransform) {}

void QelTransform_release(QelTransform) {}
