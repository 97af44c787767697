// Tests of the scene object: makers and kind changes, copies, walk order, searches, cameras and
// lights, bounds and statistics, JSON forms (every kind, deep trees) and summaries.
// CPU meshes only; no GL context is needed.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "QelSharedGraphicsTest.h"
#include "QelTestKit.h"
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/heap/QelHeap.h"
#include "type/QelMeshPrebuilt.h"
#include "type/QelSceneObject.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// Builds small scene trees and compares what the scene-object calls return with values worked out
// by hand. The helpers named, group and chain nest into one expression that gives a root; a test
// retains that root, and releasing it lets the whole tree go. The JSON tests write a tree with
// stringOf, read it back and compare fields or the text written again. That text refers to a mesh
// instead of containing it, so those tests retain the mesh until the reading is done. List
// positions start at 1 throughout.
class SceneObject : public qeltest::SharedGraphicsTest
{};

// A unit quad in the xy plane: 4 vertices, 6 elements.
QelMesh makeQuadMesh()
{
    float *p = nullptr;
    unsigned int *e = nullptr;
    QelMesh_allocateCPUBuffers(4, &p, nullptr, nullptr, nullptr, 6, &e);
    const float positions[] = {-.5f, -.5f, 0, .5f, -.5f, 0, -.5f, .5f, 0, .5f, .5f, 0};
    // Two counter-clockwise triangles that share the edge between vertices 1 and 2, so four
    // vertices serve six elements.
    const unsigned int elements[] = {2, 0, 1, 1, 3, 2};
    memcpy(p, positions, sizeof positions);
    memcpy(e, elements, sizeof elements);
    return QelMesh_makeFromCPUBuffers(4, p, nullptr, nullptr, nullptr, 6, e, QelMesh_IndividualTriangles);
}

QelTransform at(float x, float y, float z)
{
    return QelTransform_makeEuler(QelPoint3d{x, y, z}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
}

// Returns the object it was given, so that naming can be nested inside a group call.
QelSceneObject named(QelSceneObject o, const char *name)
{
    QelSceneObject_setName(o, QelText_make(name));
    return o;
}

// The list takes the children in vector order, which the tests rely on when they pick children by
// position. Only the returned group has to be retained by the caller.
QelSceneObject group(std::vector<QelSceneObject> children, QelTransform transform = QelTransform_makeIdentity())
{
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    for (QelSceneObject child : children)
        QelListAppendValue_QelSceneObject(list, child);
    return QelSceneObject_makeGroup(list, transform);
}

// A text held for the length of a scope, for arguments that are only read.
struct HeldText
{
    QelText text;
    // A NULL string gives a NULL text, which the searches accept as an argument of its own. When
    // used as a temporary, the text lives until the whole call has returned.
    explicit HeldText(const char *s) : text(s ? QelText_make(s) : nullptr) { QelText_retain(text); }
    ~HeldText() { QelText_release(text); }
};

// The call hands over an allocated string, so it is copied and then freed here. Callers can
// compare the result without thinking of ownership.
std::string stringOf(QelSceneObject o)
{
    char *text = QelSceneObject_getString(o);
    std::string s = text;
    free(text);
    return s;
}

// Works like stringOf, with the HTML summary in place of the JSON text.
std::string summaryOf(QelSceneObject o)
{
    char *text = QelSceneObject_getSummary(o);
    std::string s = text;
    free(text);
    return s;
}

// Records the order in which the visit reaches the objects. Returning true keeps the visit going,
// and an unnamed object is recorded as an empty string, because a std::string cannot be made from
// NULL.
std::vector<std::string> visitNames(QelSceneObject root)
{
    std::vector<std::string> names;
    QelSceneObject_visit(root, [&](QelSceneObject o, const float *) {
        names.emplace_back(o->name ? o->name : "");
        return true;
    });
    return names;
}

// A chain of groups `depth` levels deep ending in a named mesh object.
QelSceneObject chain(int depth, QelMesh mesh)
{
    // The leaf is moved along z only, so its world x comes from the groups alone.
    QelSceneObject inner = named(QelSceneObject_makeMesh(mesh, nullptr, at(0, 0, 0.5f)), "leaf");
    for (int i = 0; i < depth; ++i)
    {
        // Each level adds 0.25 to x, so a chain of 40 puts the leaf at x = 10. Building from the
        // inside out needs no recursion, however deep the chain is.
        inner = group({inner}, at(0.25f, 0, 0));
        // Ids grow outwards: the innermost group has 1 and the root has the value of depth.
        QelSceneObject_setId(inner, (uint64_t)i + 1);
    }
    return inner;
}

TEST_F(SceneObject, VisitTakesSiblingsBeforeDescendantsAndLastSiblingsSubtreeFirst)
{
    QelSceneObject a = named(group({named(QelSceneObject_makeEmpty(), "a1")}), "A");
    QelSceneObject b = named(group({named(QelSceneObject_makeEmpty(), "b1")}), "B");
    QelSceneObject r = named(group({a, b}), "R");
    QelSceneObject_retain(r);
    // After R come both its children, and only then the grandchildren, with B's before A's, as if
    // waiting groups were taken from the top of a stack. Code that needs plain depth-first order
    // has to use apply, checked further down.
    EXPECT_EQ(visitNames(r), (std::vector<std::string>{"R", "A", "B", "b1", "a1"}));

    int calls = 0;
    // The comma counts the call and then returns false, which must end the whole visit at the
    // root.
    QelSceneObject_visit(r, [&](QelSceneObject, const float *) { return ++calls, false; });
    EXPECT_EQ(calls, 1);

    std::vector<std::string> applied;
    QelSceneObject_apply(r, [&](QelSceneObject o, const float *) { applied.emplace_back(o->name); });
    // Here each object is followed at once by its own subtree, with siblings in list order. The
    // callback returns nothing, so the walk cannot be stopped early.
    EXPECT_EQ(applied, (std::vector<std::string>{"R", "A", "a1", "B", "b1"}));
    QelSceneObject_release(r);
}

TEST_F(SceneObject, VisitComposesOwnTransformBeforeParents)
{
    QelSceneObject child = QelSceneObject_makeEmpty();
    QelSceneObject_setTransform(child, at(1, 0, 0));
    // The scale and the quarter turn make the order of composition visible. Applied the wrong way
    // round, the child's origin would stay at (1, 0, 0), because scaling and turning would leave
    // the origin where it is.
    QelSceneObject root = group({child}, QelTransform_makeEuler({0, 0, 0}, {0, 0, 1.5707964f}, {2, 2, 2}));
    QelSceneObject_retain(root);
    // The matrix is stored by columns, so elements 12 and 13 hold the x and y of the translation.
    float childMatrix[16] = {};
    QelSceneObject_visit(root, [&](QelSceneObject o, const float *m) {
        if (o == child)
            memcpy(childMatrix, m, sizeof childMatrix);
        return true;
    });
    // Translated by 1 along x, then scaled by 2 and turned a quarter about z: ends at (0, 2, 0).
    EXPECT_NEAR(childMatrix[12], 0, 1e-5);
    EXPECT_NEAR(childMatrix[13], 2, 1e-5);
    QelSceneObject_release(root);
}

TEST_F(SceneObject, FindsByNameIdAndKindWithAncestors)
{
    // The target sits two levels down and differs from all other objects in name, id and kind, so
    // every search has exactly one right answer.
    QelSceneObject grandchild = named(QelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1), "target");
    QelSceneObject_setId(grandchild, 77);
    QelSceneObject parent = named(group({named(QelSceneObject_makeEmpty(), "other"), grandchild}), "parent");
    QelSceneObject root = named(group({named(QelSceneObject_makeEmpty(), "first"), parent}), "root");
    QelSceneObject_retain(root);
    QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
    QelList_QelSceneObject_retain(ancestors);

    // Wraps each kind of search in the same signature, so that one loop can check the result and
    // the ancestor list for all of them.
    struct Case
    {
        const char *what;
        std::function<bool(QelSceneObject *)> search;
        bool found;
    };
    const Case cases[] = {
        {"name", [&](QelSceneObject *f) { return QelSceneObject_find(root, HeldText("target").text, ancestors, f); },
         true},
        {"id", [&](QelSceneObject *f) { return QelSceneObject_findById(root, 77, ancestors, f); }, true},
        {"kind",
         [&](QelSceneObject *f) {
             return QelSceneObject_findWithType(root, QelSceneObjectSubType_AmbientLight, ancestors, f);
         },
         true},
        {"missing name",
         [&](QelSceneObject *f) { return QelSceneObject_find(root, HeldText("nope").text, ancestors, f); }, false},
        {"missing id", [&](QelSceneObject *f) { return QelSceneObject_findById(root, 78, ancestors, f); }, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        QelSceneObject found = nullptr;
        EXPECT_EQ(c.search(&found), c.found);
        if (c.found)
        {
            EXPECT_EQ(found, grandchild);
            ASSERT_EQ(QelListGetCount_QelSceneObject(ancestors), 2u);
            // Ancestors run from the root down to the direct parent and leave out the found object
            // itself.
            EXPECT_EQ(QelListGetValue_QelSceneObject(ancestors, 1), root);
            EXPECT_EQ(QelListGetValue_QelSceneObject(ancestors, 2), parent);
        }
        else
        {
            // A failed search must leave both outputs untouched; ancestors visited on the way must
            // not stay in the list.
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(QelListGetCount_QelSceneObject(ancestors), 0u);
        }
        // The list is shared by all cases, so it is emptied before the next search is counted.
        QelListRemoveAll_QelSceneObject(ancestors);
    }

    // A NULL name finds the first unnamed object in pre-order.
    QelSceneObject unnamedRoot = group({QelSceneObject_makeEmpty()});
    // Root and child both lack a name, so getting the root shows that the search looks at an
    // object before its children.
    QelSceneObject_retain(unnamedRoot);
    QelSceneObject found = nullptr;
    EXPECT_TRUE(QelSceneObject_find(unnamedRoot, nullptr, ancestors, &found));
    EXPECT_EQ(found, unnamedRoot);
    QelSceneObject_release(unnamedRoot);
    QelList_QelSceneObject_release(ancestors);
    QelSceneObject_release(root);
}

TEST_F(SceneObject, FindCameraFiltersByCaseSensitivePartOfNameAndGivesWorldTransform)
{
    QelSceneObject camera =
        QelSceneObject_makePerspectiveCamera(QelText_make("Main Camera"), at(0, 0, 2), 60, 0.1f, 100);
    // The camera lies inside a moved group, so its own transform and its world transform differ.
    QelSceneObject root = group({QelSceneObject_makeEmpty(), group({camera}, at(1, 0, 0))});
    QelSceneObject_retain(root);
    struct Case
    {
        const char *filter;
        bool found;
    };
    // The filter matches any part of the name and respects case: "Camera" is found in "Main
    // Camera" but "camera" is not. An empty or NULL filter accepts the first camera.
    const Case cases[] = {{"Camera", true}, {"camera", false}, {"", true}, {nullptr, true}, {"Other", false}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.filter ? c.filter : "(null)");
        QelSceneObject found = nullptr;
        EXPECT_EQ(QelSceneObject_findCamera(root, HeldText(c.filter).text, &found), c.found);
        if (!found)
            continue;
        QelSceneObject_retain(found);
        // The result is a new object, not the camera in the tree, so the caller has to retain and
        // release it.
        EXPECT_NE(found, camera);
        EXPECT_STREQ(found->name, "Main Camera");
        EXPECT_FLOAT_EQ(QelSceneObject_getCameraFieldOfView(found), 60);
        // The world position joins the group's x of 1 with the camera's own z of 2.
        EXPECT_NEAR(found->transform.translation.x, 1, 1e-6);
        EXPECT_NEAR(found->transform.translation.z, 2, 1e-6);
        QelSceneObject_release(found);
    }
    // The world transform went into the copy only; the camera in the tree keeps its local one.
    EXPECT_FLOAT_EQ(camera->transform.translation.x, 0);
    QelSceneObject_release(root);
}

TEST_F(SceneObject, LightsAreCollectedOrDefaulted)
{
    // One spotlight counts as lighting, so no default lights may be added to this tree.
    QelSceneObject spotOnly =
        group({QelSceneObject_makeSpotlight({1, 0, 0, 1}, 2, at(0, 1, 0), 0.5f, 4, 0.3f)}, at(1, 0, 0));
    QelSceneObject noLights = group({QelSceneObject_makeEmpty()});
    QelSceneObject_retain(spotOnly);
    QelSceneObject_retain(noLights);

    QelColor ambient;
    float brightness;
    QelList_QelSceneObject points, spots;
    QelSceneObject_findLights(spotOnly, &ambient, &brightness, &points, &spots);
    // Both lists come back even when empty, and the caller holds them. The second call below
    // overwrites the pointers, so the first pair is released before it.
    QelList_QelSceneObject_retain(points);
    QelList_QelSceneObject_retain(spots);
    EXPECT_TRUE(QelColor_areEqual(ambient, QelColor{0, 0, 0, 0}));
    EXPECT_EQ(brightness, 0);
    EXPECT_EQ(QelListGetCount_QelSceneObject(points), 0u);
    ASSERT_EQ(QelListGetCount_QelSceneObject(spots), 1u);
    // The spotlight has x = 0 inside a group at x = 1, so lights too are given in world space.
    EXPECT_NEAR(QelListGetValue_QelSceneObject(spots, 1)->transform.translation.x, 1, 1e-6);
    QelList_QelSceneObject_release(points);
    QelList_QelSceneObject_release(spots);

    QelSceneObject_findLights(noLights, &ambient, &brightness, &points, &spots);
    QelList_QelSceneObject_retain(points);
    QelList_QelSceneObject_retain(spots);
    // Without any light in the tree the call supplies its own set: white ambient light at 0.05 and
    // three point lights, so that the scene is not black.
    EXPECT_TRUE(QelColor_areEqual(ambient, QelColor{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(brightness, 0.05f);
    ASSERT_EQ(QelListGetCount_QelSceneObject(points), 3u);
    EXPECT_FLOAT_EQ(QelSceneObject_getLightBrightness(QelListGetValue_QelSceneObject(points, 1)), 0.7f);
    EXPECT_FLOAT_EQ(QelSceneObject_getLightSharpness(QelListGetValue_QelSceneObject(points, 1)), 0.5f);
    EXPECT_FLOAT_EQ(QelListGetValue_QelSceneObject(points, 3)->transform.translation.z, -0.5f);
    EXPECT_EQ(QelListGetCount_QelSceneObject(spots), 0u);
    QelList_QelSceneObject_release(points);
    QelList_QelSceneObject_release(spots);
    QelSceneObject_release(spotOnly);
    QelSceneObject_release(noLights);

    // Ambient colours average with alpha weighting; brightnesses add up.
    QelSceneObject ambients = group({QelSceneObject_makeAmbientLight({0.5f, 0.5f, 0.5f, 1}, 0.5f),
                                     QelSceneObject_makeAmbientLight({1, 0, 0, 0.5f}, 0.25f)});
    QelSceneObject_retain(ambients);
    // NULL may be passed for the lists that are not wanted. Red is (0.5 × 1 + 1 × 0.5) / 1.5 = 2/3
    // and green is (0.5 × 1) / 1.5 = 1/3, while alpha is the plain mean of 1 and 0.5.
    QelSceneObject_findLights(ambients, &ambient, &brightness, nullptr, nullptr);
    EXPECT_NEAR(ambient.r, 2.f / 3, 1e-6);
    EXPECT_NEAR(ambient.g, 1.f / 3, 1e-6);
    EXPECT_NEAR(ambient.a, 0.75f, 1e-6);
    EXPECT_FLOAT_EQ(brightness, 0.75f);
    QelSceneObject_release(ambients);
}

TEST_F(SceneObject, BoundsCentreNormaliseAndStatistics)
{
    QelMesh quad = makeQuadMesh();
    QelSceneObject root = group(
        {QelSceneObject_makeMesh(quad, nullptr, at(-1, 0, 0)), QelSceneObject_makeMesh(quad, nullptr, at(1, 0, 0))});
    QelSceneObject_retain(root);
    // The unit quads are centred at x = -1 and x = 1, so together they reach from -1.5 to 1.5 and
    // are 3 wide.
    QelBox box = QelSceneObject_bounds(root);
    EXPECT_NEAR(box.center.x, 0, 1e-6);
    EXPECT_NEAR(box.size.x, 3, 1e-6);
    EXPECT_NEAR(box.size.y, 1, 1e-6);
    EXPECT_NEAR(box.size.z, 0, 1e-6);

    uint64_t descendants = 0, vertices = 0, elements = 0;
    // The root is not counted among its descendants. The shared quad counts once for each object
    // that uses it: 2 × 4 vertices and 2 × 6 elements.
    QelSceneObject_getStatistics(root, &descendants, &vertices, &elements);
    EXPECT_EQ(descendants, 2u);
    EXPECT_EQ(vertices, 8u);
    EXPECT_EQ(elements, 12u);

    // A real-size object counts only with its centre.
    QelSceneObject realSize = QelSceneObject_makeMesh(quad, nullptr, at(5, 5, 0));
    QelSceneObject_setRealSize(realSize, true);
    QelSceneObject_retain(realSize);
    box = QelSceneObject_bounds(realSize);
    EXPECT_FLOAT_EQ(box.center.x, 5);
    EXPECT_FLOAT_EQ(box.size.x, 0);
    QelSceneObject_release(realSize);

    // 4 x 2 x 1 units: scale and translation times 0.25.
    QelSceneObject box421 =
        QelSceneObject_makeMesh(QelMesh_makeFromJson(nullptr), nullptr, QelTransform_makeIdentity());
    QelSceneObject_retain(box421);
    // Swaps in the quad after creation, so the sizes checked below come from the mesh set here.
    QelSceneObject_setMesh(box421, quad);
    QelSceneObject_setTransform(box421, QelTransform_makeEuler({2, 0, 0}, {0, 0, 0}, {4, 2, 1}));
    // The longest side, 4, is brought to 1, and the same factor goes to every axis and to the
    // translation: 2 × 0.25 = 0.5. The proportions stay as they were.
    QelSceneObject_normalize(box421);
    EXPECT_FLOAT_EQ(box421->transform.scale.x, 1);
    EXPECT_FLOAT_EQ(box421->transform.scale.y, 0.5f);
    EXPECT_FLOAT_EQ(box421->transform.translation.x, 0.5f);
    QelSceneObject_center(box421);
    EXPECT_NEAR(QelSceneObject_bounds(box421).center.x, 0, 1e-6);
    QelSceneObject_release(box421);

    QelSceneObject empty = group({});
    QelSceneObject_retain(empty);
    // An empty group has no size to divide by, so its scale must stay at 1 and not become infinite
    // or NaN.
    QelSceneObject_normalize(empty);
    EXPECT_FLOAT_EQ(empty->transform.scale.x, 1);
    QelSceneObject_release(empty);
    // The root goes last because its children keep the shared quad alive while the other objects
    // come and go.
    QelSceneObject_release(root);
}

TEST_F(SceneObject, KindChangeClearsTheKindsOwnDataAndKindGettersCheckTheKind)
{
    QelSceneObject g = group({QelSceneObject_makeEmpty(), QelSceneObject_makeEmpty()});
    QelSceneObject_retain(g);
    // Taken while the group is whole, so the difference after the change of kind counts exactly
    // what was let go: one list and two children.
    uint64_t liveWithGroup = QelHeap_getLiveCount();
    QelSceneObject_setType(g, QelSceneObjectSubType_PerspectiveCamera);
    // The child list and its two children are gone, not reinterpreted as camera floats.
    EXPECT_EQ(QelHeap_getLiveCount(), liveWithGroup - 3);
    EXPECT_EQ(QelSceneObject_getCameraFieldOfView(g), 0);
    EXPECT_EQ(QelSceneObject_getCameraDistanceMax(g), 0);
    // Going back to the group kind must not bring the old list back; its children are already
    // gone.
    QelSceneObject_setType(g, QelSceneObjectSubType_Group);
    EXPECT_EQ(QelSceneObject_getChildObjects(g), nullptr);
    QelSceneObject_release(g);

    QelSceneObject camera = QelSceneObject_makeDefaultCamera();
    QelSceneObject_retain(camera);
    struct Getter
    {
        const char *name;
        float value;
    };
    // Asking a camera for light or text values must give 0, not whatever camera number is stored.
    const Getter asLight[] = {{"brightness", QelSceneObject_getLightBrightness(camera)},
                              {"range", QelSceneObject_getLightRange(camera)},
                              {"wrap", QelSceneObject_getTextWrapWidth(camera)}};
    for (const Getter &getter : asLight)
        EXPECT_EQ(getter.value, 0) << getter.name;
    EXPECT_TRUE(QelColor_areEqual(QelSceneObject_getLightColor(camera), QelColor{0, 0, 0, 0}));
    EXPECT_EQ(QelSceneObject_getText(camera), nullptr);
    EXPECT_EQ(QelSceneObject_getChildObjects(camera), nullptr);
    // Camera to camera keeps the camera numbers.
    QelSceneObject_setType(camera, QelSceneObjectSubType_OrthographicCamera);
    // All camera kinds use the same numbers, so a change between them keeps the far distance of 10
    // that the default camera was made with.
    EXPECT_FLOAT_EQ(QelSceneObject_getCameraDistanceMax(camera), 10);
    QelSceneObject_release(camera);

    QelSceneObject text = QelSceneObject_makeText(QelText_make("hello"), QelFont_makeDefault(), false, INFINITY);
    QelSceneObject_retain(text);
    // From text to light the text must be released and the light's numbers start at 0, not at
    // leftovers of the text's data.
    QelSceneObject_setType(text, QelSceneObjectSubType_PointLight);
    EXPECT_EQ(QelSceneObject_getLightBrightness(text), 0);
    EXPECT_EQ(QelSceneObject_getText(text), nullptr);
    QelSceneObject_release(text);

    // A kind outside the table is held as given and named "empty".
    QelSceneObject odd = QelSceneObject_makeEmpty();
    QelSceneObject_retain(odd);
    QelSceneObject_setType(odd, (QelSceneObjectSubType)99);
    EXPECT_EQ(QelSceneObject_getType(odd), (QelSceneObjectSubType)99);
    EXPECT_STREQ(QelSceneObject_cStringForType(QelSceneObject_getType(odd)), "empty");
    // Negative kinds need the same care as those that are too large, since either would index
    // outside a table of names.
    EXPECT_STREQ(QelSceneObject_cStringForType((QelSceneObjectSubType)-3), "empty");
    EXPECT_EQ(QelSceneObject_getCameraFieldOfView(odd), 0);
    QelSceneObject_release(odd);
}

TEST_F(SceneObject, SettersKeepHeldValuesAliveAndIgnoreOtherKinds)
{
    QelMesh quad = makeQuadMesh();
    QelSceneObject mesh = QelSceneObject_makeMesh(quad, nullptr, QelTransform_makeIdentity());
    QelSceneObject_retain(mesh);
    QelText name = QelText_make("same");
    QelSceneObject_setName(mesh, name);
    // Sets the very text that the object already holds. The setter must take the new value before
    // it lets go of the old one, or the only reference would drop and the text would be freed in
    // between.
    QelSceneObject_setName(mesh, name);
    EXPECT_STREQ(QelSceneObject_getName(mesh), "same");
    QelList_QelSceneObject unused = QelListCreate_QelSceneObject();
    QelList_QelSceneObject_retain(unused);
    // A mesh object has no children, so the call is ignored. The test holds the list itself,
    // because the object does not take it over.
    QelSceneObject_setChildObjects(mesh, unused);
    QelList_QelSceneObject_release(unused);
    EXPECT_EQ(QelSceneObject_getChildObjects(mesh), nullptr);

    struct Case
    {
        float given;
        float stored;
    };
    // Sharpness is limited to 0..1 when the light is made: 1.5 is stored as 1 and -0.2 as 0, and
    // values inside the range stay as given.
    for (Case c : {Case{1.5f, 1}, Case{-0.2f, 0}, Case{0.25f, 0.25f}})
    {
        QelSceneObject light = QelSceneObject_makePointLight({1, 1, 1, 1}, 1, {0, 0, 0}, 1, c.given);
        QelSceneObject_retain(light);
        EXPECT_FLOAT_EQ(QelSceneObject_getLightSharpness(light), c.stored);
        QelSceneObject_release(light);
    }
    // A NULL object reads as an identity transform, with a scale of 1 and not 0, and gives the
    // default font.
    QelTransform none = QelSceneObject_getTransform(nullptr);
    EXPECT_EQ(none.scale.x, 1);
    EXPECT_EQ(none.translation.x, 0);
    EXPECT_EQ(QelSceneObject_getTextFont(nullptr).pointSize, QelFont_makeDefault().pointSize);
    QelSceneObject_release(mesh);
    // Holds only while nothing else takes an id between the two calls.
    uint64_t firstId = QelSceneObject_getNextId();
    EXPECT_EQ(QelSceneObject_getNextId(), firstId + 1);
}

TEST_F(SceneObject, CopyMakesNewListsSharesMeshesAndKeepsIds)
{
    QelMesh quad = makeQuadMesh();
    QelSceneObject leaf = QelSceneObject_makeMesh(quad, nullptr, QelTransform_makeIdentity());
    QelSceneObject_setId(leaf, 9);
    QelSceneObject inner = group({leaf});
    QelSceneObject root = group({inner});
    QelSceneObject_retain(root);
    QelSceneObject copy = QelSceneObject_copy(root);
    QelSceneObject_retain(copy);
    // Both levels get lists of their own, so adding or removing children in the copy cannot change
    // the source tree.
    EXPECT_NE(copy->childObjects, root->childObjects);
    QelSceneObject innerCopy = QelListGetValue_QelSceneObject(copy->childObjects, 1);
    EXPECT_NE(innerCopy, inner);
    EXPECT_NE(innerCopy->childObjects, inner->childObjects);
    QelSceneObject leafCopy = QelListGetValue_QelSceneObject(innerCopy->childObjects, 1);
    EXPECT_NE(leafCopy, leaf);
    // The mesh alone is shared, which keeps copying cheap; ids are carried over, so the same id
    // then exists in both trees.
    EXPECT_EQ(leafCopy->mesh, quad);
    EXPECT_EQ(leafCopy->id, 9u);

    // Culling is stored in the mesh, and that mesh is shared. The call therefore has to give the
    // copy's leaf a mesh of its own, or the source tree would change too.
    QelSceneObject_setFaceCulling(copy, QelMesh_FaceCulling_None);
    EXPECT_NE(leafCopy->mesh, quad);
    EXPECT_EQ(QelMesh_getFaceCulling(leafCopy->mesh), QelMesh_FaceCulling_None);
    EXPECT_EQ(QelMesh_getFaceCulling(quad), QelMesh_FaceCulling_Back);
    // The blend mode is stored in the object itself and reaches all descendants of the copy
    // without touching the source.
    QelSceneObject_setBlendMode(copy, QelBlendMode_Multiply);
    EXPECT_EQ(leafCopy->blendMode, QelBlendMode_Multiply);
    EXPECT_EQ(leaf->blendMode, QelBlendMode_Normal);
    QelSceneObject_release(copy);
    QelSceneObject_release(root);
}

// Every kind with the fields that the reader gives back unchanged.
QelSceneObject treeOfEveryKind(QelMesh mesh)
{
    // Real size, blend mode and id are set to values that a fresh object would not have, so a key
    // lost in writing or reading shows up.
    QelSceneObject meshObject = named(QelSceneObject_makeMesh(mesh, nullptr, at(1, 2, 3)), "mesh");
    QelSceneObject_setRealSize(meshObject, true);
    QelSceneObject_setBlendMode(meshObject, QelBlendMode_Subtract);
    QelSceneObject_setId(meshObject, 5);
    QelSceneObject text = QelSceneObject_makeText(QelText_make("words"), QelFont_makeDefault(), true, INFINITY);
    QelSceneObject_setTransform(text, at(0, 1, 0));
    // The round-trip test picks children by position: mesh 1, stereo camera 3, fisheye camera 5,
    // text 9, and the group with an empty object 10. A new kind is best added at the end, and the
    // expected count of 11 must then change with it.
    QelSceneObject root = group(
        {
            meshObject,
            QelSceneObject_makePerspectiveCamera(QelText_make("p"), at(0, 0, 1), 60, 0.1f, 100),
            QelSceneObject_makeStereoCamera(QelText_make("s"), at(0, 0, 2), 70, 0.5, 50, 3, 0.25),
            QelSceneObject_makeOrthographicCamera(QelText_make("o"), at(0, 0, 3), 4, 1, 20),
            QelSceneObject_makeFisheyeCamera(QelText_make("f"), at(0, 0, 4), 180, 1, 0.5),
            QelSceneObject_makeAmbientLight({0.5f, 0.5f, 0.5f, 1}, 0.25f),
            QelSceneObject_makePointLight({1, 0, 0, 1}, 0.75f, {1, 1, 1}, 5, 0.5f),
            QelSceneObject_makeSpotlight({0, 1, 0, 1}, 1, at(2, 0, 0), 0.5f, 10, 0.125f),
            text,
            group({QelSceneObject_makeEmpty()}),
            group({}),
        },
        at(0, 0, -1));
    QelSceneObject_setId(root, 1);
    return root;
}

TEST_F(SceneObject, JsonRoundTripOfEveryKind)
{
    QelMesh mesh = makeQuadMesh();
    // The text refers to this mesh, so it must stay alive until the last tree has been read from
    // text.
    QelMesh_retain(mesh);
    QelSceneObject root = treeOfEveryKind(mesh);
    QelSceneObject_retain(root);
    std::string written = stringOf(root);
    QelSceneObject read = QelSceneObject_makeFromString(written.c_str());
    ASSERT_NE(read, nullptr);
    QelSceneObject_retain(read);
    EXPECT_EQ(QelListGetCount_QelSceneObject(read->childObjects), 11u);
    QelSceneObject emptyHolder = QelListGetValue_QelSceneObject(read->childObjects, 10);
    // An empty object reads back as NULL but keeps its place in the list, so the positions of its
    // siblings do not move.
    EXPECT_EQ(QelListGetValue_QelSceneObject(emptyHolder->childObjects, 1), nullptr);
    QelSceneObject meshBack = QelListGetValue_QelSceneObject(read->childObjects, 1);
    // Reading gives the same mesh pointer, not a new mesh with equal contents.
    EXPECT_EQ(meshBack->mesh, mesh);
    EXPECT_TRUE(meshBack->isRealSize);
    EXPECT_EQ(meshBack->blendMode, QelBlendMode_Subtract);
    EXPECT_EQ(meshBack->id, 5u);
    EXPECT_STREQ(meshBack->name, "mesh");
    QelSceneObject stereo = QelListGetValue_QelSceneObject(read->childObjects, 3);
    EXPECT_FLOAT_EQ(QelSceneObject_getCameraIntraocularDistance(stereo), 0.25f);
    QelSceneObject fisheye = QelListGetValue_QelSceneObject(read->childObjects, 5);
    // The fisheye maker is given no distances, so the far distance checked here is one that no
    // argument supplied.
    EXPECT_FLOAT_EQ(QelSceneObject_getCameraDistanceMax(fisheye), 1000);
    EXPECT_FLOAT_EQ(QelSceneObject_getCameraVignetteSharpness(fisheye), 0.5f);
    QelSceneObject text = QelListGetValue_QelSceneObject(read->childObjects, 9);
    EXPECT_TRUE(std::isinf(QelSceneObject_getTextWrapWidth(text)));
    EXPECT_STREQ(QelSceneObject_getText(text), "words");
    // JSON has no number for infinity, so an unlimited wrap width is written as a quoted word and
    // turned back into infinity when read.
    EXPECT_NE(written.find("\"textWrapWidth\":\"inf\""), std::string::npos);

    // Written again, the tree reads back to the same text; the empty object alone became null.
    std::string rewritten = stringOf(read);
    QelSceneObject again = QelSceneObject_makeFromString(rewritten.c_str());
    QelSceneObject_retain(again);
    // The first reading may change the empty object, so stability is checked from the second text
    // onwards: text, tree, text must give the same again.
    EXPECT_EQ(stringOf(again), rewritten);
    QelSceneObject_release(again);
    std::string withoutEmpty = written;
    const std::string emptyJson = "{\"id\":0,\"type\":\"empty\",\"transform\":\"identity\"}";
    // The search must succeed before the replacement, because replacing at npos would throw.
    ASSERT_NE(withoutEmpty.find(emptyJson), std::string::npos) << written;
    withoutEmpty.replace(withoutEmpty.find(emptyJson), emptyJson.size(), "null");
    EXPECT_EQ(rewritten, withoutEmpty);
    QelSceneObject_release(read);
    QelSceneObject_release(root);
    QelMesh_release(mesh);
}

TEST_F(SceneObject, JsonKeysComeInTheWritersOrder)
{
    QelSceneObject camera =
        QelSceneObject_makePerspectiveCamera(QelText_make("cam"), QelTransform_makeIdentity(), 60, 0.1f, 100);
    QelSceneObject ambient = QelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1);
    QelSceneObject_retain(camera);
    QelSceneObject_retain(ambient);
    // The caller receives a reference to the JSON object. The keys are copied as strings before it
    // is put back, so they can be compared afterwards.
    json_object *js = QelSceneObject_getJson(camera);
    std::vector<std::string> keys;
    json_object_object_foreach(js, key, value)
    {
        (void)value;
        keys.emplace_back(key);
    }
    json_object_put(js);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "cameraDistanceMin", "cameraDistanceMax",
                                              "cameraFieldOfView", "name", "transform"}));
    // An ambient light has no position, so its transform is left out of the text.
    EXPECT_EQ(stringOf(ambient).find("transform"), std::string::npos);

    struct Case
    {
        const char *json;
        bool reads;
    };
    // The first id is 2^32 + 1 and would shrink to 1 in 32 bits; the second is the largest 64-bit
    // value and does not fit a signed integer. The ambient light reads, but the name given in the
    // text is not taken over.
    const Case cases[] = {
        {"{\"type\":\"empty\"}", false},
        {"{\"type\":\"spaceship\"}", false},
        {"{}", false},
        {"not json", false},
        {"{\"type\":\"light-ambient\",\"name\":\"other\"}", true},
        {"{\"type\":\"group\",\"id\":4294967297}", true},
        {"{\"type\":\"group\",\"id\":18446744073709551615}", true},
        // Texts that are no object (found by fuzzing: their JSON was freed as if it were one).
        {"3{\"type\":\"mesh\"}", false},
        {"\"group\"", false},
        {"null", false},
        {"[{\"type\":\"group\"}]", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.json);
        QelSceneObject o = QelSceneObject_makeFromString(c.json);
        EXPECT_EQ(o != nullptr, c.reads);
        QelSceneObject_retain(o);
        if (o && o->type == QelSceneObjectSubType_AmbientLight)
            EXPECT_STREQ(o->name, "Ambient Light");
        if (o && o->type == QelSceneObjectSubType_Group)
        {
            EXPECT_TRUE(o->id == 4294967297ull || o->id == 18446744073709551615ull);
            // Writes and reads once more, so the large ids are checked in the writer as well as in
            // the reader. The temporary string lives until the call has returned.
            QelSceneObject again = QelSceneObject_makeFromString(stringOf(o).c_str());
            QelSceneObject_retain(again);
            EXPECT_EQ(again->id, o->id);
            QelSceneObject_release(again);
        }
        QelSceneObject_release(o);
    }
    QelSceneObject_release(camera);
    QelSceneObject_release(ambient);
}

TEST_F(SceneObject, DeepTreesRoundTripAndWalkWithoutExhaustingTheStack)
{
    QelMesh mesh = makeQuadMesh();
    QelMesh_retain(mesh);
    struct Case
    {
        int depth;
    };
    // The two depths run the same checks, once on a modest tree and once on one far deeper than
    // scenes usually are.
    for (Case c : {Case{40}, Case{2000}})
    {
        SCOPED_TRACE(c.depth);
        QelSceneObject root = chain(c.depth, mesh);
        QelSceneObject_retain(root);
        std::string written = stringOf(root);
        QelSceneObject read = QelSceneObject_makeFromString(written.c_str());
        ASSERT_NE(read, nullptr);
        QelSceneObject_retain(read);
        EXPECT_EQ(stringOf(read), written);
        QelSceneObject found = nullptr;
        QelList_QelSceneObject ancestors = QelListCreate_QelSceneObject();
        QelList_QelSceneObject_retain(ancestors);
        ASSERT_TRUE(QelSceneObject_find(read, HeldText("leaf").text, ancestors, &found));
        // All groups lie above the leaf, so the number of ancestors equals the depth and shows
        // that no level was lost.
        EXPECT_EQ(QelListGetCount_QelSceneObject(ancestors), (uint64_t)c.depth);
        QelList_QelSceneObject_release(ancestors);
        // The shifts add up along the chain: 2000 levels of 0.25 put the centre at x = 500.
        EXPECT_NEAR(QelSceneObject_bounds(read).center.x, 0.25f * c.depth, 1e-3);
        QelSceneObject_release(read);
        QelSceneObject_release(root);
    }

    // Far deeper than any stack would hold as recursion: copy, walks, statistics and free.
    QelSceneObject root = chain(200000, mesh);
    QelSceneObject_retain(root);
    QelSceneObject copy = QelSceneObject_copy(root);
    QelSceneObject_retain(copy);
    uint64_t descendants = 0, vertices = 0, elements = 0;
    QelSceneObject_getStatistics(copy, &descendants, &vertices, &elements);
    // There are 200000 groups and one leaf. Without the root that makes 200000 descendants, while
    // the walk below, which includes the root, counts 200001.
    EXPECT_EQ(descendants, 200000u);
    EXPECT_EQ(vertices, 4u);
    int visited = 0;
    QelSceneObject_apply(copy, [&](QelSceneObject, const float *) { ++visited; });
    EXPECT_EQ(visited, 200001);
    QelSceneObject found = nullptr;
    // Id 1 belongs to the innermost group, so the search has to go down almost the whole chain.
    // NULL is passed because the ancestors are not wanted.
    EXPECT_TRUE(QelSceneObject_findById(copy, 1, nullptr, &found));
    QelSceneObject_release(copy);
    QelSceneObject_release(root);
    QelMesh_release(mesh);
}

// Runs the work on a thread of its own with a stack of the given size, and waits for it.
void runOnStackOf(size_t bytes, std::function<void()> work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller must
    // check afterwards that the work was really done. Sizes below the system's minimum for threads
    // are refused here.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create needs;
    // the work itself travels through the void pointer.
    auto body = [](void *w) -> void * {
        (*static_cast<std::function<void()> *>(w))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &work), 0);
    // The thread uses work through its address, so this function must not return before the thread
    // has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST_F(SceneObject, ValueTextAtTheDepthLimitIsReadOnASmallStack)
{
    // The value text nests two JSON levels per tree level; its reader allows 8192 tree levels.
    const int limit = 8192;
    QelMesh mesh = makeQuadMesh();
    QelMesh_retain(mesh);
    QelSceneObject root = chain(limit, mesh);
    QelSceneObject_retain(root);
    std::string written = stringOf(root);
    std::string tooDeep;
    // Wraps the text, which is already at the limit, in 100 more groups and gives 8292 levels. The
    // closing loop below adds as many endings, so the text stays well-formed and depth is the only
    // reason to refuse it.
    for (int i = 0; i < 100; ++i)
        tooDeep += "{\"type\":\"group\",\"childObjects\":[";
    tooDeep += written;
    for (int i = 0; i < 100; ++i)
        tooDeep += "]}";

    // Starts as a pointer that is not NULL, so finding NULL later proves that the reader ran and
    // refused the text.
    QelSceneObject read = nullptr, refused = root;
    uint64_t descendants = 0, vertices = 0, elements = 0;
    QelSceneObject leaf = nullptr;
    // Half a MiB shared among 8192 levels leaves 64 bytes for each, too little for a function call
    // per level. Reading, counting and searching must therefore work without recursion. The
    // results are stored in outer variables and checked after the join.
    runOnStackOf(512 * 1024, [&] {
        read = QelSceneObject_makeFromString(written.c_str());
        QelSceneObject_retain(read);
        QelSceneObject_getStatistics(read, &descendants, &vertices, &elements);
        QelSceneObject_find(read, HeldText("leaf").text, nullptr, &leaf);
        refused = QelSceneObject_makeFromString(tooDeep.c_str());
    });
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(descendants, uint64_t(limit));
    EXPECT_EQ(vertices, 4u);
    EXPECT_NE(leaf, nullptr);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(stringOf(read), written);
    QelSceneObject_release(read);
    QelSceneObject_release(root);
    QelMesh_release(mesh);
}

TEST_F(SceneObject, SummariesByKind)
{
    QelMesh mesh = makeQuadMesh();
    QelMesh_retain(mesh);
    QelSceneObject lone = QelSceneObject_makeMesh(mesh, nullptr, QelTransform_makeIdentity());
    QelSceneObject_retain(lone);
    std::string summary = summaryOf(lone);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // summary begins with the counts. The object has no name, so no name line comes first.
    EXPECT_EQ(summary.rfind("<div>4 vertices, 6 elements</div>", 0), 0u) << summary;
    EXPECT_NE(summary.find("<div>0 child objects</div>"), std::string::npos);
    QelSceneObject_release(lone);

    QelSceneObject one = group({QelSceneObject_makeMesh(mesh, nullptr, QelTransform_makeIdentity())});
    QelSceneObject_retain(one);
    summary = summaryOf(one);
    // Exactly one child must give the singular "object" and "descendant", where the lone mesh
    // above has "0 child objects".
    EXPECT_NE(summary.find("<div>1 child object</div><div>1 descendant</div>"), std::string::npos) << summary;
    EXPECT_NE(summary.find("<div>Total, including descendants:</div><div>4 vertices, 6 elements</div>"),
              std::string::npos)
        << summary;
    QelSceneObject_release(one);

    QelSceneObject camera = QelSceneObject_makeDefaultCamera();
    QelSceneObject_retain(camera);
    summary = summaryOf(camera);
    // The default camera has a name, so its summary opens with the kind and the name.
    EXPECT_EQ(summary.rfind("<div>Camera-perspective named \"default camera\"</div>", 0), 0u) << summary;
    EXPECT_NE(summary.find("<div>90° field of view</div><div>Shows objects between depth 0.1 and 10</div>"),
              std::string::npos)
        << summary;
    QelSceneObject_release(camera);

    EXPECT_EQ(summaryOf(nullptr), "No object");
    QelSceneObject empty = QelSceneObject_makeEmpty();
    QelSceneObject_retain(empty);
    // An empty object is described just like NULL.
    EXPECT_EQ(summaryOf(empty), "No object");
    // The output is not compared; the call only has to get through an object without content.
    QelSceneObject_dump(empty);
    QelSceneObject_release(empty);
    QelMesh_release(mesh);
}

}  // namespace

namespace {

TEST_F(SceneObject, MakersUseTheSharedShapesAndDefaultShader)
{
    QelSceneObject bare = QelSceneObject_makeMesh(nullptr, nullptr, QelTransform_makeIdentity());
    QelSceneObject withMesh = QelSceneObject_makeMesh(QelMesh_makeQuad(), nullptr, QelTransform_makeIdentity());
    QelSceneObject_retain(bare);
    QelSceneObject_retain(withMesh);
    // No shader was passed in either case. Only the object with a mesh receives the default one,
    // as there is nothing to draw without a mesh.
    EXPECT_EQ(QelSceneObject_getShader(bare), nullptr);
    EXPECT_EQ(QelSceneObject_getShader(withMesh), QelShader_makeDefaultShader());
    QelSceneObject_release(bare);
    QelSceneObject_release(withMesh);

    // Image quads take their other side from the image's proportions.
    unsigned char *pixels = static_cast<unsigned char *>(calloc(200 * 100, 4));
    // The image takes over the pixel buffer and frees it through the given function, so the test
    // releases only the image.
    QelImage image =
        QelImage_makeFromBuffer(pixels, GL_BGRA, 200, 100, QelImageColorDepth_8, [](void *buffer) { free(buffer); });
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    struct Case
    {
        bool fixed;
        float width, height;
    };
    // The image is 200 by 100. A size of 2 is the width when the height is not fixed, giving a
    // height of 1; with a fixed height it is the height, and the width becomes 4.
    for (Case c : {Case{false, 2, 1}, Case{true, 4, 2}})
    {
        QelSceneObject quad = QelSceneObject_makeImage(image, {0, 0, 0}, {0, 0, 90}, 2, c.fixed, 1);
        QelSceneObject_retain(quad);
        EXPECT_FLOAT_EQ(quad->transform.scale.x, c.width);
        EXPECT_FLOAT_EQ(quad->transform.scale.y, c.height);
        // Rotation is passed in degrees but stored in radians, so 90 becomes about 1.5708.
        EXPECT_NEAR(quad->transform.eulerRotation.z, 1.5707964f, 1e-6);
        EXPECT_EQ(quad->mesh, QelMesh_makeQuadWithoutNormals());
        QelSceneObject_release(quad);
    }
    EXPECT_EQ(QelSceneObject_makeImage(nullptr, {0, 0, 0}, {0, 0, 0}, 1, false, 1), nullptr);
    QelImage_release(image);

    // Cube faces: six mesh objects in a fixed order sharing one quad.
    QelSceneObject cube = QelSceneObject_makeCube(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, at(0, 0, 0));
    QelSceneObject_retain(cube);
    ASSERT_EQ(QelListGetCount_QelSceneObject(cube->childObjects), 6u);
    // Only the first and the fourth face are moved along z, half a unit forwards and backwards;
    // the other four are moved along other axes and stay at z = 0.
    const float faceZ[6] = {0.5f, 0, 0, -0.5f, 0, 0};
    for (uint64_t i = 0; i < 6; ++i)
    {
        QelSceneObject face = QelListGetValue_QelSceneObject(cube->childObjects, i + 1);
        EXPECT_EQ(face->mesh, QelMesh_makeQuad());
        EXPECT_FLOAT_EQ(face->transform.translation.z, faceZ[i]);
    }
    QelSceneObject_release(cube);

    // Grid counts are clamped to 2..512: front and back share one plane of columns x rows.
    QelSceneObject multi =
        QelSceneObject_makeCubeMulti(1, 1000, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, at(0, 0, 0));
    QelSceneObject_retain(multi);
    QelSceneObject front = QelListGetValue_QelSceneObject(multi->childObjects, 1);
    QelSceneObject left = QelListGetValue_QelSceneObject(multi->childObjects, 2);
    QelSceneObject back = QelListGetValue_QelSceneObject(multi->childObjects, 4);
    EXPECT_EQ(front->mesh, back->mesh);
    // Asked for 1, 1000 and 3, the maker uses 2, 512 and 3. The front is spanned by the first two
    // counts and has 2 × 512 vertices; the left side takes the third count in place of the first
    // and has 3 × 512.
    EXPECT_EQ(QelSceneObject_getVertexCount(front), 2u * 512);
    EXPECT_EQ(QelSceneObject_getVertexCount(left), 3u * 512);
    QelSceneObject_release(multi);
}

}  // namespace
