// Tests of the image's interprocess and solid-colour forms: an image exported in this process is
// received in a second one (this executable started again to run the receiving half only) with
// equal pixels and its surface signalled; the solid-colour form; the host receivers drawing into
// framebuffers of two contexts (their state is kept per context).

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelImageInterprocess.h"
#include "type/QelShader.h"
#include "type/list/QelList_QelImage.h"

extern char **environ;

namespace {

// The software rasterizer's worker threads synchronise inside uninstrumented driver code, which
// the thread sanitizer reports as races of ours; these tests rasterise on the calling thread.
const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

// Width and height differ, so swapped dimensions show up. The sizes are small enough that each
// formula in pattern() stays within a byte: the largest values are 30 * 5 = 150, 60 * 3 = 180 and
// 200 - 0 = 200.
const uint32_t patternWide = 6, patternHigh = 4;

// Tight rows of opaque BGRA pixels, top row first in memory. The first byte depends on the column
// and the second on the row, so shifted, flipped or channel-swapped results differ from it. The
// pixel at x = 2, y = 1 is 60, 60, 160, 255.
std::vector<unsigned char> pattern()
{
    std::vector<unsigned char> bytes;
    for (uint32_t y = 0; y < patternHigh; ++y)
        for (uint32_t x = 0; x < patternWide; ++x)
        {
            bytes.push_back(static_cast<unsigned char>(30 * x));
            bytes.push_back(static_cast<unsigned char>(60 * y));
            bytes.push_back(static_cast<unsigned char>(200 - 20 * x));
            bytes.push_back(255);
        }
    return bytes;
}

// The pixels are copied into malloc memory because the image takes them over and gives them back
// through the callback's free. The image comes back without a reference: the caller has to retain
// it or put it in a list that does.
QelImage makePatternImage()
{
    std::vector<unsigned char> bytes = pattern();
    auto *pixels = static_cast<unsigned char *>(malloc(bytes.size()));
    memcpy(pixels, bytes.data(), bytes.size());
    return QelImage_makeFromBuffer(pixels, GL_BGRA, patternWide, patternHigh, QelImageColorDepth_8,
                                   [](void *b) { free(b); });
}

// Copies the pixels out, so the result stays usable after the image is released. A failed
// read-back gives an empty vector, which can't equal pattern(), so the comparison fails instead of
// reading through null.
std::vector<unsigned char> pixelsOf(QelImage image)
{
    const unsigned char *bytes = QelImage_getBuffer(image, GL_BGRA);
    if (!bytes)
        return {};
    return std::vector<unsigned char>(bytes, bytes + image->pixelsWide * image->pixelsHigh * 4);
}

class ImageForms : public ::testing::Test
{
protected:
    // The default shader is made before the heap count starts, so what it allocates falls outside
    // the count.
    void SetUp() override
    {
        QelShader_makeDefaultShader();
        qeltest::countHeapValuesFromHere();
    }
};

// The sending half. It keeps its own reference to the exported surface, runs the receiving test in
// a new process, and checks that the surface's consumer flag goes from unset to set across that
// run.
TEST_F(ImageForms, ExportedImageIsReceivedInASecondProcessAndItsSurfaceSignalled)
{
    QelImage image = makePatternImage();
    QelImage_retain(image);
    // Set before the form is made, so that the value has to travel in the string; the receiving
    // test expects 2.
    image->scaleFactor = 2;
    char *form = QelImage_getInterprocessString(image);
    ASSERT_NE(form, nullptr);
    json_object *json = json_tokener_parse(form);
    ASSERT_NE(json, nullptr);
    json_object *idMember = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json, "ioSurface", &idMember));
    // The id is copied out first, because idMember is borrowed from json and goes away with the
    // json_object_put below.
    uint32_t id = static_cast<uint32_t>(json_object_get_int64(idMember));
    json_object_put(json);
    // The looked-up reference is held until after the second process has ended, so the flag can
    // still be read then.
    IOSurfaceRef surface = QelSurface_lookup(id);
    ASSERT_NE(surface, nullptr);
    EXPECT_FALSE(QelSurface_isConsumerDone(surface));

    // The string form is the only thing passed to the second process, through an environment
    // variable. A failed expectation over there shows up here as a non-zero result.
    EXPECT_EQ(
        qeltest::runTestInFreshProcess("ImageReceive.DISABLED_ReadsTheSentImage", {{"QEL_TEST_IMAGE_FORM", form}}), 0)
        << "the receiving process failed";
    EXPECT_TRUE(QelSurface_isConsumerDone(surface));
    QelSurface_release(surface);
    free(form);
    QelImage_release(image);
}

// The second process's half: the form comes in the environment; the surface is signalled once by
// the reader, so a second reading of the same form finds the consumer's signal already given.
TEST(ImageReceive, DISABLED_ReadsTheSentImage)
{
    // The DISABLED_ prefix keeps this test out of ordinary runs, where the variable isn't set and
    // the next assertion would fail.
    const char *form = std::getenv("QEL_TEST_IMAGE_FORM");
    ASSERT_NE(form, nullptr);
    QelImage received = QelImage_makeFromString(form);
    ASSERT_NE(received, nullptr);
    QelImage_retain(received);
    EXPECT_EQ(received->pixelsWide, patternWide);
    EXPECT_EQ(received->pixelsHigh, patternHigh);
    EXPECT_EQ(received->scaleFactor, 2.f);
    EXPECT_EQ(received->glTextureTarget, (uint64_t)GL_TEXTURE_2D);
    EXPECT_EQ(pixelsOf(received), pattern());
    QelImage_release(received);
}

// Reads the form back without a second process, then checks the size override and the inputs that
// must give null.
TEST_F(ImageForms, SameProcessReadingGivesEqualPixelsAndFreesTheSurfaceForReuse)
{
    QelImage image = makePatternImage();
    QelImage_retain(image);
    char *form = QelImage_getInterprocessString(image);
    ASSERT_NE(form, nullptr);
    QelImage received = QelImage_makeFromString(form);
    ASSERT_NE(received, nullptr);
    QelImage_retain(received);
    EXPECT_EQ(pixelsOf(received), pattern());
    // A requested size other than the form's renders at that size.
    json_object *json = json_tokener_parse(form);
    // A zero dimension means the form's own: asking for 12 by 0 turns the 6x4 pattern into 12x4.
    // The aspect ratio isn't kept.
    QelImage larger = QelImage_makeFromJsonWithDimensions(json, 12, 0);
    json_object_put(json);
    ASSERT_NE(larger, nullptr);
    QelImage_retain(larger);
    EXPECT_EQ(larger->pixelsWide, 12u);
    EXPECT_EQ(larger->pixelsHigh, patternHigh);
    QelImage_release(larger);
    QelImage_release(received);
    free(form);
    // Well-formed JSON with valid sizes, but an id that this test never exported, has to give null
    // and not an empty image.
    EXPECT_EQ(QelImage_makeFromString("{\"ioSurface\": 987654, \"pixelsWide\": 4, \"pixelsHigh\": 4}"), nullptr);
    EXPECT_EQ(QelImage_getInterprocessJson(nullptr), nullptr);
    QelImage_release(image);
}

// The list holds the only reference to the image, so the test doesn't release the image itself;
// releasing the list does that.
TEST_F(ImageForms, ImageListFormIsAnArrayOfEachImagesFormAndNeverNull)
{
    QelImage image = makePatternImage();
    QelList_QelImage list = QelListCreate_QelImage();
    QelList_QelImage_retain(list);
    QelListAppendValue_QelImage(list, image);
    QelListAppendValue_QelImage(list, nullptr);  // an empty slot stays one in the form
    char *form = QelList_QelImage_getInterprocessString(list);
    ASSERT_NE(form, nullptr);
    json_object *json = json_tokener_parse(form);
    free(form);
    ASSERT_TRUE(json && json_object_is_type(json, json_type_array));
    ASSERT_EQ(json_object_array_length(json), 2u);
    // json-c represents a JSON null as a null pointer, but also returns null for an index out of
    // range. The length check above is what makes this prove an empty slot.
    EXPECT_EQ(json_object_array_get_idx(json, 1), nullptr);
    // The element is the image's own form: read back it gives the pixels (and frees its surface).
    QelImage received = QelImage_makeFromJson(json_object_array_get_idx(json, 0));
    // The element passed to the maker is borrowed from this array, so the array may go only after
    // the image has been made.
    json_object_put(json);
    ASSERT_NE(received, nullptr);
    QelImage_retain(received);
    EXPECT_EQ(pixelsOf(received), pattern());
    QelImage_release(received);

    QelList_QelImage empty = QelListCreate_QelImage();
    QelList_QelImage_retain(empty);
    // An empty list and a null list have to give the same result in both forms, text and JSON: an
    // array of length 0.
    for (QelList_QelImage none : {empty, static_cast<QelList_QelImage>(nullptr)})
    {
        char *text = QelList_QelImage_getInterprocessString(none);
        EXPECT_STREQ(text, "[]");
        free(text);
        json_object *array = QelList_QelImage_getInterprocessJson(none);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(json_object_array_length(array), 0u);
        json_object_put(array);
    }
    QelList_QelImage_release(empty);
    QelList_QelImage_release(list);
}

TEST_F(ImageForms, SolidColourFormGivesAColourImageAtTheAskedSize)
{
    // wide and high are the requested size, where 0 takes the form's value. Asking 8 by 0 of a 4x2
    // form gives 8x2 with the scale factor still 2; a form without scaleFactor gets 1.
    struct Case
    {
        const char *json;
        uint32_t wide, high;
        uint64_t expectedWide, expectedHigh;
        float scale;
    } cases[] = {
        {"{\"color\": {\"r\": 1, \"g\": 0, \"b\": 0, \"a\": 1}, \"pixelsWide\": 4, \"pixelsHigh\": 2, \"scaleFactor\": "
         "2}",
         0, 0, 4, 2, 2},
        {"{\"color\": {\"r\": 1, \"g\": 0, \"b\": 0, \"a\": 1}, \"pixelsWide\": 4, \"pixelsHigh\": 2, \"scaleFactor\": "
         "2}",
         8, 0, 8, 2, 2},
        {"{\"color\": {\"r\": 0, \"g\": 1, \"b\": 0, \"a\": 1}, \"pixelsWide\": 3, \"pixelsHigh\": 3}", 0, 0, 3, 3, 1},
    };
    for (const Case &c : cases)
    {
        json_object *json = json_tokener_parse(c.json);
        QelImage image = QelImage_makeFromJsonWithDimensions(json, c.wide, c.high);
        json_object_put(json);
        ASSERT_NE(image, nullptr) << c.json;
        QelImage_retain(image);
        EXPECT_EQ(image->pixelsWide, c.expectedWide);
        EXPECT_EQ(image->pixelsHigh, c.expectedHigh);
        EXPECT_EQ(image->scaleFactor, c.scale);
        QelImage_release(image);
    }
    // In turn: a zero width, no sizes, no colour either, and an array where an object is expected.
    // Each has to give null.
    for (const char *bad : {"{\"color\": {}, \"pixelsWide\": 0, \"pixelsHigh\": 2}", "{\"color\": {}}", "{}", "[]"})
    {
        json_object *json = json_tokener_parse(bad);
        EXPECT_EQ(QelImage_makeFromJson(json), nullptr) << bad;
        json_object_put(json);
    }
}

// Draws a received surface into an 8x8 texture framebuffer of the given context and reads it back.
std::vector<unsigned char> receiveIntoFramebuffer(CGLContextObj context, const char *form, bool flip)
{
    // 6 * 4 * 4 = 96 bytes. A row is 24 bytes, a multiple of GL's default pack alignment of 4, so
    // glReadPixels adds no padding between rows.
    std::vector<unsigned char> read(patternWide * patternHigh * 4);
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Null data allocates storage with undefined contents, so the pixels read back below have to
    // come from the draw.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, patternWide, patternHigh, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // The viewport matches the texture's size, so each source pixel lands on exactly one
    // framebuffer pixel.
    glViewport(0, 0, patternWide, patternHigh);
    // Source replaces destination, so the undefined contents of the new texture can't blend into
    // the result.
    glBlendFunc(GL_ONE, GL_ZERO);
    json_object *json = json_tokener_parse(form);
    // EXPECT and not ASSERT: a fatal assertion can't be used in a function that returns a value,
    // and the clean-up below has to run after a failure too.
    EXPECT_TRUE(QelImage_resolveInterprocessJsonOntoFramebuffer(json, context, flip, true));
    json_object_put(json);
    // Puts back premultiplied-alpha blending, because the context outlives this call and later
    // drawing in it would otherwise inherit the replacing mode.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glReadPixels(0, 0, patternWide, patternHigh, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return read;
}

TEST_F(ImageForms, FramebufferReceiverWorksInEachHostContext)
{
    QelImage image = makePatternImage();
    QelImage_retain(image);
    std::vector<unsigned char> expected = pattern(), flipped;
    // Builds the pattern with its rows in reverse order. For y = 0 the source row is 3, which
    // starts at byte 3 * 24 = 72.
    for (uint32_t y = 0; y < patternHigh; ++y)
    {
        auto row = expected.begin() + (patternHigh - 1 - y) * patternWide * 4;
        flipped.insert(flipped.end(), row, row + patternWide * 4);
    }
    // The shared context, then a second host context with a vertex array of its own.
    for (int host = 0; host < 2; ++host)
    {
        // Each host receives its own export, so the second doesn't depend on the state in which
        // the first left a surface.
        char *form = QelImage_getInterprocessString(image);
        ASSERT_NE(form, nullptr);
        if (host == 0)
        {
            QelGlContext_perform(
                [&](CGLContextObj context) { EXPECT_EQ(receiveIntoFramebuffer(context, form, false), expected); });
        }
        else
        {
            // This context is made current by hand, not through QelGlContext_perform. The previous
            // one is put back before the new one is destroyed, so the thread isn't left with a
            // destroyed context.
            CGLContextObj other = QelGlContext_makeSharedContext(nullptr);
            ASSERT_NE(other, nullptr);
            CGLContextObj previous = CGLGetCurrentContext();
            CGLSetCurrentContext(other);
            // The first host draws unflipped and this one flipped, so the loop covers both
            // orientations.
            EXPECT_EQ(receiveIntoFramebuffer(other, form, true), flipped);
            CGLSetCurrentContext(previous);
            CGLDestroyContext(other);
        }
        free(form);
    }
    QelImage_release(image);
}

}  // namespace
