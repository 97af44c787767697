// The 2-D, 3-D and 4-D points: JSON forms in and out (non-finite coordinates as strings), value
// text round trips, equality, order, list statistics and the inline vector operations.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "QelTextTestSupport.h"
#include "type/list/QelList_QelPoint2d.h"
#include "type/list/QelList_QelPoint3d.h"
#include "type/list/QelList_QelPoint4d.h"
#include "type/QelInteger.h"

namespace {

// Drives the three point types through tables of JSON texts and hand-built values, and compares
// coordinates exactly unless the tolerance of an equality function is itself under test. Text
// results go through Taken, which yields a std::string to compare. Lists and their element
// positions are covered too: positions count from 1, and 0 stands for no element. The fixture adds
// nothing to its base class, so the tests share no state of their own and can run in any order.
class QelPointsTest : public HeapCheckedTest
{};

// NaN never equals itself under ==, so two NaNs are matched explicitly. Infinities compare equal
// with == when their signs agree, and so do 0 and -0.
bool same(float a, float b)
{
    return (isnan(a) && isnan(b)) || a == b;
}

TEST_F(QelPointsTest, Point2dReadsEveryJsonForm)
{
    // The rows fix how lenient the reader is. An upper-case key is accepted, but the lower-case
    // one wins when both occur, so x is 5 and not 1 in the third row. Coordinates that are not
    // given become 0 and surplus array elements are ignored. The string with blanks around its
    // comma yields x alone, while "1, -2" yields both. A bare number or boolean gives the zero
    // point, although the quoted "3" sets x.
    struct Case
    {
        // A complete JSON text, which is why the rows that hold a JSON string carry their own
        // escaped quotes.
        const char *text;
        float x, y;
    } cases[] = {
        {"{\"x\":1,\"y\":2}", 1, 2},
        {"{\"X\":1,\"y\":2}", 1, 2},
        {"{\"x\":5,\"X\":1}", 5, 0},
        {"{\"x\":\"nan\",\"y\":\"-inf\"}", NAN, -INFINITY},
        {"\"3\"", 3, 0},
        {"\"1,2\"", 1, 2},
        {"\" 1.5 ,  -2\"", 1.5, 0},
        {"\"1, -2\"", 1, -2},
        {"\"nonsense\"", 0, 0},
        {"[5]", 5, 0},
        {"[5, 6, 7]", 5, 6},
        {"[]", 0, 0},
        {"null", 0, 0},
        {"", 0, 0},
        {"{", 0, 0},
        {"true", 0, 0},
        {"17", 0, 0},
    };
    for (const Case &c : cases)
    {
        QelPoint2d p = QelPoint2d_makeFromString(c.text);
        EXPECT_TRUE(same(p.x, c.x) && same(p.y, c.y)) << c.text << " gave " << p.x << ", " << p.y;
    }
    // Bypasses the parser: a null JSON object must also give the zero point.
    QelPoint2d n = QelPoint2d_makeFromJson(nullptr);
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.y, 0);
}

TEST_F(QelPointsTest, PointsWriteJsonAndRoundTripTheirValueText)
{
    // The JSON form keeps a decimal part on whole numbers (1.0), whereas the summary drops it (1).
    EXPECT_EQ(Taken(QelPoint2d_getString(QelPoint2d{1, 2})), "{\"x\":1.0,\"y\":2.0}");
    EXPECT_EQ(Taken(QelPoint2d_getSummary(QelPoint2d{1, 2})), "1, 2");
    EXPECT_EQ(Taken(QelPoint3d_getSummary(QelPoint3d{1, 2.5, -3})), "1, 2.5, -3");
    EXPECT_EQ(Taken(QelPoint4d_getSummary(QelPoint4d{1, 2, 3, 4})), "1, 2, 3, 4");

    // Non-finite coordinates become "nan", "inf" and "-inf" in every point type, so the text
    // stays valid JSON and reads back to the same point.
    const float values[] = {0, -1.25f, 3e38f, 1e-38f, NAN, INFINITY, -INFINITY};
    // Seven values for a and seven for b give 49 pairs. 3e38 lies close to the largest float and
    // 1e-38 is below the smallest normal one, so the written text needs enough digits and exponent
    // range to restore them exactly.
    for (float a : values)
        for (float b : values)
        {
            QelPoint2d p2 = {a, b};
            // a and b are placed so that over both loops each coordinate of the 3-D and 4-D points
            // takes all seven values, and swapped coordinates show up whenever a and b differ.
            QelPoint3d p3 = {b, a, b};
            QelPoint4d p4 = {a, b, b, a};
            std::string t2 = Taken(QelPoint2d_getString(p2)), t3 = Taken(QelPoint3d_getString(p3)),
                        t4 = Taken(QelPoint4d_getString(p4));
            for (const std::string &t : {t2, t3, t4})
            {
                // Checks the text with json-c itself, independently of the point readers, which
                // turn malformed input into zeros instead of reporting it.
                json_object *parsed = json_tokener_parse(t.c_str());
                EXPECT_NE(parsed, nullptr) << t;
                // Gives back the reference from the parser. json_object_put accepts NULL, so a
                // failed parse needs no branch here.
                json_object_put(parsed);
            }
            QelPoint2d r2 = QelPoint2d_makeFromString(t2.c_str());
            QelPoint3d r3 = QelPoint3d_makeFromString(t3.c_str());
            QelPoint4d r4 = QelPoint4d_makeFromString(t4.c_str());
            EXPECT_TRUE(same(r2.x, a) && same(r2.y, b)) << t2;
            EXPECT_TRUE(same(r3.x, b) && same(r3.y, a) && same(r3.z, b)) << t3;
            EXPECT_TRUE(same(r4.x, a) && same(r4.y, b) && same(r4.z, b) && same(r4.w, a)) << t4;
        }
    EXPECT_EQ(Taken(QelPoint3d_getString(QelPoint3d{NAN, INFINITY, 1})), "{\"x\":\"nan\",\"y\":\"inf\",\"z\":1.0}");
}

TEST_F(QelPointsTest, Point3dAnd4dReadTheirForms)
{
    // The fifth element has no coordinate to go to, so w must still be 4.
    QelPoint4d a = QelPoint4d_makeFromString("[1,2,3,4,5]");
    EXPECT_EQ(a.w, 4);
    // Three numbers fill x, y and z in order, and the missing w becomes 0.
    QelPoint4d s = QelPoint4d_makeFromString("\"1, 2, 3\"");
    EXPECT_EQ(s.z, 3);
    EXPECT_EQ(s.w, 0);
    // Mixes an upper-case key with a number given as a string. Both are read, and the absent y is
    // 0.
    QelPoint3d o = QelPoint3d_makeFromString("{\"Z\":3,\"x\":\"2\"}");
    EXPECT_EQ(o.x, 2);
    EXPECT_EQ(o.y, 0);
    EXPECT_EQ(o.z, 3);
    QelPoint4d w = QelPoint4d_makeFromString("{\"W\":\"inf\"}");
    EXPECT_EQ(w.w, INFINITY);
}

TEST_F(QelPointsTest, EqualityDiffersBetweenTheMembers)
{
    // The 2-D comparison has an absolute tolerance between 5e-6 and 2e-5. It works on the
    // difference, so two points with the same infinite x count as different.
    struct Case2
    {
        QelPoint2d a, b;
        bool equal;
    } cases2[] = {
        {{0, 0}, {5e-6f, 0}, true},
        {{0, 0}, {2e-5f, 0}, false},
        {{INFINITY, 0}, {INFINITY, 0}, false},  // the difference is NaN
        {{1, 2}, {1, 2}, true},
    };
    for (const Case2 &c : cases2)
        EXPECT_EQ(QelPoint2d_areEqual(c.a, c.b), c.equal) << c.a.x << " " << c.b.x;
    // Unlike the 2-D version, the 3-D one treats equal infinities as equal. NaN still differs from
    // itself, as the next check shows.
    EXPECT_TRUE(QelPoint3d_areEqual(QelPoint3d{INFINITY, 1, 2}, QelPoint3d{INFINITY, 1, 2}));
    EXPECT_FALSE(QelPoint3d_areEqual(QelPoint3d{NAN, 1, 2}, QelPoint3d{NAN, 1, 2}));
    // The w values are about 1e-6 apart, which is within tolerance; the 0.1 in the next check is
    // not.
    EXPECT_TRUE(QelPoint4d_areEqual(QelPoint4d{1, 2, 3, 4}, QelPoint4d{1, 2, 3, 4.000001f}));
    EXPECT_FALSE(QelPoint4d_areEqual(QelPoint4d{1, 2, 3, 4}, QelPoint4d{1, 2, 3, 4.1f}));
}

TEST_F(QelPointsTest, OrderIsLexicographic)
{
    // x decides first, so (0, 9) comes before (1, 0) despite its larger y. The order is strict: a
    // point is not less than itself, which sorting relies on.
    struct Case
    {
        QelPoint2d a, b;
        bool less;
    } cases[] = {{{1, 5}, {1, 6}, true}, {{1, 6}, {1, 5}, false}, {{1, 5}, {1, 5}, false}, {{0, 9}, {1, 0}, true}};
    for (const Case &c : cases)
        EXPECT_EQ(QelPoint2d_isLessThan(c.a, c.b), c.less);
    // With the leading coordinates tied, the last one has to decide, so these checks fail if it is
    // left out of the comparison.
    EXPECT_TRUE(QelPoint3d_isLessThan(QelPoint3d{1, 1, 1}, QelPoint3d{1, 1, 2}));
    EXPECT_TRUE(QelPoint4d_isLessThan(QelPoint4d{1, 1, 1, 1}, QelPoint4d{1, 1, 1, 2}));
    EXPECT_FALSE(QelPoint4d_isLessThan(QelPoint4d{1, 1, 1, 2}, QelPoint4d{1, 1, 1, 1}));
}

TEST_F(QelPointsTest, ListStatistics)
{
    QelList_QelPoint2d l = QelListCreate_QelPoint2d();
    QelList_QelPoint2d_retain(l);
    for (QelPoint2d p : {QelPoint2d{2, 1}, QelPoint2d{1, 9}, QelPoint2d{1, 9}})
        QelListAppendValue_QelPoint2d(l, p);
    // Starts at a value that is no valid position, so a call that fails to write the index is
    // noticed.
    uint64_t index = 99;
    // (1, 9) is stored at positions 2 and 3. The first of equal minima is reported, hence index 2.
    QelPoint2d m = QelPoint2d_minList(l, &index);
    EXPECT_EQ(m.x, 1);
    EXPECT_EQ(m.y, 9);
    EXPECT_EQ(index, 2u);
    m = QelPoint2d_maxList(l, &index);
    EXPECT_EQ(m.x, 2);
    EXPECT_EQ(index, 1u);
    QelList_QelPoint2d_release(l);

    // A null list is accepted: the index becomes 0, which is no valid position, and the point is
    // zero.
    m = QelPoint2d_minList(nullptr, &index);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(m.x, 0);

    QelList_QelPoint2d pair = QelListCreate_QelPoint2d();
    QelList_QelPoint2d_retain(pair);
    QelListAppendValue_QelPoint2d(pair, QelPoint2d{0, 0});
    // A single element has nothing to differ from, so the result is true even with a negative
    // tolerance.
    EXPECT_TRUE(QelPoint2d_areEqualListWithinTolerance(pair, QelPoint2d{-1, -1}));
    QelListAppendValue_QelPoint2d(pair, QelPoint2d{1, 3});
    // The mean is taken per coordinate: (0 + 1) / 2 = 0.5 and (0 + 3) / 2 = 1.5.
    QelPoint2d avg = QelPoint2d_average(pair);
    EXPECT_EQ(avg.x, 0.5f);
    EXPECT_EQ(avg.y, 1.5f);
    // Replaces the second element, (1, 3), so that the two points now differ by 0.1 in x and
    // nothing in y.
    QelListSetValue_QelPoint2d(pair, QelPoint2d{0.1f, 0}, 2, false);
    // A difference equal to the tolerance still passes. In the next check x exceeds 0.05, and the
    // generous y tolerance does not make up for it.
    EXPECT_TRUE(QelPoint2d_areEqualListWithinTolerance(pair, QelPoint2d{0.1f, 0}));
    EXPECT_FALSE(QelPoint2d_areEqualListWithinTolerance(pair, QelPoint2d{0.05f, 1}));
    QelList_QelPoint2d_release(pair);
    QelPoint2d none = QelPoint2d_average(nullptr);
    EXPECT_EQ(none.x, 0);

    // Both bounds are inclusive: x sits on the maximum while y and z sit on the minimum.
    EXPECT_TRUE(QelPoint3d_isWithinRange(QelPoint3d{1, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1}));
    EXPECT_FALSE(QelPoint3d_isWithinRange(QelPoint3d{1.01f, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1}));

    QelList_QelPoint3d three = QelListCreate_QelPoint3d();
    QelList_QelPoint3d_retain(three);
    QelListAppendValue_QelPoint3d(three, QelPoint3d{NAN, 1, 1});
    QelListAppendValue_QelPoint3d(three, QelPoint3d{0, 1, 1});
    // NaN ties with everything, so the later coordinates decide: (NaN, 1, 1) beats the start
    // value on y and then nothing is less than it.
    QelPoint3d least = QelPoint3d_minList(three, &index);
    EXPECT_TRUE(isnan(least.x));
    EXPECT_EQ(index, 1u);
    QelList_QelPoint3d_release(three);
}

TEST_F(QelPointsTest, RandomPointsRepeatWithASeed)
{
    // Two separate states with the same seed, so drawing from one cannot disturb the sequence of
    // the other.
    unsigned short a[3], b[3];
    QelInteger_setRandomState(a, 5);
    QelInteger_setRandomState(b, 5);
    for (int i = 0; i < 20; ++i)
    {
        QelPoint4d p = QelPoint4d_randomWithState(a, QelPoint4d{0, 0, 0, 0}, QelPoint4d{1, 2, 3, 4});
        QelPoint4d q = QelPoint4d_randomWithState(b, QelPoint4d{0, 0, 0, 0}, QelPoint4d{1, 2, 3, 4});
        // Compares the bytes, so all four coordinates must repeat exactly, not merely within a
        // tolerance.
        EXPECT_EQ(memcmp(&p, &q, sizeof p), 0);
        EXPECT_TRUE(p.w >= 0 && p.w <= 4);
        // This variant takes no state from the caller, so the test can check the bounds but not
        // particular values.
        QelPoint2d r = QelPoint2d_random(QelPoint2d{-1, -1}, QelPoint2d{1, 1});
        EXPECT_TRUE(r.x >= -1 && r.x <= 1 && r.y >= -1 && r.y <= 1);
    }
}

TEST_F(QelPointsTest, VectorOperations)
{
    // x cross y gives +z, which fixes the right-handed sign convention; swapped operands would
    // give -1.
    QelPoint3d c = QelPoint3d_crossProduct(QelPoint3d{1, 0, 0}, QelPoint3d{0, 1, 0});
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.z, 1);
    // The length is sqrt(9 + 16) = 5, so the result is (3/5, 0, 4/5).
    QelPoint3d n = QelPoint3d_normalize(QelPoint3d{3, 0, 4});
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    // A zero vector has no direction, and the result is not finite. Callers that may pass one have
    // to check for it themselves.
    EXPECT_FALSE(isfinite(QelPoint3d_normalize(QelPoint3d{0, 0, 0}).x));
    // The difference is (0, 3, 4), whose length is 5.
    EXPECT_FLOAT_EQ(QelPoint3d_distance(QelPoint3d{1, 1, 1}, QelPoint3d{1, 4, 5}), 5);
    EXPECT_EQ(QelPoint3d_multiply(QelPoint3d{1, 2, 3}, 2).z, 6);
}

TEST_F(QelPointsTest, ModuleDetailsParse)
{
    // The details are JSON held in string constants, so the compiler cannot catch a syntax slip in
    // them; parsing does.
    for (const char *details : {QelPoint2d__moduleDetails, QelPoint3d__moduleDetails, QelPoint4d__moduleDetails})
    {
        json_object *js = json_tokener_parse(details);
        EXPECT_NE(js, nullptr) << details;
        json_object_put(js);
    }
}

}  // namespace
