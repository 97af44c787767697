// Tests of the font description and the UUID: JSON forms and defaults, value-text round trips,
// summaries (the font name escaped), font order and equality, name references, UUID lists.
#include <gtest/gtest.h>
#include <ctype.h>

#include <string>

#include "tests/type/QelTextTestSupport.h"
#include "type/QelFont.h"
#include "type/QelUuid.h"
#include "type/list/QelList_QelUuid.h"

namespace {

// The font tests use fonts as structs passed by value, whose name is the one reference-counted
// part they exercise. A font is read from JSON text, written back, summarised and compared, and a
// name stays valid only while some holder has retained it.
class Font : public HeapCheckedTest
{};
// The UUID tests use plain sixteen-byte values that come from JSON arrays or from the random
// generator.
class Uuid : public HeapCheckedTest
{};

TEST_F(Font, ReadsEachKeyWithItsOwnDefault)
{
    struct Case
    {
        const char *valueText;
        const char *name;  // nullptr: no name
        double pointSize;
        bool underline;
        QelColor color;
        QelHorizontalAlignment alignment;
        double characterSpacing, lineSpacing;
    } cases[] = {
        {"{}", nullptr, 0, false, {1, 1, 1, 1}, QelHorizontalAlignment_Left, 1, 1},
        {"null", nullptr, 0, false, {1, 1, 1, 1}, QelHorizontalAlignment_Left, 1, 1},
        {"[1,2]", nullptr, 0, false, {1, 1, 1, 1}, QelHorizontalAlignment_Left, 1, 1},
        {"{\"fontName\":\"Sans "
         "Bold\",\"pointSize\":24,\"underline\":true,\"color\":{\"r\":0.5,\"g\":0.25,\"b\":0,\"a\":1},"
         "\"alignment\":\"right\",\"characterSpacing\":1.5,\"lineSpacing\":2}",
         "Sans Bold",
         24,
         true,
         {0.5f, 0.25f, 0, 1},
         QelHorizontalAlignment_Right,
         1.5,
         2},
        {"{\"fontName\":12,\"pointSize\":\"nan\"}",
         nullptr,
         NAN,
         false,
         {1, 1, 1, 1},
         QelHorizontalAlignment_Left,
         1,
         1},
    };
    // Input that is null or not an object gives the same font as {}: no name, size 0, white,
    // left-aligned, both spacings 1. A key of the wrong type falls back on its own, so a fontName
    // of 12 gives no name, while the string "nan" is a valid pointSize and is read as NaN.
    for (const Case &c : cases)
    {
        QelFont f = QelFont_makeFromString(c.valueText);
        QelFont_retain(f);
        if (c.name)
            EXPECT_STREQ(f.fontName, c.name);
        else
            EXPECT_EQ(f.fontName, nullptr);
        // NaN compares unequal to itself, so this case can't go through EXPECT_EQ.
        if (isnan(c.pointSize))
            EXPECT_TRUE(isnan(f.pointSize));
        else
            EXPECT_EQ(f.pointSize, c.pointSize) << c.valueText;
        EXPECT_EQ(f.underline, c.underline);
        EXPECT_TRUE(QelColor_areEqual(f.color, c.color)) << c.valueText;
        EXPECT_EQ(f.alignment, c.alignment);
        EXPECT_EQ(f.characterSpacing, c.characterSpacing);
        EXPECT_EQ(f.lineSpacing, c.lineSpacing);
        QelFont_release(f);
    }
    // A key given as null goes to its reader: the colour reader's own default, not white.
    QelFont f = QelFont_makeFromString("{\"color\":null}");
    EXPECT_TRUE(QelColor_areEqual(f.color, QelColor_makeFromJson(nullptr)));
}

TEST_F(Font, ValueTextRoundTripsWithANewName)
{
    Held name(QelText_make("DejaVu Sans"));
    QelFont fonts[] = {
        QelFont_makeDefault(),
        QelFont_make((QelText)name.p, 12.5, true, QelColor{0, 0.5f, 1, 0.25f}, QelHorizontalAlignment_Right, 0.9, 1.2),
        QelFont_make((QelText)name.p, INFINITY, false, QelColor{1, 0, 0, 1}, QelHorizontalAlignment_Left, 1, 1),
    };
    for (const QelFont &f : fonts)
    {
        std::string text = Taken(QelFont_getString(f));
        QelFont back = QelFont_makeFromString(text.c_str());
        QelFont_retain(back);
        // The infinite size is excused here because the difference of two infinities is NaN, which
        // fits no tolerance. The text comparison below still covers that font.
        EXPECT_TRUE(QelFont_areEqual(f, back) || isinf(f.pointSize)) << text;
        // Reading creates a new text object, so the pointers must differ even though the names
        // read the same. Without a name both pointers are null, hence the condition.
        if (f.fontName)
            EXPECT_NE(back.fontName, f.fontName);
        EXPECT_EQ(Taken(QelFont_getString(back)), text);
        QelFont_release(back);
    }
    std::string text = Taken(QelFont_getString(fonts[0]));
    // Calling rfind with position 0 can match only at the start, which makes this a prefix check.
    // The default font is 18 points, unlike the 0 used when JSON lacks a pointSize.
    EXPECT_EQ(text.rfind("{\"fontName\":null,\"pointSize\":18", 0), 0u) << text;
    EXPECT_NE(Taken(QelFont_getString(fonts[2])).find("\"pointSize\":\"inf\""), std::string::npos);
}

TEST_F(Font, SummaryEscapesTheName)
{
    std::string summary = Taken(QelFont_getSummary(QelFont_makeDefault()));
    EXPECT_EQ(summary.rfind("No font 18pt<ul><li>color ", 0), 0u) << summary;
    // Underlining is listed only when it is on; the other properties have an entry either way.
    EXPECT_EQ(summary.find("underlined"), std::string::npos);
    EXPECT_NE(summary.find("<li>Center-aligned</li>"), std::string::npos);
    const std::string end = "<li>line spacing: 1</li></ul>";
    EXPECT_EQ(summary.compare(summary.size() - end.size(), end.size(), end), 0) << summary;

    // The name goes into HTML, so &, <, > and the double quote each have to come out as an entity.
    Held name(QelText_make("A&B <script>\"x\""));
    QelFont f = QelFont_make((QelText)name.p, 9, true, QelColor{0, 0, 0, 1}, QelHorizontalAlignment_Right, 2, 3);
    summary = Taken(QelFont_getSummary(f));
    EXPECT_EQ(summary.rfind("A&amp;B &lt;script&gt;&quot;x&quot; 9pt<ul>", 0), 0u) << summary;
    EXPECT_NE(summary.find("</li><li>underlined</li><li>Right-aligned</li><li>character spacing: 2</li>"),
              std::string::npos);
}

TEST_F(Font, OrdersFieldByFieldAndComparesWithinTolerance)
{
    Held a(QelText_make("A")), b(QelText_make("B"));
    QelColor white = {1, 1, 1, 1};
    // Varies only the name, size and line spacing, so any difference between two fonts comes from
    // the arguments shown.
    auto font = [&](QelText name, double size, double lineSpacing) {
        return QelFont_make(name, size, false, white, QelHorizontalAlignment_Left, 1, lineSpacing);
    };
    // The name outranks the size: "A" at 12 points sorts before "B" at 10.
    EXPECT_TRUE(QelFont_isLessThan(font((QelText)a.p, 12, 1), font((QelText)b.p, 10, 1)));
    EXPECT_TRUE(QelFont_isLessThan(font((QelText)a.p, 12, 1), font(nullptr, 12, 1)));  // no name sorts last
    EXPECT_FALSE(QelFont_isLessThan(font(nullptr, 12, 1), font((QelText)a.p, 12, 1)));
    // Line spacing decides only because the name, size and other fields tie.
    EXPECT_TRUE(QelFont_isLessThan(font((QelText)a.p, 12, 1), font((QelText)a.p, 12, 2)));
    EXPECT_FALSE(QelFont_isLessThan(font((QelText)a.p, 12, 2), font((QelText)a.p, 12, 1)));
    EXPECT_FALSE(QelFont_isLessThan(font((QelText)a.p, 12, 1), font((QelText)a.p, 12, 1)));
    // The order compares sizes exactly while equality allows a small difference, so 12 and 12 +
    // 1e-9 are both "less" and "equal". Code that sorts and then merges equal fonts can't treat
    // the two tests as one; a difference of 0.1 is beyond the tolerance.
    EXPECT_TRUE(QelFont_isLessThan(font((QelText)a.p, 12, 1), font((QelText)a.p, 12 + 1e-9, 1)));
    EXPECT_TRUE(QelFont_areEqual(font((QelText)a.p, 12, 1), font((QelText)a.p, 12 + 1e-9, 1)));
    EXPECT_FALSE(QelFont_areEqual(font((QelText)a.p, 12, 1), font((QelText)b.p, 12, 1)));
    EXPECT_FALSE(QelFont_areEqual(font((QelText)a.p, 12, 1), font((QelText)a.p, 12.1, 1)));
}

TEST_F(Font, HolderKeepsTheNameAlive)
{
    QelText name = QelText_make("Kept");
    QelFont f = QelFont_make(name, 10, false, QelColor{1, 1, 1, 1}, QelHorizontalAlignment_Left, 1, 1);
    QelFont_retain(f);
    // Assigning the struct copies the name pointer without adding a reference. The copy needs its
    // own retain, or releasing f would free the name that the copy still points to.
    QelFont copy = f;
    QelFont_retain(copy);
    QelFont_release(f);
    EXPECT_STREQ(copy.fontName, "Kept");
    QelFont_release(copy);
    // The default font has no name, so retaining one and releasing another leaves no reference
    // unbalanced; both calls must accept the null name.
    QelFont_retain(QelFont_makeDefault());
    QelFont_release(QelFont_makeDefault());
}

TEST_F(Uuid, JsonFormsAndSummary)
{
    struct Case
    {
        const char *valueText;
        uint8_t first[4];
    } cases[] = {
        {"[1,2,3]", {1, 2, 3, 0}}, {"[256,-1,\"x\",4.9]", {0, 255, 0, 4}}, {"{}", {0, 0, 0, 0}}, {"null", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    // Each array entry is cut down to one byte: 256 keeps its low eight bits, 0, then -1 becomes
    // 255, the string "x" counts as 0, and 4.9 loses its fraction. Bytes beyond the end of the
    // array stay 0.
    for (const Case &c : cases)
    {
        QelUuid u = QelUuid_makeFromString(c.valueText);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(u.bytes[i], c.first[i]) << c.valueText << " byte " << i;
        for (int i = 4; i < 16; ++i)
            EXPECT_EQ(u.bytes[i], 0);
        for (uint8_t filler : u.filler)
            EXPECT_EQ(filler, 0);
    }
    QelUuid zero = QelUuid_makeFromJson(nullptr);
    EXPECT_EQ(Taken(QelUuid_getSummary(zero)), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Taken(QelUuid_getString(zero)), "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");

    QelUuid a = QelUuid_make(), b = QelUuid_make();
    EXPECT_NE(memcmp(a.bytes, b.bytes, 16), 0);
    EXPECT_EQ(a.bytes[6] >> 4, 4);  // version 4: random
    EXPECT_EQ(a.bytes[8] & 0xC0, 0x80);  // RFC 4122 variant
    std::string summary = Taken(QelUuid_getSummary(a));
    // Sixteen bytes give 32 hex digits, and the four hyphens make 36.
    ASSERT_EQ(summary.size(), 36u);
    // The cast matters because isupper is undefined for negative values other than EOF, and plain
    // char may be signed.
    for (char c : summary)
        EXPECT_FALSE(isupper((unsigned char)c)) << summary;
    QelUuid back = QelUuid_makeFromString(Taken(QelUuid_getString(a)).c_str());
    EXPECT_EQ(memcmp(a.bytes, back.bytes, 16), 0);
    QelUuid_retain(a);
    QelUuid_release(a);
}

TEST_F(Uuid, ListRoundTrips)
{
    Held list(QelListCreate_QelUuid());
    QelList_QelUuid l = (QelList_QelUuid)list.p;
    for (int i = 0; i < 3; ++i)
        QelListAppendValue_QelUuid(l, QelUuid_make());
    std::string text = Taken(QelList_QelUuid_getString(l));
    Held back(QelList_QelUuid_makeFromString(text.c_str()));
    ASSERT_EQ(QelListGetCount_QelUuid((QelList_QelUuid)back.p), 3u);
    // List positions start at 1, so the loop runs from 1 to 3 inclusive.
    for (uint64_t i = 1; i <= 3; ++i)
        EXPECT_EQ(
            memcmp(QelListGetValue_QelUuid(l, i).bytes, QelListGetValue_QelUuid((QelList_QelUuid)back.p, i).bytes, 16),
            0);
    // Reading from a null list gives an all-zero UUID, not a crash.
    QelUuid empty = QelListGetValue_QelUuid(nullptr, 1);
    EXPECT_EQ(Taken(QelUuid_getSummary(empty)), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
