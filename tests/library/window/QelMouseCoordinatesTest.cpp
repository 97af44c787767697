// Pointer positions as X11 reports them (pixels, y down) in composition coordinates (y up).
#include "QelWindowTestSupport.h"

#include "library/window/QelMouseCoordinates.h"

namespace {

TEST_F(WindowFixture, WindowPointsBecomeCompositionCoordinatesUpsideUp)
{
    TestNode node;
    QelWindowOpenGl window = open(node);
    ASSERT_NE(window, nullptr);
    QelGraphicsWindow *w = QelWindowOpenGl_getWindow(window);
    ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));

    struct Case
    {
        float px, py;
        float x, y;
        bool inside;
    } cases[] = {
        {0, 383.5f, -1, 0, true},  // left column, vertical centre
        {1023, 383.5f, 1, 0, true},  // right column
        {511.5f, 0, 0, 0.75f, true},  // the top row is up
        {511.5f, 767, 0, -0.75f, true},
        {1030, 383.5f, 1.0137f, 0, false},  // just outside, same scale
        {-2, 100, -1.0039f, 0.5544f, false},
    };
    for (const Case &c : cases)
    {
        QelPoint2d p{};
        p.x = c.px;
        p.y = c.py;
        bool inside = !c.inside;
        QelPoint2d q = QelMouse_convertWindowToQelCoordinates(p, w, &inside);
        EXPECT_NEAR(q.x, c.x, 1e-3) << c.px << "," << c.py;
        EXPECT_NEAR(q.y, c.y, 2e-3) << c.px << "," << c.py;
        EXPECT_EQ(inside, c.inside) << c.px << "," << c.py;
    }

    QelPoint2d d = QelMouse_convertDeltaToQelCoordinates(w, 10, 10);
    EXPECT_NEAR(d.x, 20.0 / 1024, 1e-7);
    EXPECT_NEAR(d.y, -20.0 / 1024, 1e-7);
    QelPoint2d none = QelMouse_convertDeltaToQelCoordinates(nullptr, 10, 10);
    EXPECT_EQ(none.x, 0);

    closeWindow(window);
}

}  // namespace
