// Tests of window properties and descriptions: every kind through value text and summary,
// refused sizes and aspect ratios, descriptions holding their titles, copies, liveness, levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelWindowDescription.h"
#include "type/QelWindowProperty.h"
#include "type/list/QelList_QelInteger.h"

namespace {

// Feeds JSON text to window properties and window descriptions, then checks the kind that was
// read, the text written back, the HTML summary and the lifetime of the lists. Property cases go
// from text to value to text again. Description cases add filtering, copying and appending, with
// retains and releases placed so that one list outlives another. Strings returned by getString and
// getSummary belong to the caller, so they pass through take, which copies the characters into a
// std::string and frees the original.
std::string take(char *text)
{
    // Building a std::string from a null pointer is undefined, so null becomes a visible marker
    // that fails the comparison instead. The free below accepts null.
    std::string copy = text ? text : "(NULL)";
    free(text);
    return copy;
}

// An empty fixture: it adds no set-up and serves to group the tests under one suite name.
class WindowProperty : public ::testing::Test
{
protected:
};

// One row of the round-trip table. The output is the normalised text, so it differs from the input
// where defaults are filled in or keys are dropped.
struct Case
{
    const char *input;
    QelWindowPropertyType type;
    const char *output;
    const char *summary;
};

TEST_F(WindowProperty, EachKindRoundTripsThroughValueText)
{
    // The rows also fix the reading rules. When title and left are both present, the title wins
    // and left is dropped. A lone left of 10 gets top 0 and points. A fullScreen of false still
    // gets the active screen. For aspectRatioReset the presence of the key is what counts, so
    // false is written back as true. The level 4294967298 is 2^32 + 2, which keeps its low 32 bits
    // and reads as 2. Arrays, null and an empty object all end as the unknown kind.
    Case cases[] = {
        {"{\"title\":\"A\",\"left\":5}", QelWindowProperty_Title, "{\"title\":\"A\"}", "Change Window Title: \"A\""},
        {"{\"fullScreen\":true,\"screen\":{\"type\":\"match-name\",\"name\":\"Dell\"}}", QelWindowProperty_FullScreen,
         "{\"fullScreen\":true,\"screen\":{\"type\":\"match-name\",\"name\":\"Dell\"}}",
         "<div>Change to Fullscreen</div><div>The first screen whose name contains \"Dell\"</div>"},
        {"{\"fullScreen\":false}", QelWindowProperty_FullScreen,
         "{\"fullScreen\":false,\"screen\":{\"type\":\"active\"}}",
         "<div>Change to Windowed</div><div>The screen with the active window.</div>"},
        {"{\"left\":10}", QelWindowProperty_Position, "{\"left\":10,\"top\":0,\"unit\":\"points\"}",
         "Change Window Position: (10, 0) Points"},
        {"{\"left\":-3,\"top\":7,\"unit\":\"qel\"}", QelWindowProperty_Position,
         "{\"left\":-3,\"top\":7,\"unit\":\"qel\"}", "Change Window Position: (-3, 7) Qel Coordinates"},
        {"{\"width\":640,\"height\":480,\"unit\":\"pixels\"}", QelWindowProperty_Size,
         "{\"width\":640,\"height\":480,\"unit\":\"pixels\"}", "Change Window Size: 640x480 Pixels"},
        {"{\"aspectRatio\":1.5}", QelWindowProperty_AspectRatio, "{\"aspectRatio\":1.5}",
         "Change Window Aspect Ratio: 1.5"},
        {"{\"aspectRatioReset\":false}", QelWindowProperty_AspectRatioReset, "{\"aspectRatioReset\":true}",
         "Reset Window Aspect Ratio"},
        {"{\"resizable\":false}", QelWindowProperty_Resizable, "{\"resizable\":false}", "Disable Window Resizing"},
        {"{\"resizable\":true}", QelWindowProperty_Resizable, "{\"resizable\":true}", "Enable Window Resizing"},
        {"{\"cursor\":\"hand-open\"}", QelWindowProperty_Cursor, "{\"cursor\":\"hand-open\"}",
         "Change mouse cursor to Hand (open)"},
        {"{\"level\":2}", QelWindowProperty_Level, "{\"level\":2}", "Change Window Level: Floating"},
        {"{\"level\":7}", QelWindowProperty_Level, "{\"level\":7}", "Change Window Level: Unknown"},
        {"{\"level\":4294967298}", QelWindowProperty_Level, "{\"level\":2}", "Change Window Level: Floating"},
        {"{}", QelWindowProperty_Unknown, "{}", "Unknown window property"},
        {"[1]", QelWindowProperty_Unknown, "{}", "Unknown window property"},
        {"null", QelWindowProperty_Unknown, "{}", "Unknown window property"},
    };
    for (const Case &c : cases)
    {
        QelWindowProperty property = QelWindowProperty_makeFromString(c.input);
        // The test takes its own reference before reading the property and gives it back at the
        // end of the pass.
        QelWindowProperty_retain(property);
        EXPECT_EQ(property.type, c.type) << c.input;
        std::string text = take(QelWindowProperty_getString(property));
        EXPECT_EQ(text, c.output) << c.input;
        EXPECT_EQ(take(QelWindowProperty_getSummary(property)), c.summary) << c.input;
        // Parses the written text, not the input, so the normalised form has to be stable:
        // {"left":10} gains top and unit on the first pass and must gain nothing on the second.
        QelWindowProperty back = QelWindowProperty_makeFromString(text.c_str());
        QelWindowProperty_retain(back);
        EXPECT_EQ(take(QelWindowProperty_getString(back)), text) << c.input;
        QelWindowProperty_release(back);
        QelWindowProperty_release(property);
    }
}

TEST_F(WindowProperty, InteractionPropertiesCarryTheInteraction)
{
    QelWindowProperty property = QelWindowProperty_makeFromString(
        "{\"interaction\":{\"uuid\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],\"type\":\"click\",\"clickCount\":2}}");
    // A fatal check, because the lines below read the interaction member, which has meaning for
    // this kind of property.
    ASSERT_EQ(property.type, QelWindowProperty_Interaction);
    EXPECT_EQ(property.interaction.type, QelInteractionType_Click);
    EXPECT_EQ(property.interaction.clickCount, 2);
    // Position and pressed state are absent from the input, so the summary shows them as 0.00,
    // 0.00 and No.
    EXPECT_EQ(take(QelWindowProperty_getSummary(property)),
              "<div>Type: Click</div><div>Position: 0.00, 0.00</div><div>Is Pressed: No</div>"
              "<div>Click Count: 2</div>");
    std::string text = take(QelWindowProperty_getString(property));
    // Finding the text at index 0 makes this a prefix check: the wrapping key and the first uuid
    // bytes must lead, and the rest is left open.
    EXPECT_EQ(text.find("{\"interaction\":{\"uuid\":[1,2,3"), 0u);
}

TEST_F(WindowProperty, EmptyAndNonFiniteRequestsAreRefused)
{
    // Width -1 with height -1 has a positive product, so a test of the area alone would let it
    // through. The non-finite ratios are written as strings because standard JSON has no number
    // literal for them.
    const char *refused[] = {
        "{\"width\":3,\"unit\":\"pixels\"}",  // no height: a window 0 high
        "{\"width\":0,\"height\":100}",
        "{\"width\":100,\"height\":-5}",
        "{\"width\":-1,\"height\":-1}",
        "{\"aspectRatio\":\"nan\"}",
        "{\"aspectRatio\":\"inf\"}",
        "{\"aspectRatio\":\"-inf\"}",
        "{\"aspectRatio\":0}",
        "{\"aspectRatio\":-1.5}",
    };
    for (const char *text : refused)
    {
        // Capture has to start before the parse, which is when the warning is written. Googletest
        // allows one stderr capture at a time, so each pass ends its own before the next begins.
        testing::internal::CaptureStderr();
        QelWindowProperty property = QelWindowProperty_makeFromString(text);
        std::string log = testing::internal::GetCapturedStderr();
        // A refused request ends up exactly like an unrecognised one, the unknown kind with text
        // {}. The warning is what tells the two apart.
        EXPECT_EQ(property.type, QelWindowProperty_Unknown) << text;
        EXPECT_NE(log.find("Warning: Ignoring window"), std::string::npos) << text;
        EXPECT_EQ(take(QelWindowProperty_getString(property)), "{}");
    }
    // The unit is read (and kept) before the kind.
    QelWindowProperty property = QelWindowProperty_makeFromString("{\"width\":3,\"height\":1,\"unit\":\"pixels\"}");
    // The counterpart of the first refused row: the same width of 3 is accepted once a height is
    // given.
    EXPECT_EQ(property.type, QelWindowProperty_Size);
    EXPECT_EQ(property.unit, QelCoordinateUnit_Pixels);
}

TEST_F(WindowProperty, DescriptionsHoldTheirTitlesAndRoundTrip)
{
    // Written exactly as the serialiser writes it, because the text is compared byte for byte
    // below. That includes the .0 of the ratio, the item order and the empty object, which counts
    // as the fifth item.
    const char *text =
        "[{\"title\":\"Main\"},{\"width\":1024,\"height\":768,\"unit\":\"points\"},{\"aspectRatio\":2.0},"
        "{\"title\":\"Second\"},{}]";
    QelWindowDescription description = QelWindowDescription_makeFromString(text);
    QelWindowDescription_retain(description);
    EXPECT_EQ(QelListGetCount_QelWindowProperty(description), 5u);
    EXPECT_EQ(take(QelWindowDescription_getString(description)), text);
    // A description is itself the property list, so the same pointer comes back rather than a
    // copy.
    EXPECT_EQ(QelWindowDescription_getWindowProperties(description), description);

    QelList_QelWindowProperty titles = QelWindowProperty_getPropertiesWithType(description, QelWindowProperty_Title);
    QelList_QelWindowProperty_retain(titles);
    ASSERT_EQ(QelListGetCount_QelWindowProperty(titles), 2u);
    // List positions start at 1, so 2 is the last of the two titles.
    EXPECT_STREQ(QelListGetValue_QelWindowProperty(titles, 2).title, "Second");

    QelWindowDescription copy = QelWindowDescription_copy(description);
    QelWindowDescription_retain(copy);
    QelWindowDescription_release(description);  // the copy holds its own references on the titles
    // The original has been released by now, so this read depends on the copy keeping the title
    // alive by itself.
    EXPECT_STREQ(QelListGetValue_QelWindowProperty(copy, 1).title, "Main");
    // The list has no resizable property yet, so the new one is added and the count goes from 5 to
    // 6.
    QelWindowDescription_setProperty(copy, QelWindowProperty_makeFromString("{\"resizable\":true}"));
    EXPECT_EQ(QelListGetCount_QelWindowProperty(copy), 6u);

    std::string summary = take(QelWindowDescription_getSummary(copy));
    EXPECT_EQ(summary.find("List containing 6 items: <ul><li>Change Window Title: \"Main\"</li>"
                           "<li>Change Window Size: 1024x768 Points</li>"),
              0u);
    QelWindowDescription_release(copy);
    QelList_QelWindowProperty_release(titles);

    // Copying null gives a real, empty list, which prints as []. Null itself prints as null, and
    // reading an item from a null list yields an unknown property.
    QelWindowDescription empty = QelWindowDescription_copy(nullptr);
    QelWindowDescription_retain(empty);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(take(QelWindowDescription_getString(empty)), "[]");
    EXPECT_EQ(take(QelWindowDescription_getSummary(empty)), "Empty list");
    QelWindowDescription_release(empty);
    EXPECT_EQ(take(QelWindowDescription_getString(nullptr)), "null");
    EXPECT_EQ(QelListGetValue_QelWindowProperty(nullptr, 1).type, QelWindowProperty_Unknown);
}

TEST_F(WindowProperty, LevelLabels)
{
    EXPECT_STREQ(QelWindowLevel_getLabel(QelWindowLevel_Background), "Background");
    EXPECT_STREQ(QelWindowLevel_getLabel(QelWindowLevel_Normal), "Normal");
    EXPECT_STREQ(QelWindowLevel_getLabel(QelWindowLevel_Floating), "Floating");
    // A number outside the named levels still gets a label, in line with level 7 in the round-trip
    // table.
    EXPECT_STREQ(QelWindowLevel_getLabel(static_cast<QelWindowLevel>(-4)), "Unknown");
}

}  // namespace

namespace {

TEST_F(WindowProperty, LivenessNamesOnlyLiveDescriptions)
{
    QelWindowDescription description = QelWindowDescription_makeFromString("[{\"resizable\":true}]");
    QelWindowDescription_retain(description);
    EXPECT_TRUE(QelWindowDescription_isLiveValue(description));
    QelList_QelInteger other = QelListCreate_QelInteger();
    QelList_QelInteger_retain(other);
    // This list is alive but holds integers, so the check must look at the type as well as at
    // whether the address is in use.
    EXPECT_FALSE(QelWindowDescription_isLiveValue(other));
    QelList_QelInteger_release(other);
    QelWindowDescription_release(description);
    // The pointer dangles here, so the check must look the address up without reading through it.
    // Creating another list between the release and this line could reuse the address and upset
    // the result.
    EXPECT_FALSE(QelWindowDescription_isLiveValue(description));
    EXPECT_FALSE(QelWindowDescription_isLiveValue(nullptr));
}

}  // namespace
