// Tests of the mouse button, modifier key, cursor and interaction type enumerations: value
// texts both ways, fallbacks, summaries, event-flag matching, allowed values as lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/list/QelList_QelCursor.h"
#include "type/list/QelList_QelInteractionType.h"
#include "type/list/QelList_QelModifierKey.h"
#include "type/list/QelList_QelMouseButton.h"

namespace {

// Consumes the heap text that the functions under test return: copies it into a std::string and
// frees it, so the caller must not touch the pointer again. NULL becomes "(NULL)" because building
// a std::string from a null pointer is undefined; a missing text then shows up as an ordinary
// mismatch.
std::string take(char *text)
{
    std::string copy = text ? text : "(NULL)";
    free(text);
    return copy;
}

// One row per (value text in, value, value text out, summary).
struct Case
{
    // JSON value text, so a name carries its own quotes: "\"left\"" is a JSON string, while "7",
    // "null" and "{}" are other kinds of JSON.
    const char *input;
    int value;
    const char *output;
    const char *summary;
};

// Runs one table against the three functions of an enumeration, passed as pointers so that the
// same loop serves each of the types.
template <typename E>
void checkCases(const std::vector<Case> &cases, E (*fromString)(const char *), char *(*toString)(E),
                char *(*summary)(E))
{
    for (const Case &c : cases)
    {
        E value = fromString(c.input);
        EXPECT_EQ(static_cast<int>(value), c.value) << c.input;
        // Both texts are made from the row's expected value, not from the parsed one, so a parsing
        // error is reported once and does not spoil the two checks that follow.
        EXPECT_EQ(take(toString(static_cast<E>(c.value))), c.output) << c.input;
        EXPECT_EQ(take(summary(static_cast<E>(c.value))), c.summary) << c.input;
    }
}

// Input that is no exact name reads as left, value 0. That covers a number, a name in the wrong
// case ("Middle") and null.
TEST(InputEnumerations, MouseButtonTextsRoundTripAndUnknownsFallBack)
{
    checkCases<QelMouseButton>(
        {
            {"\"left\"", 0, "\"left\"", "Left"},
            {"\"middle\"", 1, "\"middle\"", "Middle"},
            {"\"right\"", 2, "\"right\"", "Right"},
            {"\"any\"", 3, "\"any\"", "Any"},
            {"7", 0, "\"left\"", "Left"},
            {"\"Middle\"", 0, "\"left\"", "Left"},
            {"null", 0, "\"left\"", "Left"},
        },
        QelMouseButton_makeFromString, QelMouseButton_getString, QelMouseButton_getSummary);
    // Writing has no such fallback: 9 lies outside 0 to 3 and gives a pair of quotes with nothing
    // between them, while its summary is an empty text.
    EXPECT_EQ(take(QelMouseButton_getString(static_cast<QelMouseButton>(9))), "\"\"");
    EXPECT_EQ(take(QelMouseButton_getSummary(static_cast<QelMouseButton>(9))), "");
}

// Here the fallback is any (0xFFFF), not the zero value. The text "0" therefore reads as any,
// although 0 is the value of none: numbers are not taken as enumeration values.
TEST(InputEnumerations, ModifierKeyReadsOnlyExactNamesAndMatchesEventFlags)
{
    checkCases<QelModifierKey>(
        {
            {"\"any\"", 0xFFFF, "\"any\"", "Any"},
            {"\"command\"", 16, "\"command\"", "Command"},
            {"\"option\"", 8, "\"option\"", "Option"},
            {"\"control\"", 4, "\"control\"", "Control"},
            {"\"shift\"", 2, "\"shift\"", "Shift"},
            {"\"none\"", 0, "\"none\"", "None"},
            {"\"Shift\"", 0xFFFF, "\"any\"", "Any"},
            {"0", 0xFFFF, "\"any\"", "Any"},
        },
        QelModifierKey_makeFromString, QelModifierKey_getString, QelModifierKey_getSummary);
    EXPECT_EQ(take(QelModifierKey_getString(static_cast<QelModifierKey>(3))), "\"\"");

    // Modifier bits as macOS sets them in event flags. Shifted right by 16 they equal the key
    // values in the table above: 1 << 17 becomes 2 (shift) and 1 << 20 becomes 16 (command).
    const uint64_t shift = 1ull << 17, control = 1ull << 18, alternate = 1ull << 19, command = 1ull << 20,
                   capsLock = 1ull << 16;
    // A named key needs only its own bit, so shift with command still matches command. None
    // requires the four modifiers to be up but ignores caps lock, and any matches even without
    // flags. Key 3 must match nothing, though a plain mask test would find shift's bit 2 inside
    // it.
    struct FlagCase
    {
        uint64_t flags;
        QelModifierKey key;
        bool expected;
    } flagCases[] = {
        {shift, QelModifierKey_None, false},
        {capsLock, QelModifierKey_None, true},
        {0, QelModifierKey_Any, true},
        {shift | command, QelModifierKey_Command, true},
        {alternate, QelModifierKey_Option, true},
        {control, QelModifierKey_Shift, false},
        {control, QelModifierKey_Control, true},
        {shift, static_cast<QelModifierKey>(3), false},
    };
    for (const FlagCase &c : flagCases)
        EXPECT_EQ(QelModifierKey_doMacEventFlagsMatch(c.flags, c.key), c.expected) << c.flags << " " << c.key;
}

// Cursors fall back to none in both directions: "{}" reads as 0, and a value past the last one,
// such as 9, is written and summarised as none.
TEST(InputEnumerations, CursorOutsideTheTableIsNone)
{
    checkCases<QelCursor>(
        {
            {"\"none\"", 0, "\"none\"", "No cursor"},
            {"\"pointer\"", 1, "\"pointer\"", "Pointer"},
            {"\"crosshair\"", 2, "\"crosshair\"", "Crosshair"},
            {"\"hand-open\"", 3, "\"hand-open\"", "Hand (open)"},
            {"\"hand-closed\"", 4, "\"hand-closed\"", "Hand (closed)"},
            {"\"i-beam\"", 5, "\"i-beam\"", "I-beam"},
            {"\"circle\"", 6, "\"circle\"", "Circle"},
            {"{}", 0, "\"none\"", "No cursor"},
        },
        QelCursor_makeFromString, QelCursor_getString, QelCursor_getSummary);
    EXPECT_EQ(take(QelCursor_getString(static_cast<QelCursor>(9))), "\"none\"");
    EXPECT_EQ(take(QelCursor_getSummary(static_cast<QelCursor>(9))), "No cursor");
    EXPECT_FALSE(QelCursor_isPopulated(QelCursor_None));
    EXPECT_TRUE(QelCursor_isPopulated(QelCursor_Circle));
}

// Only the spelling with one l is a name, so "cancelled" falls back to none.
TEST(InputEnumerations, InteractionTypeTexts)
{
    checkCases<QelInteractionType>(
        {
            {"\"none\"", 0, "\"none\"", "None"},
            {"\"move\"", 1, "\"move\"", "Move"},
            {"\"press\"", 2, "\"press\"", "Press"},
            {"\"release\"", 3, "\"release\"", "Release"},
            {"\"click\"", 4, "\"click\"", "Click"},
            {"\"dragStart\"", 5, "\"dragStart\"", "DragStart"},
            {"\"drag\"", 6, "\"drag\"", "Drag"},
            {"\"dragFinish\"", 7, "\"dragFinish\"", "DragFinish"},
            {"\"canceled\"", 8, "\"canceled\"", "Canceled"},
            {"\"cancelled\"", 0, "\"none\"", "None"},
        },
        QelInteractionType_makeFromString, QelInteractionType_getString, QelInteractionType_getSummary);
    // The two writers disagree on purpose in this check: an unknown value has the text of none but
    // an empty summary, unlike a cursor, whose summary falls back too.
    EXPECT_EQ(take(QelInteractionType_getString(static_cast<QelInteractionType>(12))), "\"none\"");
    EXPECT_EQ(take(QelInteractionType_getSummary(static_cast<QelInteractionType>(12))), "");
    EXPECT_TRUE(QelInteractionType_areEqual(QelInteractionType_Drag, QelInteractionType_Drag));
    EXPECT_FALSE(QelInteractionType_areEqual(QelInteractionType_Drag, QelInteractionType_DragStart));
}

// The allowed values, written as a list, read back to the same list.
template <typename List>
void checkAllowedValues(List (*allowed)(void), char *(*toString)(List), List (*fromString)(const char *),
                        void (*retain)(List), void (*release)(List), const char *expected)
{
    List list = allowed();
    // A new list starts without a reference, so each one is retained as soon as it is made and
    // released once at the end.
    retain(list);
    std::string text = take(toString(list));
    EXPECT_EQ(text, expected);
    List back = fromString(text.c_str());
    retain(back);
    // Compares the second writing with the first, so this step needs no equality function for the
    // list type.
    EXPECT_EQ(take(toString(back)), text);
    release(back);
    release(list);
}

TEST(InputEnumerations, AllowedValuesInTableOrderRoundTripAsLists)
{
    // Taken before the first list exists and compared at the end, so a list or element block that
    // outlives its release shows up as a difference.
    uint64_t live = QelHeap_getLiveCount();
    checkAllowedValues(QelMouseButton_getAllowedValues, QelList_QelMouseButton_getString,
                       QelList_QelMouseButton_makeFromString, QelList_QelMouseButton_retain,
                       QelList_QelMouseButton_release, "[\"left\",\"middle\",\"right\",\"any\"]");
    // The order is that of the table, not of the numbers: any (0xFFFF) comes first and none (0)
    // last.
    checkAllowedValues(QelModifierKey_getAllowedValues, QelList_QelModifierKey_getString,
                       QelList_QelModifierKey_makeFromString, QelList_QelModifierKey_retain,
                       QelList_QelModifierKey_release,
                       "[\"any\",\"command\",\"option\",\"control\",\"shift\",\"none\"]");
    checkAllowedValues(QelCursor_getAllowedValues, QelList_QelCursor_getString, QelList_QelCursor_makeFromString,
                       QelList_QelCursor_retain, QelList_QelCursor_release,
                       "[\"none\",\"pointer\",\"crosshair\",\"hand-open\",\"hand-closed\",\"i-beam\",\"circle\"]");
    checkAllowedValues(QelInteractionType_getAllowedValues, QelList_QelInteractionType_getString,
                       QelList_QelInteractionType_makeFromString, QelList_QelInteractionType_retain,
                       QelList_QelInteractionType_release,
                       "[\"none\",\"move\",\"press\",\"release\",\"click\",\"dragStart\",\"drag\",\"dragFinish\","
                       "\"canceled\"]");
    // The summary of an enumeration list holds each value's summary.
    QelList_QelCursor cursors = QelCursor_getAllowedValues();
    QelList_QelCursor_retain(cursors);
    std::string summary = take(QelList_QelCursor_getSummary(cursors));
    // Position 0 means the summary starts with this text; the items after the second are left
    // open.
    EXPECT_EQ(summary.find("List containing 7 items: <ul><li>No cursor</li><li>Pointer</li>"), 0u);
    QelList_QelCursor_release(cursors);
    EXPECT_EQ(QelHeap_getLiveCount(), live);
}

}  // namespace
