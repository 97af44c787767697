// Integer, real and boolean: value text and JSON round trips, tolerant readers, statistics,
// wrapping and random numbers (including the spans beyond 32 bits).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <set>
#include <string>

#include "QelTextTestSupport.h"
#include "type/list/QelList_QelBoolean.h"
#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelReal.h"

namespace {

// Runs the integer, real and boolean functions through tables of inputs and expected results, with
// most weight on the ends of their ranges. Each value goes from JSON text to number and back, then
// through list statistics, wrapping and random draws. The lists come from two helpers that return
// them retained, so a test releases each list once. Strings returned by the functions go through
// Taken, so that the tests can compare them as C++ strings.
class QelNumbersTest : public HeapCheckedTest
{};

// Returns a list that already carries one reference, which the caller gives back with a single
// release.
QelList_QelInteger integers(std::initializer_list<QelInteger> values)
{
    QelList_QelInteger l = QelListCreate_QelInteger();
    for (QelInteger v : values)
        QelListAppendValue_QelInteger(l, v);
    QelList_QelInteger_retain(l);
    return l;
}

QelList_QelReal reals(std::initializer_list<double> values)
{
    QelList_QelReal l = QelListCreate_QelReal();
    for (double v : values)
        QelListAppendValue_QelReal(l, v);
    QelList_QelReal_retain(l);
    return l;
}

TEST_F(QelNumbersTest, IntegerReadsJsonTolerantlyAndSaturates)
{
    struct Case
    {
        const char *text;
        QelInteger expected;
    } cases[] = {
        {"42", 42},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"3.9", 3},
        {"-3.7", -3},
        {"\"-2.5\"", -2},
        {"\"0x10\"", 16},
        {"true", 0},
        {"null", 0},
        {"", 0},
        {"{", 0},
        {"[1]", 0},
        {"{\"a\":1}", 0},
        // Beyond the 64-bit range the conversion saturates instead of being undefined.
        {"1e300", INT64_MAX},
        {"-1e300", INT64_MIN},
        {"\"inf\"", INT64_MAX},
        {"\"-inf\"", INT64_MIN},
        {"\"nan\"", 0},
        {"9.3e18", INT64_MAX},
        {"-9.3e18", INT64_MIN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelInteger_makeFromString(c.text), c.expected) << c.text;
    EXPECT_EQ(QelInteger_makeFromJson(nullptr), 0);
    EXPECT_EQ(QelInteger_makeFromString(nullptr), 0);
}

// The two 64-bit limits are included because a detour through a double would round INT64_MAX.
TEST_F(QelNumbersTest, IntegerValueTextRoundTrips)
{
    for (QelInteger v : {(QelInteger)0, (QelInteger)-1, (QelInteger)123456789012345, INT64_MIN, INT64_MAX})
    {
        std::string text = Taken(QelInteger_getString(v));
        EXPECT_EQ(QelInteger_makeFromString(text.c_str()), v) << text;
        EXPECT_EQ(Taken(QelInteger_getSummary(v)), text);
    }
    EXPECT_EQ(Taken(QelInteger_getString(-17)), "-17");
}

TEST_F(QelNumbersTest, IntegerStatisticsOfLists)
{
    // Starting from 99 makes sure that the position is really written, also when the list is null.
    uint64_t position = 99;
    QelList_QelInteger l = integers({3, 1, 1});
    EXPECT_EQ(QelInteger_minList(l, &position), 1);
    // Positions count from 1, and the first of two equal minima wins. Position 0 is therefore free
    // to mean that nothing was found.
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(QelInteger_maxList(l, &position), 3);
    EXPECT_EQ(position, 1u);
    // The sum 5 over 3 values is cut to 1.
    EXPECT_EQ(QelInteger_average(l), 1);
    QelList_QelInteger_release(l);

    EXPECT_EQ(QelInteger_minList(nullptr, &position), 0);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(QelInteger_average(nullptr), 0);

    struct Case
    {
        std::initializer_list<QelInteger> values;
        QelInteger average;
        QelInteger tolerance;
        bool withinTolerance;
    } cases[] = {
        {{1, 2}, 1, 1, true},
        {{-1, -2}, -1, 0, false},
        {{7}, 7, -5, true},
        // Sums and spreads near the 64-bit limits do not overflow.
        {{INT64_MAX, INT64_MAX}, INT64_MAX, 0, true},
        {{INT64_MIN, INT64_MIN, INT64_MIN}, INT64_MIN, 0, true},
        {{INT64_MIN, INT64_MAX}, 0, INT64_MAX, false},
        {{INT64_MAX, INT64_MAX - 2}, INT64_MAX - 1, 2, true},
    };
    for (const Case &c : cases)
    {
        QelList_QelInteger list = integers(c.values);
        EXPECT_EQ(QelInteger_average(list), c.average);
        EXPECT_EQ(QelInteger_areEqualListWithinTolerance(list, c.tolerance), c.withinTolerance);
        QelList_QelInteger_release(list);
    }
    EXPECT_TRUE(QelInteger_isWithinRange(5, 5, 6));
    EXPECT_FALSE(QelInteger_isWithinRange(7, 5, 6));
}

TEST_F(QelNumbersTest, IntegerWrapsIntoEitherOrderOfEndsWithoutOverflow)
{
    struct Case
    {
        QelInteger value, a, b, expected;
    } cases[] = {
        {10, 0, 9, 0},
        {-1, 0, 9, 9},
        {-10, 0, 9, 0},
        {-11, 0, 9, 9},
        {5, 9, 0, 5},
        {25, 9, 0, 5},
        {4, 4, 4, 4},
        {INT64_MAX, -1, 1, 1},
        {INT64_MIN, -1, 1, 1},
        {INT64_MAX, 0, INT64_MAX - 1, 0},
        {INT64_MIN, INT64_MIN + 1, 0, 0},
        {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX},
        {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MIN},
        {0, INT64_MIN, INT64_MAX, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelInteger_wrap(c.value, c.a, c.b), c.expected) << c.value << " in " << c.a << ".." << c.b;
}

TEST_F(QelNumbersTest, IntegerRandomCoversWideSpans)
{
    EXPECT_EQ(QelInteger_random(5, 5), 5);
    std::set<QelInteger> seen;
    for (int i = 0; i < 2000; ++i)
    {
        // The larger end is given first on purpose, as the order of the ends must not matter.
        QelInteger v = QelInteger_random(9, 0);
        ASSERT_TRUE(v >= 0 && v <= 9);
        seen.insert(v);
    }
    // With 2000 draws from ten values, the chance of missing one is too small to matter. Seeing
    // all ten also shows that both ends can be drawn.
    EXPECT_EQ(seen.size(), 10u);

    // A span of 2^32 + 5 values is drawn with 64 bits, not reduced to 5 values.
    struct Case
    {
        QelInteger minimum, maximum;
    } cases[] = {
        {0, (INT64_C(1) << 32) + 4},
        {-(INT64_C(1) << 40), INT64_C(1) << 40},
        {INT64_MIN, INT64_MAX},
        {INT64_MIN, INT64_MIN + (INT64_C(1) << 33)},
    };
    for (const Case &c : cases)
    {
        std::set<QelInteger> values;
        bool beyond32Bits = false;
        for (int i = 0; i < 200; ++i)
        {
            QelInteger v = QelInteger_random(c.maximum, c.minimum);
            ASSERT_TRUE(v >= c.minimum && v <= c.maximum);
            values.insert(v);
            // The distance from the minimum is taken unsigned because it can exceed the largest
            // signed value.
            beyond32Bits = beyond32Bits || (uint64_t)v - (uint64_t)c.minimum > UINT32_MAX;
        }
        // If the first span were reduced to 5 values, no more than 5 different results could
        // appear in 200 draws.
        EXPECT_GT(values.size(), 100u) << c.minimum << ".." << c.maximum;
        // Where most of the span lies beyond 32 bits, so must some draws.
        if ((uint64_t)c.maximum - (uint64_t)c.minimum >= (UINT64_C(1) << 33))
            EXPECT_TRUE(beyond32Bits) << c.minimum << ".." << c.maximum;
    }
}

TEST_F(QelNumbersTest, SeededRandomRepeatsAndEndsForWideSpans)
{
    unsigned short state[3];
    QelInteger_setRandomState(state, INT64_C(0x123456789abcdef0));
    // The seed's low 48 bits are stored in 16-bit pieces, lowest first. The top piece 0x1234 is
    // not used.
    EXPECT_EQ(state[0], 0xdef0);
    EXPECT_EQ(state[1], 0x9abc);
    EXPECT_EQ(state[2], 0x5678);

    unsigned short a[3], b[3];
    QelInteger_setRandomState(a, 42);
    QelInteger_setRandomState(b, 42);
    for (int i = 0; i < 100; ++i)
    {
        // Real and integer draws alternate on the same state, so the two sequences stay equal only
        // if each kind of draw advances the state in the same way every time.
        EXPECT_EQ(QelReal_randomWithState(a, -1, 1), QelReal_randomWithState(b, -1, 1));
        EXPECT_EQ(QelInteger_randomWithState(a, 0, 2147483647), QelInteger_randomWithState(b, 0, 2147483647));
    }

    // Above 2^31 values the rejection limit of a 31-bit draw would be zero: these must end.
    struct Case
    {
        QelInteger minimum, maximum;
    } cases[] = {
        {0, INT64_C(1) << 31},
        {0, INT64_C(1) << 40},
        {INT64_MIN, INT64_MAX},
        {-5, INT64_MAX},
    };
    for (const Case &c : cases)
    {
        unsigned short s[3];
        QelInteger_setRandomState(s, 7);
        bool beyond31Bits = false;
        for (int i = 0; i < 200; ++i)
        {
            QelInteger v = QelInteger_randomWithState(s, c.minimum, c.maximum);
            ASSERT_TRUE(v >= c.minimum && v <= c.maximum);
            beyond31Bits = beyond31Bits || (uint64_t)v - (uint64_t)c.minimum > INT32_MAX;
        }
        // In the first case a single value, 2^31 itself, lies beyond 31 bits, so missing it in 200
        // draws is expected and allowed.
        EXPECT_TRUE(beyond31Bits || c.maximum - c.minimum == (INT64_C(1) << 31));
    }
    // A range of one value has only one possible answer.
    EXPECT_EQ(QelInteger_randomWithState(state, 3, 3), 3);
}

TEST_F(QelNumbersTest, IntegerHexDigitsAndClamp)
{
    struct Case
    {
        unsigned char c;
        // Both letter cases are accepted, and a byte that is not a hex digit gives 0. The byte
        // 0xff is there because it would turn negative if it were handled as a signed char.
        QelInteger expected;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'f', 15}, {'g', 0}, {0xff, 0}, {' ', 0}};
    for (const Case &c : cases)
        EXPECT_EQ(QelInteger_makeFromHexByte(c.c), c.expected) << c.c;
    // The limits are 0 and 16384, and a value between them passes unchanged.
    EXPECT_EQ(QelInteger_clamp(-1), 0);
    EXPECT_EQ(QelInteger_clamp(16385), 16384);
    EXPECT_EQ(QelInteger_clamp(300), 300);
}

TEST_F(QelNumbersTest, RealValueTextKeepsNonFiniteValuesAsStrings)
{
    struct Case
    {
        double value;
        const char *text;
    } cases[] = {{NAN, "\"nan\""}, {INFINITY, "\"inf\""}, {-INFINITY, "\"-inf\""}, {0.5, "0.5"}, {-2, "-2.0"}};
    for (const Case &c : cases)
    {
        EXPECT_EQ(Taken(QelReal_getString(c.value)), c.text);
        double back = QelReal_makeFromString(c.text);
        // NaN is unequal to itself, so an equality check would fail even for a correct result.
        if (isnan(c.value))
            EXPECT_TRUE(isnan(back));
        else
            EXPECT_EQ(back, c.value);
    }
    // The comparison is exact, so the text must carry enough digits to rebuild each double. The
    // values include the largest finite double, the smallest normal one with a minus sign, and
    // 4.9e-324, the smallest above zero.
    for (double v : {0.1, 1.0 / 3, 1e-300, DBL_MAX, -DBL_MIN, 4.9e-324, 123456789.123456789})
        EXPECT_EQ(QelReal_makeFromString(Taken(QelReal_getString(v)).c_str()), v) << v;
}

TEST_F(QelNumbersTest, RealReadsJsonTolerantly)
{
    struct Case
    {
        const char *text;
        double expected;
    } cases[] = {{"3", 3},    {"2.5", 2.5}, {"\"2.5\"", 2.5},
                 {"true", 0}, {"null", 0},  {"", 0},
                 {"{", 0},    {"[1]", 0},   {"-9223372036854775808", -9223372036854775808.0}};
    for (const Case &c : cases)
        EXPECT_EQ(QelReal_makeFromString(c.text), c.expected) << c.text;
    EXPECT_EQ(QelReal_makeFromJson(nullptr), 0);
}

TEST_F(QelNumbersTest, RealEqualityAndSummary)
{
    struct Case
    {
        double a, b;
        bool equal;
    } cases[] = {
        {1, 1.000005, true},        {1, 1.00001, false},          {NAN, NAN, false}, {INFINITY, INFINITY, true},
        {INFINITY, DBL_MAX, false}, {-INFINITY, INFINITY, false}, {0, -0.0, true}};
    for (const Case &c : cases)
        EXPECT_EQ(QelReal_areEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
    // The summary is shortened for reading and, unlike the value text, is not meant to give the
    // same double back.
    EXPECT_EQ(Taken(QelReal_getSummary(1.0 / 3)), "0.33333333333");
    EXPECT_EQ(Taken(QelReal_getSummary(1e20)), "1e+20");
    EXPECT_TRUE(QelReal_isLessThan(1, 2));
    EXPECT_FALSE(QelReal_isLessThan(NAN, 2));
}

TEST_F(QelNumbersTest, RealStatisticsSkipNaNAndStartFromTheFiniteLimits)
{
    uint64_t position = 9;
    QelList_QelReal l = reals({2, NAN, -1, -1});
    EXPECT_EQ(QelReal_minList(l, &position), -1);
    // The skipped NaN still counts as a place in the list, so the first -1 is at position 3.
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(QelReal_maxList(l, &position), 2);
    EXPECT_EQ(position, 1u);
    QelList_QelReal_release(l);

    QelList_QelReal infinite = reals({INFINITY});
    // The search for the minimum starts from DBL_MAX, and infinity is not below that. The start
    // value therefore comes back with position 0 for nothing found.
    EXPECT_EQ(QelReal_minList(infinite, &position), DBL_MAX);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(QelReal_maxList(infinite, &position), INFINITY);
    QelList_QelReal_release(infinite);

    QelList_QelReal avg = reals({1, 2, 4});
    EXPECT_DOUBLE_EQ(QelReal_average(avg), 7.0 / 3);
    // The distance between 1 and 4 is exactly 3 and still counts as within the tolerance.
    EXPECT_TRUE(QelReal_areEqualListWithinTolerance(avg, 3));
    EXPECT_FALSE(QelReal_areEqualListWithinTolerance(avg, 2.9));
    QelList_QelReal_release(avg);
    EXPECT_EQ(QelReal_average(nullptr), 0);
    EXPECT_EQ(QelReal_minList(nullptr, &position), 0);
    EXPECT_EQ(position, 0u);
    EXPECT_TRUE(QelReal_isWithinRange(1, 1, 2));
}

TEST_F(QelNumbersTest, RealWrapsIntoAHalfOpenRange)
{
    struct Case
    {
        double value, minimum, maximum, expected;
    } cases[] = {{2.5, 0, 1, 0.5}, {1, 0, 1, 0},      {-0.25, 0, 1, 0.75},
                 {-0.0, 0, 1, 0},  {370, 0, 360, 10}, {-190, -180, 180, 170}};
    for (const Case &c : cases)
    {
        double w = QelReal_wrap(c.value, c.minimum, c.maximum);
        EXPECT_DOUBLE_EQ(w, c.expected) << c.value;
        // Zero and negative zero compare equal, so the sign bit has to be looked at separately.
        if (w == 0)
            EXPECT_FALSE(signbit(w)) << c.value;
    }
    // An empty range holds no value to wrap to, and NaN says so.
    EXPECT_TRUE(isnan(QelReal_wrap(1, 2, 2)));
}

TEST_F(QelNumbersTest, RealMakeNonzeroKeepsTheSign)
{
    struct Case
    {
        double value, expected;
    } cases[] = {{0, 1e-6}, {-0.0, -1e-6}, {-1e-9, -1e-6}, {0.5, 0.5}, {-3, -3}};
    for (const Case &c : cases)
        EXPECT_EQ(QelReal_makeNonzero(c.value), c.expected) << c.value;
    // NaN passes through and is not replaced by a small number.
    EXPECT_TRUE(isnan(QelReal_makeNonzero(NAN)));
}

TEST_F(QelNumbersTest, RealRandomStaysWithinItsEnds)
{
    for (int i = 0; i < 1000; ++i)
    {
        double v = QelReal_random(-2, 3);
        ASSERT_TRUE(v >= -2 && v <= 3);
    }
}

TEST_F(QelNumbersTest, BooleanReadsJsonTolerantly)
{
    struct Case
    {
        const char *text;
        // Strings such as no, n, f and False mean false in either letter case, and yes means true.
        // Numbers are true unless zero, so 2.5 gives 1. Null, arrays and broken JSON give 0.
        QelBoolean expected;
    } cases[] = {{"true", 1},    {"false", 0}, {"\"no\"", 0}, {"\"n\"", 0},   {"\"False\"", 0}, {"\"f\"", 0},
                 {"\"yes\"", 1}, {"\"\"", 0},  {"1", 1},      {"0", 0},       {"2.5", 1},       {"null", 0},
                 {"", 0},        {"{", 0},     {"[]", 0},     {"\"Nope\"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(QelBoolean_makeFromString(c.text), c.expected) << c.text;
    EXPECT_EQ(QelBoolean_makeFromJson(nullptr), 0u);
}

TEST_F(QelNumbersTest, BooleanTextsOrderAndAllowedValues)
{
    EXPECT_EQ(Taken(QelBoolean_getString(1)), "true");
    EXPECT_EQ(Taken(QelBoolean_getString(0)), "false");
    // The summary is capitalised for people, while the value text stays lower case because it must
    // be valid JSON.
    EXPECT_EQ(Taken(QelBoolean_getSummary(1)), "True");
    EXPECT_EQ(Taken(QelBoolean_getSummary(0)), "False");
    EXPECT_EQ(QelBoolean_makeFromString(Taken(QelBoolean_getString(1)).c_str()), 1u);
    EXPECT_TRUE(QelBoolean_isLessThan(0, 1));
    EXPECT_FALSE(QelBoolean_isLessThan(1, 0));
    // The order is strict: false comes before true, and equal values are not less than each other.
    EXPECT_FALSE(QelBoolean_isLessThan(1, 1));
    QelList_QelBoolean allowed = QelBoolean_getAllowedValues();
    // The list needs a reference for as long as its text is being made, and the release below then
    // frees it.
    QelList_QelBoolean_retain(allowed);
    EXPECT_EQ(Taken(QelList_QelBoolean_getString(allowed)), "[false,true]");
    QelList_QelBoolean_release(allowed);
}

TEST_F(QelNumbersTest, ModuleDetailsParseAndNameTheirTitles)
{
    struct Case
    {
        const char *details;
        const char *title;
    } cases[] = {{QelInteger__moduleDetails, "Integer"},
                 {QelReal__moduleDetails, "Real"},
                 {QelBoolean__moduleDetails, "Boolean"}};
    for (const Case &c : cases)
    {
        // The parser has to accept a trailing comma, as the integer details checked below have
        // one. In its default mode json-c does, where a strict reader would refuse the text.
        json_object *js = json_tokener_parse(c.details);
        ASSERT_NE(js, nullptr) << c.details;
        json_object *title = nullptr;
        // The title found here is borrowed from js, so only js is put, and only after the title
        // has been compared.
        ASSERT_TRUE(json_object_object_get_ex(js, "title", &title));
        EXPECT_STREQ(json_object_get_string(title), c.title);
        json_object_put(js);
    }
    // The details are compared letter by letter, so a change in spacing, keywords or dependencies
    // has to be made here too.
    EXPECT_STREQ(QelInteger__moduleDetails,
                 "{ \"title\": \"Integer\", \"description\": \"A signed 64-bit integer.\", \"keywords\": [ \"number\", "
                 "\"signed\" ], \"version\": \"1.0.0\", \"dependencies\": [ \"QelList_QelInteger\", ], }");
}

}  // namespace
