// Tests of the text value: UTF-16 measuring and clamped positions, comparisons, searching,
// building, splitting, case change under locales the tests set, and the value-text contract.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/type/QelTextTestSupport.h"
#include "type/QelText.h"

namespace {

// U+1F600 (4 UTF-8 bytes, 2 UTF-16 units).
const char *const kGrin = "\xF0\x9F\x98\x80";

class Text : public HeapCheckedTest
{};

// Sets an environment variable for the scope of a test, putting the old value back.
struct ScopedEnv
{
    std::string name, old;
    // Tells a variable that was unset from one that was set to an empty value, so that the
    // destructor can restore either state.
    bool had;
    ScopedEnv(const char *n, const char *value) : name(n)
    {
        // The value is copied into old before the variable is changed, because setenv and unsetenv
        // may invalidate the pointer that getenv returned.
        const char *o = getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        // A null value means that the variable is to be absent for the scope, which is not the
        // same as being empty.
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    // Runs on an early return from a failed ASSERT too, so the changed variable does not leak into
    // later tests. The environment belongs to the whole process, not to the thread.
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST_F(Text, LengthCountsUtf16UnitsAndInvalidUtf8HasNone)
{
    // The third row has 1 + 2 + 1 = 4 units in 6 bytes. One bad sequence makes the whole text
    // count as 0, so "ab" followed by a cut-off sequence gives 0 and not 2. A length of 0
    // therefore does not tell an empty text from an invalid one.
    struct Case
    {
        std::string bytes;
        size_t length;
    } cases[] = {
        {"h\xC3\xA9llo", 5},
        {kGrin, 2},
        {std::string("a") + kGrin + "b", 4},
        {"", 0},
        {"\xC3\x28", 0},  // bad continuation
        {"ab\xC3", 0},  // sequence cut off by the end
        {"\xE2\x82", 0},  // cut-off three-byte sequence
        {"\xC0\xAF", 0},  // overlong
        {"\xED\xA0\x80", 0},  // UTF-16 surrogate
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"\xFF", 0},
    };
    for (const Case &c : cases)
    {
        Held t(QelText_make(c.bytes.c_str()));
        EXPECT_EQ(QelText_length((QelText)t.p), c.length) << c.bytes;
    }
    EXPECT_EQ(QelText_length(nullptr), 0u);
    EXPECT_EQ(QelText_byteCount(nullptr), 0u);
    // Bytes, not units: "h" takes one and é takes two, where the length would be 2.
    EXPECT_EQ(QelText_byteCount("h\xC3\xA9"), 3u);
}

TEST_F(Text, MakersValidateAsDocumented)
{
    EXPECT_EQ(QelText_makeFromData((const unsigned char *)"\xC3\x28", 2), nullptr);
    // A sequence cut short is not valid text either (the end of the data or a NUL cuts it).
    EXPECT_EQ(QelText_makeFromData((const unsigned char *)"\xC3", 1), nullptr);
    // The NUL ends the text after the lead byte, so the continuation byte behind it does not
    // complete the character.
    EXPECT_EQ(QelText_makeFromData((const unsigned char *)"a\xC3\0\xA9", 4), nullptr);
    // Missing data and a zero count both give NULL here, not an empty text.
    EXPECT_EQ(QelText_makeFromData(nullptr, 3), nullptr);
    EXPECT_EQ(QelText_makeFromData((const unsigned char *)"abc", 0), nullptr);
    EXPECT_EQ(TakenText(QelText_makeFromData((const unsigned char *)"abc\0def", 7)), "abc");
    // The count is in bytes: 3 covers "h" and both bytes of é, so the cut falls between
    // characters.
    EXPECT_EQ(TakenText(QelText_makeFromData((const unsigned char *)"h\xC3\xA9llo", 3)), "h\xC3\xA9");

    EXPECT_EQ(TakenText(QelText_makeWithMaxLength("abcdef", 3)), "abc");
    // Unlike makeFromData, this maker answers a null pointer or a zero limit with an empty text.
    EXPECT_EQ(TakenText(QelText_makeWithMaxLength(nullptr, 3)), "");
    EXPECT_EQ(TakenText(QelText_makeWithMaxLength("abc", 0)), "");
    EXPECT_EQ(TakenText(QelText_make(nullptr)), "");

    // These code points need 1, 2 and 4 bytes in UTF-8, so the shorter and the longest encodings
    // are both written.
    uint32_t values[] = {0x68, 0xE9, 0x1F600};
    EXPECT_EQ(TakenText(QelText_makeFromUtf32(values, 3)), std::string("h\xC3\xA9") + kGrin);
    // 0x110000 is the first number above the Unicode range. One bad value empties the whole
    // result; the valid "a" before it is not kept.
    uint32_t bad[] = {0x61, 0x110000};
    EXPECT_EQ(TakenText(QelText_makeFromUtf32(bad, 2)), "");
    uint32_t surrogate[] = {0xD800};
    EXPECT_EQ(TakenText(QelText_makeFromUtf32(surrogate, 1)), "");
    EXPECT_EQ(TakenText(QelText_makeFromUtf32(values, 0)), "");

    // Mac OS Roman: 0x8E is é, 0xA5 is •, 0xDB is €.
    EXPECT_EQ(TakenText(QelText_makeFromMacRoman("caf\x8E \xA5 \xDB")), "caf\xC3\xA9 \xE2\x80\xA2 \xE2\x82\xAC");
    // NULL stays NULL here, whereas QelText_make turns it into an empty text.
    EXPECT_EQ(QelText_makeFromMacRoman(nullptr), nullptr);

    // Starts with a value no result here has, so the check below shows that the function really
    // wrote the count.
    size_t count = 99;
    std::string s = std::string("a") + kGrin;
    Held t(QelText_make(s.c_str()));
    uint32_t *utf32 = QelText_getUtf32Values((QelText)t.p, &count);
    // The count is in code points: 2, although the same text has 3 UTF-16 units. It is asserted
    // because the next lines read two elements.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(utf32[0], 0x61u);
    EXPECT_EQ(utf32[1], 0x1F600u);
    // The array is plain heap memory that belongs to the caller and is released with free.
    free(utf32);
    // A text without characters gives no array at all, and the count is set to 0.
    EXPECT_EQ(QelText_getUtf32Values("", &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QelText_getUtf32Values(nullptr, &count), nullptr);
}

TEST_F(Text, FormatMeasuresThenWritesExactly)
{
    // The result is 5002 characters long, too long for a small fixed buffer, so a cut would show
    // in the comparison.
    std::string big(5000, 'x');
    EXPECT_EQ(Taken(QelText_format("%s-%d", big.c_str(), 7)), big + "-7");
    // The double nearest to 1.005 lies slightly below it, so two decimals give 1.00 and not 1.01.
    EXPECT_EQ(Taken(QelText_format("%.2f", 1.005)), "1.00");
}

TEST_F(Text, ValueTextRoundTripsAndDefaults)
{
    struct Case
    {
        const char *value;  // nullptr: NULL text
        const char *valueText;
    } cases[] = {
        {nullptr, "null"},
        {"", "\"\""},
        {"a \"quoted\" \\ text", "\"a \\\"quoted\\\" \\\\ text\""},
        {"h\xC3\xA9", "\"h\xC3\xA9\""},
    };
    // NULL and the empty text have different value texts, null and a pair of quotes, so the round
    // trip keeps them apart. Quotes and backslashes are escaped, while é is written as its raw
    // bytes.
    for (const Case &c : cases)
    {
        Held t(c.value ? QelText_make(c.value) : nullptr);
        std::string written = Taken(QelText_getString((QelText)t.p));
        EXPECT_EQ(written, c.valueText);
        QelText back = QelText_makeFromString(written.c_str());
        if (!c.value)
            EXPECT_EQ(back, nullptr);
        else
            EXPECT_EQ(TakenText(back), c.value);
    }
    // None of these is a JSON string, and a number or boolean is not converted to text, so the
    // result is NULL.
    for (const char *wrong : {"", "{", "12", "[\"a\"]", "true"})
        EXPECT_EQ(QelText_makeFromString(wrong), nullptr) << wrong;
    EXPECT_EQ(QelText_makeFromJson(nullptr), nullptr);
    EXPECT_EQ(QelText_getJson(nullptr), nullptr);
    // Both calls must accept NULL; there is no result to check, so the test passes by getting
    // through them.
    QelText_retain(nullptr);
    QelText_release(nullptr);
}

TEST_F(Text, SummaryEscapesAndCuts)
{
    // Unlike the value text, the summary does not tell NULL from an empty text.
    EXPECT_EQ(Taken(QelText_getSummary(nullptr)), "<code>&#0;</code>");
    EXPECT_EQ(Taken(QelText_getSummary("")), "<code>&#0;</code>");
    Held t(QelText_make("a<b&c>\"d\""));
    // Of the special characters in this text, < and & are escaped, while > and the double quotes
    // stay as they are.
    EXPECT_EQ(Taken(QelText_getSummary((QelText)t.p)), "<code>a&lt;b&amp;c>\"d\"</code>");
    std::string longText(2000, 'z');
    Held l(QelText_make(longText.c_str()));
    // The cut keeps 1024 characters, and the ellipsis is added on top of them, inside the closing
    // tag.
    EXPECT_EQ(Taken(QelText_getSummary((QelText)l.p)), "<code>" + std::string(1024, 'z') + "\xE2\x80\xA6</code>");
}

TEST_F(Text, SubstringInsertRemoveClampPositions)
{
    Held hello(QelText_make("hello"));
    QelText h = (QelText)hello.p;
    // Positions start at 1, and the range from start to start + count is clipped to the text. {0,
    // 3} covers positions 0, 1 and 2, of which 1 and 2 exist, so "he" is left; {-5, 7} ends at
    // position 1 and leaves "h".
    struct Sub
    {
        int64_t start, count;
        const char *expected;
    } subs[] = {
        {0, 3, "he"}, {4, 10, "lo"},           {6, 1, ""},
        {2, -1, ""},  {1, 5, "hello"},         {-5, 7, "h"},
        {2, 0, ""},   {1, INT64_MAX, "hello"}, {INT64_MIN + 1, INT64_MAX, ""},
    };
    // The rows with INT64_MAX require the end to be computed without overflow: 1 + INT64_MAX does
    // not fit into 64 bits. INT64_MIN + 1 plus INT64_MAX is 0, so that range ends before position
    // 1 and is empty.
    for (const Sub &s : subs)
        EXPECT_EQ(TakenText(QelText_substring(h, s.start, s.count)), s.expected) << s.start << "," << s.count;
    EXPECT_EQ(TakenText(QelText_substring(nullptr, 1, 3)), "");

    // Positions count UTF-16 units: the character outside the BMP takes positions 2 and 3.
    std::string withGrin = std::string("a") + kGrin + "b";
    Held g(QelText_make(withGrin.c_str()));
    EXPECT_EQ(TakenText(QelText_substring((QelText)g.p, 2, 2)), kGrin);
    EXPECT_EQ(TakenText(QelText_substring((QelText)g.p, 4, 1)), "b");
    // "a" is at 1, the emoji at 2 and 3, "b" at 4, so the insertion lands between the emoji and
    // "b".
    EXPECT_EQ(TakenText(QelText_insert((QelText)g.p, 4, "X")), std::string("a") + kGrin + "Xb");
    // Removing two units takes out the whole emoji, which is four bytes.
    EXPECT_EQ(TakenText(QelText_removeAt((QelText)g.p, 2, 2)), "ab");

    Held abc(QelText_make("abc"));
    // The new text goes in front of the character at the position. Position 4 is just behind the
    // last of the three characters; anything above is treated as 4 and anything below 1 as 1.
    struct Ins
    {
        int64_t position;
        const char *expected;
    } inserts[] = {{2, "aXbc"}, {4, "abcX"}, {0, "Xabc"}, {-3, "Xabc"}, {99, "abcX"}, {1, "Xabc"}};
    for (const Ins &i : inserts)
        EXPECT_EQ(TakenText(QelText_insert((QelText)abc.p, i.position, "X")), i.expected) << i.position;
    // With nothing to insert, the same pointer comes back instead of a copy; the comparison is of
    // addresses. The NULL case below mirrors this by returning the inserted text.
    EXPECT_EQ(QelText_insert((QelText)abc.p, 2, nullptr), abc.p);
    Held ins(QelText_make("X"));
    EXPECT_EQ(QelText_insert(nullptr, 2, (QelText)ins.p), ins.p);

    Held abcdef(QelText_make("abcdef"));
    // The range is clipped as for substrings: start 0 with count 2 covers positions 0 and 1, so
    // just the "a" of "abc" goes. A range behind the end or a count of 0 leaves the text as it
    // was.
    struct Rem
    {
        QelText text;
        int64_t start, count;
        const char *expected;
    } removes[] = {
        {(QelText)abcdef.p, 2, 3, "aef"}, {(QelText)abc.p, 0, 2, "bc"}, {(QelText)abc.p, 4, 1, "abc"},
        {(QelText)abc.p, 2, 0, "abc"},    {(QelText)abc.p, 2, 99, "a"}, {nullptr, 1, 1, ""},
    };
    for (const Rem &r : removes)
        EXPECT_EQ(TakenText(QelText_removeAt(r.text, r.start, r.count)), r.expected);
}

TEST_F(Text, TruncationKeepsEitherEnd)
{
    Held t(QelText_make("0123456789"));
    QelText ten = (QelText)t.p;
    // The limit counts the characters that are kept; the ellipsis comes on top, so the result has
    // 5 units.
    EXPECT_EQ(TakenText(QelText_truncateWithEllipsis(ten, 4, QelTextTruncation_End)), "0123\xE2\x80\xA6");
    // The constant names the end that is cut off, so Beginning keeps the last four characters.
    EXPECT_EQ(TakenText(QelText_truncateWithEllipsis(ten, 4, QelTextTruncation_Beginning)), "\xE2\x80\xA6"
                                                                                            "6789");
    // If nothing has to be cut, the same pointer is returned. That holds for a limit equal to the
    // length, for a larger one and for a negative one.
    EXPECT_EQ(QelText_truncateWithEllipsis(ten, 10, QelTextTruncation_End), ten);
    EXPECT_EQ(QelText_truncateWithEllipsis(ten, 50, QelTextTruncation_End), ten);
    EXPECT_EQ(QelText_truncateWithEllipsis(ten, -1, QelTextTruncation_End), ten);
    EXPECT_EQ(TakenText(QelText_truncateWithEllipsis(nullptr, 4, QelTextTruncation_End)), "");
}

TEST_F(Text, EqualityFoldsWidthAndCanonicalForms)
{
    // Equality ignores how a character is composed and how wide it is, but not its case.
    struct Case
    {
        const char *a, *b;
        bool equal;
    } cases[] = {
        {"caf\xC3\xA9", "cafe\xCC\x81", true},  // precomposed é and e + combining acute
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "AB", true},  // full-width ＡＢ
        {"\xEF\xBD\xB1", "\xE3\x82\xA2", true},  // half-width and full-width katakana A
        {"abc", "abd", false},
        {"abc", "ABC", false},
        {"", "", true},
        {"\xC3\x28", "\xC3\x28", true},  // the same bytes at different addresses: invalid, so unequal
    };
    for (const Case &c : cases)
    {
        Held a(QelText_make(c.a)), b(QelText_make(c.b));
        // The invalid row is marked equal because its bytes are, and this line turns the
        // expectation to false: invalid text held in two separate objects is unequal even when the
        // bytes match.
        bool expected = c.equal && strcmp(c.a, "\xC3\x28") != 0;
        EXPECT_EQ(QelText_areEqual((QelText)a.p, (QelText)b.p), expected) << c.a << " / " << c.b;
    }
    // Two NULLs are equal, but NULL and an empty text are not, in line with their different value
    // texts.
    EXPECT_TRUE(QelText_areEqual(nullptr, nullptr));
    EXPECT_FALSE(QelText_areEqual(nullptr, ""));
}

TEST_F(Text, OrderPutsNullLastAndFoldsCaseOnRequest)
{
    EXPECT_TRUE(QelText_isLessThan("b", nullptr));
    EXPECT_FALSE(QelText_isLessThan(nullptr, "b"));
    // A text is not less than itself, NULL included; sorting needs this from its order.
    EXPECT_FALSE(QelText_isLessThan(nullptr, nullptr));
    EXPECT_TRUE(QelText_isLessThan("a", "b"));
    EXPECT_FALSE(QelText_isLessThan("b", "a"));
    EXPECT_FALSE(QelText_isLessThan("a", "a"));
    // The plain order puts the capital "B" before "a"; ignoring case turns the answer round, as
    // the next line shows.
    EXPECT_TRUE(QelText_isLessThan("B", "a"));
    EXPECT_FALSE(QelText_isLessThanCaseInsensitive("B", "a"));
    EXPECT_TRUE(QelText_isLessThanCaseInsensitive("a", "B"));
    EXPECT_FALSE(QelText_isLessThan("\xC3\x28", "z"));
    // The two spellings of é are equal under areEqual, so the order must not place one before the
    // other.
    EXPECT_FALSE(QelText_isLessThan("caf\xC3\xA9", "cafe\xCC\x81"));
    // By value 9 comes before 10, whereas by characters "10" would come first.
    EXPECT_TRUE(QelText_isLessThanNumeric("9", "10"));
    EXPECT_FALSE(QelText_isLessThanNumeric("10", "9"));
    // Here NULL comes before a number, the opposite of its place in isLessThan. A text that holds
    // no number likewise sorts before 0.5.
    EXPECT_TRUE(QelText_isLessThanNumeric(nullptr, "1"));
    EXPECT_TRUE(QelText_isLessThanNumeric("abc", "0.5"));
}

TEST_F(Text, CompareCoversEveryKindAndCase)
{
    // A wildcard has to cover the whole text, so an empty one matches just an empty text. A
    // regular expression may match any part unless it is anchored, which is why "a+" is found in
    // "xaay". An empty pattern is contained in a text and also ends it.
    struct Case
    {
        QelTextComparisonType type;
        bool caseSensitive;
        const char *text, *pattern;
        bool expected;
    } cases[] = {
        {QelTextComparison_Equals, true, "abc", "abc", true},
        {QelTextComparison_Equals, false, "ABC", "abc", true},
        {QelTextComparison_Equals, true, "ABC", "abc", false},
        {QelTextComparison_Contains, true, "hello", "ell", true},
        {QelTextComparison_Contains, true, "hello", "", true},
        {QelTextComparison_Contains, false, "HELLO", "ell", true},
        {QelTextComparison_Contains, true, "HELLO", "ell", false},
        {QelTextComparison_BeginsWith, true, "hello", "he", true},
        {QelTextComparison_BeginsWith, true, "he", "hello", false},
        {QelTextComparison_EndsWith, false, "Report.PDF", ".pdf", true},
        {QelTextComparison_EndsWith, true, "Report.PDF", ".pdf", false},
        {QelTextComparison_EndsWith, true, "x", "", true},
        {QelTextComparison_MatchesWildcard, true, "a.txt", "*.txt", true},
        {QelTextComparison_MatchesWildcard, true, "a.TXT", "*.txt", false},
        {QelTextComparison_MatchesWildcard, false, "a.TXT", "*.txt", true},
        {QelTextComparison_MatchesWildcard, true, "\xC3\xA9", "?", true},  // one character, two bytes
        {QelTextComparison_MatchesWildcard, true, "", "", true},
        {QelTextComparison_MatchesWildcard, true, "a", "", false},
        {QelTextComparison_MatchesRegEx, true, "aaa", "^a+$", true},
        {QelTextComparison_MatchesRegEx, true, "xaay", "a+", true},
        {QelTextComparison_MatchesRegEx, true, "AAA", "^a+$", false},
        {QelTextComparison_MatchesRegEx, false, "AAA", "^a+$", true},
        // Upper-case classes keep their meaning in a case-insensitive compare: "\S" is not "\s".
        {QelTextComparison_MatchesRegEx, false, "ab", "^\\S+$", true},
        {QelTextComparison_MatchesRegEx, false, "a b", "^\\S+$", false},
        {QelTextComparison_MatchesRegEx, false, "abc", "^[^A-Z]+$", false},
        {QelTextComparison_MatchesRegEx, true, "\xC3\xA9", "^.$", true},  // UTF-8 aware
        {QelTextComparison_MatchesRegEx, true, "(", "(", false},  // does not compile
        // Stacked repetitions mean what one of them means, and compile without blowing up.
        {QelTextComparison_MatchesRegEx, true, "aaa", "^a++++++++++++++++++++++++++++++++++++++++$", true},
        {QelTextComparison_MatchesRegEx, true, "", "^a+?$", true},
        {QelTextComparison_MatchesRegEx, true, "b", "^a??b$", true},
        {QelTextComparison_MatchesRegEx, true, "aab", "^a??b$", false},
        {QelTextComparison_MatchesRegEx, true, "+*?", "^[*+?]+$", true},
        {QelTextComparison_MatchesRegEx, true, "++", "^\\+\\+$", true},
        {QelTextComparison_MatchesRegEx, true, "a]", "^[]a]+$", true},
        {QelTextComparison_MatchesRegEx, true, "x1", "^x[[:digit:]]+$", true},
        // Invalid UTF-8 on either side is never matched.
        {QelTextComparison_MatchesRegEx, true, "\xC3", ".*", false},
        {QelTextComparison_MatchesRegEx, true, "a", "\xFF|a", false},
        {QelTextComparison_MatchesWildcard, true, "\xC3", "*", false},
        {(QelTextComparisonType)9, true, "a", "a", false},
    };
    for (const Case &c : cases)
    {
        QelTextComparison comparison = {c.type, c.caseSensitive};
        EXPECT_EQ(QelText_compare(c.text, comparison, c.pattern), c.expected)
            << c.type << " " << c.caseSensitive << " '" << c.text << "' '" << c.pattern << "'";
    }
    QelTextComparison wildcard = {QelTextComparison_MatchesWildcard, true};
    // NULL acts as an empty text on both sides: an empty pattern matches it, and so does "*".
    EXPECT_TRUE(QelText_compare(nullptr, wildcard, nullptr));
    EXPECT_TRUE(QelText_compare(nullptr, wildcard, "*"));
}

TEST_F(Text, PatternMatchingPutsTheThreadsLocaleBack)
{
    // A locale object of the test's own lets the check below compare handles: putting back some
    // other locale with the same settings would not pass.
    locale_t mine = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    locale_t previous = uselocale(mine);
    QelTextComparison wildcard = {QelTextComparison_MatchesWildcard, true};
    QelTextComparison regex = {QelTextComparison_MatchesRegEx, true};
    // Both kinds of pattern run before the check, so a locale left behind by either of them would
    // show.
    EXPECT_TRUE(QelText_compare("abc", wildcard, "a*"));
    EXPECT_TRUE(QelText_compare("abc", regex, "b"));
    // Passing 0 asks for the thread's current locale without changing it.
    EXPECT_EQ(uselocale((locale_t)0), mine);
    // The old locale goes back in before the test's own is freed, because a locale must not be
    // freed while a thread still uses it.
    uselocale(previous);
    freelocale(mine);
}

TEST_F(Text, SearchesFindUtf16Positions)
{
    // Positions start at 1, and 0 means not found. The search from 2 skips the match at 1 and
    // finds the one at 3; from 4 on just "b" is left, so there is no match.
    EXPECT_EQ(QelText_findFirstOccurrence("abab", "ab", 2), 3u);
    EXPECT_EQ(QelText_findFirstOccurrence("abab", "ab", 0), 1u);
    EXPECT_EQ(QelText_findFirstOccurrence("abab", "ab", 4), 0u);
    EXPECT_EQ(QelText_findFirstOccurrence("abab", "ab", 99), 0u);
    // An empty pattern is found at position 1 whatever the start, here 3. NULL behaves as an empty
    // text and as an empty pattern.
    EXPECT_EQ(QelText_findFirstOccurrence("abab", "", 3), 1u);
    EXPECT_EQ(QelText_findFirstOccurrence(nullptr, nullptr, 3), 1u);
    EXPECT_EQ(QelText_findFirstOccurrence(nullptr, "a", 1), 0u);
    EXPECT_EQ(QelText_findFirstOccurrence("a", "ab", 1), 0u);
    // Searched from the end, an empty pattern sits just behind the text: length 4 gives 5, and
    // NULL gives 1.
    EXPECT_EQ(QelText_findLastOccurrence("abab", ""), 5u);
    EXPECT_EQ(QelText_findLastOccurrence(nullptr, ""), 1u);
    EXPECT_EQ(QelText_findLastOccurrence("abab", "ab"), 3u);
    EXPECT_EQ(QelText_findLastOccurrence("abab", "x"), 0u);
    std::string s = std::string(kGrin) + "x" + kGrin + "x";
    // The emoji take positions 1 to 2 and 4 to 5, which puts the two "x" at 3 and 6.
    EXPECT_EQ(QelText_findFirstOccurrence(s.c_str(), "x", 1), 3u);
    EXPECT_EQ(QelText_findLastOccurrence(s.c_str(), "x"), 6u);
    // Equal under the text's own equality: full-width pattern, precomposed text.
    EXPECT_EQ(QelText_findFirstOccurrence("xxAB", "\xEF\xBC\xA1\xEF\xBC\xA2", 1), 3u);
}

TEST_F(Text, ReplaceTrimAndAppend)
{
    Held t(QelText_make("a-b-c"));
    // A NULL replacement deletes the matches.
    EXPECT_EQ(TakenText(QelText_replace((QelText)t.p, "-", nullptr)), "abc");
    EXPECT_EQ(TakenText(QelText_replace((QelText)t.p, "-", "+=")), "a+=b+=c");
    Held aaa(QelText_make("aaaa"));
    // The search goes on behind each replaced part, so "aaaa" holds two matches of "aa", not
    // three.
    EXPECT_EQ(TakenText(QelText_replace((QelText)aaa.p, "aa", "b")), "bb");  // no overlaps
    Held acc(QelText_make("cafe\xCC\x81!"));
    // The combining accent can be matched on its own, leaving the bare "e" behind.
    EXPECT_EQ(TakenText(QelText_replace((QelText)acc.p, "\xCC\x81", "")), "cafe!");
    // A NULL text stays NULL. With a pattern that is NULL or invalid UTF-8 nothing can match, and
    // the same pointer comes back.
    EXPECT_EQ(QelText_replace(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(QelText_replace((QelText)t.p, nullptr, "b"), t.p);
    EXPECT_EQ(QelText_replace((QelText)t.p, "\xC3", "b"), t.p);

    // Tabs, vertical tabs, form feeds and line ends are trimmed like spaces, but spaces between
    // words stay. A text made of spaces alone becomes empty, not NULL.
    struct Trim
    {
        const char *in, *out;
    } trims[] = {{"  a b \n", "a b"}, {"   ", ""}, {"\t\v\f\rx\r", "x"}, {"x", "x"}, {"", ""}};
    for (const Trim &c : trims)
        EXPECT_EQ(TakenText(QelText_trim(c.in)), c.out);
    EXPECT_EQ(QelText_trim(nullptr), nullptr);

    // NULL and invalid parts are left out without spoiling the rest, so "a" and "b" are joined
    // directly. With a count of 0 the result is NULL.
    QelText parts[] = {"a", nullptr, "\xC3\x28", "b"};
    EXPECT_EQ(TakenText(QelText_append(parts, 4)), "ab");
    EXPECT_EQ(QelText_append(parts, 0), nullptr);
}

TEST_F(Text, SplitWithAndWithoutEmptyParts)
{
    // Neighbouring separators and those at either end produce empty parts, which the flag keeps or
    // drops: ",a," gives three parts or one. An empty separator splits into single characters. An
    // empty text has no parts at all, not one empty part.
    struct Case
    {
        const char *text, *separator;
        bool includeEmpty;
        std::vector<std::string> parts;
    } cases[] = {
        {"a,,b", ",", true, {"a", "", "b"}},
        {"a,,b", ",", false, {"a", "b"}},
        {",a,", ",", true, {"", "a", ""}},
        {",a,", ",", false, {"a"}},
        {"abc", "", true, {"a", "b", "c"}},
        {"", "", true, {}},
        {"", ",", true, {}},
        {"a<>b<>", "<>", true, {"a", "b", ""}},
        {"aXb", "x", true, {"aXb"}},  // exact units: no case folding
    };
    for (const Case &c : cases)
    {
        size_t count = 99;
        QelText *parts = QelText_split(c.text, c.separator, c.includeEmpty, &count);
        // The array exists even when there are no parts, so NULL is left to mean that the input
        // was refused.
        ASSERT_NE(parts, nullptr);
        ASSERT_EQ(count, c.parts.size()) << c.text;
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(TakenText(parts[i]), c.parts[i]) << c.text << " #" << i;
        // The array is freed separately from the texts in it, and after them, because the loop
        // still reads their pointers from it.
        free(parts);
    }
    // On NULL or invalid input the count keeps its old value, so callers have to check the
    // returned pointer before they read the count.
    size_t count = 42;
    EXPECT_EQ(QelText_split(nullptr, ",", true, &count), nullptr);
    EXPECT_EQ(QelText_split("a", nullptr, true, &count), nullptr);
    EXPECT_EQ(QelText_split("\xC3", ",", true, &count), nullptr);
    EXPECT_EQ(count, 42u);
}

TEST_F(Text, CaseChangeFollowsTheEnvironmentsLocale)
{
    // In Turkish the capital of i is the dotted İ, so "istanbul" has a different result there than
    // in English. Word and sentence case also lower the remaining letters, as "hELLO wORLD" shows.
    // The unlisted case 9 leaves the text unchanged.
    struct Case
    {
        const char *locale;
        QelTextCase textCase;
        const char *in, *out;
    } cases[] = {
        {"en_US.UTF-8", QelTextCase_LowercaseAll, "HeLLo", "hello"},
        {"en_US.UTF-8", QelTextCase_LowercaseAll, "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
        {"en_US.UTF-8", QelTextCase_UppercaseAll,
         "stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"en_US.UTF-8", QelTextCase_UppercaseAll, "istanbul", "ISTANBUL"},
        {"tr_TR.UTF-8", QelTextCase_UppercaseAll, "istanbul", "\xC4\xB0STANBUL"},
        {"tr_TR.UTF-8", QelTextCase_LowercaseAll, "\xC4\xB0Z", "iz"},
        {"en_US.UTF-8", QelTextCase_UppercaseFirstLetterWord, "hello world", "Hello World"},
        {"en_US.UTF-8", QelTextCase_UppercaseFirstLetterWord, "hELLO wORLD", "Hello World"},
        {"en_US.UTF-8", QelTextCase_UppercaseFirstLetterSentence, "hello world. bye now.", "Hello world. Bye now."},
        {"en_US.UTF-8", QelTextCase_UppercaseFirstLetterSentence, "HELLO. WORLD? YES!", "Hello. World? Yes!"},
        // Upper-casing ß doubles its length; the sentence starts after it must not move.
        {"de_DE.UTF-8", QelTextCase_UppercaseFirstLetterSentence,
         "gro\xC3\x9F"
         "e stra\xC3\x9F"
         "e. zweiter satz. dritter.",
         "Gro\xC3\x9F"
         "e stra\xC3\x9F"
         "e. Zweiter satz. Dritter."},
        {"en_US.UTF-8", QelTextCase_UppercaseFirstLetterSentence, "\xC3\x9F\xC3\x9F. ab", "Ss\xC3\x9F. Ab"},
        {"en_US.UTF-8", (QelTextCase)9, "MiXed", "MiXed"},
    };
    for (const Case &c : cases)
    {
        // LC_ALL takes precedence over LANG and the single LC_ variables, so the row's locale
        // applies whatever the machine is set to. The old value returns at the end of each pass.
        ScopedEnv all("LC_ALL", c.locale);
        EXPECT_EQ(TakenText(QelText_changeCase(c.in, c.textCase)), c.out)
            << c.locale << " " << c.textCase << " " << c.in;
    }
    EXPECT_EQ(QelText_changeCase(nullptr, QelTextCase_UppercaseAll), nullptr);
}

}  // namespace

#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelText.h"

namespace {

class TextLists : public HeapCheckedTest
{};

TEST_F(TextLists, FindsEveryOccurrenceIncludingOverlaps)
{
    struct Case
    {
        const char *text, *pattern;
        // Tells the two empty outcomes apart. If the search can run but finds nothing, the list is
        // empty, as for "x" in "abc". If the text is NULL or shorter than the pattern, or the
        // pattern is empty, the result is NULL.
        bool isList;
        // Matches may overlap, so "aa" is found at 1 and 2 in "aaa", where a replace would take
        // just the first. The dash behind the emoji is at 3 because the emoji fills two units.
        std::vector<int64_t> positions;
    } cases[] = {
        {"aaa", "aa", true, {1, 2}}, {"abab", "ab", true, {1, 3}},
        {"abc", "x", true, {}},      {"\xF0\x9F\x98\x80-\xF0\x9F\x98\x80", "-", true, {3}},
        {"a", "abc", false, {}},     {"", "a", false, {}},
        {nullptr, "a", false, {}},   {"abc", "", false, {}},
    };
    for (const Case &c : cases)
    {
        QelList_QelInteger found = QelText_findOccurrences(c.text, c.pattern);
        if (!c.isList)
        {
            EXPECT_EQ(found, nullptr) << (c.text ? c.text : "(null)");
            continue;
        }
        ASSERT_NE(found, nullptr);
        Held held(found);
        ASSERT_EQ(QelListGetCount_QelInteger(found), c.positions.size()) << c.text;
        for (size_t i = 0; i < c.positions.size(); ++i)
            EXPECT_EQ(QelListGetValue_QelInteger(found, i + 1), c.positions[i]);
    }
}

TEST_F(TextLists, JoinsWithSeparator)
{
    // The list holds both an empty and a NULL item. With the last argument true each counts as an
    // empty part, so four items get three separators; with false both are dropped along with their
    // separators.
    Held list(QelList_QelText_makeFromString("[\"a\",\"\",null,\"b\"]"));
    QelList_QelText l = (QelList_QelText)list.p;
    EXPECT_EQ(TakenText(QelText_appendWithSeparator(l, ", ", true)), "a, , , b");
    EXPECT_EQ(TakenText(QelText_appendWithSeparator(l, ", ", false)), "a, b");
    EXPECT_EQ(TakenText(QelText_appendWithSeparator(l, nullptr, true)), "ab");
    Held blanks(QelList_QelText_makeFromString("[\"\",null]"));
    // With the blanks dropped nothing is left to join, and the result is NULL. With the blanks
    // kept, the two items still have one separator between them.
    EXPECT_EQ(QelText_appendWithSeparator((QelList_QelText)blanks.p, "-", false), nullptr);
    EXPECT_EQ(TakenText(QelText_appendWithSeparator((QelList_QelText)blanks.p, "-", true)), "-");
    // A list without items gives NULL even when empty parts are to be kept, and so does a NULL
    // list.
    Held empty(QelListCreate_QelText());
    EXPECT_EQ(QelText_appendWithSeparator((QelList_QelText)empty.p, "-", true), nullptr);
    EXPECT_EQ(QelText_appendWithSeparator(nullptr, "-", true), nullptr);
}

}  // namespace
