// Rendered layers and window references without a window: empty values, partial JSON, the
// window-changed rule, interaction updates and the summary's size paragraph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelRenderedLayers.h"
#include "type/QelSceneObject.h"
#include "type/QelWindowReference.h"

namespace {

// Exercises rendered-layers values built empty, from JSON or from parts, and looks at them through
// their JSON, summary and getters. A recurring distinction is between having no window entry and
// having an entry that is null: the two differ in JSON, in the summary and in the change test. The
// search test builds a small scene tree and checks both the layer found and the ancestors appended
// to the caller's list. Values are retained right after they are made and released at the end of
// each test.
struct RenderedLayers : ::testing::Test
{

    // The C string belongs to the caller, so it is copied into a std::string and then freed; tests
    // can compare the result without cleaning up.
    std::string json(QelRenderedLayers value)
    {
        char *text = QelRenderedLayers_getString(value);
        std::string s = text;
        free(text);
        return s;
    }
    // Same ownership as in json(): the returned text is copied, then freed.
    std::string summary(QelRenderedLayers value)
    {
        char *text = QelRenderedLayers_getSummary(value);
        std::string s = text;
        free(text);
        return s;
    }
};

TEST_F(RenderedLayers, EmptyValueHasScaleOneAndNothingElse)
{
    QelRenderedLayers value = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(value);
    EXPECT_EQ(json(value), "{}");
    EXPECT_EQ(summary(value), "");
    // A marker value: when there are no dimensions the getter returns false and must not write to
    // its outputs.
    uint64_t w = 7;
    // Outputs the caller does not want may be null.
    EXPECT_FALSE(QelRenderedLayers_getRenderingDimensions(value, &w, nullptr, nullptr));
    EXPECT_EQ(w, 7u);  // untouched
    QelWindowReference window = nullptr;
    EXPECT_FALSE(QelRenderedLayers_getWindow(value, &window));
    QelRenderedLayers_release(value);
}

TEST_F(RenderedLayers, JsonReadsDimensionsOnlyWhenBothArePresent)
{
    // A zero height counts as missing, so 100 by 0 leaves no dimensions at all. With both present,
    // the scale is written too and defaults to 1.0. A window entry that cannot be resolved is kept
    // as null rather than dropped.
    struct Case
    {
        const char *in;
        const char *out;
    } cases[] = {
        {"{\"pixelsWide\": 100, \"pixelsHigh\": 0}", "{}"},
        {"{\"pixelsWide\": 100}", "{}"},
        {"{\"pixelsWide\": 100, \"pixelsHigh\": 50}",
         "{\"pixelsWide\":100,\"pixelsHigh\":50,\"backingScaleFactor\":1.0}"},
        {"{\"pixelsWide\": 100, \"pixelsHigh\": 50, \"backingScaleFactor\": 2}",
         "{\"pixelsWide\":100,\"pixelsHigh\":50,\"backingScaleFactor\":2.0}"},
        {"[1, 2]", "{}"},
        {"null", "{}"},
        // An address that is no window of this process is not taken for one.
        {"{\"window\": {\"pointer\": 4096}}", "{\"window\":null}"},
    };
    for (const Case &c : cases)
    {
        QelRenderedLayers value = QelRenderedLayers_makeFromString(c.in);
        QelRenderedLayers_retain(value);
        EXPECT_EQ(json(value), c.out) << c.in;
        QelRenderedLayers_release(value);
    }
}

TEST_F(RenderedLayers, WindowChangedOnlyWhenTheNewerHasAnotherWindow)
{
    // The first argument of the change test is the older value and the second the newer one.
    // Neither has a window entry at first, so nothing has changed.
    QelRenderedLayers a = QelRenderedLayers_makeEmpty(), b = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(a);
    QelRenderedLayers_retain(b);
    EXPECT_FALSE(QelRenderedLayers_windowChanged(a, b));
    QelRenderedLayers_setWindow(b, nullptr);  // a present, empty window
    EXPECT_TRUE(QelRenderedLayers_windowChanged(a, b));
    // With the arguments swapped, the newer value has no window entry, and that does not count as
    // a change.
    EXPECT_FALSE(QelRenderedLayers_windowChanged(b, a));
    // Now both entries are present and null, so they are the same window.
    QelRenderedLayers_setWindow(a, nullptr);
    EXPECT_FALSE(QelRenderedLayers_windowChanged(a, b));
    QelRenderedLayers_release(a);
    QelRenderedLayers_release(b);
}

TEST_F(RenderedLayers, UpdateTakesTheNewerInteractionsEvenWhenNone)
{
    QelRenderedLayers kept = QelRenderedLayers_makeEmpty(), newer = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(kept);
    QelRenderedLayers_retain(newer);
    QelList_QelInteraction list = QelListCreate_QelInteraction();
    // Gives kept a list, although an empty one, so that the null seen after the update must come
    // from newer.
    QelRenderedLayers_setInteractions(kept, list);
    // Starts as true so that the check for false proves the update wrote it.
    bool changed = true;
    QelRenderedLayers_update(kept, newer, &changed);
    EXPECT_EQ(QelRenderedLayers_getInteractions(kept), nullptr);
    EXPECT_FALSE(changed);  // no window: nothing to measure
    QelRenderedLayers_release(kept);
    QelRenderedLayers_release(newer);
}

TEST_F(RenderedLayers, SummaryOfDimensionsAloneIsTheSizeParagraph)
{
    // No root layer and no window entry, so the dimensions and scale are all the summary has to
    // show.
    QelRenderedLayers value = QelRenderedLayers_make(nullptr, 1024, 768, 2, nullptr);
    QelRenderedLayers_retain(value);
    EXPECT_EQ(summary(value), "<p>Size: 1024×768 @ 2x</p>");
    // Setting a null window creates the entry, which adds its own paragraph ahead of the size.
    QelRenderedLayers_setWindow(value, nullptr);
    EXPECT_EQ(summary(value), "<p>No window</p><p>Size: 1024×768 @ 2x</p>");
    QelRenderedLayers_release(value);
}

// Builds a group from children that already exist, so trees are made from the leaves up. The
// children keep their order, and the identity transform leaves their placement alone. The group is
// returned without a retain here.
QelSceneObject namedGroup(const char *name, std::vector<QelSceneObject> children)
{
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    for (QelSceneObject child : children)
        QelListAppendValue_QelSceneObject(list, child);
    QelSceneObject group = QelSceneObject_makeGroup(list, QelTransform_makeIdentity());
    QelSceneObject_setName(group, QelText_make(name));
    return group;
}

TEST_F(RenderedLayers, FindsLayersByNameAndIdWithTheirAncestorsRootFirst)
{
    QelSceneObject layer = QelSceneObject_makeEmpty();
    QelSceneObject_setName(layer, QelText_make("button"));
    QelSceneObject_setId(layer, 42);
    // The finished tree is root, holding "empty" and "panel", with an unnamed object and the
    // button inside "panel". The search has to get past a childless group and a nameless sibling,
    // and "empty" must not stay among the ancestors.
    QelSceneObject parent = namedGroup("panel", {QelSceneObject_makeEmpty(), layer});
    QelSceneObject root = namedGroup("root", {namedGroup("empty", {}), parent});
    QelRenderedLayers value = QelRenderedLayers_make(root, 640, 480, 1, nullptr);
    QelRenderedLayers_retain(value);
    QelRenderedLayers rootless = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(rootless);
    QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
    QelList_QelSceneObject_retain(ancestors);
    // The caller's list may already hold something: a search appends to it and a miss leaves it so.
    QelSceneObject before = QelSceneObject_makeEmpty();
    QelListAppendValue_QelSceneObject(ancestors, before);

    // "butto" is a prefix of an existing name, so it shows that names must match as a whole.
    QelText button = QelText_make("button"), rootName = QelText_make("root"), missing = QelText_make("butto");
    QelText_retain(button);
    QelText_retain(rootName);
    QelText_retain(missing);
    // Each row wraps one search call so that hits and misses by name and by id go through the same
    // checks. A null expected layer means the search must return false.
    struct Case
    {
        const char *what;
        std::function<bool(QelSceneObject *)> find;
        QelSceneObject expected;
        // The ancestors that should be appended, root first and without the layer itself. It is
        // therefore empty when the root is the match.
        std::vector<QelSceneObject> chain;
    };
    const Case cases[] = {
        {"by name",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayer(value, button, ancestors, f); },
         layer,
         {root, parent}},
        {"by id",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayerId(value, 42, ancestors, f); },
         layer,
         {root, parent}},
        {"the root itself",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayer(value, rootName, ancestors, f); },
         root,
         {}},
        {"name not found",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayer(value, missing, ancestors, f); },
         nullptr,
         {}},
        {"id not found",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayerId(value, 43, ancestors, f); },
         nullptr,
         {}},
        {"no root",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayer(rootless, button, ancestors, f); },
         nullptr,
         {}},
        {"NULL value by name",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayer(nullptr, button, ancestors, f); },
         nullptr,
         {}},
        {"NULL value by id",
         [&](QelSceneObject *f) { return QelRenderedLayers_findLayerId(nullptr, 42, ancestors, f); },
         nullptr,
         {}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        QelSceneObject found = nullptr;
        EXPECT_EQ(c.find(&found), c.expected != nullptr);
        EXPECT_EQ(found, c.expected);
        // Asserts rather than expects, because the reads below use positions that exist only if
        // the count is right.
        ASSERT_EQ(QelListGetCount_QelSceneObject(ancestors), 1 + c.chain.size());
        EXPECT_EQ(QelListGetValue_QelSceneObject(ancestors, 1), before);
        // List positions start at 1 and the first is taken by the earlier entry, so ancestor i is
        // at 2 + i.
        for (size_t i = 0; i < c.chain.size(); ++i)
            EXPECT_EQ(QelListGetValue_QelSceneObject(ancestors, 2 + i), c.chain[i]);
        // Cuts the list back to its original entry so that each case starts from the same state.
        while (QelListGetCount_QelSceneObject(ancestors) > 1)
            QelListRemoveLastValue_QelSceneObject(ancestors);
    }
    QelText_release(button);
    QelText_release(rootName);
    QelText_release(missing);
    QelList_QelSceneObject_release(ancestors);
    QelRenderedLayers_release(rootless);
    // Released last: the found layers were compared as plain pointers without a retain of their
    // own.
    QelRenderedLayers_release(value);
}

TEST(WindowReference, NullReferenceReadsAsNoWindow)
{
    char *text = QelWindowReference_getString(nullptr);
    EXPECT_STREQ(text, "null");
    free(text);
    char *summary = QelWindowReference_getSummary(nullptr);
    EXPECT_STREQ(summary, "No window");
    free(summary);
    // Nonzero start values show that the call writes zeros for a null reference instead of leaving
    // the outputs alone.
    int64_t w = 1, h = 1;
    float scale = 1;
    QelWindowReference_getContentSize(nullptr, &w, &h, &scale);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(scale, 0);
    // Zero height: no division reaches the caller.
    EXPECT_TRUE(std::isnan(QelWindowReference_getAspectRatio(nullptr)));
    EXPECT_FALSE(QelWindowReference_isFullscreen(nullptr));
    // A number that matches no window gives a null reference, which the functions above accept.
    EXPECT_EQ(QelWindowReference_makeFromString("{\"pointer\": 123456}"), nullptr);
}

}  // namespace
