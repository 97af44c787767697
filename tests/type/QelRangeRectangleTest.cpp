// Range and rectangle: JSON forms, value-text round trips, summaries, equality, order, point
// test, intersection and union.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "QelTextTestSupport.h"
#include "type/QelRange.h"
#include "type/QelRectangle.h"

namespace {

// Checks ranges and centre-based rectangles by reading text, writing it back and comparing the
// result with the start value. A range without a bound is infinite on that side, while a rectangle
// without a member has zeros there. Ranges are also compared byte by byte, so their reserved bytes
// matter as well as the two bounds. The rectangle geometry is checked with small shapes whose
// edges can be worked out by hand.
class QelRangeRectangleTest : public HeapCheckedTest
{};

QelRange range(double minimum, double maximum)
{
    QelRange r;
    // Clears the reserved bytes as well, so that no indeterminate memory ends up in a range built
    // here.
    memset(&r, 0, sizeof r);
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

TEST_F(QelRangeRectangleTest, RangeRoundTripsAndSummarises)
{
    // A bound that is missing, or any input that is not an object, leaves that side unbounded. The
    // writer omits a minimum of -inf and a maximum of +inf because reading restores them. An
    // infinity on the opposite side is not the default, so it is written as a string, as in the
    // last row.
    struct Case
    {
        const char *text;
        double minimum, maximum;
        const char *summary;
        const char *written;
    } cases[] = {
        {"{\"minimum\":-180,\"maximum\":180}", -180, 180, "-180 to 180", "{\"minimum\":-180.0,\"maximum\":180.0}"},
        {"{\"maximum\":5}", -INFINITY, 5, "-∞ to 5", "{\"maximum\":5.0}"},
        {"{\"minimum\":0}", 0, INFINITY, "0 to ∞", "{\"minimum\":0.0}"},
        {"{}", -INFINITY, INFINITY, "-∞ to ∞", "{}"},
        {"null", -INFINITY, INFINITY, "-∞ to ∞", "{}"},
        {"\"identity\"", -INFINITY, INFINITY, "-∞ to ∞", "{}"},
        {"[1,2]", -INFINITY, INFINITY, "-∞ to ∞", "{}"},
        {"", -INFINITY, INFINITY, "-∞ to ∞", "{}"},
        {"{\"minimum\":\"-inf\",\"maximum\":\"nan\"}", -INFINITY, NAN, "-∞ to nan", "{\"maximum\":\"nan\"}"},
        {"{\"minimum\":\"inf\",\"maximum\":\"-inf\"}", INFINITY, -INFINITY, "inf to -inf",
         "{\"minimum\":\"inf\",\"maximum\":\"-inf\"}"},
    };
    for (const Case &c : cases)
    {
        QelRange r = QelRange_makeFromString(c.text);
        EXPECT_EQ(r.minimum, c.minimum) << c.text;
        // EXPECT_EQ would fail for NaN even when the reader is right, because NaN compares unequal
        // to itself.
        if (isnan(c.maximum))
            EXPECT_TRUE(isnan(r.maximum));
        else
            EXPECT_EQ(r.maximum, c.maximum) << c.text;
        // The reader must zero the reserved bytes; the memcmp below would otherwise see
        // differences that the bounds do not explain.
        for (char b : r.reserved)
            EXPECT_EQ(b, 0);
        EXPECT_EQ(Taken(QelRange_getSummary(r)), c.summary);
        std::string written = Taken(QelRange_getString(r));
        EXPECT_EQ(written, c.written);
        QelRange back = QelRange_makeFromString(written.c_str());
        // Compares the whole struct, reserved bytes included. The row with a NaN maximum is
        // exempt, since NaN has many bit patterns.
        EXPECT_EQ(memcmp(&back, &r, sizeof r) == 0 || isnan(r.maximum), true) << written;
    }
}

TEST_F(QelRangeRectangleTest, RangeEqualityAndOrder)
{
    // Subtracting equal infinities gives NaN, so a comparison by difference alone would fail here.
    EXPECT_TRUE(QelRange_areEqual(range(-INFINITY, INFINITY), range(-INFINITY, INFINITY)));
    EXPECT_TRUE(QelRange_areEqual(range(0, 1), range(0, 1.000001)));
    EXPECT_FALSE(QelRange_areEqual(range(0, 1), range(0, 1.1)));
    // An unbounded side is distinct from the largest finite double.
    EXPECT_FALSE(QelRange_areEqual(range(0, INFINITY), range(0, DBL_MAX)));
    // The minimum decides first: 0 to 5 precedes 1 to 2 although it ends later. The maximum breaks
    // ties, and equal ranges are not less than each other.
    struct Case
    {
        QelRange a, b;
        bool less;
    } cases[] = {{range(0, 5), range(1, 2), true},
                 {range(0, 5), range(0, 6), true},
                 {range(0, 6), range(0, 5), false},
                 {range(0, 5), range(0, 5), false},
                 {range(1, 2), range(0, 5), false}};
    for (const Case &c : cases)
        EXPECT_EQ(QelRange_isLessThan(c.a, c.b), c.less);
}

TEST_F(QelRangeRectangleTest, RectangleRoundTripsAndSummarises)
{
    // The first pair is the centre and the second the full size. The summary shows them the other
    // way round, size before centre.
    QelRectangle r = {{1, 2}, {3, 4}};
    EXPECT_EQ(Taken(QelRectangle_getSummary(r)), "3×4 @ 1,2");
    std::string text = Taken(QelRectangle_getString(r));
    EXPECT_EQ(text, "{\"center\":{\"x\":1.0,\"y\":2.0},\"size\":{\"x\":3.0,\"y\":4.0}}");
    QelRectangle back = QelRectangle_makeFromString(text.c_str());
    EXPECT_TRUE(QelRectangle_areEqual(back, r));

    // Each member accepts the point forms, here an array and a string, and a missing member is
    // zero. A top-level array is not taken as four numbers but gives the zero rectangle.
    struct Case
    {
        const char *text;
        QelRectangle expected;
    } cases[] = {
        {"{\"center\":[5,6]}", {{5, 6}, {0, 0}}},
        {"{\"size\":\"2,3\"}", {{0, 0}, {2, 3}}},
        {"null", {{0, 0}, {0, 0}}},
        {"[1,2,3,4]", {{0, 0}, {0, 0}}},
        {"{", {{0, 0}, {0, 0}}},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(QelRectangle_areEqual(QelRectangle_makeFromString(c.text), c.expected)) << c.text;
    // The centre is compared before the size: y of 0 against 1 settles it, however large the first
    // rectangle is.
    EXPECT_TRUE(QelRectangle_isLessThan(QelRectangle{{0, 0}, {5, 5}}, QelRectangle{{0, 1}, {0, 0}}));
    // The centres tie, so the widths 1 and 2 decide before the heights are looked at.
    EXPECT_TRUE(QelRectangle_isLessThan(QelRectangle{{0, 0}, {1, 5}}, QelRectangle{{0, 0}, {2, 0}}));
    EXPECT_FALSE(QelRectangle_isLessThan(r, r));
}

TEST_F(QelRangeRectangleTest, RectanglePointTestIntersectionAndUnion)
{
    // Centred on the origin with size 2, so it spans -1 to 1 on both axes. Points on the edge
    // count as inside.
    QelRectangle square = {{0, 0}, {2, 2}};
    EXPECT_TRUE(QelRectangle_isPointInside(square, QelPoint2d{1, 1}));
    EXPECT_TRUE(QelRectangle_isPointInside(square, QelPoint2d{-1, 0}));
    EXPECT_FALSE(QelRectangle_isPointInside(square, QelPoint2d{1.0001f, 0}));

    // These span 0 to 1 and 1 to 2 in x. Sharing just an edge is no overlap, and the result is the
    // zero rectangle, not a zero-width one at x = 1.
    QelRectangle touching = QelRectangle_intersection(QelRectangle{{0.5f, 0}, {1, 1}}, QelRectangle{{1.5f, 0}, {1, 1}});
    EXPECT_TRUE(QelRectangle_areEqual(touching, QelRectangle{{0, 0}, {0, 0}}));
    // 0 to 2 and 1 to 3 overlap in 1 to 2, which is centre 1.5 and width 1.
    QelRectangle overlap = QelRectangle_intersection(QelRectangle{{1, 0}, {2, 1}}, QelRectangle{{2, 0}, {2, 1}});
    EXPECT_TRUE(QelRectangle_areEqual(overlap, QelRectangle{{1.5f, 0}, {1, 1}}));

    // -1 to 1 joined with 1 to 3 gives -1 to 3, so centre 1 and width 4; the height stays 2.
    QelRectangle both = QelRectangle_union(square, QelRectangle{{2, 0}, {2, 2}});
    EXPECT_TRUE(QelRectangle_areEqual(both, QelRectangle{{1, 0}, {4, 2}}));
    // A zero rectangle is not skipped as empty but counts as a point at the origin. 4 to 6
    // therefore grows to 0 to 6 on both axes, with centre 3 and size 6.
    QelRectangle withZero = QelRectangle_union(QelRectangle{{5, 5}, {2, 2}}, QelRectangle{{0, 0}, {0, 0}});
    EXPECT_TRUE(QelRectangle_areEqual(withZero, QelRectangle{{3, 3}, {6, 6}}));
    for (const char *details : {QelRange__moduleDetails, QelRectangle__moduleDetails})
    {
        json_object *js = json_tokener_parse(details);
        EXPECT_NE(js, nullptr);
        json_object_put(js);
    }
}

}  // namespace
