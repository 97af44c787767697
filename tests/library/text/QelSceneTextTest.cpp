// Tests of scene text: the anchored quad and the anchor read back from it, the anchor-offset
// table of a half-turned text, fractional backing scales in the offset, texts that give no
// layout, and the text branch of drawing (image size and the matrix moved by the offset).

#include <cmath>

#include "QelTextTestSupport.h"
#include "library/text/QelSceneText.h"
#include "support/app/QelApp.h"
#include "type/QelTransform.h"

namespace {

using SceneText = TextTest;

// Holds one reference to a scene object for a scope, so a failed ASSERT that returns early still
// releases it. Copying is deleted because a copy would release the same reference twice.
struct HeldObject
{
    QelSceneObject object;
    explicit HeldObject(QelSceneObject o) : object(o) { QelSceneObject_retain(object); }
    HeldObject(const HeldObject &) = delete;
    ~HeldObject() { QelSceneObject_release(object); }
    operator QelSceneObject() const { return object; }
};

QelAnchor anchorOf(QelHorizontalAlignment h, QelVerticalAlignment v)
{
    return QelAnchor_make(h, v);
}

// Each row builds a text with one of the nine anchors and checks vertex 0 of its unit quad. Left
// and top give (0, -1): the quad then spans x 0 to 1 and y -1 to 0, which puts its top-left corner
// on the origin.
TEST_F(SceneText, QuadHoldsTheAnchorAndGivesItBack)
{
    HeldText text("anchor");
    struct Case
    {
        QelAnchor anchor;
        // Expected vertex 0, the quad's lower-left corner: x is 0, -0.5 or -1 for left, centre or
        // right, and y is -1, -0.5 or 0 for top, centre or bottom.
        float firstX, firstY;
    } cases[] = {
        {anchorOf(QelHorizontalAlignment_Left, QelVerticalAlignment_Top), 0, -1},
        {anchorOf(QelHorizontalAlignment_Center, QelVerticalAlignment_Top), -0.5f, -1},
        {anchorOf(QelHorizontalAlignment_Right, QelVerticalAlignment_Top), -1, -1},
        {anchorOf(QelHorizontalAlignment_Left, QelVerticalAlignment_Center), 0, -0.5f},
        {QelAnchor_CenterCenter, -0.5f, -0.5f},
        {anchorOf(QelHorizontalAlignment_Right, QelVerticalAlignment_Center), -1, -0.5f},
        {anchorOf(QelHorizontalAlignment_Left, QelVerticalAlignment_Bottom), 0, 0},
        {anchorOf(QelHorizontalAlignment_Center, QelVerticalAlignment_Bottom), -0.5f, 0},
        {anchorOf(QelHorizontalAlignment_Right, QelVerticalAlignment_Bottom), -1, 0},
    };
    for (const Case &c : cases)
    {
        HeldObject object(QelSceneText_make(text, testFont(), false, 1.5, c.anchor));
        ASSERT_EQ(QelSceneObject_getType(object), QelSceneObjectSubType_Text);
        EXPECT_FLOAT_EQ(QelSceneObject_getTextWrapWidth(object), 1.5f);
        unsigned int vertices = 0, elements = 0;
        // Normals start as null, so the check below passes whether the call writes null or leaves
        // the pointer alone.
        float *positions = nullptr, *uv = nullptr, *normals = nullptr;
        unsigned int *indices = nullptr;
        QelMesh_getCPUBuffers(QelSceneObject_getMesh(object), &vertices, &positions, &normals, &uv, nullptr, &elements,
                              &indices);
        // These two must be ASSERTs: the checks below read as far as vertex 3 and index 5.
        ASSERT_EQ(vertices, 4u);
        ASSERT_EQ(elements, 6u);
        EXPECT_EQ(normals, nullptr);
        EXPECT_FLOAT_EQ(positions[0], c.firstX) << c.anchor;
        EXPECT_FLOAT_EQ(positions[1], c.firstY) << c.anchor;
        // Positions take three floats a vertex, so element 9 is the x of vertex 3.
        EXPECT_FLOAT_EQ(positions[9] - positions[0], 1);  // vertex 3 is one unit right and up
        // Texture coordinates take two floats a vertex, so element 6 is the u of vertex 3, the
        // image's right edge.
        EXPECT_FLOAT_EQ(uv[6], 1);
        // The six indices form two triangles; the list starts and ends with vertex 2, which both
        // of them share.
        EXPECT_EQ(indices[0], 2u);
        EXPECT_EQ(indices[5], 2u);
        EXPECT_EQ(QelSceneText_getAnchor(object), c.anchor);
    }
    // A text made without the anchoring call reads as centred, and its offset is zero although a
    // turn of 1 radian is passed.
    HeldObject bare(QelSceneObject_makeText(text, testFont(), false, 1));
    EXPECT_EQ(QelSceneText_getAnchor(bare), QelAnchor_CenterCenter);
    QelPoint2d none = QelSceneText_getAnchorOffset(bare, 1024, 1, 1, 1, INFINITY);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
}

// With a half turn the text's corners change places with the opposite corners of the quad. For
// left and top the quad spans 0 to w and -h to 0, the text's top-left corner lands at (w, -h), and
// the table's (-1, 1) moves it back onto the origin.
TEST_F(SceneText, AnchorOffsetsOfAHalfTurnedTextFollowTheTable)
{
    HeldText text("Turned");
    const double renderWidth = 1024;
    // Measured at scale 1 and unturned, to match the scale given to the offset calls below;
    // another scale here would stretch the expected values.
    HeldTextData data(QelImage_getTextImageData(text, false, testFont(), 1, 1, 0));
    // The picture is 2 units wide, so a layout of 128 pixels on 1024 gives w = 0.25. The height is
    // divided by the render width too, which keeps one unit the same length in both directions.
    double w = 2 * data->layoutBounds.size.x / renderWidth, h = 2 * data->layoutBounds.size.y / renderWidth;
    struct Case
    {
        QelHorizontalAlignment horizontal;
        QelVerticalAlignment vertical;
        double x, y;  // in multiples of the text's width and height
    } cases[] = {
        {QelHorizontalAlignment_Left, QelVerticalAlignment_Top, -1, 1},
        {QelHorizontalAlignment_Center, QelVerticalAlignment_Top, 0, 1},
        {QelHorizontalAlignment_Right, QelVerticalAlignment_Top, 1, 1},
        {QelHorizontalAlignment_Left, QelVerticalAlignment_Center, -1, 0},
        {QelHorizontalAlignment_Center, QelVerticalAlignment_Center, 0, 0},
        {QelHorizontalAlignment_Right, QelVerticalAlignment_Center, 1, 0},
        {QelHorizontalAlignment_Left, QelVerticalAlignment_Bottom, -1, -1},
        {QelHorizontalAlignment_Center, QelVerticalAlignment_Bottom, 0, -1},
        {QelHorizontalAlignment_Right, QelVerticalAlignment_Bottom, 1, -1},
    };
    for (const Case &c : cases)
    {
        HeldObject object(QelSceneText_make(text, testFont(), false, INFINITY, anchorOf(c.horizontal, c.vertical)));
        QelPoint2d turned = QelSceneText_getAnchorOffset(object, renderWidth, 1, 1, float(M_PI), INFINITY);
        EXPECT_NEAR(turned.x, c.x * w, 1e-4) << c.horizontal << "," << c.vertical;
        EXPECT_NEAR(turned.y, c.y * h, 1e-4) << c.horizontal << "," << c.vertical;
        // Unturned, the quad's shift alone places the anchor.
        QelPoint2d flat = QelSceneText_getAnchorOffset(object, renderWidth, 1, 1, 0, INFINITY);
        EXPECT_NEAR(flat.x, 0, 1e-6);
        EXPECT_NEAR(flat.y, 0, 1e-6);
    }
}

// A right anchor is used because its x offset is a full text width; a centred one would be zero at
// every scale and prove nothing.
TEST_F(SceneText, AnchorOffsetKeepsAFractionalBackingScale)
{
    HeldText text("Fraction");
    HeldObject object(QelSceneText_make(text, testFont(), false, INFINITY,
                                        anchorOf(QelHorizontalAlignment_Right, QelVerticalAlignment_Top)));
    QelPoint2d one = QelSceneText_getAnchorOffset(object, 1024, 1, 1, float(M_PI), INFINITY);
    QelPoint2d oneAndHalf = QelSceneText_getAnchorOffset(object, 1024, 1.5, 1, float(M_PI), INFINITY);
    QelPoint2d two = QelSceneText_getAnchorOffset(object, 1024, 2, 1, float(M_PI), INFINITY);
    // A scale cut to 1 or rounded up to 2 would miss the expected value by about half of one.x,
    // far outside this one percent.
    EXPECT_NEAR(oneAndHalf.x, 1.5 * one.x, 0.01 * std::fabs(one.x));
    // The expected gap is about 0.5 of one.x. As the comparison is strict, it also fails if all
    // the offsets are zero.
    EXPECT_GT(std::fabs(two.x - oneAndHalf.x), 0.2 * std::fabs(one.x));
}

TEST_F(SceneText, EmptyOrInvalidTextGivesNoLayoutNoImageAndNoCrash)
{
    HeldText empty("");
    // Bytes that are not well-formed UTF-8, passed with their length. The text is retained by hand
    // because HeldText only builds from a terminated string.
    QelText invalid = QelText_makeWithMaxLength("\xc3\x28\xa0", 3);
    QelText_retain(invalid);
    // The braced list needs one element type, hence the cast of nullptr and empty.text instead of
    // the holder itself.
    for (QelText t : {static_cast<QelText>(nullptr), empty.text, invalid})
    {
        HeldObject object(QelSceneText_make(t, testFont(), false, INFINITY,
                                            anchorOf(QelHorizontalAlignment_Left, QelVerticalAlignment_Top)));
        // The text is turned and anchored away from its centre, so a zero offset comes from the
        // missing layout and not from the anchor.
        QelPoint2d offset = QelSceneText_getAnchorOffset(object, 1024, 1, 1, 1, INFINITY);
        EXPECT_EQ(offset.x, 0);
        EXPECT_EQ(offset.y, 0);
        float matrix[16];
        // The matrix is filled anew for each text because prepareDraw may change it in place.
        QelTransform_getMatrix(QelTransform_makeIdentity(), matrix);
        EXPECT_EQ(QelSceneText_prepareDraw(object, matrix, 1024, 1), nullptr);
        // Element 12 is the x translation; still zero, it shows that the matrix was not moved
        // sideways.
        EXPECT_EQ(matrix[12], 0);
    }
    // The loop uses only EXPECT checks, so a failure in it still reaches this release.
    QelText_release(invalid);
}

TEST_F(SceneText, DrawingRendersAtTheSceneScaleAndMovesTheMatrixByTheOffset)
{
    HeldText text("Draw me");
    HeldObject fixed(QelSceneText_make(text, testFont(), false, INFINITY,
                                       anchorOf(QelHorizontalAlignment_Left, QelVerticalAlignment_Top)));
    // Differs from the first object only in the third argument, which makes the text scale with
    // the scene.
    HeldObject scaling(QelSceneText_make(text, testFont(), true, INFINITY,
                                         anchorOf(QelHorizontalAlignment_Left, QelVerticalAlignment_Top)));
    float identity[16];
    QelTransform_getMatrix(QelTransform_makeIdentity(), identity);
    float matrix[16];
    QelTransform_copyMatrix4x4(identity, matrix);
    QelImage plain = QelSceneText_prepareDraw(fixed, matrix, 1024, 1);
    ASSERT_NE(plain, nullptr);
    // Compares pointers, not pixels: the same text, font and scale must give the very same image
    // object.
    EXPECT_EQ(plain, QelImage_makeText(text, testFont(), 1, 1, 0, INFINITY, nullptr));

    // Scaled with the scene: twice the default width and a modelview scale of 1.5 give three times
    // the point size.
    QelTransform scaled = QelTransform_makeEuler({0.25f, 0, 0}, {0, 0, 0}, {1.5f, 1.5f, 1.5f});
    // Overwrites the whole matrix, so nothing from the previous draw carries over.
    QelTransform_getMatrix(scaled, matrix);
    QelImage big = QelSceneText_prepareDraw(scaling, matrix, 2.0 * QelGraphicsWindowDefaultWidth, 1);
    ASSERT_NE(big, nullptr);
    // Two pixels are taken off both widths before the factor applies, so they are not scaled: with
    // a plain width of 52, (52 - 2) · 3 + 2 = 152 fits exactly, and 148 to 156 passes.
    EXPECT_NEAR(double(big->pixelsWide - 2), 3.0 * double(plain->pixelsWide - 2), 4);

    // Turned a half turn in the scene, the matrix moves by the offset of that turn.
    QelTransform turned = QelTransform_makeEuler({0, 0, 0}, {0, 0, float(M_PI)}, {1, 1, 1});
    QelTransform_getMatrix(turned, matrix);
    QelPoint2d expected = QelSceneText_getAnchorOffset(scaling, 1024, 1, 1, float(M_PI), INFINITY);
    // Saved first, because prepareDraw adds the offset to this same matrix.
    float before12 = matrix[12], before13 = matrix[13];
    ASSERT_NE(QelSceneText_prepareDraw(scaling, matrix, 1024, 1), nullptr);
    EXPECT_NEAR(matrix[12] - before12, expected.x, 1e-3);
    EXPECT_NEAR(matrix[13] - before13, expected.y, 1e-3);
    // Without this, a zero offset and a matrix that never moved would pass the two checks above.
    EXPECT_GT(std::fabs(expected.x), 0.01);
}

}  // namespace
