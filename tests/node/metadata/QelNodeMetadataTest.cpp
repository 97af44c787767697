// The module metadata of every node class of the composition: each text parses (leniently, as
// json-c reads it) to one object whose keys keep the type modules' order, with the class's title
// and version, a keywords array, the dependencies it names and a "node" object holding
// "exampleCompositions"; the classes generated for the composition export "{}".
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <string>
#include <vector>

#include "node/qel.data/QelDataNodes.h"
#include "node/qel.event/QelEventNodes.h"
#include "node/qel.image/QelRenderImageToWindowNode.h"
#include "node/qel.in/QelPublishedInputNode.h"
#include "node/qel.list/QelListNodes.h"
#include "node/qel.math/QelMathNodes.h"
#include "node/qel.out/QelPublishedOutputNode.h"
#include "node/qel.point/QelPointNodes.h"
#include "node/qel.select/QelSelectNodes.h"
#include "node/qel.time/QelTimeSpeedNode.h"
#include "node/qel.transform/QelTransformNodes.h"
#include "node/qel.window/QelWindowNodes.h"

// The graphics packages export their texts without declaring them in a header of their own.
extern "C" {
// These are pointer variables, not arrays. The table below stores their addresses, so the
// declarations must keep the pointer type and the C linkage.
extern const char *qel_scene_back__moduleDetails;
extern const char *qel_scene_noise__moduleDetails;
extern const char *qel_scene_make_supershape_QelShader__moduleDetails;
extern const char *qel_scene_render_image2__moduleDetails;
extern const char *qel_shader_make_wireframe__moduleDetails;
}

namespace {

// Shortens one exported symbol for the table. It is used with & in front, so it must expand to the
// bare identifier.
#define QEL_PUBLISHED_INPUTS                                                                                           \
    qel_in_10_Lobes_Exponent_ShowThirdEdge_NoiseSpeed_NoiseScale_Color_LineWidth_Scale_Rows_Columns_QelReal_QelReal_QelBoolean_QelReal_QelReal_QelColor_QelReal_QelReal_QelInteger_QelInteger__moduleDetails

// One row of expectations, compared with the text that the class exports.
struct NodeClass
{
    // Labels failures, and also picks out the one class expected to be deprecated, so the spelling
    // of "qel.event.fireOnReload" matters to the test.
    const char *name;
    // Storing the address keeps the table independent of whether the exported pointer is
    // initialised before it.
    const char *const *details;  // the exported pointer, read when the test runs
    // When null, the columns after it are not read.
    const char *title;  // nullptr: a generated class, whose text is "{}"
    const char *version;
    // An empty list is different from {"-"}: it requires the key to be present with an empty
    // array, as for the wireframe shader.
    std::vector<std::string> dependencies;  // {"-"}: the text has no "dependencies" key
    // Checked both ways: when false, the key must be absent.
    bool generic;  // has a "genericTypes" object
};

// Rows copy this value while nodeClasses is initialised, so it has to be defined above the table.
// The "-" only has to differ from any real dependency list.
const std::vector<std::string> noDependencyKey = {"-"};

// A row added or removed here also changes the count that the test expects. Rows with a null title
// are compared with "{}" and nothing else.
const NodeClass nodeClasses[] = {
    {"qel.data.hold2.QelInteger", &qel_data_hold2_QelInteger__moduleDetails, "Hold Value", "3.0.0", noDependencyKey,
     false},
    {"qel.event.allowChanges2.QelInteger", &qel_event_allowChanges2_QelInteger__moduleDetails, "Allow Changes", "2.0.0",
     noDependencyKey, true},
    {"qel.event.allowFirstValue.QelBoolean", &qel_event_allowFirstValue_QelBoolean__moduleDetails, "Allow First Value",
     "1.0.0", noDependencyKey, false},
    {"qel.event.allowFirstValue.QelColor", &qel_event_allowFirstValue_QelColor__moduleDetails, "Allow First Value",
     "1.0.0", noDependencyKey, false},
    {"qel.event.allowFirstValue.QelInteger", &qel_event_allowFirstValue_QelInteger__moduleDetails, "Allow First Value",
     "1.0.0", noDependencyKey, false},
    {"qel.event.allowFirstValue.QelReal", &qel_event_allowFirstValue_QelReal__moduleDetails, "Allow First Value",
     "1.0.0", noDependencyKey, false},
    {"qel.event.fireOnDisplayRefresh",
     &qel_event_fireOnDisplayRefresh__moduleDetails,
     "Fire on Display Refresh",
     "1.0.0",
     {"QelDisplayRefresh"},
     false},
    {"qel.event.fireOnReload", &qel_event_fireOnReload__moduleDetails, "Fire on Live-Editing Reload", "1.0.0",
     noDependencyKey, false},
    {"qel.event.fireOnStart", &qel_event_fireOnStart__moduleDetails, "Fire on Start", "1.0.0", noDependencyKey, false},
    {"qel.event.spinOffEvent2", &qel_event_spinOffEvent2__moduleDetails, "Spin Off Event", "1.0.0", noDependencyKey,
     false},
    {"qel.image.render.window2",
     &qel_image_render_window2__moduleDetails,
     "Render Image to Window",
     "4.0.0",
     {"QelSceneRenderer", "QelWindow"},
     false},
    {"qel.in.10 (published inputs)", &QEL_PUBLISHED_INPUTS, nullptr, nullptr, {}, false},
    {"qel.list.make.1.QelSceneObject", &qel_list_make_1_QelSceneObject__moduleDetails, nullptr, nullptr, {}, false},
    {"qel.math.round", &qel_math_round__moduleDetails, "Round", "2.0.0", noDependencyKey, false},
    {"qel.out.0", &qel_out_0__moduleDetails, nullptr, nullptr, {}, false},
    {"qel.point.make.QelPoint3d", &qel_point_make_QelPoint3d__moduleDetails, "Make 3D Point", "2.0.0", noDependencyKey,
     false},
    {"qel.scene.back", &qel_scene_back__moduleDetails, "Show Back of 3D Object", "1.0.0", noDependencyKey, false},
    {"qel.scene.make.supershape.QelShader",
     &qel_scene_make_supershape_QelShader__moduleDetails,
     "Make Supershape",
     "1.0.0",
     {"QelMeshParametric"},
     true},
    {"qel.scene.noise",
     &qel_scene_noise__moduleDetails,
     "Add Noise to 3D Object",
     "1.0.1",
     {"QelGradientNoiseCommon", "QelSceneObjectRenderer"},
     false},
    {"qel.scene.render.image2",
     &qel_scene_render_image2__moduleDetails,
     "Render Scene to Image",
     "2.0.0",
     {"QelSceneRenderer"},
     false},
    {"qel.select.latest.2.QelInteger", &qel_select_latest_2_QelInteger__moduleDetails, "Select Latest (2)", "1.0.0",
     noDependencyKey, false},
    {"qel.shader.make.wireframe",
     &qel_shader_make_wireframe__moduleDetails,
     "Make Wireframe Shader",
     "1.1.0",
     {},
     false},
    {"qel.time.changeSpeed", &qel_time_changeSpeed__moduleDetails, "Change Speed", "1.0.0", noDependencyKey, false},
    {"qel.transform.make", &qel_transform_make__moduleDetails, "Make 3D Transform", "1.0.0", noDependencyKey, false},
    {"qel.window.get.dimensions3", &qel_window_get_dimensions3__moduleDetails, "Get Window Dimensions", "3.0.0",
     noDependencyKey, false},
    {"qel.window.size2", &qel_window_size2__moduleDetails, "Change Window Size", "2.0.1", noDependencyKey, false},
};

// An empty array passes. A null value fails, because json-c treats a null pointer as the JSON null
// type.
bool isArrayOfStrings(json_object *value)
{
    // The type has to be settled first, since the length and index calls below are only valid on
    // an array.
    if (!json_object_is_type(value, json_type_array))
        return false;
    for (size_t i = 0; i < json_object_array_length(value); ++i)
        if (!json_object_is_type(json_object_array_get_idx(value, i), json_type_string))
            return false;
    return true;
}

// Walks the table once. EXPECT failures let the remaining checks go on, while a failed ASSERT ends
// the whole test, so the rows after it go unchecked.
TEST(NodeMetadata, EveryClassGivesTitleVersionKeywordsAndNodeObjectInTheModuleOrder)
{
    // The composition's dependency list names these 26 classes.
    EXPECT_EQ(sizeof nodeClasses / sizeof nodeClasses[0], 26u);
    // Keys a class may give, in the order the texts keep.
    const std::vector<std::string> keyOrder = {"title",        "description",  "keywords", "version",
                                               "dependencies", "genericTypes", "node"};
    for (const NodeClass &c : nodeClasses)
    {
        // Adds the class name to each failure message from this pass, as the checks themselves do
        // not say which row they belong to.
        SCOPED_TRACE(c.name);
        const char *text = *c.details;
        ASSERT_NE(text, nullptr);
        // A generated class is compared as exact text and skips the parsing, because "{}" has none
        // of the keys required below.
        if (!c.title)
        {
            EXPECT_STREQ(text, "{}");
            continue;
        }
        // The parser returns null for text it cannot read. The type check then fails and prints
        // the text, so the code below can count on an object.
        json_object *details = json_tokener_parse(text);
        ASSERT_TRUE(json_object_is_type(details, json_type_object)) << text;

        // Position in keyOrder of the key seen last. Keys may be left out but not swapped: title,
        // keywords, node gives 0, 2, 6 and passes, while version before keywords gives 3, then 2,
        // and fails.
        size_t lastPosition = 0;
        // json-c visits keys in the order they were inserted, which is the order in the text; the
        // check depends on that. The macro declares both key and value, hence the cast to void for
        // the value.
        json_object_object_foreach(details, key, unusedValue)
        {
            (void)unusedValue;
            // A linear search that stops at keyOrder.size(), here 7, when the key is not listed.
            size_t position = 0;
            while (position < keyOrder.size() && keyOrder[position] != key)
                ++position;
            ASSERT_LT(position, keyOrder.size()) << "unexpected key " << key;
            // Equality has to be allowed: lastPosition starts at 0, and so does the position of a
            // leading "title".
            EXPECT_GE(position, lastPosition) << key << " out of order";
            lastPosition = position;
        }

        // Reused for each lookup. It borrows from details, so it needs no release of its own and
        // must not be used after details is put.
        json_object *member = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(details, "title", &member));
        EXPECT_STREQ(json_object_get_string(member), c.title);
        ASSERT_TRUE(json_object_object_get_ex(details, "version", &member));
        EXPECT_STREQ(json_object_get_string(member), c.version);
        ASSERT_TRUE(json_object_object_get_ex(details, "keywords", &member));
        EXPECT_TRUE(isArrayOfStrings(member));

        // The result is kept because both branches need it: one requires the key to be absent, the
        // other reads the member that was found.
        bool hasDependencies = json_object_object_get_ex(details, "dependencies", &member);
        if (c.dependencies == noDependencyKey)
        {
            EXPECT_FALSE(hasDependencies);
        }
        else
        {
            // Both checks must hold before the loop, which builds a std::string from each element
            // and so needs real strings.
            ASSERT_TRUE(hasDependencies);
            ASSERT_TRUE(isArrayOfStrings(member));
            std::vector<std::string> names;
            for (size_t i = 0; i < json_object_array_length(member); ++i)
                names.emplace_back(json_object_get_string(json_object_array_get_idx(member, i)));
            // Order counts as well as content: the render-to-window class must name
            // "QelSceneRenderer" before "QelWindow".
            EXPECT_EQ(names, c.dependencies);
        }

        // The lookup also sets member, which the type check below reads when the class is generic.
        EXPECT_EQ(json_object_object_get_ex(details, "genericTypes", &member), c.generic);
        if (c.generic)
            EXPECT_TRUE(json_object_is_type(member, json_type_object));

        json_object *node = nullptr, *examples = nullptr;
        // The "node" object is required of every class that has a title, and so is its example
        // list, though that list may be empty.
        ASSERT_TRUE(json_object_object_get_ex(details, "node", &node));
        ASSERT_TRUE(json_object_is_type(node, json_type_object));
        ASSERT_TRUE(json_object_object_get_ex(node, "exampleCompositions", &examples));
        EXPECT_TRUE(isArrayOfStrings(examples));
        // Only the live-editing reload class is marked as one to replace.
        json_object *deprecated = nullptr;
        // A missing key counts as not deprecated, since the && stops before the value is read.
        bool isDeprecated =
            json_object_object_get_ex(node, "isDeprecated", &deprecated) && json_object_get_boolean(deprecated);
        // Fails both when the reload class loses its mark and when another class gains one.
        EXPECT_EQ(isDeprecated, std::string(c.name) == "qel.event.fireOnReload");
        // Releases the whole tree, and with it the objects that member, node, examples and
        // deprecated point into.
        json_object_put(details);
    }
}

}  // namespace
