// The event-flow and data node classes: gates, selection, holding, rounding, points,
// transforms, change of speed, lists and the trigger classes, as the composition calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <math.h>
#include <stdint.h>

#include "QelFakeGraphics.h"
#include "node/qel.data/QelDataNodes.h"
#include "node/qel.event/QelEventNodes.h"
#include "node/qel.list/QelListNodes.h"
#include "node/qel.math/QelMathNodes.h"
#include "node/qel.point/QelPointNodes.h"
#include "node/qel.select/QelSelectNodes.h"
#include "node/qel.time/QelTimeSpeedNode.h"
#include "node/qel.transform/QelTransformNodes.h"
#include "support/heap/QelHeap.h"

// Declared by hand for the list test below, which reads a finished list back through these two
// functions.
extern "C" uint64_t QelListGetCount_QelSceneObject(QelList_QelSceneObject list);
// Positions count from one: the list test finds the single item of its list at position 1.
extern "C" QelSceneObject QelListGetValue_QelSceneObject(QelList_QelSceneObject list, uint64_t position);

namespace {

// Holds instance data the way the composition does: one reference from init to fini.
struct Instance
{
    // The node's event and trigger functions take the address of this pointer, not the pointer
    // itself. It is null for a class without instance data, as the reload node below shows.
    void *cell;
    // Null for a class that has nothing to tear down; the destructor then goes straight to the
    // release.
    void (*fini)(void **);
    // The retain here pairs with the release in the destructor. An Instance must not be copied,
    // because the copy would run fini and release on the same cell a second time.
    Instance(void *(*init)(void), void (*f)(void **)) : cell(init()), fini(f) { QelRetain(cell); }
    ~Instance()
    {
        // Teardown comes before the release, while the reference still keeps the cell's storage
        // alive.
        if (fini)
            fini(&cell);
        QelRelease(cell);
    }
};

class NodeClasses : public ::testing::Test
{
protected:
};

}  // namespace

// One instance serves the whole table, so the order of the rows matters: 4 passes only because the
// row before it reset the gate that 1 had closed.
TEST_F(NodeClasses, AllowFirstValuePassesOneValueUntilReset)
{
    Instance node(qel_event_allowFirstValue_QelReal__nodeInstanceInit,
                  qel_event_allowFirstValue_QelReal__nodeInstanceFini);
    struct Case
    {
        double value;
        bool valueEvent, resetEvent;
        bool passes;
    } cases[] = {
        {1, true, false, true},  // the first value passes
        {2, true, false, false},  // later ones do not
        {3, false, true, false},  // a reset alone sends nothing
        {4, true, false, true},  // after a reset the next value passes
        {5, true, true, true},  // reset and value together: the value passes
        {6, false, false, false},
    };
    // Kept across the rows so that a blocked value can be seen to leave the output alone: after 1
    // passes, the row with 2 must still find 1 here.
    double out = -1;
    for (const Case &c : cases)
    {
        bool event = false;
        double before = out;
        qel_event_allowFirstValue_QelReal__nodeInstanceEvent(&node.cell, c.value, c.valueEvent, c.resetEvent, &out,
                                                             &event);
        EXPECT_EQ(event, c.passes) << c.value;
        EXPECT_EQ(out, c.passes ? c.value : before) << c.value;
    }
}

TEST_F(NodeClasses, AllowFirstValueOfColourPassesAllChannels)
{
    Instance node(qel_event_allowFirstValue_QelColor__nodeInstanceInit,
                  qel_event_allowFirstValue_QelColor__nodeInstanceFini);
    // The channels differ from each other, so a swapped or repeated one shows. They are copied
    // without arithmetic, hence the exact comparisons.
    QelColor in{0.1f, 0.2f, 0.3f, 0.4f}, out{};
    bool event = false;
    qel_event_allowFirstValue_QelColor__nodeInstanceEvent(&node.cell, in, true, false, &out, &event);
    EXPECT_TRUE(event);
    EXPECT_EQ(out.r, 0.1f);
    EXPECT_EQ(out.g, 0.2f);
    EXPECT_EQ(out.b, 0.3f);
    EXPECT_EQ(out.a, 0.4f);
}

// The comparison is with the latest value, not with all values seen: the 0 after 7 passes again.
// The first 0 must pass too, so the node has to tell "no value yet" from a stored zero.
TEST_F(NodeClasses, AllowChangesPassesTheFirstAndEveryDifferentValue)
{
    Instance node(qel_event_allowChanges2_QelInteger__nodeInstanceInit,
                  qel_event_allowChanges2_QelInteger__nodeInstanceFini);
    struct Case
    {
        int64_t value;
        bool passes;
    } cases[] = {{0, true}, {0, false}, {7, true}, {7, false}, {0, true}};
    for (const Case &c : cases)
    {
        int64_t out = -1;
        bool event = false;
        // The value event is set in each row, so the comparison of values alone decides what
        // passes.
        qel_event_allowChanges2_QelInteger__nodeInstanceEvent(&node.cell, c.value, true, &out, &event);
        EXPECT_EQ(event, c.passes) << c.value;
        if (c.passes)
            EXPECT_EQ(out, c.value);
    }
}

TEST_F(NodeClasses, SelectLatestPrefersOptionOneUnlessOnlyOptionTwoChanged)
{
    // The options carry the values 1 and 2, so the expected number names the chosen option. With
    // no event at all, option one is the answer.
    struct Case
    {
        bool event1, event2;
        int64_t expected;
    } cases[] = {{true, false, 1}, {false, true, 2}, {true, true, 1}, {false, false, 1}};
    for (const Case &c : cases)
    {
        int64_t latest = 0;
        qel_select_latest_2_QelInteger__nodeEvent(1, c.event1, 2, c.event2, &latest);
        EXPECT_EQ(latest, c.expected) << c.event1 << c.event2;
    }
}

TEST_F(NodeClasses, HoldValueFollowsTheValueOnlyOnUpdate)
{
    // The node has no instance data; the output variable itself is what holds the value between
    // calls.
    int64_t held = 42;  // the port's initial value
    // The value's own event without an update changes nothing; the next call updates without a
    // value event and takes the 7.
    qel_data_hold2_QelInteger__nodeEvent(false, 7, true, &held);
    EXPECT_EQ(held, 42);
    qel_data_hold2_QelInteger__nodeEvent(true, 7, false, &held);
    EXPECT_EQ(held, 7);
}

TEST_F(NodeClasses, RoundGoesAwayFromZeroAndHasADefinedResultEverywhere)
{
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so those rows
    // pin the chosen results: zero for NaN, the nearest limit otherwise. 2.5 tells this rounding
    // from half-to-even, which gives 2. The last row is 2^52 + 1, where adding 0.5 and taking the
    // floor would give a result one too high.
    struct Case
    {
        double real;
        int64_t expected;
    } cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {1.4999, 1},
        {2.5, 3},
        {-2.5, -3},
        {0.0, 0},
        {NAN, 0},
        {INFINITY, INT64_MAX},
        {-INFINITY, INT64_MIN},
        {1e300, INT64_MAX},
        {-1e300, INT64_MIN},
        {9223372036854775808.0, INT64_MAX},
        {-9223372036854775808.0, INT64_MIN},
        {4503599627370497.0, 4503599627370497},
    };
    for (const Case &c : cases)
    {
        // A number no row expects, so a call that writes nothing fails.
        int64_t rounded = 12345;
        qel_math_round__nodeEvent(c.real, &rounded);
        EXPECT_EQ(rounded, c.expected) << c.real;
    }
}

TEST_F(NodeClasses, MakePointNarrowsToSinglePrecision)
{
    QelPoint3d point{};
    // 1e40 is beyond the largest float, about 3.4e38, and becomes infinity instead of being
    // clamped.
    qel_point_make_QelPoint3d__nodeEvent(0.1, 1e40, -2, &point);
    EXPECT_EQ(point.x, 0.1f);
    EXPECT_TRUE(isinf(point.y));
    EXPECT_EQ(point.z, -2.0f);
}

TEST_F(NodeClasses, MakeTransformTakesRotationInDegrees)
{
    QelTransform transform{};
    qel_transform_make__nodeEvent(QelPoint3d{1, 2, 3}, QelPoint3d{90, 0, 0}, QelPoint3d{1, 1, 1}, &transform);
    EXPECT_EQ(transform.transformType, 0);
    // 90 degrees is stored as pi/2 radians.
    EXPECT_FLOAT_EQ(transform.eulerRotation.x, 1.5707963f);
    EXPECT_EQ(transform.translation.z, 3.0f);
}

// A time event adds the time since the previous one, multiplied by the speed it arrives with: from
// 2 to 3 at speed 2 the output goes from 1 to 3, then speed -1 takes it back to 2.
TEST_F(NodeClasses, ChangeSpeedAccumulatesIntervalsAtTheSpeedOfEachTimeEvent)
{
    Instance node(qel_time_changeSpeed__nodeInstanceInit, qel_time_changeSpeed__nodeInstanceFini);
    struct Case
    {
        double time;
        bool timeEvent;
        double speed;
        bool resetEvent;
        bool outputs;
        double expected;
    } cases[] = {
        {0, true, 0.5, false, true, 0}, {1, true, 0.5, false, true, 0.5},
        {2, true, 0.5, false, true, 1}, {2, false, 2, false, false, 1},  // a speed change alone sends nothing
        {3, true, 2, false, true, 3},   {4, true, -1, false, true, 2},
        {6, true, 1, true, true, 2},  // reset and time together: (6 - 4) x 1
    };
    // Kept across the rows, because the row without a time event expects the earlier output to
    // stay at 1.
    double out = -1;
    for (const Case &c : cases)
    {
        bool event = false;
        // The speed event is set just in the row without a time event. Elsewhere the speed changes
        // with no event of its own and must still count.
        qel_time_changeSpeed__nodeInstanceEvent(&node.cell, c.time, c.timeEvent, c.speed, !c.timeEvent, c.resetEvent,
                                                &out, &event);
        EXPECT_EQ(event, c.outputs) << c.time;
        EXPECT_DOUBLE_EQ(out, c.expected) << c.time;
    }
}

TEST_F(NodeClasses, ChangeSpeedStaysFiniteAndBoundedSoNormalStepsCountAgain)
{
    // Taken from the node's own constant, so the rows follow if the bound changes.
    const double bound = QelTimeSpeed_bound, huge = 1e300;
    struct Case
    {
        double changedTime, interval, speed, expected;
    } cases[] = {
        {10, 0.5, 2, 11},  // normal values are untouched
        {bound - 1, 0.5, 4, 1},  // wraps exactly at the bound
        {-(bound - 1), 0.5, -4, -1},  // and keeps its sign
        {10, 1.0 / 60, huge, std::fmod(1.0 / 60 * huge + 10, bound)},  // an extreme speed lands inside the bound
        {10, 1.0 / 60, std::numeric_limits<double>::infinity(), 10},
        {10, 1.0 / 60, std::numeric_limits<double>::quiet_NaN(), 10},
        {10, std::numeric_limits<double>::quiet_NaN(), 1, 10},
        {10, 1e300, 1e300, 10},  // the product overflows: no step
    };
    for (const Case &c : cases)
    {
        // A step that is not finite is dropped and the old time kept; a finite one is wrapped. For
        // example, bound - 1 plus 0.5 x 4 is bound + 1, which wraps to 1.
        double got = QelTimeSpeed_accumulate(c.changedTime, c.interval, c.speed);
        EXPECT_TRUE(std::isfinite(got)) << c.speed;
        EXPECT_LT(std::fabs(got), bound) << c.speed;
        EXPECT_DOUBLE_EQ(got, c.expected) << c.speed;
    }
    // After a frame at 1e300 the node runs on at 0.15 with every step counted.
    Instance node(qel_time_changeSpeed__nodeInstanceInit, qel_time_changeSpeed__nodeInstanceFini);
    double out = 0, before = 0;
    bool event = false;
    // The first event only sets the starting time; the second makes the huge step.
    qel_time_changeSpeed__nodeInstanceEvent(&node.cell, 0, true, huge, false, false, &out, &event);
    qel_time_changeSpeed__nodeInstanceEvent(&node.cell, 1.0 / 60, true, huge, false, false, &out, &event);
    before = out;
    qel_time_changeSpeed__nodeInstanceEvent(&node.cell, 2.0 / 60, true, 0.15, false, false, &out, &event);
    // The step is 0.0025. On an unwrapped sum near 1e298 it would vanish in rounding and the
    // difference would be 0.
    EXPECT_NEAR(out - before, 0.15 / 60, 1e-9);
}

TEST_F(NodeClasses, MakeListHoldsItsItemEvenWhenItIsNull)
{
    QelSceneObject object = QelFakeGraphics::makeSceneObject();
    // The test's own reference keeps the object valid after the list holding it is released.
    QelSceneObject_retain(object);
    for (QelSceneObject item : {static_cast<QelSceneObject>(nullptr), object})
    {
        QelList_QelSceneObject list = nullptr;
        bool event = false;
        qel_list_make_1_QelSceneObject__nodeEvent(item, true, &list, &event);
        ASSERT_NE(list, nullptr);
        // The list is retained before use and released at the end of each round, as the
        // composition would hold it.
        QelList_QelSceneObject_retain(list);
        // A null item still counts, so the list has one entry and is not empty.
        EXPECT_EQ(QelListGetCount_QelSceneObject(list), 1u);
        EXPECT_EQ(QelListGetValue_QelSceneObject(list, 1), item);
        QelList_QelSceneObject_release(list);
    }
    QelSceneObject_release(object);
}

namespace {
// The callback takes no arguments, so it leaves its tally here; each part of the test sets it back
// to zero first.
int fired = 0;
void count()
{
    ++fired;
}
}  // namespace

TEST_F(NodeClasses, FireOnStartFiresOnceAndReloadAtEveryStart)
{
    fired = 0;
    Instance start(qel_event_fireOnStart__nodeInstanceInit, qel_event_fireOnStart__nodeInstanceFini);
    qel_event_fireOnStart__nodeInstanceTriggerStart(&start.cell, count);
    // The second start on the same instance must stay silent, so the node remembers in its cell
    // that it has fired.
    qel_event_fireOnStart__nodeInstanceTriggerStart(&start.cell, count);
    EXPECT_EQ(fired, 1);
    fired = 0;
    // This class has neither instance data nor fini, so nothing can carry over and both starts
    // fire.
    Instance reload(qel_event_fireOnReload__nodeInstanceInit, nullptr);
    EXPECT_EQ(reload.cell, nullptr);
    qel_event_fireOnReload__nodeInstanceTriggerStart(&reload.cell, count);
    qel_event_fireOnReload__nodeInstanceTriggerStart(&reload.cell, count);
    EXPECT_EQ(fired, 2);
    fired = 0;
    // Fires although its argument is false.
    qel_event_spinOffEvent2__nodeEvent(false, count);
    EXPECT_EQ(fired, 1);
}

TEST_F(NodeClasses, FireOnDisplayRefreshEnablesAndDisablesItsTicker)
{
    // The fake ticker is shared state, so anything an earlier test left there is cleared first.
    QelFakeGraphics::reset();
    Instance node(qel_event_fireOnDisplayRefresh__nodeInstanceInit, qel_event_fireOnDisplayRefresh__nodeInstanceFini);
    // Static, so that the lambda can write it without a capture.
    static double lastFrame = -1;
    qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(&node.cell, [](QelReal time) { lastFrame = time; });
    // The callback has run by the time tick returns, so the frame time can be checked at once.
    EXPECT_TRUE(QelFakeGraphics::tick(0.25));
    EXPECT_EQ(lastFrame, 0.25);
    qel_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(&node.cell);
    EXPECT_FALSE(QelFakeGraphics::tickerEnabled());
}
