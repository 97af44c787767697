// Tests of the interaction value: defaults, value text with its seven keys, the press, click,
// multi-click and drag state machine at chosen times, order and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelInteraction.h"
#include "type/list/QelList_QelInteraction.h"

namespace {

// Takes over a heap text: copies it, frees the original and returns the copy. A null pointer gives
// "(NULL)", which fails a comparison readably instead of reaching the std::string constructor.
std::string take(char *text)
{
    std::string copy = text ? text : "(NULL)";
    free(text);
    return copy;
}

// An empty object and NULL JSON must lead to the same defaults, apart from the uuid, which is made
// anew for each value.
TEST(Interaction, EmptyJsonGivesDefaultsWithAFreshUuid)
{
    QelInteraction a = QelInteraction_makeFromString("{}");
    QelInteraction b = QelInteraction_makeFromJson(nullptr);
    EXPECT_EQ(a.timestamp, -1);
    EXPECT_EQ(a.clickCount, 0);
    EXPECT_EQ(a.type, QelInteractionType_None);
    EXPECT_FALSE(a.isPressed);
    EXPECT_NE(memcmp(a.uuid.bytes, b.uuid.bytes, sizeof a.uuid.bytes), 0);
    EXPECT_TRUE(QelInteraction_areEqual(a, b));  // the uuid is not compared
}

TEST(Interaction, ValueTextRoundTripsWithAllSevenKeysInOrder)
{
    // The fractions 0.5, -0.25 and 12.5 are exact in binary, so the timestamp can be compared with
    // plain equality.
    const char *text = "{\"uuid\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],\"position\":{\"x\":0.5,\"y\":-0.25},"
                       "\"isPressed\":true,\"type\":\"drag\",\"origin\":{\"x\":0.0,\"y\":1.0},\"timestamp\":12.5,"
                       "\"clickCount\":2}";
    QelInteraction value = QelInteraction_makeFromString(text);
    // The last of the sixteen bytes, which shows that the array was read to its end.
    EXPECT_EQ(value.uuid.bytes[15], 16);
    EXPECT_FLOAT_EQ(value.position.x, 0.5f);
    EXPECT_TRUE(value.isPressed);
    EXPECT_EQ(value.type, QelInteractionType_Drag);
    EXPECT_FLOAT_EQ(value.origin.y, 1.0f);
    EXPECT_EQ(value.timestamp, 12.5);
    EXPECT_EQ(value.clickCount, 2);
    std::string written = take(QelInteraction_getString(value));
    QelInteraction back = QelInteraction_makeFromString(written.c_str());
    // The second writing is compared with the first, not with the input text, so the test does not
    // fix how numbers are formatted.
    EXPECT_EQ(take(QelInteraction_getString(back)), written);
    EXPECT_EQ(memcmp(back.uuid.bytes, value.uuid.bytes, 16), 0);
    const char *keys[] = {"\"uuid\"",   "\"position\"",  "\"isPressed\"", "\"type\"",
                          "\"origin\"", "\"timestamp\"", "\"clickCount\""};
    size_t at = 0;
    for (const char *key : keys)
    {
        size_t found = written.find(key);
        // Must stop the test here: npos is the largest size_t, so a missing key would pass the
        // order check below and then make each later key fail.
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GE(found, at) << key;
        at = found;
    }
    // The summary shows four of the seven fields, with coordinates to two decimals; uuid, origin
    // and timestamp are left out.
    EXPECT_EQ(take(QelInteraction_getSummary(value)),
              "<div>Type: Drag</div><div>Position: 0.50, -0.25</div><div>Is Pressed: Yes</div>"
              "<div>Click Count: 2</div>");
}

// Replays (time, x, y, pressed) samples and checks the type and click count after each.
struct Step
{
    double time;
    float x, y;
    bool pressed;
    QelInteractionType type;
    int64_t clickCount;
    // Expected return value of the update. It is false when the sample brings nothing new, as with
    // a repeated position and button state.
    bool changed;
};

// One interaction runs through all the steps, so each expectation depends on the samples before
// it. After a failure, look at the first step reported, since later ones may only follow from it.
void replay(const std::vector<Step> &steps, const char *name)
{
    QelInteraction interaction = QelInteraction_makeFromJson(nullptr);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const Step &s = steps[i];
        // The time is passed in rather than read from a clock, which makes the click and drag
        // timing repeatable.
        bool changed = QelInteraction_updateAt(QelPoint2d{s.x, s.y}, s.pressed, &interaction, s.time);
        EXPECT_EQ(interaction.type, s.type) << name << " step " << i;
        EXPECT_EQ(interaction.clickCount, s.clickCount) << name << " step " << i;
        EXPECT_EQ(changed, s.changed) << name << " step " << i;
        EXPECT_EQ(interaction.isPressed, s.pressed) << name << " step " << i;
    }
}

TEST(Interaction, PressesReleasesClicksAndDrags)
{
    using T = QelInteractionType;
    // The press at 10.5 comes 0.2 after the click and raises the count to 2. The press at 12.0
    // comes 1.4 after the last click, beyond the interval of 0.5, so counting restarts at 1.
    // Holding that press for 0.5 ends in a release, where holding for 0.1 gave a click.
    replay({{10.0, 0.1f, 0.1f, false, T::QelInteractionType_Move, 0, true},
            {10.1, 0.1f, 0.1f, false, T::QelInteractionType_None, 0, false},
            {10.2, 0.1f, 0.1f, true, T::QelInteractionType_Press, 1, true},
            {10.3, 0.1f, 0.1f, false, T::QelInteractionType_Click, 1, true},
            {10.5, 0.1f, 0.1f, true, T::QelInteractionType_Press, 2, true},
            {10.6, 0.1f, 0.1f, false, T::QelInteractionType_Click, 2, true},
            {12.0, 0.1f, 0.1f, true, T::QelInteractionType_Press, 1, true},  // too late for a triple click
            {12.5, 0.1f, 0.1f, false, T::QelInteractionType_Release, 1, true}},
           "double click");

    // Starting a drag clears the click count. The drag goes on while the button is held even if
    // the pointer rests, and letting go gives the finish of the drag, not a click.
    replay({{1.0, 0, 0, true, T::QelInteractionType_Press, 1, true},
            {1.05, 0.1f, 0, true, T::QelInteractionType_DragStart, 0, true},
            {1.06, 0.1f, 0, true, T::QelInteractionType_Drag, 0, true},
            {1.07, 0.1f, 0, false, T::QelInteractionType_DragFinish, 0, true}},
           "fast drag");

    // After 0.3 a shift of 0.002 is enough to start a drag.
    replay({{1.0, 0, 0, true, T::QelInteractionType_Press, 1, true},
            {1.3, 0.002f, 0, true, T::QelInteractionType_DragStart, 0, true}},
           "slow drag");

    // With the same delay a shift of 0.0005 is too small for a drag. It counts as a move, still
    // clears the click count, and the next identical sample changes nothing.
    replay({{1.0, 0, 0, true, T::QelInteractionType_Press, 1, true},
            {1.3, 0.0005f, 0, true, T::QelInteractionType_Move, 0, true},
            {1.4, 0.0005f, 0, true, T::QelInteractionType_None, 0, false}},
           "small movement while pressed");

    // When position and button change in the same sample, the press wins over the move.
    replay({{1.0, 0.5f, 0.5f, true, T::QelInteractionType_Press, 1, true}}, "press at a new position");
}

TEST(Interaction, UpdateUsesTheLogClock)
{
    QelInteraction interaction = QelInteraction_makeFromJson(nullptr);
    // Clock readings before and after the call bracket the stored timestamp, so no exact time is
    // needed.
    double before = QelLogGetTime();
    EXPECT_TRUE(QelInteraction_update(QelPoint2d{0, 0}, true, &interaction));
    EXPECT_GE(interaction.timestamp, before);
    EXPECT_LE(interaction.timestamp, QelLogGetTime());
    // A null interaction is refused with false.
    EXPECT_FALSE(QelInteraction_update(QelPoint2d{0, 0}, true, nullptr));
    EXPECT_EQ(QelMouseUtility_getDoubleClickInterval(), 0.5);
}

TEST(Interaction, OrderIsStrictAndListsSortAndRoundTrip)
{
    uint64_t live = QelHeap_getLiveCount();
    std::vector<QelInteraction> values;
    // The NaN and the repeated 1 are the hard cases for an order: one compares false with
    // everything, the other leaves a tie.
    const double stamps[] = {3, NAN, 1, 2, 1};
    for (size_t i = 0; i < 5; ++i)
    {
        QelInteraction v = QelInteraction_makeFromJson(nullptr);
        v.timestamp = stamps[i];
        // Gives the two values stamped 1 different positions, 2 and 4, so they are not identical.
        v.position = QelPoint2d{static_cast<float>(i), 0};
        values.push_back(v);
    }
    // Checks all 25 pairs: no value is less than itself, and no two are each less than the other.
    for (const QelInteraction &a : values)
    {
        EXPECT_FALSE(QelInteraction_isLessThan(a, a));
        for (const QelInteraction &b : values)
            EXPECT_FALSE(QelInteraction_isLessThan(a, b) && QelInteraction_isLessThan(b, a));
    }

    QelList_QelInteraction list = QelListCreate_QelInteraction();
    QelList_QelInteraction_retain(list);
    for (const QelInteraction &v : values)
        QelListAppendValue_QelInteraction(list, v);
    QelListSort_QelInteraction(list);
    // Positions count from 1, so NaN sorts before the numbers and 3 ends up last.
    EXPECT_TRUE(std::isnan(QelListGetValue_QelInteraction(list, 1).timestamp));
    EXPECT_EQ(QelListGetValue_QelInteraction(list, 5).timestamp, 3);

    std::string text = take(QelList_QelInteraction_getString(list));
    QelList_QelInteraction back = QelList_QelInteraction_makeFromString(text.c_str());
    QelList_QelInteraction_retain(back);
    EXPECT_EQ(take(QelList_QelInteraction_getString(back)), text);
    // NaN timestamps equal nothing, themselves included; the rest compare equal.
    EXPECT_FALSE(QelList_QelInteraction_areEqual(list, back));
    // The sort put the NaN value first, so dropping the first element of both lists leaves four
    // that can compare equal.
    QelListRemoveFirstValue_QelInteraction(list);
    QelListRemoveFirstValue_QelInteraction(back);
    EXPECT_TRUE(QelList_QelInteraction_areEqual(list, back));
    QelList_QelInteraction_release(back);
    QelList_QelInteraction_release(list);
    EXPECT_EQ(QelHeap_getLiveCount(), live);
}

}  // namespace
