// The window's arithmetic: drawing rectangles with letterboxing, the aspect-ratio fit, the
// minimum size and the pointer conversion, with the zero, NaN and one-pixel cases that must
// never reach a division or a float-to-unsigned conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/window/QelWindowGeometry.h"

namespace {

// NaN compares unequal to everything, itself included, so the tables use it only as input; as an
// expected value it could not pass EXPECT_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The limiting side fills the screen and the rest is split evenly. For 4:3 on 2880x1800 the height
// limits: 1800 * 4 / 3 = 2400 wide, and (2880 - 2400) / 2 = 240 on the left. For 2:1 the width
// limits: 1440 high, 180 above.
TEST(WindowGeometry, DrawingRectangleLetterboxesInFullScreenOnly)
{
    struct Case
    {
        const char *name;
        QelWindowSize frame;
        bool fullScreen;
        double aspectW, aspectH;
        bool resizable;
        // Matters only to the full-screen row that is not resizable, where 1000x500 is centred:
        // (2880 - 1000) / 2 = 940 and (1800 - 500) / 2 = 650.
        QelWindowSize windowed;
        QelWindowRect expected;
    } cases[] = {
        {"windowed ignores the lock", {1024, 768}, false, 16, 9, true, {}, {0, 0, 1024, 768}},
        {"4:3 on 16:10 full screen", {2880, 1800}, true, 4, 3, true, {}, {240, 0, 2400, 1800}},
        {"2:1 on 16:10 full screen", {2880, 1800}, true, 2, 1, true, {}, {0, 180, 2880, 1440}},
        {"no lock fills the screen", {2880, 1800}, true, 0, 0, true, {}, {0, 0, 2880, 1800}},
        {"not resizable keeps its windowed size", {2880, 1800}, true, 2, 1, false, {1000, 500}, {940, 650, 1000, 500}},
        {"fractional frame truncates", {100.9, 50.5}, false, 0, 0, true, {}, {0, 0, 100, 50}},
        {"zero frame", {0, 0}, true, 4, 3, true, {}, {0, 0, 0, 0}},
        {"zero height", {1024, 0}, true, 4, 3, true, {}, {0, 0, 1024, 0}},
        {"NaN frame", {nan, nan}, true, 4, 3, true, {}, {0, 0, 0, 0}},
        {"NaN aspect", {800, 600}, true, nan, 3, true, {}, {0, 0, 800, 600}},
        {"zero aspect height", {800, 600}, true, 4, 0, true, {}, {0, 0, 800, 600}},
    };
    for (const Case &c : cases)
    {
        QelWindowRect r =
            QelWindowGeometry_drawingRectangle(c.frame, c.fullScreen, c.aspectW, c.aspectH, c.resizable, c.windowed);
        EXPECT_EQ(r, c.expected) << c.name << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

// With a visible area of 1440x877, 1600x900 shrinks to 1440 wide and 1440 * 900 / 1600 = 810 high.
// After a user's resize the current width rules and the height follows: 1000 * 9 / 16 = 562.5,
// whatever the 700 was.
TEST(WindowGeometry, AspectLockFitsTheScreenAndKeepsTheUsersWidth)
{
    struct Case
    {
        const char *name;
        double w, h;
        bool userResized;
        QelWindowSize current, visible, expected;
    } cases[] = {
        {"as asked", 1600, 900, false, {1024, 768}, {1920, 1080}, {1600, 900}},
        {"fitted to the visible area", 1600, 900, false, {1024, 768}, {1440, 877}, {1440, 810}},
        {"tall ratio fits the height", 900, 1600, false, {1024, 768}, {1440, 877}, {877 * 900.0 / 1600, 877}},
        {"user's width kept", 16, 9, true, {1000, 700}, {1920, 1080}, {1000, 562.5}},
        {"sides raised to 5", 4, 3, false, {1024, 768}, {1920, 1080}, {5, 5}},
        {"no screen, no fit", 1600, 900, false, {1024, 768}, {0, 0}, {1600, 900}},
        {"user's zero width ignored", 16, 9, true, {0, 0}, {1920, 1080}, {16, 9}},
    };
    for (const Case &c : cases)
    {
        QelWindowSize s = QelWindowGeometry_aspectLockedSize(c.w, c.h, c.userResized, c.current, c.visible);
        // Allows a few units in the last place, since multiplying and dividing in another order
        // may round differently.
        EXPECT_DOUBLE_EQ(s.width, c.expected.width) << c.name;
        EXPECT_DOUBLE_EQ(s.height, c.expected.height) << c.name;
    }
}

TEST(WindowGeometry, ScalesAndPixelCountsAreAlwaysUsable)
{
    struct ScaleCase
    {
        double in, out;
    } scales[] = {{2, 2}, {1, 1}, {0, 1}, {-1, 1}, {nan, 1}, {std::numeric_limits<double>::infinity(), 1}};
    for (const ScaleCase &c : scales)
        EXPECT_EQ(QelWindowGeometry_sanitizeScale(c.in), c.out) << c.in;

    // Converting a double outside the integer's range is undefined in C++, so large values must be
    // capped and NaN turned into 0 before the cast.
    struct PixelCase
    {
        double in;
        int64_t out;
    } pixels[] = {{10.9, 10}, {0, 0}, {-3, 0}, {nan, 0}, {1e30, 2147483647}, {-1e30, 0}};
    for (const PixelCase &c : pixels)
        EXPECT_EQ(QelWindowGeometry_truncatePixels(c.in), c.out) << c.in;

    // The sides are clamped separately. A plain "side < 5" is false for NaN, so the second side
    // checks that NaN is raised as well.
    QelWindowSize s = QelWindowGeometry_clampToMinimum({1, nan}, 5);
    EXPECT_EQ(s.width, 5);
    EXPECT_EQ(s.height, 5);
}

// Pixel centres are mapped, so the last column is 1023 and x = 2 * px / 1023 - 1. The y axis is
// normalised by its own 767 and then scaled by 768 / 1024, which gives 0.75 at the edge. Here y
// grows with py; no flip takes place.
TEST(WindowGeometry, ViewPointsSpanMinusOneToOneAcrossTheViewport)
{
    QelWindowRect viewport{0, 0, 1024, 768};
    struct Case
    {
        double px, py;
        float x, y;
    } cases[] = {
        {0, 383.5, -1, 0},      {1023, 383.5, 1, 0},   {511.5, 383.5, 0, 0},
        {511.5, 767, 0, 0.75f}, {511.5, 0, 0, -0.75f}, {-1023, 383.5, -3, 0},  // outside, same scale
    };
    for (const Case &c : cases)
    {
        // Starts from a value no case expects, so an output left unwritten fails.
        float x = 9, y = 9;
        QelWindowGeometry_viewToComposition(c.px, c.py, viewport, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-5) << c.px << "," << c.py;
        EXPECT_NEAR(y, c.y, 1e-5) << c.px << "," << c.py;
    }
    // Viewports with no room for a division give the centre.
    for (QelWindowRect degenerate : {QelWindowRect{0, 0, 1, 100}, QelWindowRect{0, 0, 100, 1},
                                     QelWindowRect{0, 0, 0, 0}, QelWindowRect{0, 0, nan, 10}})
    {
        float x = 9, y = 9;
        QelWindowGeometry_viewToComposition(5, 5, degenerate, &x, &y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
    }
}

}  // namespace
