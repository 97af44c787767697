// Change Window Size and Get Window Dimensions, the latter against a real window under Xvfb.
#include "library/window/QelWindowGeometry.h"
#include "../../library/window/QelWindowTestSupport.h"

#include "node/qel.window/QelWindowNodes.h"
#include "type/list/QelList_QelWindowProperty.h"

namespace {

TEST(ChangeWindowSize, AppendsOneSizePropertyToACopy)
{
    // Taken before the first event, so that the comparison at the end covers both descriptions and
    // their copies.
    uint64_t live = QelHeap_getLiveCount();
    QelWindowDescription out = nullptr;
    qel_window_size2__nodeEvent(nullptr, 1024, 768, QelCoordinateUnit_Points, &out);
    QelWindowDescription_retain(out);
    ASSERT_EQ(QelListGetCount_QelWindowProperty(out), 1u);
    // List positions start at 1, so this is the first property and not the second.
    QelWindowProperty p = QelListGetValue_QelWindowProperty(out, 1);
    EXPECT_EQ(p.type, QelWindowProperty_Size);
    EXPECT_EQ(p.width, 1024);
    EXPECT_EQ(p.height, 768);
    EXPECT_EQ(p.unit, QelCoordinateUnit_Points);

    // A description that already has a size keeps it; the new one comes last and wins.
    QelWindowDescription again = nullptr;
    qel_window_size2__nodeEvent(out, 640, 480, QelCoordinateUnit_Pixels, &again);
    QelWindowDescription_retain(again);
    ASSERT_EQ(QelListGetCount_QelWindowProperty(again), 2u);
    EXPECT_EQ(QelListGetValue_QelWindowProperty(again, 2).width, 640);
    // The input list still has one entry, which shows that the second event appended to a copy.
    EXPECT_EQ(QelListGetCount_QelWindowProperty(out), 1u);
    QelWindowDescription_release(again);
    QelWindowDescription_release(out);
    EXPECT_EQ(QelHeap_getLiveCount(), live);
}

// The flags stand in the order top left, bottom right, width, height, aspect ratio, matching the
// calls in run().
struct Outputs
{
    QelPoint2d topLeft{}, bottomRight{};
    QelReal width = 0, height = 0, aspectRatio = 0;
    bool events[5] = {};
    bool any() const { return events[0] || events[1] || events[2] || events[3] || events[4]; }
    bool all() const { return events[0] && events[1] && events[2] && events[3] && events[4]; }
};

// Starts from cleared outputs on each call, so a flag that is set comes from this event. What the
// node remembers between calls is held through the instance cell, which is why the same one is
// passed throughout.
Outputs run(void **instance, QelRenderedLayers layers, QelCoordinateUnit unit)
{
    Outputs o;
    qel_window_get_dimensions3__nodeInstanceEvent(instance, layers, true, unit, false, &o.topLeft, &o.events[0],
                                                  &o.bottomRight, &o.events[1], &o.width, &o.events[2], &o.height,
                                                  &o.events[3], &o.aspectRatio, &o.events[4]);
    return o;
}

TEST_F(WindowFixture, GetWindowDimensionsOutputsOnlyWhatChanged)
{
    TestNode node;
    QelWindowOpenGl window = open(node);
    ASSERT_NE(window, nullptr);
    QelGraphicsWindow *w = QelWindowOpenGl_getWindow(window);
    // The window opens asynchronously, so the test waits for a drawn frame before it asks for
    // dimensions.
    ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
    void *instance = qel_window_get_dimensions3__nodeInstanceInit();

    // Before any window: nothing.
    QelRenderedLayers empty = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(empty);
    EXPECT_FALSE(run(&instance, empty, QelCoordinateUnit_Pixels).any());

    QelRenderedLayers fired = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(fired);
    QelRenderedLayers_setWindow(fired, window);
    Outputs first = run(&instance, fired, QelCoordinateUnit_Pixels);
    // The first window seen fires all five outputs. In pixels the corners are relative to the
    // window's own content, so the top left is 0.
    EXPECT_TRUE(first.all());
    EXPECT_EQ(first.width, 1024);
    EXPECT_EQ(first.height, 768);
    EXPECT_DOUBLE_EQ(first.aspectRatio, 1024.0 / 768);
    EXPECT_EQ(first.topLeft.x, 0);
    EXPECT_EQ(first.bottomRight.x, 1024);
    EXPECT_EQ(first.bottomRight.y, 768);

    EXPECT_FALSE(run(&instance, fired, QelCoordinateUnit_Pixels).any());
    // Later values without a window keep the window once seen.
    EXPECT_FALSE(run(&instance, empty, QelCoordinateUnit_Pixels).any());

    // Here the width is always 2 and the height follows the shape: 2 * 768 / 1024 = 1.5. The
    // origin is in the centre with y upwards, so the corners lie at 0.75 and -0.75. The aspect
    // ratio has not changed, yet its event fires too, because the outputs fire together.
    Outputs normalised = run(&instance, fired, QelCoordinateUnit_Qel);
    EXPECT_TRUE(normalised.all());
    EXPECT_EQ(normalised.width, 2);
    EXPECT_DOUBLE_EQ(normalised.height, 1.5);
    EXPECT_FLOAT_EQ(normalised.topLeft.y, 0.75f);
    EXPECT_FLOAT_EQ(normalised.bottomRight.y, -0.75f);

    // The move comes from a second X connection. XSync makes sure the server has handled the
    // request, but the window learns of it only through its own events, so the test pumps until
    // the cached rectangle shows x = 100.
    OtherClient other;
    XMoveWindow(other.display, w->xid(), 100, 50);
    XSync(other.display, False);
    ASSERT_TRUE(pumpUntil([&] { return w->contentRectCached().x == 100; }));
    // In points the corners are screen positions with y downwards: 100 + 1024 = 1124 and 50 + 768
    // = 818. The size is the same as before, and still all five fire.
    Outputs moved = run(&instance, fired, QelCoordinateUnit_Points);
    EXPECT_TRUE(moved.all());
    EXPECT_EQ(moved.width, 1024);
    EXPECT_EQ(moved.topLeft.x, 100);
    EXPECT_EQ(moved.topLeft.y, 50);
    EXPECT_EQ(moved.bottomRight.x, 1124);
    EXPECT_EQ(moved.bottomRight.y, 818);

    QelRenderedLayers_release(fired);
    QelRenderedLayers_release(empty);
    // Fini has to come first, while the cell still exists. The test never retained the cell after
    // Init, so the retain and release pair below gives it a count to drop and lets it go.
    qel_window_get_dimensions3__nodeInstanceFini(&instance);
    QelRetain(instance);
    QelRelease(instance);
    closeWindow(window);
}

}  // namespace
