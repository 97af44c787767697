// The text-to-real dictionary: lookup, appending pairs without the lists drifting apart, JSON,
// summaries and the references it holds.
#include <gtest/gtest.h>

#include <string>

#include "QelTextTestSupport.h"
#include "type/QelDictionary_QelText_QelReal.h"

namespace {

using Dictionary = QelDictionary_QelText_QelReal;

// Dictionaries are handled as plain structs with two list pointers, keys and values, paired by
// position. Each test retains a dictionary before using it and releases it at the end, which
// covers the lists inside.
class QelDictionaryTest : public HeapCheckedTest
{};

// Setting a key appends a pair and never replaces one: "m" is set to 16 and then to 3, both pairs
// stay in the JSON and the summary, and the lookup stops at the first, giving 16.
TEST_F(QelDictionaryTest, RepeatedKeysAddPairsAndLookupsFindTheFirst)
{
    Dictionary d = QelDictionaryCreate_QelText_QelReal();
    QelDictionary_QelText_QelReal_retain(d);
    QelDictionarySetKeyValue_QelText_QelReal(d, QelText_make("m"), 16);
    QelDictionarySetKeyValue_QelText_QelReal(d, QelText_make("m"), 3);
    QelDictionarySetKeyValue_QelText_QelReal(d, QelText_make("n"), -1.5);
    EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, "m"), 16);
    EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, "n"), -1.5);
    // Keys are case-sensitive, and a key that isn't found gives 0, so a lookup can't tell a
    // missing key from one stored with the value 0.
    EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, "M"), 0);
    EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, nullptr), 0);
    // The two texts format reals differently: JSON keeps a decimal point, as in 16.0, while the
    // summary prints the shortest form, 16.
    EXPECT_EQ(Taken(QelDictionary_QelText_QelReal_getString(d)),
              "{\"keys\":[\"m\",\"m\",\"n\"],\"values\":[16.0,3.0,-1.5]}");
    EXPECT_EQ(Taken(QelDictionary_QelText_QelReal_getSummary(d)),
              "Dictionary containing 3 items: <table><tr><td><code>m</code></td><td> → 16</td></tr>"
              "<tr><td><code>m</code></td><td> → 3</td></tr><tr><td><code>n</code></td><td> → -1.5</td></tr></table>");
    QelDictionary_QelText_QelReal_release(d);
}

TEST_F(QelDictionaryTest, SettingKeepsKeysAndValuesPaired)
{
    // A dictionary read from JSON may lack one list: a pair then goes nowhere, rather than a key
    // without its value (which would pair every later key with the wrong value).
    Dictionary keysOnly = QelDictionary_QelText_QelReal_makeFromString("{\"keys\":[\"a\"]}");
    QelDictionary_QelText_QelReal_retain(keysOnly);
    EXPECT_EQ(keysOnly.values, nullptr);
    // The key is present, but with no value list at all there is nothing to answer with, so the
    // result is 0.
    EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(keysOnly, "a"), 0);
    QelText b = QelText_make("b");
    // The test's own reference lets b survive being turned down by two dictionaries. It also gives
    // the last release its meaning: a count of 0 there shows that nobody else still held the text.
    QelRetain(b);
    QelDictionarySetKeyValue_QelText_QelReal(keysOnly, b, 2);
    EXPECT_EQ(QelListGetCount_QelText(keysOnly.keys), 1u);
    QelDictionary_QelText_QelReal_release(keysOnly);

    Dictionary valuesOnly = QelDictionary_QelText_QelReal_makeFromString("{\"values\":[1]}");
    QelDictionary_QelText_QelReal_retain(valuesOnly);
    QelDictionarySetKeyValue_QelText_QelReal(valuesOnly, b, 2);
    EXPECT_EQ(QelListGetCount_QelReal(valuesOnly.values), 1u);
    QelDictionary_QelText_QelReal_release(valuesOnly);
    EXPECT_EQ(QelRelease(b), 0);  // neither dictionary kept it

    // Lists of different lengths: each new value lands at its key's position, and the keys that
    // were there keep the answers they gave.
    struct Case
    {
        const char *text;
        std::vector<double> before;  // lookups of k1.. before the set
    } cases[] = {
        {"{\"keys\":[\"k1\",\"k2\",\"k3\"],\"values\":[7]}", {7, 7, 7}},
        {"{\"keys\":[\"k1\",\"k2\",\"k3\"],\"values\":[]}", {0, 0, 0}},
        {"{\"keys\":[\"k1\"],\"values\":[4,5,6]}", {4}},
        {"{\"keys\":[],\"values\":[4,5,6]}", {}},
    };
    // With three keys and values [7], all three lookups give 7 because the last value stands in
    // for the missing ones. "new" becomes the fourth key, so 42 must land at position 4, with
    // positions 2 and 3 filled by 7 to keep the old answers. With one key and values [4,5,6],
    // "new" is the second key, so 42 takes the place of 5 and k1 still gives 4.
    for (const Case &c : cases)
    {
        Dictionary d = QelDictionary_QelText_QelReal_makeFromString(c.text);
        QelDictionary_QelText_QelReal_retain(d);
        for (size_t i = 0; i < c.before.size(); ++i)
            EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, ("k" + std::to_string(i + 1)).c_str()),
                      c.before[i]);
        QelDictionarySetKeyValue_QelText_QelReal(d, QelText_make("new"), 42);
        // A second set shows that the first one left the lists aligned, not just its own pair
        // readable.
        QelDictionarySetKeyValue_QelText_QelReal(d, QelText_make("newer"), 43);
        EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, "new"), 42) << c.text;
        EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, "newer"), 43) << c.text;
        for (size_t i = 0; i < c.before.size(); ++i)
            EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, ("k" + std::to_string(i + 1)).c_str()),
                      c.before[i]);
        // Surplus values may remain, as when no keys meet [4,5,6]: two sets make two keys, beside
        // at least as many values. The reverse would leave a key leaning on the last value.
        EXPECT_GE(QelListGetCount_QelReal(d.values), QelListGetCount_QelText(d.keys));
        QelDictionary_QelText_QelReal_release(d);
    }
}

TEST_F(QelDictionaryTest, ShortValueListsAnswerWithTheirLastValue)
{
    QelList_QelText keys = QelListCreate_QelText();
    for (const char *k : {"a", "b", "c"})
        QelListAppendValue_QelText(keys, QelText_make(k));
    // One value, 9, for three keys: the lookups of "b" and "c" run past the end of the list and
    // take its last entry, and the summary shows the same 9 in their rows.
    QelList_QelReal values = QelListCreateWithCount_QelReal(1, 9);
    Dictionary d = QelDictionaryCreateWithLists_QelText_QelReal(keys, values);
    // The dictionary takes the given list itself, not a copy, so whoever else holds the list
    // shares it.
    EXPECT_EQ(d.keys, keys);
    QelDictionary_QelText_QelReal_retain(d);
    for (const char *k : {"a", "b", "c"})
        EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, k), 9);
    std::string summary = Taken(QelDictionary_QelText_QelReal_getSummary(d));
    EXPECT_EQ(summary,
              "Dictionary containing 3 items: <table><tr><td><code>a</code></td><td> → 9</td></tr>"
              "<tr><td><code>b</code></td><td> → 9</td></tr><tr><td><code>c</code></td><td> → 9</td></tr></table>");
    QelDictionary_QelText_QelReal_release(d);
}

TEST_F(QelDictionaryTest, JsonFormsAndDefaults)
{
    // Text that doesn't parse, JSON that isn't an object and an object without the two keys all
    // end the same way, with both lists null. Null lists are written as null, unlike the empty
    // lists of a newly created dictionary, which are written as []; both are summarised as empty.
    for (const char *text : {"not json", "", "null", "[1]", "\"keys\"", "{}"})
    {
        Dictionary d = QelDictionary_QelText_QelReal_makeFromString(text);
        EXPECT_EQ(d.keys, nullptr) << text;
        EXPECT_EQ(d.values, nullptr) << text;
        EXPECT_FALSE(d.isSorted);
        EXPECT_EQ(Taken(QelDictionary_QelText_QelReal_getSummary(d)), "Empty dictionary");
        EXPECT_EQ(Taken(QelDictionary_QelText_QelReal_getString(d)), "{\"keys\":null,\"values\":null}");
        EXPECT_EQ(QelDictionaryGetValueForKey_QelText_QelReal(d, "a"), 0);
    }
    // A null key and a NaN value both survive the round trip. JSON has no number for NaN, so it
    // travels as the string "nan".
    Dictionary d = QelDictionary_QelText_QelReal_makeFromString("{\"keys\":[\"x\",null],\"values\":[1,\"nan\"]}");
    QelDictionary_QelText_QelReal_retain(d);
    std::string text = Taken(QelDictionary_QelText_QelReal_getString(d));
    EXPECT_EQ(text, "{\"keys\":[\"x\",null],\"values\":[1.0,\"nan\"]}");
    EXPECT_EQ(Taken(QelDictionary_QelText_QelReal_getSummary(d)),
              "Dictionary containing 2 items: <table><tr><td><code>x</code></td><td> → 1</td></tr>"
              "<tr><td><code>&#0;</code></td><td> → nan</td></tr></table>");
    // A null lookup matches the stored null key, whereas it gives 0 when no such key exists. NaN
    // is unequal even to itself, so isnan is needed in place of EXPECT_EQ.
    EXPECT_TRUE(isnan(QelDictionaryGetValueForKey_QelText_QelReal(d, nullptr)));
    QelDictionary_QelText_QelReal_release(d);

    Dictionary empty = QelDictionaryCreate_QelText_QelReal();
    QelDictionary_QelText_QelReal_retain(empty);
    EXPECT_EQ(Taken(QelDictionary_QelText_QelReal_getString(empty)), "{\"keys\":[],\"values\":[]}");
    EXPECT_EQ(Taken(QelDictionary_QelText_QelReal_getSummary(empty)), "Empty dictionary");
    QelDictionary_QelText_QelReal_release(empty);
    json_object *js = json_tokener_parse(QelDictionary_QelText_QelReal__moduleDetails);
    EXPECT_NE(js, nullptr);
    json_object_put(js);
}

TEST_F(QelDictionaryTest, SummariesStopAtTwentyRowsOrFourHundredBytes)
{
    struct Case
    {
        size_t pairs;
        size_t keyBytes;
        // Rows stop at 20, or once the key and value bytes already shown exceed 400. Keys of 99
        // bytes plus the one-byte "5" make 100 a row: four rows reach 400, which is not over, so a
        // fifth is shown. Keys of 100 bytes make 404 after four rows, and the fifth is left out.
        // The first row is shown however long it is.
        size_t rows;
    } cases[] = {{21, 1, 20}, {20, 1, 20}, {5, 99, 5}, {6, 99, 5}, {6, 100, 4}, {3, 500, 1}, {1, 500, 1}};
    for (const Case &c : cases)
    {
        Dictionary d = QelDictionaryCreate_QelText_QelReal();
        QelDictionary_QelText_QelReal_retain(d);
        for (size_t i = 0; i < c.pairs; ++i)
            QelDictionarySetKeyValue_QelText_QelReal(d, QelText_make(std::string(c.keyBytes, 'k').c_str()),
                                                     5);  // "5": 1 byte
        std::string s = Taken(QelDictionary_QelText_QelReal_getSummary(d));
        size_t rows = 0;
        for (size_t p = s.find("<tr><td><code>"); p != std::string::npos; p = s.find("<tr><td><code>", p + 1))
            ++rows;
        EXPECT_EQ(rows, c.rows) << c.pairs << " x " << c.keyBytes;
        // The closing "…" row appears only when pairs were left out: 21 short pairs have it, 20
        // don't, and neither does a single 500-byte key.
        EXPECT_EQ(s.find("<tr><td colspan=\"2\">\u2026</td></tr></table>") != std::string::npos, c.rows < c.pairs);
        QelDictionary_QelText_QelReal_release(d);
    }
}

}  // namespace
