// The 3-D and 2-D transforms: JSON forms and identity tests, matrix <-> decomposition round
// trips, rotation readers of every kind, inverse, billboard matrices, summaries.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "QelTextTestSupport.h"
#include "type/QelTransform.h"
#include "type/QelTransform2d.h"

namespace {

// Builds transforms from Euler angles, quaternions, look-at targets, matrices and text, then reads
// them back through the C functions and compares the results. Because the kinds store a rotation
// in different fields, most comparisons go through the 4x4 matrix, 16 floats with the translation
// in elements 12 to 14 and the image of the x axis in elements 0 to 2. Returned texts pass through
// Taken, which turns them into a std::string. The tests share no transforms, so their order does
// not matter; tolerances range from 0, where the numbers must match exactly, to 2e-4 for angles
// read back from a matrix.
class QelTransformTest : public HeapCheckedTest
{};

// A float cannot hold pi exactly, so the sine of this value is a tiny number rather than 0. Cases
// built on half and quarter turns therefore need a tolerance.
const float pi = 3.14159265358979f;

// Both arrays must hold 16 floats. A tolerance of 0 demands equal values, and a NaN on either side
// fails at any tolerance. The checks are not fatal, so one wrong matrix reports each wrong element
// along with the text in why.
void expectMatricesNear(const float *a, const float *b, float tolerance, const std::string &why)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << why << " element " << i;
}

// Gives two views of one transform: the matrix through m, which needs room for 16 floats, and the
// JSON as the return value. The caller can then parse the text and compare the new matrix with m.
std::string matrixOf(const QelTransform &t, float *m)
{
    QelTransform_getMatrix(t, m);
    return Taken(QelTransform_getString(t));
}

TEST_F(QelTransformTest, IdentityIsWrittenAsTheStringIdentity)
{
    EXPECT_EQ(Taken(QelTransform_getString(QelTransform_makeIdentity())), "\"identity\"");
    EXPECT_EQ(Taken(QelTransform_getSummary(QelTransform_makeIdentity())), "Identity transform (no change)");
    float m[16], identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Null, empty text, broken JSON, a number, an array and an object without keys end in the same
    // place as the word itself: an exact identity matrix of the Euler kind. Callers get a usable
    // transform rather than an error.
    for (const char *text : {"\"identity\"", "null", "", "{", "3", "[1,2,3]", "{}"})
    {
        QelTransform t = QelTransform_makeFromString(text);
        QelTransform_getMatrix(t, m);
        expectMatricesNear(m, identity, 0, text);
        EXPECT_EQ(t.transformType, QelTransformTypeEuler) << text;
    }

    // The flag says whether the text must be "identity". A shift of 1e-6 is small enough to count
    // as none, but an angle of 0.001 or a scale of 1.0001 is not. A quaternion with w = -1 is the
    // same rotation as w = 1, and w = 2 becomes 1 once normalised, so both are identities.
    struct Case
    {
        QelTransform transform;
        bool identity;
    } cases[] = {
        {QelTransform_makeEuler(QelPoint3d{1e-6f, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1}), true},
        {QelTransform_makeEuler(QelPoint3d{0, 0, 0}, QelPoint3d{0.001f, 0, 0}, QelPoint3d{1, 1, 1}), false},
        {QelTransform_makeEuler(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1.0001f, 1, 1}), false},
        {QelTransform_makeQuaternion(QelPoint3d{0, 0, 0}, QelPoint4d{0, 0, 0, -1}, QelPoint3d{1, 1, 1}), true},
        {QelTransform_makeQuaternion(QelPoint3d{0, 0, 0}, QelPoint4d{0, 0, 0, 2}, QelPoint3d{1, 1, 1}), true},
        {QelTransform_makeQuaternion(QelPoint3d{0, 0, 0}, QelPoint4d{0.01f, 0, 0, 1}, QelPoint3d{1, 1, 1}), false},
        // A look-at basis is the identity only when looking down -z with +y up.
        {QelTransform_makeFromTarget(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, -1}, QelPoint3d{0, 1, 0}), true},
        {QelTransform_makeFromTarget(QelPoint3d{0, 0, 0}, QelPoint3d{1, 0, 0}, QelPoint3d{0, 1, 0}), false},
        {QelTransform_makeFromTarget(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, -1}, QelPoint3d{1, 0, 0}), false},
    };
    // Comparing two booleans catches errors in both directions: a real change written as
    // "identity", and an identity spelled out in full.
    for (const Case &c : cases)
        EXPECT_EQ(Taken(QelTransform_getString(c.transform)) == "\"identity\"", c.identity)
            << Taken(QelTransform_getString(c.transform));
}

TEST_F(QelTransformTest, TargetedTransformKeepsItsRotationThroughJson)
{
    // Looking from the origin at +x is a quarter turn about y, not "no change": writing it as
    // "identity" would lose the rotation on the way back.
    QelTransform t = QelTransform_makeFromString("{\"target\":[1,0,0]}");
    // Only the target was given. The kind follows from that key, while the up direction falls back
    // to (0, 1, 0) and the scale to 1.
    EXPECT_EQ(t.transformType, QelTransformTypeTargeted);
    EXPECT_EQ(t.upDirection.y, 1);
    EXPECT_EQ(t.scale.x, 1);
    EXPECT_EQ(t.scale.z, 1);
    // The written form spells out the defaulted translation and up direction but has no scale key,
    // so a reader has to supply the unit scale itself.
    std::string text = Taken(QelTransform_getString(t));
    EXPECT_EQ(text, "{\"translation\":[0.0,0.0,0.0],\"target\":[1.0,0.0,0.0],\"upDirection\":[0.0,1.0,0.0]}");
    float before[16], after[16];
    QelTransform_getMatrix(t, before);
    QelTransform_getMatrix(QelTransform_makeFromString(text.c_str()), after);
    expectMatricesNear(before, after, 0, text);
    // The unrotated view looks along -z. Turning -z to +x about the y axis carries +x to +z, so
    // the first row of the matrix becomes (0, 0, 1).
    EXPECT_NEAR(before[2], 1, 1e-6);  // the x axis turns to +z
    EXPECT_EQ(Taken(QelTransform_getSummary(t)),
              "<div>Position (0, 0, 0)</div><div>Target (1, 0, 0)</div><div>Up (0, 1, 0)</div>");
}

// A missing scale means 1 on each axis, since 0 would collapse whatever is drawn. A scale array
// that is present but short is different: [2,3] reads as (2, 3, 0), its missing element becoming
// 0. A rotation of the wrong type, such as the number 5, still leaves the unit scale.
TEST_F(QelTransformTest, RotationWithoutScaleReadsUnitScale)
{
    struct Case
    {
        const char *text;
        QelPoint3d scale;
    } cases[] = {
        {"{\"eulerRotation\":[0,0,1.5707963]}", {1, 1, 1}},
        {"{\"eulerRotation\":[0,0,1.5707963],\"scale\":[1,1,1]}", {1, 1, 1}},
        {"{\"quaternionRotation\":[0,0,0,1]}", {1, 1, 1}},
        {"{\"eulerRotation\":[0,0,1],\"scale\":[2,3]}", {2, 3, 0}},
        {"{\"translation\":[1,2,3]}", {1, 1, 1}},
        {"{\"eulerRotation\":5}", {1, 1, 1}},
    };
    for (const Case &c : cases)
    {
        QelTransform t = QelTransform_makeFromString(c.text);
        EXPECT_EQ(t.scale.x, c.scale.x) << c.text;
        EXPECT_EQ(t.scale.y, c.scale.y) << c.text;
        EXPECT_EQ(t.scale.z, c.scale.z) << c.text;
    }
}

TEST_F(QelTransformTest, JsonOfEachKindHasItsKeysInOrder)
{
    // The translation shows the rounding of small values: 1e-8 is written as 0.0 while 1e-6
    // survives. Its long digits are the float nearest to 1e-6 printed with double precision.
    QelTransform euler =
        QelTransform_makeEuler(QelPoint3d{1e-8f, 1e-6f, 2}, QelPoint3d{0, 0.5f, 0}, QelPoint3d{1, 2, 3});
    EXPECT_EQ(
        Taken(QelTransform_getString(euler)),
        "{\"translation\":[0.0,9.9999999747524271e-07,2.0],\"eulerRotation\":[0.0,0.5,0.0],\"scale\":[1.0,2.0,3.0]}");
    QelTransform quaternion =
        QelTransform_makeQuaternion(QelPoint3d{0, 0, 0}, QelPoint4d{0, 0, 0, 2}, QelPoint3d{2, 2, 2});
    // The quaternion was given as (0, 0, 0, 2); making the transform already scales it to unit
    // length, so the stored field and the JSON both show w = 1.
    EXPECT_EQ(quaternion.quaternionRotation.w, 1);
    EXPECT_EQ(Taken(QelTransform_getString(quaternion)),
              "{\"translation\":[0.0,0.0,0.0],\"quaternionRotation\":[0.0,0.0,0.0,1.0],\"scale\":[2.0,2.0,2.0]}");

    // Every kind reads back to the same matrix.
    QelTransform kinds[] = {
        euler,
        quaternion,
        QelTransform_makeEuler(QelPoint3d{-3, 4, 5}, QelPoint3d{0.3f, -1.2f, 2.5f}, QelPoint3d{0.5f, 1, 4}),
        QelTransform_makeQuaternion(QelPoint3d{1, 1, 1}, QelPoint4d{0.2f, 0.4f, -0.1f, 0.9f}, QelPoint3d{1, 3, 1}),
        QelTransform_makeFromTarget(QelPoint3d{1, 2, 3}, QelPoint3d{-4, 0, 2}, QelPoint3d{0, 0, 1}),
    };
    // The kind is not written as a key of its own, so the reader has to recognise it from which
    // rotation or target key is present. The small tolerance allows for a quaternion or a basis
    // being computed again from rounded values.
    for (const QelTransform &t : kinds)
    {
        float before[16], after[16];
        std::string text = matrixOf(t, before);
        QelTransform back = QelTransform_makeFromString(text.c_str());
        EXPECT_EQ(back.transformType, t.transformType) << text;
        QelTransform_getMatrix(back, after);
        expectMatricesNear(before, after, 2e-6f, text);
    }

    // Non-finite values stay valid JSON.
    QelTransform broken =
        QelTransform_makeQuaternion(QelPoint3d{NAN, 0, 0}, QelPoint4d{0, 0, 0, 0}, QelPoint3d{1, 1, 1});
    std::string text = Taken(QelTransform_getString(broken));
    // Only the syntax is checked here, not how NaN or the zero quaternion is spelled. A failed
    // parse returns null, which json_object_put accepts, so the check need not stop the test.
    json_object *js = json_tokener_parse(text.c_str());
    EXPECT_NE(js, nullptr) << text;
    json_object_put(js);
}

TEST_F(QelTransformTest, MatrixDecompositionRoundTrips)
{
    // The rows cover turns that strain the conversion. After a half turn about one axis the
    // rotation's diagonal sums to -1, so w, which is half the root of 1 plus that sum, is close to
    // 0 and cannot serve as a divisor. The row with y at a quarter turn is the gimbal lock. Scales
    // are positive because a negative pair looks like a rotation: (-1, -1, 1) equals a half turn
    // about z.
    struct Case
    {
        QelPoint3d translation, euler, scale;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {{1, 2, 3}, {0.1f, 0.2f, 0.3f}, {1, 1, 1}},
        {{-5, 0, 9}, {pi, 0, 0}, {2, 3, 4}},
        {{0, 0, 0}, {0, pi, 0}, {1, 1, 1}},
        {{0, 0, 0}, {0, 0, pi}, {1, 1, 1}},
        {{0, 0, 0}, {pi / 2, pi / 2, 0}, {1, 1, 1}},
        {{3, 3, 3}, {-2.5f, 1.0f, -0.7f}, {0.25f, 8, 1}},
        {{0, 0, 0}, {2.9f, -0.2f, 3.0f}, {1, 1, 1}},
        {{0, 0, 0}, {0.1f, 2.9f, -3.0f}, {1, 1, 1}},
    };
    for (const Case &c : cases)
    {
        QelTransform t = QelTransform_makeEuler(c.translation, c.euler, c.scale);
        float m[16], again[16];
        QelTransform_getMatrix(t, m);
        // Decomposing yields the quaternion kind although the matrix came from Euler angles, so
        // the fields of t and d cannot be compared directly. The rebuilt matrix is compared
        // instead.
        QelTransform d = QelTransform_makeFromMatrix4x4(m);
        EXPECT_EQ(d.transformType, QelTransformTypeQuaternion);
        QelTransform_getMatrix(d, again);
        expectMatricesNear(m, again, 1e-5f, "matrix");
        EXPECT_NEAR(d.scale.x, c.scale.x, 1e-5);
        EXPECT_NEAR(d.scale.y, c.scale.y, 1e-5);
        EXPECT_NEAR(d.scale.z, c.scale.z, 1e-5);
        // The stored quaternion is the same rotation as the matrix.
        float fromQuaternion[9];
        QelTransform_rotationMatrixFromQuaternion(d.quaternionRotation, fromQuaternion);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(fromQuaternion[i], d.rotationMatrix[i], 1e-5)
                << c.euler.x << " " << c.euler.y << " " << c.euler.z;
        // Reading Euler angles back rebuilds the same rotation (away from the gimbal lock at a
        // quarter turn about y, where single precision cannot separate the x and z angles).
        float fromEuler[9];
        // Different angle triples can describe one rotation, so the angles read back need not
        // equal c.euler. Both are turned into a 3x3 matrix before comparing.
        QelTransform_rotationMatrixFromEuler(QelTransform_getEuler(d), fromEuler);
        if (fabsf(cosf(c.euler.y)) > 0.01f)
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(fromEuler[i], d.rotationMatrix[i], 2e-4) << i;
        // And the Euler kind's quaternion is the same rotation too.
        QelTransform_rotationMatrixFromQuaternion(QelTransform_getQuaternion(t), fromQuaternion);
        // Here t is still the Euler kind, so its quaternion has to be converted from the angles
        // instead of being read from a decomposition.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(fromQuaternion[i], t.rotationMatrix[i], 1e-5) << i;
    }

    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With the exact numbers 0 and 1 going in, the quaternion must come out exact too, without any
    // tolerance.
    QelPoint4d q = QelTransform_makeFromMatrix4x4(identity).quaternionRotation;
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.w, 1);
    // The diagonal (1, -1, -1) sums to -1, which gives w = 0. The x part then comes from the
    // diagonal alone: half the root of 1 + 1 + 1 + 1, which is 1.
    float halfTurnX[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    q = QelTransform_makeFromMatrix4x4(halfTurnX).quaternionRotation;
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.y, 0);
    EXPECT_EQ(q.w, 0);
}

TEST_F(QelTransformTest, TargetedReadersDeriveFromTheRotationMatrix)
{
    // A look-at transform is made without a quaternion or angles, so both readers have to work
    // them out. Each result is turned back into a 3x3 matrix and held against the one stored in
    // the transform.
    QelTransform t = QelTransform_makeFromTarget(QelPoint3d{1, 2, 3}, QelPoint3d{-4, 0, 2}, QelPoint3d{0, 1, 0});
    float r[9];
    QelTransform_rotationMatrixFromQuaternion(QelTransform_getQuaternion(t), r);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(r[i], t.rotationMatrix[i], 1e-5) << i;
    QelTransform_rotationMatrixFromEuler(QelTransform_getEuler(t), r);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(r[i], t.rotationMatrix[i], 1e-4) << i;
    // The direction is the first row of the rotation matrix, the place to which the rotation takes
    // the x axis. For the look-at kind that is not the line towards the target, which lies along
    // the turned -z axis.
    QelPoint3d direction = QelTransform_getDirection(t);
    EXPECT_NEAR(direction.x, t.rotationMatrix[0], 1e-6);
    EXPECT_NEAR(direction.y, t.rotationMatrix[1], 1e-6);
    EXPECT_NEAR(direction.z, t.rotationMatrix[2], 1e-6);
    EXPECT_TRUE(isfinite(direction.x));

    // A quarter turn about z takes the x axis to (0, 1, 0). The scale of 5 must not show in the
    // direction, but it does carry over to the 2-D form together with the z angle.
    QelTransform euler = QelTransform_makeEuler(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, pi / 2}, QelPoint3d{5, 5, 5});
    QelPoint3d d = QelTransform_getDirection(euler);
    EXPECT_NEAR(d.x, 0, 1e-6);
    EXPECT_NEAR(d.y, 1, 1e-6);
    QelTransform2d flat = QelTransform_get2d(euler);
    EXPECT_NEAR(flat.rotation, pi / 2, 1e-6);
    EXPECT_EQ(flat.scale.x, 5);
}

TEST_F(QelTransformTest, CompositeAppliesFirstThenSecond)
{
    QelTransform move = QelTransform_makeEuler(QelPoint3d{1, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
    QelTransform turn = QelTransform_makeEuler(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, pi / 2}, QelPoint3d{1, 1, 1});
    // The order matters. Moving first takes the origin to (1, 0, 0), and the turn then swings it
    // to (0, 1, 0). The other way round, the origin would stay put under the turn and end at (1,
    // 0, 0).
    QelTransform both = QelTransform_composite(move, turn);
    EXPECT_EQ(both.transformType, QelTransformTypeQuaternion);
    QelPoint3d p = QelTransform_transform_QelPoint3d(both, QelPoint3d{0, 0, 0});
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    QelPoint2d q = QelTransform_transform_QelPoint2d(turn, QelPoint2d{2, 0});
    EXPECT_NEAR(q.x, 0, 1e-6);
    EXPECT_NEAR(q.y, 2, 1e-6);
}

TEST_F(QelTransformTest, InverseUndoesTranslationRotationAndScale)
{
    QelTransform t =
        QelTransform_makeEuler(QelPoint3d{3, -2, 7}, QelPoint3d{0.4f, -1.1f, 2.0f}, QelPoint3d{2, 0.5f, 3});
    float m[16], inverse[16], product[16];
    QelTransform_getMatrix(t, m);
    QelTransform_invertMatrix4x4(m, inverse);
    // Both products are checked, because mixed rotation and uneven scale make it easy to apply the
    // undoing steps in the wrong order.
    QelTransform_multiplyMatrices4x4(m, inverse, product);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatricesNear(product, identity, 1e-5f, "inverse after matrix");
    QelTransform_multiplyMatrices4x4(inverse, m, product);
    expectMatricesNear(product, identity, 1e-5f, "matrix after inverse");

    // A zero x scale has no true inverse. The result must still be finite, with zeros in elements
    // 0, 4, 8 and 12, the ones that make up the output x. Each point then comes back with x = 0
    // instead of infinity or NaN.
    QelTransform flat = QelTransform_makeEuler(QelPoint3d{1, 2, 3}, QelPoint3d{0, 0, 0}, QelPoint3d{0, 1, 1});
    QelTransform_getMatrix(flat, m);
    QelTransform_invertMatrix4x4(m, inverse);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(isfinite(inverse[i])) << i;
    EXPECT_EQ(inverse[0], 0);
    EXPECT_EQ(inverse[4], 0);
    EXPECT_EQ(inverse[8], 0);
    EXPECT_EQ(inverse[12], 0);

    // The product may be written over an operand.
    QelTransform_getMatrix(t, m);
    QelTransform_invertMatrix4x4(m, inverse);
    // Here m is both the left operand and the destination. Storing elements while the same row is
    // still being read would spoil the later sums.
    QelTransform_multiplyMatrices4x4(m, inverse, m);
    expectMatricesNear(m, identity, 1e-5f, "in place");
}

TEST_F(QelTransformTest, BillboardMatricesSnapToWholePixels)
{
    float m[16];
    // With a viewport 0 wide there is no pixel size to divide by. The scales become 0 and the
    // position passes through unsnapped, so nothing infinite gets into the matrix.
    QelTransform_getBillboardMatrix(10, 10, 1, false, 0.3, -0.2, 1, 0, 100, QelPoint2d{-0.5f, -0.5f}, m);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[5], 0);
    EXPECT_FLOAT_EQ(m[12], 0.3f);
    EXPECT_FLOAT_EQ(m[13], -0.2f);

    // The range of 2 units spans 100 pixels, so half a pixel is 1/100. The odd width of 3 needs
    // that half-pixel shift to meet the pixel grid; the even height of 4 needs none.
    QelTransform_getBillboardMatrix(3, 4, 1, false, 0, 0, 1, 100, 100, QelPoint2d{-0.5f, -0.5f}, m);
    EXPECT_FLOAT_EQ(m[12], 1 / 100.f);
    EXPECT_FLOAT_EQ(m[13], 0);

    // Both sizes are divided by the viewport's width: 2 * 50 / 101 for the height, although the
    // viewport is 100 high, which keeps the picture's proportions. The middle of 101 pixels is
    // 50.5, so x snaps to 50, while the expression for y works out to 0.
    QelTransform_getBillboardMatrix(100, 50, 1, false, 0, 0, 1, 101, 100, QelPoint2d{0, 0}, m);
    EXPECT_FLOAT_EQ(m[0], 200 / 101.f);
    EXPECT_FLOAT_EQ(m[5], 100 / 101.f);
    EXPECT_FLOAT_EQ(m[12], 2 * 50 / 101.f - 1);
    EXPECT_NEAR(m[13], 2 * 50 / 101.0 - 1 + 1 / 101.0, 1e-7);
    EXPECT_EQ(m[15], 1);

    float plain[16], doubled[16];
    // With the flag set, 20 by 10 is multiplied by the factor 2 and must give exactly the matrix
    // of 40 by 20 without it. With the flag off the factor leaves the size alone: 2 * 20 / 200 =
    // 0.2.
    QelTransform_getBillboardMatrix(20, 10, 1, true, 0, 0, 2, 200, 200, QelPoint2d{0, 0}, doubled);
    QelTransform_getBillboardMatrix(40, 20, 1, false, 0, 0, 2, 200, 200, QelPoint2d{0, 0}, plain);
    expectMatricesNear(doubled, plain, 0, "physical size");
    QelTransform_getBillboardMatrix(20, 10, 1, false, 0, 0, 2, 200, 200, QelPoint2d{0, 0}, plain);
    EXPECT_FLOAT_EQ(plain[0], 0.2f);
}

TEST_F(QelTransformTest, RectanglesTransformToTheirBoundingBox)
{
    // Turned by 45 degrees, a square of side 2 is as wide as its diagonal, 2 * sqrt(2) or about
    // 2.83. Its centre lies on the origin, so only the translation moves it.
    QelTransform turn = QelTransform_makeEuler(QelPoint3d{1, 0, 0}, QelPoint3d{0, 0, pi / 4}, QelPoint3d{1, 1, 1});
    float m[16];
    QelTransform_getMatrix(turn, m);
    QelRectangle r = QelTransform_transformRectangle(m, QelRectangle{{0, 0}, {2, 2}});
    EXPECT_NEAR(r.center.x, 1, 1e-6);
    EXPECT_NEAR(r.size.x, 2 * sqrtf(2), 1e-5);
    EXPECT_NEAR(r.size.y, 2 * sqrtf(2), 1e-5);
}

TEST_F(QelTransformTest, SummariesOfEachKind)
{
    // Summaries show Euler angles in degrees, rounded so that the float 1.5707963 reads as 90.
    // Quaternions are shown as their four raw numbers.
    QelTransform euler = QelTransform_makeEuler(QelPoint3d{1, 2, 3}, QelPoint3d{0, 0, 1.5707963f}, QelPoint3d{1, 1, 2});
    EXPECT_EQ(Taken(QelTransform_getSummary(euler)),
              "<div>Translation (1, 2, 3)</div><div>Rotation (0°, 0°, 90°) Euler</div><div>Scale (1, 1, 2)</div>");
    QelTransform q = QelTransform_makeQuaternion(QelPoint3d{0, 0, 0}, QelPoint4d{1, 0, 0, 0}, QelPoint3d{1, 1, 1});
    EXPECT_EQ(Taken(QelTransform_getSummary(q)),
              "<div>Translation (0, 0, 0)</div><div>Rotation (1, 0, 0, 0) Quaternion</div><div>Scale (1, 1, 1)</div>");
    json_object *js = json_tokener_parse(QelTransform__moduleDetails);
    EXPECT_NE(js, nullptr);
    json_object_put(js);
}

TEST_F(QelTransformTest, Transform2dJsonSummaryAndPoints)
{
    EXPECT_EQ(Taken(QelTransform2d_getString(QelTransform2d_makeIdentity())), "\"identity\"");
    EXPECT_EQ(Taken(QelTransform2d_getSummary(QelTransform2d_makeIdentity())), "identity transform (no change)");
    // An angle of 0.000005 still counts as no rotation, 0.001 does not. Unlike in the 3-D form, a
    // shift of 1e-8 is kept when the transform is written. Non-finite numbers become the quoted
    // words nan and inf, which keeps the text valid JSON.
    struct Case
    {
        QelTransform2d transform;
        const char *text;
    } cases[] = {
        {QelTransform2d_make(QelPoint2d{0, 0}, 0.000005, QelPoint2d{1, 1}), "\"identity\""},
        {QelTransform2d_make(QelPoint2d{0, 0}, 0.001, QelPoint2d{1, 1}),
         "{\"translation\":[0.0,0.0],\"rotation\":0.001,\"scale\":[1.0,1.0]}"},
        {QelTransform2d_make(QelPoint2d{1e-8f, 0}, 1, QelPoint2d{1, 1}),
         "{\"translation\":[9.9999999392252903e-09,0.0],\"rotation\":1.0,\"scale\":[1.0,1.0]}"},
        {QelTransform2d_make(QelPoint2d{NAN, 0}, INFINITY, QelPoint2d{1, 1}),
         "{\"translation\":[\"nan\",0.0],\"rotation\":\"inf\",\"scale\":[1.0,1.0]}"},
    };
    for (const Case &c : cases)
    {
        std::string text = Taken(QelTransform2d_getString(c.transform));
        EXPECT_EQ(text, c.text);
        // Reading back is judged by writing once more, since NaN never equals itself and a
        // comparison of fields would fail on the last row.
        QelTransform2d back = QelTransform2d_makeFromString(text.c_str());
        std::string again = Taken(QelTransform2d_getString(back));
        EXPECT_EQ(again, text);
    }

    QelTransform2d r = QelTransform2d_makeFromString("{\"rotation\":1.5707963267948966}");
    EXPECT_EQ(r.translation.x, 0);
    EXPECT_EQ(r.scale.x, 1);
    EXPECT_EQ(r.scale.y, 1);
    EXPECT_EQ(Taken(QelTransform2d_getSummary(r)),
              "<div>translation (0, 0)</div><div>rotation 90°</div><div>scale (1, 1)</div>");
    // Text that is not an object gives the identity with a scale of 1. The last entry is an object
    // with a one-element scale, so its y is 0; the test on the first character picks the expected
    // value.
    for (const char *text : {"null", "\"identity\"", "[1]", "", "{\"scale\":[2]}"})
    {
        QelTransform2d t = QelTransform2d_makeFromString(text);
        EXPECT_EQ(t.rotation, 0) << text;
        EXPECT_EQ(t.scale.y, text[0] == '{' ? 0 : 1) << text;
    }

    // The scale comes first, then the rotation, then the translation: (1, 0) becomes (2, 0), then
    // (0, 2), then (1, 3). For a 3-D point the z value passes through untouched.
    QelTransform2d t = QelTransform2d_make(QelPoint2d{1, 1}, M_PI / 2, QelPoint2d{2, 2});
    QelPoint2d p = QelTransform2d_transform_QelPoint2d(t, QelPoint2d{1, 0});
    EXPECT_NEAR(p.x, 1, 1e-6);
    EXPECT_NEAR(p.y, 3, 1e-6);
    QelPoint3d p3 = QelTransform2d_transform_QelPoint3d(t, QelPoint3d{1, 0, 7});
    EXPECT_NEAR(p3.y, 3, 1e-6);
    EXPECT_EQ(p3.z, 7);
    json_object *js = json_tokener_parse(QelTransform2d__moduleDetails);
    EXPECT_NE(js, nullptr);
    json_object_put(js);
}

}  // namespace
