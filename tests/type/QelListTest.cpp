// The generic list through its real, text, colour and point instances, and through a list of a
// test-only heap element type made with the same macros another module would use.
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QelTextTestSupport.h"
#include "type/list/QelList_QelColor.h"
#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelPoint2d.h"
#include "type/list/QelList_QelPoint3d.h"
#include "type/list/QelList_QelReal.h"
#include "type/list/QelList_QelText.h"

// A test-only element type whose default (made from NULL JSON) is a new heap block, as the URL's
// is: reading an empty list of it must not make a new block at every read.
typedef const char *QelTestBox;
namespace {
// Counts the calls of QelTestBox_makeFromJson, so a test can tell whether a read made another
// default.
int boxesMade = 0;
}
// Ignores its JSON and makes a new block at each call, which is what lets the counter and the live
// heap count expose repeated defaults.
QelTestBox QelTestBox_makeFromJson(struct json_object *)
{
    ++boxesMade;
    char *box = strdup("box");
    // Puts the block under reference counting, with free as the function that disposes of it.
    QelRegister(box, free);
    return box;
}
// A null box is written as an empty string, since json-c needs a real C string here.
struct json_object *QelTestBox_getJson(QelTestBox box)
{
    return json_object_new_string(box ? box : "");
}
// Returns a fresh copy, because a summary belongs to the caller, who frees it.
char *QelTestBox_getSummary(QelTestBox box)
{
    return strdup(box ? box : "");
}
// Passing QelRetain and QelRelease makes the list hold a reference to each box it stores.
QEL_LIST_DECLARE(QelTestBox)
QEL_LIST_DEFINE(QelTestBox, QelRetain, QelRelease)

namespace {

using List = QelList_QelReal;

// Returns a list that already carries one reference, so each caller owes exactly one release.
List makeReals(std::initializer_list<double> values)
{
    List l = QelListCreate_QelReal();
    for (double v : values)
        QelListAppendValue_QelReal(l, v);
    QelList_QelReal_retain(l);
    return l;
}

// Copies the elements into a vector, which gtest can compare and print. Positions run from 1 to
// the count inclusive. Lists holding NaN cannot be compared this way, because NaN differs from
// itself.
std::vector<double> realsOf(List l)
{
    std::vector<double> out;
    for (uint64_t i = 1; i <= QelListGetCount_QelReal(l); ++i)
        out.push_back(QelListGetValue_QelReal(l, i));
    return out;
}

class QelListTest : public HeapCheckedTest
{};

// Reading never fails on a bad position: 0 gives the first element, and anything past the count
// gives the last. An empty or null list gives the element type's default instead, which is 0 for
// reals, null for texts and the value made from NULL JSON for colours.
TEST_F(QelListTest, GetValueClampsPositionsAndGivesTheDefaultWhenEmpty)
{
    List l = makeReals({1, 2, 3});
    struct Case
    {
        uint64_t position;
        double expected;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {UINT64_MAX, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(QelListGetValue_QelReal(l, c.position), c.expected) << c.position;
    QelList_QelReal_release(l);

    List empty = makeReals({});
    EXPECT_EQ(QelListGetValue_QelReal(empty, 1), 0);
    EXPECT_EQ(QelListGetValue_QelReal(nullptr, 1), 0);
    EXPECT_EQ(QelListGetData_QelReal(empty), nullptr);
    QelList_QelReal_release(empty);

    QelColor c = QelListGetValue_QelColor(nullptr, 3), d = QelColor_makeFromJson(nullptr);
    EXPECT_TRUE(QelColor_areEqual(c, d));
    EXPECT_EQ(QelListGetValue_QelText(nullptr, 1), nullptr);
}

// A plain TEST rather than one on the fixture, because the default made here stays alive after the
// test.
TEST(QelListEmptyDefault, ReadingAnEmptyListOfAHeapTypeMakesItsDefaultOnce)
{
    QelList_QelTestBox l = QelListCreate_QelTestBox();
    QelList_QelTestBox_retain(l);
    QelTestBox first = QelListGetValue_QelTestBox(l, 1);  // the one default the list keeps
    qeltest::allowHeapValuesToRemain();  // and keeps for the process
    // Read after the first access, so the count already includes the list and the kept default;
    // the reads below must add nothing to either figure.
    uint64_t live = QelHeap_getLiveCount();
    int made = boxesMade;
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(QelListGetValue_QelTestBox(l, (uint64_t)i), first);
    // A null list yields the very same pointer, so the default is shared by the element type and
    // not kept per list.
    EXPECT_EQ(QelListGetValue_QelTestBox(nullptr, 1), first);
    EXPECT_EQ(boxesMade, made);
    EXPECT_EQ(QelHeap_getLiveCount(), live);
    QelList_QelTestBox_release(l);
    // Only the list itself goes away; the default survives it.
    EXPECT_EQ(QelHeap_getLiveCount(), live - 1);
}

// Without expansion the position is clamped into the list, so 9 on three elements replaces the
// third, and an empty list stays empty. With expansion the gap is filled with defaults: position 5
// on an empty list gives four zeros and then 7. Position 0 acts as 1 in both modes.
TEST_F(QelListTest, ListSetsWithExpansionAndClamping)
{
    struct Case
    {
        // The array behind each list lives as long as the cases array. A Case copied to somewhere
        // that outlives it would point at dead storage.
        std::initializer_list<double> start;
        uint64_t position;
        bool expand;
        std::vector<double> expected;
    } cases[] = {
        {{}, 5, true, {0, 0, 0, 0, 7}},
        {{}, 0, true, {7}},
        {{}, 3, false, {}},
        {{1, 2, 3}, 0, false, {7, 2, 3}},
        {{1, 2, 3}, 2, false, {1, 7, 3}},
        {{1, 2, 3}, 9, false, {1, 2, 7}},
        {{1, 2, 3}, 3, true, {1, 2, 7}},
        {{1, 2, 3}, 5, true, {1, 2, 3, 0, 7}},
        // A stray huge position is refused rather than overflowing the size arithmetic.
        {{1, 2}, UINT64_MAX, true, {1, 2}},
        {{1, 2}, UINT64_C(1) << 62, true, {1, 2}},
        {{1, 2}, UINT64_MAX, false, {1, 7}},
    };
    for (const Case &c : cases)
    {
        // A fresh list per row, since the call changes it. For the row with 1 << 62, that many
        // 8-byte reals would take 2 to the power 65 bytes, more than a 64-bit size can hold.
        List l = makeReals(c.start);
        QelListSetValue_QelReal(l, 7, c.position, c.expand);
        EXPECT_EQ(realsOf(l), c.expected) << c.position << " expand " << c.expand;
        QelList_QelReal_release(l);
    }
    // A null list is accepted and ignored, even with expansion asked for.
    QelListSetValue_QelReal(nullptr, 7, 1, true);
}

TEST_F(QelListTest, TextListRetainsStoredValuesAndReleasesReplacedOnes)
{
    QelText v = QelText_make("v");
    QelRetain(v);  // our own reference, so counts can be read through retain/release results
    QelList_QelText l = QelListCreate_QelText();
    QelList_QelText_retain(l);

    // Expansion to position 5 fills positions 1 to 4 with null texts, so only the last slot takes
    // a reference to v.
    QelListSetValue_QelText(l, v, 5, true);
    ASSERT_EQ(QelListGetCount_QelText(l), 5u);
    for (uint64_t i = 1; i <= 4; ++i)
        EXPECT_EQ(QelListGetValue_QelText(l, i), nullptr);
    EXPECT_EQ(QelListGetValue_QelText(l, 5), v);
    EXPECT_EQ(QelRetain(v), 3);  // ours, the list's, this one
    QelRelease(v);

    // Replacing the value with itself keeps exactly one list reference.
    QelListSetValue_QelText(l, v, 5, false);
    // QelRetain returns the new count, so each probe adds one itself and must be undone by the
    // release after it.
    EXPECT_EQ(QelRetain(v), 3);
    QelRelease(v);

    // Without expansion on an empty list nothing is stored and nothing retained.
    QelList_QelText empty = QelListCreate_QelText();
    QelList_QelText_retain(empty);
    QelListSetValue_QelText(empty, v, 0, false);
    EXPECT_EQ(QelListGetCount_QelText(empty), 0u);
    EXPECT_EQ(QelRetain(v), 3);
    QelRelease(v);

    // A position beyond the count replaces the last element and releases it.
    QelText w = QelText_make("w");
    QelListSetValue_QelText(l, w, 99, false);
    EXPECT_EQ(QelListGetValue_QelText(l, 5), w);
    // The count falls from 3 to 2, our reference and the probe, because replacing the element gave
    // up the list's own.
    EXPECT_EQ(QelRetain(v), 2);
    QelRelease(v);

    // A huge expanding position changes nothing and takes no reference.
    QelListSetValue_QelText(l, v, UINT64_MAX, true);
    EXPECT_EQ(QelListGetCount_QelText(l), 5u);
    EXPECT_EQ(QelRetain(v), 2);
    QelRelease(v);

    QelList_QelText_release(empty);
    QelList_QelText_release(l);
    // Ours is the last reference to v by now; w had only the list's and went with it.
    QelRelease(v);
}

// Positions 0 and 1 both insert at the front, 3 inserts before the third element, and anything
// past the count appends, up to UINT64_MAX.
TEST_F(QelListTest, InsertsAtClampedPositionsAndAppendsBeyondTheCount)
{
    struct Case
    {
        uint64_t position;
        std::vector<double> expected;
    } cases[] = {
        {0, {7, 1, 2, 3}}, {1, {7, 1, 2, 3}}, {3, {1, 2, 7, 3}}, {4, {1, 2, 3, 7}}, {UINT64_MAX, {1, 2, 3, 7}},
    };
    for (const Case &c : cases)
    {
        List l = makeReals({1, 2, 3});
        QelListInsertValue_QelReal(l, 7, c.position);
        EXPECT_EQ(realsOf(l), c.expected) << c.position;
        QelList_QelReal_release(l);
    }
    List l = makeReals({2});
    QelListPrependValue_QelReal(l, 1);
    QelListAppendValue_QelReal(l, 3);
    EXPECT_EQ(realsOf(l), (std::vector<double>{1, 2, 3}));
    QelList_QelReal_release(l);
}

TEST_F(QelListTest, ExchangesReversesAndRemovesByPosition)
{
    List l = makeReals({1, 2, 3});
    // Both positions are clamped, 0 to 1 and 99 to 3, so the first and last elements change
    // places.
    QelListExchangeValues_QelReal(l, 0, 99);
    EXPECT_EQ(realsOf(l), (std::vector<double>{3, 2, 1}));
    // Here 3 and 99 both mean the last element, and exchanging it with itself must leave it
    // intact.
    QelListExchangeValues_QelReal(l, 3, 99);
    EXPECT_EQ(realsOf(l), (std::vector<double>{3, 2, 1}));
    QelListReverse_QelReal(l);
    EXPECT_EQ(realsOf(l), (std::vector<double>{1, 2, 3}));
    QelList_QelReal_release(l);

    // Removal does not clamp, unlike reading and exchanging: 0 and positions past the count remove
    // nothing, so a stray position cannot delete an end element.
    struct Case
    {
        uint64_t position;
        std::vector<double> expected;
    } cases[] = {{0, {1, 2, 3}}, {4, {1, 2, 3}}, {UINT64_MAX, {1, 2, 3}}, {1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};
    for (const Case &c : cases)
    {
        List r = makeReals({1, 2, 3});
        QelListRemoveValue_QelReal(r, c.position);
        EXPECT_EQ(realsOf(r), c.expected) << c.position;
        QelList_QelReal_release(r);
    }
    List r = makeReals({1, 2, 3});
    QelListRemoveFirstValue_QelReal(r);
    QelListRemoveLastValue_QelReal(r);
    EXPECT_EQ(realsOf(r), (std::vector<double>{2}));
    QelListRemoveAll_QelReal(r);
    // Removing from an empty list must leave the count at 0; as an unsigned number it would
    // otherwise wrap to a huge value.
    QelListRemoveLastValue_QelReal(r);
    EXPECT_EQ(QelListGetCount_QelReal(r), 0u);
    QelList_QelReal_release(r);
}

TEST_F(QelListTest, RemovingAtAPositionReleasesOnlyThatText)
{
    QelText a = QelText_make("a"), b = QelText_make("b"), c = QelText_make("c");
    // Keeps b alive after the list lets go of it, so its count can still be read. The other two
    // texts belong to the list alone.
    QelRetain(b);
    QelList_QelText l = QelListCreate_QelText();
    QelList_QelText_retain(l);
    for (QelText t : {a, b, c})
        QelListAppendValue_QelText(l, t);
    QelListRemoveValue_QelText(l, 2);
    // Checked first because reads are clamped: with a wrong count, position 2 would still return
    // some element.
    ASSERT_EQ(QelListGetCount_QelText(l), 2u);
    EXPECT_EQ(QelListGetValue_QelText(l, 1), a);
    EXPECT_EQ(QelListGetValue_QelText(l, 2), c);
    EXPECT_EQ(QelRelease(b), 0);  // the list's reference was dropped; ours was the last
    QelList_QelText_release(l);
}

// The range covers positions start to start + length - 1, cut to 1 to 5. Start -5 with length 8
// covers -5 to 2 and gives {1, 2}. INT64_MIN with INT64_MAX ends at -2, before the list, so the
// result is NULL. Start 2 with INT64_MAX would overflow if simply added, yet must give the rest of
// the list.
TEST_F(QelListTest, SubsetsClampTheirRangeWithoutOverflow)
{
    struct Case
    {
        int64_t start, length;
        std::vector<double> expected;  // empty: NULL
    } cases[] = {
        {0, 3, {1, 2}},
        {4, 10, {4, 5}},
        {6, 1, {}},
        {2, 0, {}},
        {1, 5, {1, 2, 3, 4, 5}},
        {-5, 8, {1, 2}},
        {INT64_MIN, INT64_MAX, {}},
        {INT64_MIN, -1, {}},
        {2, INT64_MAX, {2, 3, 4, 5}},
        {INT64_MAX, INT64_MAX, {}},
        {3, INT64_MIN, {}},
    };
    List l = makeReals({1, 2, 3, 4, 5});
    for (const Case &c : cases)
    {
        List s = QelListSubset_QelReal(l, c.start, c.length);
        // A range without elements gives a null pointer, not an empty list, so callers must be
        // ready for NULL.
        if (c.expected.empty())
            EXPECT_EQ(s, nullptr) << c.start << " " << c.length;
        else
        {
            QelList_QelReal_retain(s);
            EXPECT_EQ(realsOf(s), c.expected) << c.start << " " << c.length;
            QelList_QelReal_release(s);
        }
    }
    QelList_QelReal_release(l);
    EXPECT_EQ(QelListSubset_QelReal(nullptr, 1, 1), nullptr);
}

TEST_F(QelListTest, CopiesAndSubsetsHoldTheirOwnReferences)
{
    QelText t = QelText_make("t");
    QelRetain(t);
    // Stores the same text three times, and each slot holds a reference of its own.
    QelList_QelText l = QelListCreateWithCount_QelText(3, t);
    QelList_QelText_retain(l);
    QelList_QelText copy = QelListCopy_QelText(l);
    QelList_QelText_retain(copy);
    QelList_QelText sub = QelListSubset_QelText(l, 2, 1);
    QelList_QelText_retain(sub);
    // Ours, three from the list, three from its copy, one from the subset and one from this probe:
    // 9 in all.
    EXPECT_EQ(QelRetain(t), 1 + 3 + 3 + 1 + 1);
    QelRelease(t);
    QelList_QelText_release(l);
    QelList_QelText_release(copy);
    // Dropping both full lists gives back six references. The subset still holds its own, so it
    // does not depend on the list it was cut from.
    EXPECT_EQ(QelRetain(t), 1 + 1 + 1);
    QelRelease(t);
    QelList_QelText_release(sub);
    EXPECT_EQ(QelRelease(t), 0);
    EXPECT_EQ(QelListCopy_QelText(nullptr), nullptr);
    // A count whose storage size cannot be represented is refused with NULL.
    EXPECT_EQ(QelListCreateWithCount_QelReal(UINT64_MAX, 1), nullptr);
}

TEST_F(QelListTest, ShuffleWithoutChaosLeavesTheListAndFullChaosPermutes)
{
    std::vector<double> start;
    List l = QelListCreate_QelReal();
    QelList_QelReal_retain(l);
    for (int i = 0; i < 50; ++i)
    {
        QelListAppendValue_QelReal(l, i);
        start.push_back(i);
    }
    // Zero, negative and NaN amounts all mean no shuffling, and the order must be kept exactly.
    for (double chaos : {0.0, -1.0, (double)NAN, -(double)INFINITY})
    {
        QelListShuffle_QelReal(l, chaos);
        EXPECT_EQ(realsOf(l), start) << chaos;
    }
    bool moved = false;
    // Amounts above 1, infinity included, are accepted as well and must still only reorder the
    // elements.
    for (double chaos : {1.0, 5.0, (double)INFINITY})
    {
        QelListShuffle_QelReal(l, chaos);
        std::vector<double> now = realsOf(l);
        // A random order may by chance equal the starting one, so it is enough that one of the
        // three shuffles differs from it.
        moved = moved || now != start;
        // Sorting the result back must give the starting values, which were appended in ascending
        // order, so no element was lost or doubled.
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, start);
    }
    EXPECT_TRUE(moved);
    QelList_QelReal_release(l);
    QelListShuffle_QelReal(nullptr, 1);
}

TEST_F(QelListTest, SortingStaysInBoundsWhenElementsHaveNoOrder)
{
    // NaN compares false both ways, so the element order is not a strict weak order; an
    // unguarded quicksort partition would run off the array here (AddressSanitizer sees it).
    List l = QelListCreate_QelReal();
    QelList_QelReal_retain(l);
    // Every third element is NaN, and the rest are spread over 0 to 100 by a fixed formula, so
    // each run sorts the same data.
    for (int i = 0; i < 200; ++i)
        QelListAppendValue_QelReal(l, i % 3 == 0 ? NAN : (double)((i * 37) % 101));
    QelListSort_QelReal(l);
    EXPECT_EQ(QelListGetCount_QelReal(l), 200u);
    int nans = 0;
    for (uint64_t i = 1; i <= 200; ++i)
        nans += isnan(QelListGetValue_QelReal(l, i));
    // The multiples of 3 from 0 to 198 number 67. Only the count is checked, since no order is
    // defined among these elements.
    EXPECT_EQ(nans, 67);
    QelList_QelReal_release(l);

    QelList_QelColor colors = QelListCreate_QelColor();
    QelList_QelPoint3d points = QelListCreate_QelPoint3d();
    QelList_QelColor_retain(colors);
    QelList_QelPoint3d_retain(points);
    for (int i = 0; i < 100; ++i)
    {
        // NaN at each odd index. Other components stay ordinary numbers, so elements compare
        // partly by order and partly not at all.
        float v = i % 2 ? NAN : (float)(i % 7);
        QelListAppendValue_QelColor(colors, QelColor{v, (float)i, v, 1});
        QelListAppendValue_QelPoint3d(points, QelPoint3d{v, v, (float)(i % 5)});
    }
    QelListSort_QelColor(colors);
    QelListSort_QelPoint3d(points);
    EXPECT_EQ(QelListGetCount_QelColor(colors), 100u);
    EXPECT_EQ(QelListGetCount_QelPoint3d(points), 100u);
    QelList_QelColor_release(colors);
    QelList_QelPoint3d_release(points);

    QelList_QelText texts = QelListCreate_QelText();
    QelList_QelText_retain(texts);
    // Mixes plain texts, an empty one and a null with broken UTF-8: a byte that can never occur
    // and sequences cut off before their last byte. Comparing them must not read past the
    // terminator.
    const char *invalid[] = {"\xff", "b", "\xc3", "a", nullptr, "\xe2\x82", "", "\xf0\x9f\x98"};
    for (int i = 0; i < 64; ++i)
        QelListAppendValue_QelText(texts, invalid[i % 8] ? QelText_make(invalid[i % 8]) : nullptr);
    QelListSort_QelText(texts);
    EXPECT_EQ(QelListGetCount_QelText(texts), 64u);
    QelList_QelText_release(texts);
}

// With proper numbers the order is exact, ties are kept, and lists of one element or none at all
// (null) pass through unharmed.
TEST_F(QelListTest, SortingOrdersComparableElements)
{
    List l = makeReals({3, -1, 2, 2, 10, -7});
    QelListSort_QelReal(l);
    EXPECT_EQ(realsOf(l), (std::vector<double>{-7, -1, 2, 2, 3, 10}));
    QelList_QelReal_release(l);
    List one = makeReals({4});
    QelListSort_QelReal(one);
    EXPECT_EQ(realsOf(one), (std::vector<double>{4}));
    QelList_QelReal_release(one);
    QelListSort_QelReal(nullptr);

    QelList_QelText texts = QelListCreate_QelText();
    QelList_QelText_retain(texts);
    for (const char *s : {"pear", "apple", "fig"})
        QelListAppendValue_QelText(texts, QelText_make(s));
    QelListSort_QelText(texts);
    EXPECT_STREQ(QelListGetValue_QelText(texts, 1), "apple");
    EXPECT_STREQ(QelListGetValue_QelText(texts, 3), "pear");
    QelList_QelText_release(texts);
}

TEST_F(QelListTest, RemovesDuplicatesKeepingFirstOccurrences)
{
    // Reals count as equal within a small tolerance, so 1.000001 is dropped as a duplicate of the
    // 1 before it.
    List l = makeReals({1, 2, 1.000001, 3, 2, 1});
    List d = QelListRemoveDuplicates_QelReal(l);
    QelList_QelReal_retain(d);
    EXPECT_EQ(realsOf(d), (std::vector<double>{1, 2, 3}));
    QelList_QelReal_release(d);
    QelList_QelReal_release(l);
    List empty = makeReals({});
    // Nothing to keep gives NULL rather than an empty list.
    EXPECT_EQ(QelListRemoveDuplicates_QelReal(empty), nullptr);
    QelList_QelReal_release(empty);

    QelText a = QelText_make("a");
    QelRetain(a);
    QelList_QelText texts = QelListCreateWithCount_QelText(4, a);
    QelList_QelText_retain(texts);
    QelList_QelText unique = QelListRemoveDuplicates_QelText(texts);
    QelList_QelText_retain(unique);
    EXPECT_EQ(QelListGetCount_QelText(unique), 1u);
    // Ours, four in the original list, one in the result and this probe make 7; the original keeps
    // its duplicates, since the result is a separate list.
    EXPECT_EQ(QelRetain(a), 1 + 4 + 1 + 1);
    QelRelease(a);
    QelList_QelText_release(unique);
    QelList_QelText_release(texts);
    EXPECT_EQ(QelRelease(a), 0);
}

// A null list comes before any list, even an empty one. Next the count decides, so {5, 6} is less
// than {0, 0, 0}; elements matter only between lists of the same length, as with 6 against 7.
TEST_F(QelListTest, ComparesWholeLists)
{
    List empty = makeReals({}), two = makeReals({5, 6}), three = makeReals({0, 0, 0}), twoB = makeReals({5, 7});
    struct Case
    {
        List a, b;
        bool equal, less;
    } cases[] = {
        {nullptr, nullptr, true, false}, {nullptr, empty, false, true}, {empty, nullptr, false, false},
        {two, three, false, true},       {three, two, false, false},    {two, twoB, false, true},
        {twoB, two, false, false},       {two, two, true, false},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(QelList_QelReal_areEqual(c.a, c.b), c.equal);
        EXPECT_EQ(QelList_QelReal_isLessThan(c.a, c.b), c.less);
    }
    // Equality of lists uses the tolerant comparison of their elements.
    List twoAgain = makeReals({5, 6.000001});
    EXPECT_TRUE(QelList_QelReal_areEqual(two, twoAgain));
    for (List l : {empty, two, three, twoB, twoAgain})
        QelList_QelReal_release(l);
}

TEST_F(QelListTest, JsonAndValueTextRoundTrip)
{
    EXPECT_EQ(Taken(QelList_QelReal_getString(nullptr)), "null");
    EXPECT_EQ(QelList_QelReal_makeFromString("null"), nullptr);
    EXPECT_EQ(QelList_QelReal_makeFromJson(nullptr), nullptr);
    // Text that is not complete JSON gives NULL, the same result as a JSON null.
    EXPECT_EQ(QelList_QelReal_makeFromString("[1,"), nullptr);

    // Valid JSON that is no array gives an empty list instead of NULL, so the two cases can be
    // told apart.
    List object = QelList_QelReal_makeFromString("{\"a\":1}");
    ASSERT_NE(object, nullptr);
    QelList_QelReal_retain(object);
    EXPECT_EQ(QelListGetCount_QelReal(object), 0u);
    EXPECT_EQ(Taken(QelList_QelReal_getString(object)), "[]");
    QelList_QelReal_release(object);

    // Strings that spell a number are read as that number, including "nan" and "-inf", while true
    // is no number and becomes 0.
    List l = QelList_QelReal_makeFromString("[1, 2.5, \"nan\", \"-inf\", \"3\", true]");
    QelList_QelReal_retain(l);
    std::vector<double> v = realsOf(l);
    // The indexing below would run past the vector if elements were missing, so the size has to
    // stop the test.
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2.5);
    EXPECT_TRUE(isnan(v[2]));
    EXPECT_EQ(v[3], -INFINITY);
    EXPECT_EQ(v[4], 3);
    EXPECT_EQ(v[5], 0);
    std::string text = Taken(QelList_QelReal_getString(l));
    // JSON has no numbers for NaN and infinity, so they are written as strings. The "3" that came
    // in as a string goes out as a number.
    EXPECT_EQ(text, "[1.0,2.5,\"nan\",\"-inf\",3.0,0.0]");
    List back = QelList_QelReal_makeFromString(text.c_str());
    QelList_QelReal_retain(back);
    EXPECT_EQ(Taken(QelList_QelReal_getString(back)), text);
    QelList_QelReal_release(back);
    QelList_QelReal_release(l);

    // An element that is not a string becomes a null text and keeps its place, so positions after
    // it do not shift.
    QelList_QelText texts = QelList_QelText_makeFromString("[\"a\", null, 3, \"\\u00e9\"]");
    QelList_QelText_retain(texts);
    ASSERT_EQ(QelListGetCount_QelText(texts), 4u);
    EXPECT_STREQ(QelListGetValue_QelText(texts, 1), "a");
    EXPECT_EQ(QelListGetValue_QelText(texts, 2), nullptr);
    EXPECT_EQ(QelListGetValue_QelText(texts, 3), nullptr);
    // The escaped character comes back as its raw UTF-8 bytes, not as an escape.
    EXPECT_EQ(Taken(QelList_QelText_getString(texts)), "[\"a\",null,null,\"\xc3\xa9\"]");
    QelList_QelText_release(texts);
}

TEST_F(QelListTest, SummariesStopAtTwentyItemsOrFourHundredBytes)
{
    EXPECT_EQ(Taken(QelList_QelReal_getSummary(nullptr)), "Empty list");
    List one = makeReals({0.5});
    EXPECT_EQ(Taken(QelList_QelReal_getSummary(one)), "List containing 1 item: <ul><li>0.5</li></ul>");
    QelList_QelReal_release(one);

    // Five more than the limit: twenty items are written, and a single ellipsis stands for the
    // rest.
    List many = QelListCreateWithCount_QelReal(25, 1);
    QelList_QelReal_retain(many);
    std::string expected = "List containing 25 items: <ul>";
    for (int i = 0; i < 20; ++i)
        expected += "<li>1</li>";
    expected += "<li>\u2026</li></ul>";
    EXPECT_EQ(Taken(QelList_QelReal_getSummary(many)), expected);
    QelListRemoveLastValue_QelReal(many);
    // Together with the removal above this takes off five, leaving exactly 20, which must be shown
    // without an ellipsis.
    for (int i = 0; i < 4; ++i)
        QelListRemoveLastValue_QelReal(many);
    std::string twenty = Taken(QelList_QelReal_getSummary(many));
    EXPECT_EQ(twenty.find("\u2026"), std::string::npos);
    QelList_QelReal_release(many);

    // Text summaries are "<code>" + text + "</code>": 13 bytes more than the text.
    struct Case
    {
        // Another item is written as long as those before it total at most 400 bytes. At 100 bytes
        // each, four make 400, so a fifth follows; at 101 they make 404, so it stops at four. One
        // item of 500 bytes is still written, because nothing precedes it.
        size_t summaryBytes;
        size_t count;
        size_t written;
    } cases[] = {{100, 6, 5}, {101, 6, 4}, {500, 2, 1}, {500, 1, 1}, {400, 3, 2}, {401, 3, 1}};
    for (const Case &c : cases)
    {
        // Takes off the 13 bytes of the code tags, so that the summary, not the text, has the
        // wanted length.
        QelText t = QelText_make(std::string(c.summaryBytes - 13, 'x').c_str());
        QelList_QelText l = QelListCreateWithCount_QelText(c.count, t);
        QelList_QelText_retain(l);
        std::string s = Taken(QelList_QelText_getSummary(l));
        size_t items = 0;
        for (size_t p = s.find("<li><code>"); p != std::string::npos; p = s.find("<li><code>", p + 1))
            ++items;
        EXPECT_EQ(items, c.written) << c.summaryBytes << " x " << c.count;
        // The ellipsis must appear exactly when items were left out; a single long item has none.
        EXPECT_EQ(s.find("<li>\u2026</li>") != std::string::npos, c.written < c.count);
        QelList_QelText_release(l);
    }

    // Long colour summaries: the first is always written.
    QelList_QelColor colors = QelListCreateWithCount_QelColor(3, QelColor{1, 0, 0, 1});
    QelList_QelColor_retain(colors);
    std::string s = Taken(QelList_QelColor_getSummary(colors));
    // Searching backwards from position 0 can only match at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(s.rfind("List containing 3 items: <ul><li><style>", 0), 0u);
    EXPECT_NE(s.find("</li><li>\u2026</li></ul>"), std::string::npos);
    QelList_QelColor_release(colors);
}

// A summary made only of spaces would leave an empty-looking list item, so a non-breaking space is
// shown instead. A tab is not treated that way and is written unchanged.
TEST_F(QelListTest, BlankElementSummariesShowAsNonBreakingSpace)
{
    QelList_QelTestBox boxes = QelListCreate_QelTestBox();
    QelList_QelTestBox_retain(boxes);
    char *spaces = strdup("   ");
    QelRegister(spaces, free);
    QelListAppendValue_QelTestBox(boxes, spaces);
    EXPECT_EQ(Taken(QelList_QelTestBox_getSummary(boxes)), "List containing 1 item: <ul><li>&nbsp;</li></ul>");
    char *tab = strdup("\t");
    QelRegister(tab, free);
    // Replacing the element releases the box of spaces, whose only reference was the list's.
    QelListSetValue_QelTestBox(boxes, tab, 1, false);
    EXPECT_EQ(Taken(QelList_QelTestBox_getSummary(boxes)), "List containing 1 item: <ul><li>\t</li></ul>");
    QelList_QelTestBox_release(boxes);
}

TEST_F(QelListTest, ForeachVisitsInOrderAndStopsWhenAsked)
{
    List l = makeReals({1, 2, 3, 4});
    std::vector<double> seen;
    // The callback returns true to go on. For 2 it returns false, so 2 is still seen but 3 and 4
    // are not.
    QelListForeach_QelReal(l, [&](double v) {
        seen.push_back(v);
        return v < 2;
    });
    EXPECT_EQ(seen, (std::vector<double>{1, 2}));
    int calls = 0;
    // The comma expression counts the call and returns true, so a wrongly started loop would not
    // end early.
    QelListForeach_QelReal(nullptr, [&](double) { return ++calls, true; });
    EXPECT_EQ(calls, 0);
    QelList_QelReal_release(l);
}

TEST_F(QelListTest, ElementStorageIsContiguousAtTheElementTypesStride)
{
    // A 3D point holds three floats, 12 bytes, yet takes up 16, so readers of the raw data must
    // step by the size of the type and not by its visible fields.
    static_assert(sizeof(QelPoint2d) == 8 && sizeof(QelPoint3d) == 16 && sizeof(QelColor) == 16);
    QelList_QelPoint3d points = QelListCreate_QelPoint3d();
    QelList_QelPoint3d_retain(points);
    QelListAppendValue_QelPoint3d(points, QelPoint3d{1, 2, 3});
    QelListAppendValue_QelPoint3d(points, QelPoint3d{4, 5, 6});
    const float *raw = reinterpret_cast<const float *>(QelListGetData_QelPoint3d(points));
    // Float 3 is padding, so the second point begins at index 4 and its z lies at index 6.
    EXPECT_EQ(raw[4], 4);
    EXPECT_EQ(raw[6], 6);
    QelList_QelPoint3d_release(points);
}

TEST_F(QelListTest, ModuleDetailsNameTheElementType)
{
    EXPECT_STREQ(QelList_QelReal__moduleDetails,
                 "{ \"title\" : \"List of QelReal elements\", \"keywords\" : [ ], \"version\" : \"1.0.0\", "
                 "\"dependencies\" : [ \"QelInteger\", \"QelReal\" ] }");
    // For this list only the syntax is checked: json-c returns NULL for malformed text.
    json_object *js = json_tokener_parse(QelList_QelInteger__moduleDetails);
    ASSERT_NE(js, nullptr);
    // The parsed object belongs to the test and is given back here.
    json_object_put(js);
}

}  // namespace
