// Tests of layer geometry: points on quad edges, corners and the shared diagonal are inside,
// degenerate quads hold nothing, forward and inverse point mapping through rotated, scaled and
// translated ancestors return the starting point, real-size image and text layers are sized from
// pixels and layout, frames without dimensions give defined results, and interactions are found.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "library/renderedlayers/QelRenderedLayersGeometry.h"
#include "library/text/QelSceneText.h"
#include "library/text/QelTextTestSupport.h"
#include "support/app/QelApp.h"
#include "type/QelShader.h"
#include "type/QelTransform.h"

namespace {

class LayerGeometry : public TextTest
{
protected:
    void SetUp() override
    {
        QelShader_makeDefaultShader();  // a shared value that lives for the whole process
        TextTest::SetUp();
    }
};

// Keeps a scene object alive for a scope: it retains on construction and releases on destruction,
// also when a failed ASSERT leaves the test early.
struct Held
{
    QelSceneObject object;
    explicit Held(QelSceneObject o) : object(o) { QelSceneObject_retain(object); }
    // A copy would release the object a second time without having retained it.
    Held(const Held &) = delete;
    ~Held() { QelSceneObject_release(object); }
    // Lets a Held be passed wherever a QelSceneObject is expected. No reference is added, so the
    // result must not outlive the Held.
    operator QelSceneObject() const { return object; }
};

// A quad mesh with the given first four corners (bottom-left, bottom-right, top-left, top-right).
QelMesh quadMesh(float half = 0.5f, unsigned int vertexCount = 4)
{
    float *positions = nullptr;
    unsigned int *elements = nullptr;
    QelMesh_allocateCPUBuffers(vertexCount, &positions, nullptr, nullptr, nullptr, 6, &elements);
    const float corners[4][2] = {{-half, -half}, {half, -half}, {-half, half}, {half, half}};
    for (unsigned int i = 0; i < vertexCount; ++i)
    {
        // Vertices beyond the fourth repeat the corners in turn, and fewer than four leave the
        // later corners out.
        positions[3 * i] = corners[i % 4][0];
        positions[3 * i + 1] = corners[i % 4][1];
        positions[3 * i + 2] = 0;
    }
    // The triangles 0-1-2 and 1-3-2 both run counter-clockwise and share the edge from
    // bottom-right to top-left.
    const unsigned int order[6] = {0, 1, 2, 1, 3, 2};
    memcpy(elements, order, sizeof order);
    // With fewer than four vertices the element count is zero, since the second triangle would
    // refer to vertex 3, which does not exist.
    return QelMesh_makeFromCPUBuffers(vertexCount, positions, nullptr, nullptr, nullptr, vertexCount >= 4 ? 6 : 0,
                                      elements, QelMesh_IndividualTriangles);
}

QelTransform placed(float x, float y, float angleRadians, float sx, float sy)
{
    // Rotation is about z only and z is neither moved nor scaled, so flat meshes stay in the plane
    // z = 0.
    return QelTransform_makeEuler({x, y, 0}, {0, 0, angleRadians}, {sx, sy, 1});
}

// Nothing here retains the root, so the caller has to keep it alive for as long as the frame is
// used.
QelLayerFrame frameOf(QelSceneObject root, uint64_t wide = 1000, uint64_t high = 500, double scale = 1)
{
    QelLayerFrame frame;
    frame.pixelsWide = wide;
    frame.pixelsHigh = high;
    frame.backingScaleFactor = scale;
    frame.rootSceneObject = root;
    return frame;
}

TEST_F(LayerGeometry, PointsOnEdgesCornersAndTheDiagonalAreInside)
{
    // Corners come in the mesh order: bottom-left, bottom-right, top-left, top-right. The shared
    // diagonal therefore joins corners 1 and 2, which in the diamond are (1, 0) and (-1, 0).
    const QelPoint2d square[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    const QelPoint2d diamond[4] = {{0, -1}, {1, 0}, {-1, 0}, {0, 1}};
    // In the square, (0.5, -0.5) and (-0.25, 0.25) lie on the diagonal x + y = 0. The diamond
    // holds points with |x| + |y| up to 1, so (0.5, 0.5) is on its edge, while (0.6, 0.6) is
    // outside although its bounding box contains it.
    struct Case
    {
        const QelPoint2d *quad;
        QelPoint2d point;
        bool inside;
    } cases[] = {
        {square, {-1, -1}, true},         {square, {1, 1}, true},         {square, {1, -1}, true},
        {square, {-1, 1}, true},          {square, {0, -1}, true},        {square, {1, 0.3f}, true},
        {square, {0, 0}, true},           {square, {0.5f, -0.5f}, true},  {square, {-0.25f, 0.25f}, true},
        {square, {1.0001f, 0}, false},    {square, {0, -1.0001f}, false}, {diamond, {0, 0}, true},
        {diamond, {0.5f, 0.5f}, true},    {diamond, {0.6f, 0.6f}, false}, {diamond, {0, 1}, true},
        {diamond, {-0.9f, -0.9f}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelRenderedLayers_isPointInQuad(c.quad, c.point), c.inside) << c.point.x << ", " << c.point.y;
}

TEST_F(LayerGeometry, DegenerateQuadsHoldNoPointAndNaNBoxesStayNaN)
{
    const float nan = NAN;
    // The first point tested equals all four of these corners, and (0, 0) lies on the flat quad's
    // line, yet both must be refused: a quad without area holds nothing, not even its own corners.
    const QelPoint2d collapsed[4] = {{0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.2f}};
    const QelPoint2d flat[4] = {{-1, 0}, {0, 0}, {1, 0}, {2, 0}};
    const QelPoint2d broken[4] = {{0, 0}, {nan, 0}, {0, 1}, {1, 1}};
    for (const QelPoint2d *quad : {collapsed, flat, broken})
        for (QelPoint2d p : {QelPoint2d{0.2f, 0.2f}, QelPoint2d{0, 0}, QelPoint2d{0.5f, 0.5f}})
            EXPECT_FALSE(QelRenderedLayers_isPointInQuad(quad, p));

    // One NaN in a single x makes the whole box NaN, y included. Taking a plain minimum and
    // maximum could skip the NaN and give a box that looks valid.
    QelRectangle box = QelRenderedLayers_getBoundingBox(broken);
    EXPECT_TRUE(std::isnan(box.center.x) && std::isnan(box.center.y) && std::isnan(box.size.x) &&
                std::isnan(box.size.y));
    const QelPoint2d points[4] = {{-1, 2}, {3, 0}, {0, -2}, {1, 1}};
    // The corners are in no special order. x runs from -1 to 3 and y from -2 to 2, so the centre
    // is (1, 0), and size is the full extent, not half of it.
    QelRectangle bounds = QelRenderedLayers_getBoundingBox(points);
    EXPECT_FLOAT_EQ(bounds.center.x, 1);
    EXPECT_FLOAT_EQ(bounds.center.y, 0);
    EXPECT_FLOAT_EQ(bounds.size.x, 4);
    EXPECT_FLOAT_EQ(bounds.size.y, 4);
}

TEST_F(LayerGeometry, InverseMappingReturnsTheStartingPointThroughAncestors)
{
    QelShader shaders[] = {QelShader_makeUnlitColorShader({1, 0, 0, 1}),
                           QelShader_makeUnlitCircleShader({1, 1, 1, 1}, 1)};
    for (QelShader shader : shaders)
    {
        // The tree is root, group, layer, each rotated, and the inner two scaled unequally in x
        // and y. Such transforms do not commute, so the inverse has to undo them in exactly the
        // reverse order.
        QelSceneObject layer = QelSceneObject_makeMesh(quadMesh(), shader, placed(0.1f, -0.2f, 0.7f, 0.5f, 2));
        // The id must be set before the searches by id below.
        QelSceneObject_setId(layer, QelSceneObject_getNextId());
        QelList_QelSceneObject inner = QelListCreate_QelSceneObject();
        QelListAppendValue_QelSceneObject(inner, layer);
        QelSceneObject group = QelSceneObject_makeGroup(inner, placed(-0.3f, 0.25f, -1.1f, 1.5f, 0.75f));
        QelList_QelSceneObject outer = QelListCreate_QelSceneObject();
        QelListAppendValue_QelSceneObject(outer, group);
        Held root(QelSceneObject_makeGroup(outer, placed(0.05f, 0, 0.3f, 0.9f, 0.9f)));
        QelLayerFrame frame = frameOf(root);

        QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
        QelRetain(ancestors);
        QelSceneObject found = nullptr;
        ASSERT_TRUE(QelSceneObject_findById(root, QelSceneObject_getId(layer), ancestors, &found));
        // The search fills the list with the objects above the layer, here the root and the group;
        // the layer itself is not among them.
        ASSERT_EQ(QelListGetCount_QelSceneObject(ancestors), 2u);
        // The starting points are in the layer's own coordinates. The mesh reaches only 0.5 from
        // its centre, so (2, -3) shows that mapping works outside the quad too.
        for (QelPoint2d start : {QelPoint2d{0, 0}, QelPoint2d{0.5f, 0.5f}, QelPoint2d{-0.4f, 0.3f}, QelPoint2d{2, -3}})
        {
            QelPoint2d out{}, back{};
            ASSERT_TRUE(QelLayerFrame_getTransformedPoint(frame, ancestors, layer, &out, start));
            ASSERT_TRUE(QelLayerFrame_getInverseTransformedPoint(frame, ancestors, layer, &back, out));
            // The tolerance allows for float rounding over three transforms and their inverse.
            EXPECT_NEAR(back.x, start.x, 1e-4) << shader->objectScale;
            EXPECT_NEAR(back.y, start.y, 1e-4) << shader->objectScale;
            QelPoint2d byId{};
            // This variant gets only the id and has to find the ancestors itself, yet must arrive
            // at the same point.
            ASSERT_TRUE(QelLayerFrame_getInverseTransformedPointLayer(frame, QelSceneObject_getId(layer), &byId, out));
            EXPECT_NEAR(byId.x, start.x, 1e-4);
        }
        // The layer's corners mapped forward are inside its transformed quad, and a point mapped
        // from the layer's centre is the quad's centre.
        QelPoint2d centre{}, corners[4];
        ASSERT_TRUE(QelLayerFrame_getTransformedLayer(frame, ancestors, layer, &centre, corners, false));
        QelPoint2d mappedCentre{};
        QelLayerFrame_getTransformedPoint(frame, ancestors, layer, &mappedCentre, {0, 0});
        EXPECT_NEAR(centre.x, mappedCentre.x, 1e-5);
        EXPECT_TRUE(QelLayerFrame_isPointInLayerId(frame, QelSceneObject_getId(layer), centre));
        EXPECT_TRUE(QelRenderedLayers_isPointInQuad(corners, corners[3]));
        QelPoint2d missing{};
        // An id that is not in the tree gives false.
        EXPECT_FALSE(QelLayerFrame_getInverseTransformedPointLayer(frame, 987654321, &missing, {0, 0}));
        // Each pass makes its own list, so it is released inside the loop.
        QelRelease(ancestors);
    }
}

TEST_F(LayerGeometry, RealSizeImageLayersAreSizedByTheirPixels)
{
    // Four bytes for each of 200 by 100 pixels. The image gets the buffer together with a callback
    // that frees it, so the test does not free it itself.
    auto *pixels = static_cast<unsigned char *>(calloc(200 * 100 * 4, 1));
    QelImage image = QelImage_makeFromBuffer(pixels, GL_RGBA, 200, 100, QelImageColorDepth_8, [](void *p) { free(p); });
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);  // each case's shader lets go of it
    // Both axes are measured against the frame's width, which spans 2 units. 200 of 1000 pixels
    // are 0.4 wide, so half is 0.2; 100 pixels are 0.2 high, so half is 0.1. The second row shows
    // that the layer's rotation and scale do not change this, and the third that preserving the
    // physical size multiplies by the backing scale of 2.
    struct Case
    {
        float angle, scale;
        bool preserve;
        double backing, expectedHalfWidth, expectedHalfHeight;
    } cases[] = {
        {0, 1, false, 1, 0.2, 0.1},
        {1.2f, 3, false, 1, 0.2, 0.1},
        {0, 1, true, 2, 0.4, 0.2},
    };
    for (const Case &c : cases)
    {
        Held layer(QelSceneObject_makeMesh(quadMesh(), QelShader_makeUnlitImageShader(image, 1),
                                           placed(0.3f, -0.1f, c.angle, c.scale, c.scale)));
        QelSceneObject_setRealSize(layer, true);
        QelSceneObject_setPreservePhysicalSize(layer, c.preserve);
        float m[16];
        QelTransform_getMatrix(QelSceneObject_getTransform(layer), m);
        QelPoint2d centre{}, corners[4];
        ASSERT_TRUE(
            QelLayerFrame_getTransformedLayer2(frameOf(layer, 1000, 500, c.backing), m, layer, &centre, corners));
        // The quad is upright around the translation (0.3, -0.1), even for the rotated layer. In
        // the first two cases it runs from (0.1, -0.2) to (0.5, 0).
        EXPECT_NEAR(corners[0].x, 0.3 - c.expectedHalfWidth, 1e-5);
        EXPECT_NEAR(corners[0].y, -0.1 - c.expectedHalfHeight, 1e-5);
        EXPECT_NEAR(corners[3].x, 0.3 + c.expectedHalfWidth, 1e-5);
        EXPECT_NEAR(corners[3].y, -0.1 + c.expectedHalfHeight, 1e-5);
        // No dimensions yet: the layer cannot be placed.
        EXPECT_FALSE(QelLayerFrame_getTransformedLayer2(frameOf(layer, 0, 0), m, layer, &centre, corners));
    }
    // Balances the retain made before the loop.
    QelImage_release(image);
}

TEST_F(LayerGeometry, PointTestsSearchChildrenAndRefuseOutsideTheRendering)
{
    HeldText name("button");
    // The quad reaches 0.1 to each side of (0.5, 0.2). The group adds 0.1 in x, so on screen it
    // covers 0.5 to 0.7 by 0.1 to 0.3.
    QelSceneObject child = QelSceneObject_makeMesh(quadMesh(0.1f), QelShader_makeUnlitColorShader({1, 1, 1, 1}),
                                                   placed(0.5f, 0.2f, 0, 1, 1));
    QelSceneObject_setId(child, QelSceneObject_getNextId());
    QelList_QelSceneObject children = QelListCreate_QelSceneObject();
    QelListAppendValue_QelSceneObject(children, child);
    QelSceneObject group = QelSceneObject_makeGroup(children, placed(0.1f, 0, 0, 1, 1));
    // The name is on the group, which has no mesh of its own, so a test by name can succeed only
    // through the child.
    QelSceneObject_setName(group, name);
    QelList_QelSceneObject top = QelListCreate_QelSceneObject();
    QelListAppendValue_QelSceneObject(top, group);
    Held root(QelSceneObject_makeGroup(top, QelTransform_makeIdentity()));
    QelLayerFrame frame = frameOf(root);
    HeldText missing("nothing");
    // The frame is 1000 by 500, so the rendering spans -1 to 1 in x but only -0.5 to 0.5 in y. The
    // last two points are just beyond those limits.
    struct Case
    {
        QelPoint2d point;
        bool inside;
    } cases[] = {
        {{0.6f, 0.2f}, true},  // the child's centre, moved by the group
        {{0.7f, 0.3f}, true},  // the child's corner
        {{0.0f, 0.0f}, false}, {{1.0001f, 0.2f}, false}, {{0.6f, 0.5001f}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelLayerFrame_isPointInLayer(frame, name, c.point), c.inside) << c.point.x << ", " << c.point.y;
    EXPECT_FALSE(QelLayerFrame_isPointInLayer(frame, missing, {0.6f, 0.2f}));
    EXPECT_FALSE(QelLayerFrame_isPointInLayer(frameOf(root, 0, 0), name, {0.6f, 0.2f}));
    // A NaN coordinate must give false.
    EXPECT_FALSE(QelLayerFrame_isPointInLayer(frame, name, {NAN, 0.2f}));

    QelRectangle rect;
    // The group's rectangle is the box around its child: centred at 0.6 and twice 0.1 wide.
    ASSERT_TRUE(QelLayerFrame_getRect(frame, group, &rect));
    EXPECT_NEAR(rect.center.x, 0.6, 1e-5);
    EXPECT_NEAR(rect.size.x, 0.2, 1e-5);
    QelPoint2d centre{}, corners[4];
    // The root is left out of this list, which changes nothing because its transform is the
    // identity.
    QelList_QelSceneObject none = QelListCreate_QelSceneObject();
    QelRetain(none);
    // The last argument lets the children stand in for a mesh. With true the group gets the box
    // around its child; with false, as below, it has no geometry.
    ASSERT_TRUE(QelLayerFrame_getTransformedLayer(frame, none, group, &centre, corners, true));
    EXPECT_NEAR(centre.x, 0.6, 1e-5);
    EXPECT_FALSE(QelLayerFrame_getTransformedLayer(frame, none, group, &centre, corners, false));  // no mesh
    // The earlier call filled these corners with valid numbers, so this shows that a failed call
    // overwrites them with NaN and leaves no stale result behind.
    EXPECT_TRUE(std::isnan(corners[0].x));
    QelRelease(none);

    // Interactions over the child count as hovering, pressing and clicking it.
    QelList_QelInteraction interactions = QelListCreate_QelInteraction();
    QelRetain(interactions);
    QelInteraction over{};
    over.position = {0.6f, 0.2f};
    over.isPressed = true;
    over.type = QelInteractionType_Click;
    // The copy keeps isPressed set; only the position and the type change. Its release happens
    // away from the child, so released must stay false below.
    QelInteraction away = over;
    away.position = {-0.8f, 0};
    away.type = QelInteractionType_Release;
    QelListAppendValue_QelInteraction(interactions, over);
    QelListAppendValue_QelInteraction(interactions, away);
    frame.interactions = interactions;
    // Left unset on purpose of the check: the call has to write all four results.
    bool hover, pressed, released, clicked;
    QelLayerFrame_getEventsInLayer(frame, QelSceneObject_getId(child), &hover, &pressed, &released, &clicked);
    EXPECT_TRUE(hover && pressed && clicked);
    EXPECT_FALSE(released);
    // A frame without a list means no interactions. The four flags still hold the first call's
    // results, so the second call must clear them.
    frame.interactions = nullptr;
    QelLayerFrame_getEventsInLayer(frame, QelSceneObject_getId(child), &hover, &pressed, &released, &clicked);
    EXPECT_FALSE(hover || pressed || released || clicked);
    QelRelease(interactions);
}

TEST_F(LayerGeometry, LayersWithoutFourCornersOrShadersHaveNoGeometry)
{
    // Three vertices cannot supply four corners, so the request for corners fails.
    Held triangle(QelSceneObject_makeMesh(quadMesh(0.5f, 3), QelShader_makeUnlitColorShader({1, 1, 1, 1}),
                                          QelTransform_makeIdentity()));
    QelPoint3d corners3[4];
    EXPECT_FALSE(QelRenderedLayers_getLayerCorners(triangle, corners3));
    Held bare(QelSceneObject_makeMesh(quadMesh(), nullptr, QelTransform_makeIdentity()));
    // The shader is cleared once more and then checked, so the calls below are certain to meet a
    // layer without one.
    QelSceneObject_setShader(bare, nullptr);
    ASSERT_EQ(QelSceneObject_getShader(bare), nullptr);
    float m[16];
    QelTransform_getMatrix(QelTransform_makeIdentity(), m);
    QelPoint2d centre{}, corners[4];
    EXPECT_FALSE(QelLayerFrame_getTransformedLayer2(frameOf(bare), m, bare, &centre, corners));
    QelPoint2d out{};
    EXPECT_FALSE(QelLayerFrame_getTransformedPoint(frameOf(bare), nullptr, bare, &out, {0, 0}));
}

TEST_F(LayerGeometry, TextLayersFollowTheirLayoutAndNeedDimensions)
{
    HeldText text("Layer text"), breakOnly("\n");
    Held layer(QelSceneText_make(text, testFont(24), false, INFINITY, QelAnchor_CenterCenter));
    QelSceneObject_setId(layer, QelSceneObject_getNextId());
    QelSceneObject_setTranslation(layer, {0.25f, 0.1f, 0});
    float m[16];
    // The matrix is read after the translation is set; read earlier, it would lack the move to
    // (0.25, 0.1).
    QelTransform_getMatrix(QelSceneObject_getTransform(layer), m);
    QelLayerFrame frame = frameOf(layer, 1024, 768);
    QelPoint2d centre{}, corners[4];
    ASSERT_TRUE(QelLayerFrame_getTransformedLayer2(frame, m, layer, &centre, corners));
    // Measures the same text and font apart from the layer, so the two ways of getting a size can
    // be compared.
    QelPoint2d size = QelLayerFrame_getTextSize(frame, text, testFont(24), false, true, 1, 0, INFINITY);
    QelRectangle r = QelImage_getTextRectangle(text, true, testFont(24), 1, 1, 0, INFINITY);
    // The frame's 1024 pixels span 2 units, so a text 256 pixels wide would measure 0.5.
    EXPECT_NEAR(size.x, 2 * r.size.x / 1024, 1e-6);
    // Differences between opposite corners do not depend on the translation, so they must equal
    // the measured size.
    EXPECT_NEAR(corners[3].x - corners[0].x, size.x, 1e-5);
    EXPECT_NEAR(corners[3].y - corners[0].y, size.y, 1e-5);
    // The text is anchored at its centre, so the quad's centre falls on the translation.
    EXPECT_NEAR(centre.x, 0.25, 1e-6);
    EXPECT_TRUE(QelLayerFrame_isPointInLayerId(frame, QelSceneObject_getId(layer), {0.25f, 0.1f}));

    // No dimensions yet: no size and no placement, rather than infinities.
    QelLayerFrame empty = frameOf(layer, 0, 0);
    QelPoint2d none = QelLayerFrame_getTextSize(empty, text, testFont(24), false, true, 1, 0, INFINITY);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
    EXPECT_FALSE(QelLayerFrame_getTransformedLayer2(empty, m, layer, &centre, corners));

    // A text without width keeps a finite height.
    QelPoint2d thin = QelLayerFrame_getTextSize(frame, breakOnly, testFont(24), false, true, 1, 0, INFINITY);
    EXPECT_EQ(thin.x, 0);
    EXPECT_TRUE(std::isfinite(thin.y));
    EXPECT_GT(thin.y, 0);

    // Scaling with the scene measures against the default width at the backing scale.
    QelPoint2d scaled =
        QelLayerFrame_getTextSize(frameOf(layer, 0, 0, 1.5), text, testFont(24), true, true, 1, 0, INFINITY);
    // The frame above has no pixels, yet the size is defined, because in this mode the frame's
    // width is not the divisor. The text is measured at scale 1.5 and the divisor grows by the
    // same 1.5.
    QelRectangle r15 = QelImage_getTextRectangle(text, true, testFont(24), 1.5, 1, 0, INFINITY);
    EXPECT_NEAR(scaled.x, 2 * r15.size.x / (1.5 * QelGraphicsWindowDefaultWidth), 1e-6);
}

TEST_F(LayerGeometry, RenderedLayersValuesAnswerThroughTheirFrame)
{
    QelSceneObject layer = QelSceneObject_makeMesh(quadMesh(0.25f), QelShader_makeUnlitColorShader({1, 1, 1, 1}),
                                                   placed(0.5f, 0.1f, 0.4f, 1, 1));
    QelSceneObject_setId(layer, QelSceneObject_getNextId());
    QelList_QelSceneObject children = QelListCreate_QelSceneObject();
    QelListAppendValue_QelSceneObject(children, layer);
    QelSceneObject root = QelSceneObject_makeGroup(children, placed(-0.1f, 0, 0, 1.5f, 1.5f));
    QelRenderedLayers value = QelRenderedLayers_make(root, 1000, 600, 1.5f, nullptr);
    // The test holds its own reference until the release at the end.
    QelRenderedLayers_retain(value);
    QelLayerFrame frame = QelRenderedLayers_getLayerFrame(value);
    EXPECT_EQ(frame.pixelsWide, 1000u);
    EXPECT_EQ(frame.pixelsHigh, 600u);
    EXPECT_DOUBLE_EQ(frame.backingScaleFactor, 1.5);
    EXPECT_EQ(frame.rootSceneObject, root);

    QelPoint2d inside{}, back{};
    QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
    QelRetain(ancestors);
    // The list is built by hand: the layer is a direct child of the root, so the root is its only
    // ancestor.
    QelListAppendValue_QelSceneObject(ancestors, root);
    // The quad reaches 0.25 from its centre, so (0.1, -0.1) is inside it and its mapped point must
    // be inside the layer as well.
    ASSERT_TRUE(QelRenderedLayers_getTransformedPoint(value, ancestors, layer, &inside, {0.1f, -0.1f}));
    EXPECT_TRUE(QelRenderedLayers_isPointInLayerId(value, QelSceneObject_getId(layer), inside));
    ASSERT_TRUE(QelRenderedLayers_getInverseTransformedPointLayer(value, QelSceneObject_getId(layer), &back, inside));
    EXPECT_NEAR(back.x, 0.1, 1e-5);
    EXPECT_NEAR(back.y, -0.1, 1e-5);
    QelRelease(ancestors);

    // A value without dimensions yet holds no point.
    QelRenderedLayers empty = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(empty);
    // The root, the id and the point are those that succeeded above, so the missing dimensions
    // alone make the answer false.
    QelRenderedLayers_setRootSceneObject(empty, root);
    EXPECT_FALSE(QelRenderedLayers_isPointInLayerId(empty, QelSceneObject_getId(layer), inside));
    QelRenderedLayers_release(empty);
    QelRenderedLayers_release(value);
}

}  // namespace
