// Tests of the three small enumerations next to text: text case, coordinate unit and horizontal
// alignment. Keys are compared exactly, only strings are read, out-of-range numbers write the
// fallback, allowed values come in numeric order, and their lists round-trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/type/QelTextTestSupport.h"
#include "type/list/QelList_QelCoordinateUnit.h"
#include "type/list/QelList_QelHorizontalAlignment.h"
#include "type/list/QelList_QelTextCase.h"

namespace {

class TextEnumerations : public HeapCheckedTest
{};

// Rows are listed from value 0 upwards without gaps, so a row's index equals its value.
// CheckEnumeration relies on this when it looks up the fallback row and when it compares the
// allowed values in order.
struct Entry
{
    int value;
    const char *key, *summary;
};

// Checks one enumeration's contract against its table; the fallback is the value of entry `fallback`.
template <typename E, typename List>
void CheckEnumeration(const std::vector<Entry> &table, E fallback, E (*fromString)(const char *), char *(*toString)(E),
                      char *(*summary)(E), E (*fromJson)(struct json_object *), List (*allowed)(),
                      uint64_t (*count)(List), E (*get)(List, uint64_t), char *(*listToString)(List),
                      List (*listFromString)(const char *))
{
    // The text that toString writes is fed straight into fromString, so writer and reader are
    // checked against each other as well as against the table: value 1 of the text case writes
    // "upper" in quotes and must read back as 1.
    for (const Entry &e : table)
    {
        std::string text = Taken(toString((E)e.value));
        EXPECT_EQ(text, std::string("\"") + e.key + "\"");
        EXPECT_EQ(fromString(text.c_str()), (E)e.value) << e.key;
        EXPECT_EQ(Taken(summary((E)e.value)), e.summary);
    }
    // Indexing by the enumeration value works because row index and value agree: text case gives
    // row 3, "sentence", and the other two give row 0.
    const Entry &fb = table[fallback];
    // The largest value in these tables is 3, so 7, 5 and -1 are out of range in each of them. The
    // negative one would slip past a signed check of the upper bound alone.
    EXPECT_EQ(Taken(toString((E)7)), std::string("\"") + fb.key + "\"");
    EXPECT_EQ(Taken(summary((E)5)), fb.summary);
    EXPECT_EQ(Taken(toString((E)-1)), std::string("\"") + fb.key + "\"");
    // "2" is a valid value of every table here, yet as a JSON number it is refused, since a value
    // is read from its key. An array around a real key fails too, and the last three differ from
    // real keys just in letter case.
    for (const char *wrong : {"2", "null", "{", "", "[\"lower\"]", "\"Pixels\"", "\"UPPER\"", "\"Center\""})
        EXPECT_EQ(fromString(wrong), fallback) << wrong;
    EXPECT_EQ(fromJson(nullptr), fallback);

    Held all(allowed());
    List list = (List)all.p;
    // ASSERT leaves this helper before the loop can read past a list that is too short. It does
    // not end the calling test, which goes on with its own checks.
    ASSERT_EQ(count(list), table.size());
    // List positions start at 1 and table rows at 0, hence i + 1.
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(get(list, i + 1), (E)table[i].value);
    std::string text = Taken(listToString(list));
    Held back(listFromString(text.c_str()));
    // The list read back is compared with the table, not with the first list, so an error made in
    // both directions cannot cancel out.
    ASSERT_EQ(count((List)back.p), table.size());
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(get((List)back.p, i + 1), (E)table[i].value);
}

TEST_F(TextEnumerations, TextCaseFollowsItsTable)
{
    CheckEnumeration<QelTextCase, QelList_QelTextCase>(
        {{0, "lower", "Lowercase all"},
         {1, "upper", "Uppercase all"},
         {2, "word", "Uppercase first letter of each word"},
         {3, "sentence", "Uppercase first letter of each sentence"}},
        QelTextCase_UppercaseFirstLetterSentence, QelTextCase_makeFromString, QelTextCase_getString,
        QelTextCase_getSummary, QelTextCase_makeFromJson, QelTextCase_getAllowedValues, QelListGetCount_QelTextCase,
        QelListGetValue_QelTextCase, QelList_QelTextCase_getString, QelList_QelTextCase_makeFromString);
    // A NULL list is accepted here and is summarised like a list without items.
    EXPECT_EQ(Taken(QelList_QelTextCase_getSummary(nullptr)), "Empty list");
}

TEST_F(TextEnumerations, CoordinateUnitFollowsItsTable)
{
    CheckEnumeration<QelCoordinateUnit, QelList_QelCoordinateUnit>(
        {{0, "points", "Points"}, {1, "pixels", "Pixels"}, {2, "qel", "Qel Coordinates"}}, QelCoordinateUnit_Points,
        QelCoordinateUnit_makeFromString, QelCoordinateUnit_getString, QelCoordinateUnit_getSummary,
        QelCoordinateUnit_makeFromJson, QelCoordinateUnit_getAllowedValues, QelListGetCount_QelCoordinateUnit,
        QelListGetValue_QelCoordinateUnit, QelList_QelCoordinateUnit_getString,
        QelList_QelCoordinateUnit_makeFromString);
    EXPECT_TRUE(QelCoordinateUnit_areEqual(QelCoordinateUnit_Qel, QelCoordinateUnit_Qel));
    EXPECT_FALSE(QelCoordinateUnit_areEqual(QelCoordinateUnit_Qel, QelCoordinateUnit_Pixels));
    EXPECT_TRUE(QelCoordinateUnit_isLessThan(QelCoordinateUnit_Points, QelCoordinateUnit_Pixels));
    // Compared as unsigned, -1 becomes the largest number and sorts after Qel, which is 2; a
    // signed compare would put it first.
    EXPECT_TRUE(QelCoordinateUnit_isLessThan(QelCoordinateUnit_Qel, (QelCoordinateUnit)-1));  // unsigned order
}

TEST_F(TextEnumerations, HorizontalAlignmentFollowsItsTable)
{
    CheckEnumeration<QelHorizontalAlignment, QelList_QelHorizontalAlignment>(
        {{0, "left", "Left"}, {1, "center", "Center"}, {2, "right", "Right"}}, QelHorizontalAlignment_Left,
        QelHorizontalAlignment_makeFromString, QelHorizontalAlignment_getString, QelHorizontalAlignment_getSummary,
        QelHorizontalAlignment_makeFromJson, QelHorizontalAlignment_getAllowedValues,
        QelListGetCount_QelHorizontalAlignment, QelListGetValue_QelHorizontalAlignment,
        QelList_QelHorizontalAlignment_getString, QelList_QelHorizontalAlignment_makeFromString);
    EXPECT_TRUE(QelHorizontalAlignment_isLessThan(QelHorizontalAlignment_Left, QelHorizontalAlignment_Right));
    EXPECT_FALSE(QelHorizontalAlignment_isLessThan(QelHorizontalAlignment_Right, QelHorizontalAlignment_Center));

    // The values read are 2, 0, 1, 2. The sort works on the list in place and keeps the duplicate,
    // giving 0, 1, 2, 2, so the summary counts 4 items.
    Held list(QelList_QelHorizontalAlignment_makeFromString("[\"right\",\"left\",\"center\",\"right\"]"));
    QelList_QelHorizontalAlignment l = (QelList_QelHorizontalAlignment)list.p;
    QelListSort_QelHorizontalAlignment(l);
    EXPECT_EQ(Taken(QelList_QelHorizontalAlignment_getString(l)), "[\"left\",\"center\",\"right\",\"right\"]");
    EXPECT_EQ(Taken(QelList_QelHorizontalAlignment_getSummary(l)),
              "List containing 4 items: <ul><li>Left</li><li>Center</li><li>Right</li><li>Right</li></ul>");
}

}  // namespace
