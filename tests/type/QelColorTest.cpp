// The colour: every JSON form it reads, hexadecimal and HSL conversions, summaries, brightness,
// list average and opacity, order.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "QelTextTestSupport.h"
#include "type/list/QelList_QelColor.h"

namespace {

// Checks the colour functions against tables of inputs and expected values, covering reading from
// text, writing, hexadecimal and HSL conversion, brightness, lists and ordering. Each test stands
// alone and shares only the component comparison below. Much of the weight lies on odd input:
// malformed text, components outside 0 to 1, NaN, empty lists and null.
class QelColorTest : public HeapCheckedTest
{};

// Compares each component within 1e-6, and prints the reason on failure to show which table row
// was at fault. It cannot be used for NaN, which is not near anything.
void expectColor(QelColor c, float r, float g, float b, float a, const std::string &why)
{
    EXPECT_NEAR(c.r, r, 1e-6) << why;
    EXPECT_NEAR(c.g, g, 1e-6) << why;
    EXPECT_NEAR(c.b, b, 1e-6) << why;
    EXPECT_NEAR(c.a, a, 1e-6) << why;
}

TEST_F(QelColorTest, ReadsEveryJsonForm)
{
    // Two rules run through the table: a missing alpha becomes 1, and text that cannot be read
    // gives opaque black. Hexadecimal forms have 3, 4, 6 or 8 digits, so the five of "#12345" fall
    // back to black. In "#FF000080" the alpha is hexadecimal 80, that is 128, giving 128 / 255.
    struct Case
    {
        const char *text;
        float r, g, b, a;
    } cases[] = {
        {"\"#FFF\"", 1, 1, 1, 1},
        {"\"#0000\"", 0, 0, 0, 0},
        {"\"#FF000080\"", 1, 0, 0, 128 / 255.f},
        {"\"#ff7f00\"", 1, 127 / 255.f, 0, 1},
        {"\"#12345\"", 0, 0, 0, 1},
        {"\"#\"", 0, 0, 0, 1},
        {"\"#zzz\"", 0, 0, 0, 1},
        {"\"0.5, 0.5, 0.5\"", 0.5, 0.5, 0.5, 1},
        {"\"0.1,0.2,0.3,0.4\"", 0.1f, 0.2f, 0.3f, 0.4f},
        {"\"words\"", 0, 0, 0, 1},
        {"[1, 0, 0]", 1, 0, 0, 1},
        {"[1, 0, 0, 0.5]", 1, 0, 0, 0.5},
        {"[0.5]", 0.5, 0, 0, 1},
        {"[]", 0, 0, 0, 1},
        {"null", 0, 0, 0, 1},
        {"{\"g\":1}", 0, 1, 0, 1},
        {"{\"r\":\"0.25\",\"a\":0}", 0.25, 0, 0, 0},
        {"", 0, 0, 0, 1},
        {"{", 0, 0, 0, 1},
        {"7", 0, 0, 0, 1},
    };
    for (const Case &c : cases)
        expectColor(QelColor_makeFromString(c.text), c.r, c.g, c.b, c.a, c.text);
    expectColor(QelColor_makeFromJson(nullptr), 0, 0, 0, 1, "NULL");
}

TEST_F(QelColorTest, ValueTextRoundTripsIncludingNonFiniteComponents)
{
    QelColor colors[] = {{0, 0, 0, 1}, {0.1f, 0.2f, 0.3f, 0.4f}, {1.2f, -0.1f, 0, 1}, {NAN, INFINITY, -INFINITY, 1}};
    for (QelColor c : colors)
    {
        std::string text = Taken(QelColor_getString(c));
        json_object *js = json_tokener_parse(text.c_str());
        // The text must parse as JSON even when components are NaN or infinite.
        EXPECT_NE(js, nullptr) << text;
        json_object_put(js);
        QelColor back = QelColor_makeFromString(text.c_str());
        // Compares bytes because NaN is not equal to itself. It also demands an exact round trip,
        // so 0.1f must come back with the same bits.
        EXPECT_EQ(memcmp(&back, &c, sizeof c), 0) << text;
    }
    EXPECT_EQ(Taken(QelColor_getString(QelColor{1, 0, 0.5f, 1})), "{\"r\":1.0,\"g\":0.0,\"b\":0.5,\"a\":1.0}");
}

TEST_F(QelColorTest, HexTextsAndSummaries)
{
    // 0.5 × 255 is 127.5, and the expected 7f is 127: the fraction is cut off, not rounded.
    EXPECT_EQ(TakenText(QelColor_getHex(QelColor{1, 0.5f, 0, 1}, false)), "#ff7f00");
    EXPECT_EQ(TakenText(QelColor_getHex(QelColor{1, 0.5f, 0, 1}, true)), "#ff7f00ff");
    // Components are held to the range before conversion: 2 becomes ff, -1 becomes 00, and NaN
    // becomes 00 as well.
    EXPECT_EQ(TakenText(QelColor_getHex(QelColor{NAN, 2, -1, 0}, true)), "#00ff0000");

    std::string summary = Taken(QelColor_getSummary(QelColor{1.2f, -0.1f, 0.5f, 1}));
    // The decimal row shows components as they are, even outside 0 to 1, while the byte row and
    // the hexadecimal colour show them limited: 1.2 as 255 and -0.1 as 0.
    EXPECT_NE(summary.find("<td>1.200</td> <td>-0.100</td> <td>0.500</td> <td>1.000</td>"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("<td>255</td> <td>0</td> <td>127</td> <td>255</td>"), std::string::npos) << summary;
    EXPECT_NE(summary.find("background-color:#ff007f;"), std::string::npos);
    EXPECT_NE(summary.find("colspan=4>&nbsp;#ff007f</td>"), std::string::npos);

    EXPECT_EQ(Taken(QelColor_getShortSummary(QelColor{1, 0.5f, 0, 1})),
              "<span style='background-color:#ff7f00;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.00, 0.50, 0.00, 1.00");
}

TEST_F(QelColorTest, Brightness)
{
    QelColor c = {1, 0, 0, 0.5f};
    struct Case
    {
        uint32_t mode;
        // The results are scaled by the alpha of 0.5. In mode 3 the mean of 1, 0 and 0 is 1 / 3,
        // times 0.5 gives 0.5 / 3. An unknown mode such as 1000 gives 0.5 here, the same as mode
        // 9.
        double expected;
    } cases[] = {{0, 0.1495}, {2, 0.25}, {3, 0.5 / 3}, {4, 0.5}, {5, 0},
                 {6, 0.5},    {7, 0},    {8, 0},       {9, 0.5}, {1000, 0.5}};
    for (const Case &k : cases)
        EXPECT_NEAR(QelColor_brightness(c, k.mode), k.expected, 1e-6) << k.mode;
    EXPECT_NEAR(QelColor_brightness(QelColor{1, 1, 1, 1}, 1), 1, 1e-6);
    // The mean of the largest and smallest component, (1 + 0) / 2. The alpha of 0 has no
    // influence.
    EXPECT_DOUBLE_EQ(QelColor_getLightness(QelColor{1, 0.5f, 0, 0}), 0.5);
}

TEST_F(QelColorTest, AverageAndOpacityOfLists)
{
    QelList_QelColor l = QelListCreate_QelColor();
    QelList_QelColor_retain(l);
    QelColor none = QelColor_average(l);
    // An empty list averages to transparent black, unlike the opaque black of unreadable text, and
    // does not count as all opaque.
    expectColor(none, 0, 0, 0, 0, "empty");
    EXPECT_FALSE(QelColor_areAllOpaque(l));
    QelListAppendValue_QelColor(l, QelColor{0, 0, 0, 1});
    EXPECT_TRUE(QelColor_areAllOpaque(l));
    // List positions start at 1, so this replaces the only item, black, with red.
    QelListSetValue_QelColor(l, QelColor{1, 0, 0, 1}, 1, false);
    QelListAppendValue_QelColor(l, QelColor{0, 0, 1, 0});
    // Colours are weighted by alpha: red with weight 1 and blue with weight 0 give pure red. Alpha
    // itself is the plain mean, (1 + 0) / 2 = 0.5.
    expectColor(QelColor_average(l), 1, 0, 0, 0.5f, "weighted");
    EXPECT_FALSE(QelColor_areAllOpaque(l));
    QelListSetValue_QelColor(l, QelColor{0, 0, 1, NAN}, 2, false);
    EXPECT_FALSE(QelColor_areAllOpaque(l));
    QelList_QelColor_release(l);
    EXPECT_FALSE(QelColor_areAllOpaque(nullptr));
}

TEST_F(QelColorTest, HslConversions)
{
    // With no saturation all three components equal the lightness, which is passed on without a
    // limit.
    expectColor(QelColor_makeWithHSLA(0, 0, 1.5, 1), 1.5, 1.5, 1.5, 1, "grey beyond 1");
    expectColor(QelColor_makeWithHSLA(0.25, 0, 0.3, 0.7), 0.3f, 0.3f, 0.3f, 0.7f, "grey");
    expectColor(QelColor_makeWithHSLA(0, 1, 0.5, 1), 1, 0, 0, 1, "red");
    expectColor(QelColor_makeWithHSLA(2.0 / 3, 1, 0.5, 1), 0, 0, 1, 1, "blue");

    // Hue runs from 0 to 1 for a full turn, so blue at 240 degrees is 2 / 3. For (1, 0, 0.5) red
    // is largest: (0 - 0.5) / 1 / 6 is -1 / 12, and adding a full turn to avoid a negative hue
    // gives 11 / 12.
    struct Case
    {
        QelColor color;
        double h, s, l;
    } cases[] = {{{1, 0, 0, 1}, 0, 1, 0.5},
                 {{0, 0, 1, 1}, 2.0 / 3, 1, 0.5},
                 {{0.5, 0.5, 0.5, 1}, 0, 0, 0.5},
                 {{1, 0, 0.5, 1}, 11.0 / 12, 1, 0.5}};
    for (const Case &c : cases)
    {
        double h, s, l, a;
        QelColor_getHSLA(c.color, &h, &s, &l, &a);
        EXPECT_NEAR(h, c.h, 1e-6);
        EXPECT_NEAR(s, c.s, 1e-6);
        EXPECT_NEAR(l, c.l, 1e-6);
        EXPECT_EQ(a, 1);
        QelColor back = QelColor_makeWithHSLA(h, s, l, a);
        EXPECT_TRUE(QelColor_areEqualWithinTolerance(back, c.color, 1e-5f));
    }
}

TEST_F(QelColorTest, EqualityAndOrder)
{
    // Red decides before green is looked at: 0.2 comes before 0.3 despite the larger green.
    EXPECT_TRUE(QelColor_isLessThan(QelColor{0.2f, 0.9f, 0, 0}, QelColor{0.3f, 0, 0, 0}));
    EXPECT_FALSE(QelColor_isLessThan(QelColor{0.3f, 0, 0, 0}, QelColor{0.2f, 0.9f, 0, 0}));
    // Equal colours are not less than each other, as sorting requires; the next line shows alpha
    // settling a tie.
    EXPECT_FALSE(QelColor_isLessThan(QelColor{0.3f, 0, 0, 0}, QelColor{0.3f, 0, 0, 0}));
    EXPECT_TRUE(QelColor_isLessThan(QelColor{0.3f, 0, 0, 0}, QelColor{0.3f, 0, 0, 1}));
    // Plain equality allows a small difference, here about 1e-6 in alpha, yet a NaN component
    // makes a colour unequal even to itself.
    EXPECT_TRUE(QelColor_areEqual(QelColor{1, 1, 1, 1}, QelColor{1, 1, 1, 1.000001f}));
    EXPECT_FALSE(QelColor_areEqual(QelColor{NAN, 1, 1, 1}, QelColor{NAN, 1, 1, 1}));
    // The tolerance is inclusive: a difference of exactly 0.5 passes at 0.5 and fails at 0.49.
    EXPECT_TRUE(QelColor_areEqualWithinTolerance(QelColor{0, 0, 0, 0}, QelColor{0.5f, 0, 0, 0}, 0.5f));
    EXPECT_FALSE(QelColor_areEqualWithinTolerance(QelColor{0, 0, 0, 0}, QelColor{0.5f, 0, 0, 0}, 0.49f));
    json_object *js = json_tokener_parse(QelColor__moduleDetails);
    EXPECT_NE(js, nullptr);
    json_object_put(js);
}

}  // namespace
