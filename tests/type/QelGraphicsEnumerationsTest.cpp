// Tests of the graphics enumerations: JSON reading and writing with their fallbacks, summaries,
// value texts, allowed values and the colour depth's internal formats.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelBlendMode.h"
#include "type/QelImageColorDepth.h"
#include "type/QelImageWrapMode.h"
#include "type/QelMultisample.h"
#include "type/list/QelList_QelBlendMode.h"
#include "type/list/QelList_QelImageColorDepth.h"
#include "type/list/QelList_QelImageWrapMode.h"
#include "type/list/QelList_QelMultisample.h"

namespace {

// Takes over a returned C string: copies it, frees it and gives the copy. A null result turns into
// "(null)", which stays distinct from the empty text that some unknown values produce.
std::string take(char *text)
{
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

// The string belongs to the JSON object, so it is copied before the put that frees them both. It
// suits the results of the getJson functions, whose reference passes to the caller.
std::string keyOf(json_object *js)
{
    std::string s = json_object_get_string(js);
    json_object_put(js);
    return s;
}

// Reads JSON given as text ("null" for NULL); the reader sees exactly that JSON value.
template <typename E> E readJson(E (*reader)(json_object *), const char *jsonText)
{
    json_object *js = json_tokener_parse(jsonText);
    E value = reader(js);
    // The object can go before the value is returned, since an enumeration value keeps nothing
    // from the JSON.
    json_object_put(js);
    return value;
}

class GraphicsEnumerations : public testing::Test
{
protected:
};

TEST_F(GraphicsEnumerations, ColorDepthReadsOnlyItsKeysAndWritesEmptyForUnknownValues)
{
    struct Case
    {
        const char *json;
        QelImageColorDepth expected;
    };
    const Case cases[] = {
        {"\"8bpc\"", QelImageColorDepth_8},  {"\"16bpc\"", QelImageColorDepth_16}, {"\"32bpc\"", QelImageColorDepth_32},
        {"16", QelImageColorDepth_8},        {"null", QelImageColorDepth_8},       {"\"16BPC\"", QelImageColorDepth_8},
        {"{\"a\":1}", QelImageColorDepth_8},
    };
    // Only the exact strings count: the number 16 and "16BPC" both fall back to 8 bits, as do null
    // and an object.
    for (const Case &c : cases)
        EXPECT_EQ(readJson(QelImageColorDepth_makeFromJson, c.json), c.expected) << c.json;
    EXPECT_EQ(keyOf(QelImageColorDepth_getJson(QelImageColorDepth_16)), "16bpc");
    // The enumeration runs from 0 to 2, so 3 is just past its end. Such values are written as an
    // empty key, yet their summary reads "0 bits per channel".
    EXPECT_EQ(keyOf(QelImageColorDepth_getJson(static_cast<QelImageColorDepth>(3))), "");
    EXPECT_EQ(take(QelImageColorDepth_getSummary(QelImageColorDepth_32)), "32 bits per channel");
    EXPECT_EQ(take(QelImageColorDepth_getSummary(static_cast<QelImageColorDepth>(7))), "0 bits per channel");
    EXPECT_EQ(take(QelImageColorDepth_getString(QelImageColorDepth_16)), "\"16bpc\"");
    EXPECT_EQ(QelImageColorDepth_makeFromString("\"16bpc\""), QelImageColorDepth_16);
    EXPECT_EQ(QelImageColorDepth_makeFromString(nullptr), QelImageColorDepth_8);
}

TEST_F(GraphicsEnumerations, WrapModeAndMultisampleKeysSummariesAndFallbacks)
{
    EXPECT_EQ(readJson(QelImageWrapMode_makeFromJson, "\"mirror\""), QelImageWrapMode_MirroredRepeat);
    EXPECT_EQ(readJson(QelImageWrapMode_makeFromJson, "\"\""), QelImageWrapMode_None);
    // The value 4 is one past the last wrap mode. Its key and summary are empty, but the GL
    // parameter of an unknown mode still has to be usable, so that falls back to clamping to the
    // border, the same as None.
    EXPECT_EQ(keyOf(QelImageWrapMode_getJson(static_cast<QelImageWrapMode>(4))), "");
    EXPECT_EQ(take(QelImageWrapMode_getSummary(static_cast<QelImageWrapMode>(4))), "");
    EXPECT_EQ(take(QelImageWrapMode_getSummary(QelImageWrapMode_ClampEdgePixels)), "Clamp Edge");
    EXPECT_EQ(QelImageWrapMode_getGlWrapParameter(QelImageWrapMode_None), GL_CLAMP_TO_BORDER);
    EXPECT_EQ(QelImageWrapMode_getGlWrapParameter(static_cast<QelImageWrapMode>(9)), GL_CLAMP_TO_BORDER);
    EXPECT_EQ(QelImageWrapMode_makeFromGlWrapParameter(GL_REPEAT), QelImageWrapMode_Repeat);

    struct Case
    {
        const char *json;
        QelMultisample expected;
    };
    const Case cases[] = {{"\"off\"", QelMultisample_Off},
                          {"\"3\"", QelMultisample_Off},
                          {"\"4\"", QelMultisample_4},
                          {"8", QelMultisample_Off},
                          {"\"8\"", QelMultisample_8}};
    // The keys are digits in a string: "4" is read, while the bare number 8 is not. "3" is a
    // string but not an offered level, so it also means off.
    for (const Case &c : cases)
        EXPECT_EQ(readJson(QelMultisample_makeFromJson, c.json), c.expected) << c.json;
    // Unlike the colour depth and wrap mode, an unknown multisample value is written as its
    // fallback, "off", and never as an empty key.
    EXPECT_EQ(keyOf(QelMultisample_getJson(static_cast<QelMultisample>(3))), "off");
    EXPECT_EQ(take(QelMultisample_getSummary(static_cast<QelMultisample>(3))), "Off");
    EXPECT_EQ(take(QelMultisample_getSummary(QelMultisample_2)), "2x");
    EXPECT_TRUE(QelMultisample_isLessThan(QelMultisample_2, QelMultisample_8));
    // Numerically -1 is below 8, yet the answer is false, so the order can't be a plain comparison
    // of the numbers once a value lies outside the enumeration.
    EXPECT_FALSE(QelMultisample_isLessThan(static_cast<QelMultisample>(-1), QelMultisample_8));
    EXPECT_TRUE(QelMultisample_areEqual(QelMultisample_4, QelMultisample_4));
}

TEST_F(GraphicsEnumerations, BlendModeReadsOldSpellingsAndWritesTheCurrentOnes)
{
    // The singular spellings are accepted only for reading; writing gives the plural
    // "lighter-components". Dropping them from the reader would change documents that still
    // contain them to Normal.
    EXPECT_EQ(readJson(QelBlendMode_makeFromJson, "\"lighter-component\""), QelBlendMode_LighterComponent);
    EXPECT_EQ(readJson(QelBlendMode_makeFromJson, "\"darker-component\""), QelBlendMode_DarkerComponent);
    EXPECT_EQ(readJson(QelBlendMode_makeFromJson, "\"power\""), QelBlendMode_Power);
    // Keys are case-sensitive, and an unknown one reads as Normal.
    EXPECT_EQ(readJson(QelBlendMode_makeFromJson, "\"Power\""), QelBlendMode_Normal);
    EXPECT_EQ(keyOf(QelBlendMode_getJson(QelBlendMode_LighterComponent)), "lighter-components");
    // The modes run from 0 to 26, so 27 and -1 test both sides of the range.
    EXPECT_EQ(keyOf(QelBlendMode_getJson(static_cast<QelBlendMode>(27))), "");
    EXPECT_EQ(take(QelBlendMode_getSummary(static_cast<QelBlendMode>(-1))), "");
    EXPECT_EQ(take(QelBlendMode_getSummary(QelBlendMode_Exclusion)), "Exclusion — b+f-2•b•f");
    EXPECT_EQ(take(QelBlendMode_getSummary(QelBlendMode_LinearDodge)), "Linear Dodge (Add) — b+f");
    EXPECT_EQ(QelBlendMode_makeFromString("\"lighter-component\""), QelBlendMode_LighterComponent);
}

TEST_F(GraphicsEnumerations, AllowedValuesComeInTableOrder)
{
    // One generic lambda serves four list types that have no common accessor. Because of if
    // constexpr, each instantiation compiles only the branch for its own type, so calls that
    // wouldn't accept the list are discarded. The last branch takes whatever is left, so a new
    // list type needs its own branch before it.
    auto check = [](auto list, std::vector<int> expected) {
        // The list is held while its values are copied into got, and released before the
        // comparison, which no longer needs it.
        QelRetain(list);
        std::vector<int> got;
        uint64_t count = 0;
        if constexpr (std::is_same_v<decltype(list), QelList_QelImageColorDepth>)
        {
            count = QelListGetCount_QelImageColorDepth(list);
            for (uint64_t i = 1; i <= count; ++i)
                got.push_back(QelListGetValue_QelImageColorDepth(list, i));
        }
        else if constexpr (std::is_same_v<decltype(list), QelList_QelImageWrapMode>)
        {
            count = QelListGetCount_QelImageWrapMode(list);
            for (uint64_t i = 1; i <= count; ++i)
                got.push_back(QelListGetValue_QelImageWrapMode(list, i));
        }
        else if constexpr (std::is_same_v<decltype(list), QelList_QelMultisample>)
        {
            count = QelListGetCount_QelMultisample(list);
            for (uint64_t i = 1; i <= count; ++i)
                got.push_back(QelListGetValue_QelMultisample(list, i));
        }
        else
        {
            count = QelListGetCount_QelBlendMode(list);
            for (uint64_t i = 1; i <= count; ++i)
                got.push_back(QelListGetValue_QelBlendMode(list, i));
        }
        QelRelease(list);
        EXPECT_EQ(got, expected);
    };
    check(QelImageColorDepth_getAllowedValues(), {0, 1, 2});
    check(QelImageWrapMode_getAllowedValues(), {0, 1, 2, 3});
    // These values are the sample counts themselves, so they have gaps, unlike the consecutive
    // numbers of the other enumerations.
    check(QelMultisample_getAllowedValues(), {0, 2, 4, 8});
    std::vector<int> blendModes;
    for (int i = 0; i <= 26; ++i)
        blendModes.push_back(i);
    check(QelBlendMode_getAllowedValues(), blendModes);
}

TEST_F(GraphicsEnumerations, ColorDepthGivesTheInternalFormatOfEachBaseFormat)
{
    struct Case
    {
        GLuint base;
        QelImageColorDepth depth;
        GLuint expected;
    };
    // The base format picks the channels and the depth picks their size: GL_BGRA at 32 bits gives
    // the float RGBA format, as internal formats have no BGRA order. An unknown depth, 5, gives
    // the same GL_RGBA as 8 bits, and a base format without an entry, such as GL_DEPTH_COMPONENT,
    // ends at GL_RGB.
    const Case cases[] = {
        {GL_BGRA, QelImageColorDepth_32, GL_RGBA32F_ARB},
        {GL_BGRA, QelImageColorDepth_8, GL_RGBA},
        {GL_BGR, QelImageColorDepth_16, GL_RGB16F_ARB},
        {GL_LUMINANCE, QelImageColorDepth_8, GL_LUMINANCE8},
        {GL_LUMINANCE_ALPHA, QelImageColorDepth_16, GL_LUMINANCE_ALPHA16F_ARB},
        {GL_RGBA, static_cast<QelImageColorDepth>(5), GL_RGBA},
        {GL_DEPTH_COMPONENT, QelImageColorDepth_8, GL_RGB},
    };
    // A failure prints the base format in hex, the way the GL headers write these constants.
    for (const Case &c : cases)
        EXPECT_EQ(QelImageColorDepth_getGlInternalFormat(c.base, c.depth), c.expected) << std::hex << c.base;
}

}  // namespace
