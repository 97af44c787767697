// Tests of image resize and colour mapping: the sizing rules' output sizes and placements, pixel
// checks of fit, fill and stretch on 2-D and rectangle images, and gradient maps, including an
// empty colour list and fully transparent pixels. Runs on Mesa through EGL with no display.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "library/imageresize/QelImageResize.h"
#include "library/QelImageTestPixels.h"
#include "support/heap/QelHeap.h"
#include "type/QelImageCopy.h"
#include "type/QelShader.h"

namespace {

using QelImageTestPixels::Bgra;
using QelImageTestPixels::makeImage;
using QelImageTestPixels::pixel;

// The fixture owns one resizer per test. SetUp and TearDown bracket its lifetime, and each image
// or list a test makes is retained and then released by that test.
class ImageResize : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QelShader_makeDefaultShader();  // a process-lifetime value, made before counting
        // Counting starts after the shared shader exists and before the resizer is made, so a
        // value that outlives the test by design stays out of the count while the resizer falls
        // into it.
        qeltest::countHeapValuesFromHere();
        resizer = QelImageResize_make();
        QelRetain(resizer);
    }
    // Gives back the reference taken in SetUp. GoogleTest runs this even when a fatal assertion
    // ends the test body early.
    void TearDown() override { QelRelease(resizer); }

    // Compares two pixels channel by channel on the 0 to 255 scale; a tolerance of 0 demands an
    // exact match. The checks are non-fatal, so one bad pixel reports each channel that differs,
    // with the caller's text saying which case it came from.
    static void expectNear(Bgra actual, Bgra expected, int tolerance, const std::string &what)
    {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
    }

    QelImageResize resizer = nullptr;
};

// Channels run blue, green, red, alpha, so red has its 255 in the third place. QelColor values
// further down are written red first.
const Bgra red = {0, 0, 255, 255}, blue = {255, 0, 0, 255}, green = {0, 255, 0, 255}, clear = {0, 0, 0, 0};

// Checks the sizing arithmetic alone, with no fixture and no image, so a failure here points at
// the numbers rather than at the drawing.
TEST(ImageResizePlacement, SizingRulesGiveSizeOffsetAndScale)
{
    // W and H are the source size, w and h the requested box. Offsets are fractions of the output,
    // and scale is output size over drawn size. Fit of 400x200 into 200x200 draws 200x100, so
    // offset y is (200 - 100) / 2 / 200 = 0.25 and scale y is 200 / 100 = 2. Fill draws 400x200
    // there, giving offset x (200 - 400) / 2 / 200 = -0.5 and scale x 200 / 400 = 0.5.
    struct Case
    {
        QelInteger mode;
        unsigned long W, H, w, h;
        unsigned long outW, outH;
        float offsetX, offsetY, scaleX, scaleY;
    } cases[] = {
        {QelSizingMode_Proportional, 400, 200, 100, 100, 100, 50, 0, 0, 1, 1},
        {QelSizingMode_Proportional, 400, 200, 1000, 1000, 400, 200, 0, 0, 1, 1},  // never enlarges
        {QelSizingMode_Proportional, 400, 200, 0, 0, 1, 1, 0, 0, 1, 1},
        {QelSizingMode_Proportional, 200, 400, 100, 100, 50, 100, 0, 0, 1, 1},
        {QelSizingMode_Fit, 400, 200, 200, 200, 200, 200, 0, 0.25f, 1, 2},
        {QelSizingMode_Fit, 200, 400, 200, 200, 200, 200, 0.25f, 0, 2, 1},
        {QelSizingMode_Fill, 400, 200, 200, 200, 200, 200, -0.5f, 0, 0.5f, 1},
        {QelSizingMode_Fill, 200, 400, 200, 200, 200, 200, 0, -0.5f, 1, 0.5f},
        {QelSizingMode_Stretch, 400, 200, 30, 70, 30, 70, 0, 0, 1, 1},
        {17, 400, 200, 30, 70, 30, 70, 0, 0, 1, 1},  // unknown modes stretch
    };
    for (const Case &c : cases)
    {
        QelImageResize_Placement p = QelImageResize__place(c.mode, c.W, c.H, c.w, c.h);
        std::string what = "mode " + std::to_string(c.mode) + " " + std::to_string(c.W) + "x" + std::to_string(c.H) +
                           " into " + std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(p.width, c.outW) << what;
        EXPECT_EQ(p.height, c.outH) << what;
        EXPECT_NEAR(p.offset.x, c.offsetX, 1e-6) << what;
        EXPECT_NEAR(p.offset.y, c.offsetY, 1e-6) << what;
        EXPECT_NEAR(p.scale.x, c.scaleX, 1e-6) << what;
        EXPECT_NEAR(p.scale.y, c.scaleY, 1e-6) << what;
    }
}

// A 4 × 2 source whose left half is red and right half blue, with a green top row in the
// third column so that fill and fit can be told from stretch.
QelImage makeHalves(uint32_t w, uint32_t h)
{
    // Rows are tightly packed at four bytes a pixel, and the buffer comes from malloc because the
    // image's release callback hands it to free.
    auto *bytes = static_cast<unsigned char *>(malloc(w * h * 4));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // Splits the width into four vertical bands by integer division, the same on every
            // row. The bands are equal only when w is a multiple of 4: for w = 40 they start at x
            // = 0, 10, 20 and 30.
            Bgra p = x < w / 4 ? green : x < w / 2 ? red : x < 3 * w / 4 ? blue : green;
            for (int c = 0; c < 4; ++c)
                bytes[(y * w + x) * 4 + c] = static_cast<unsigned char>(p[c]);
        }
    QelImage image = QelImage_makeFromBuffer(bytes, GL_BGRA, w, h, QelImageColorDepth_8, [](void *b) { free(b); });
    // The caller receives an image that is already retained and must release it once.
    QelImage_retain(image);
    return image;
}

// Runs each sizing mode on the same picture held as a 2-D texture and as a rectangle texture.
// Probes sit away from the band edges, where filtering would blend two colours.
TEST_F(ImageResize, FitFillAndStretchPlaceThePixels)
{
    // 40 × 20: quarters green, red, blue, green from left to right.
    QelImage image = makeHalves(40, 20);
    // Rectangle textures are sampled in pixel coordinates rather than 0 to 1, so placement that
    // works for the 2-D image could still fail for this copy.
    QelImage rectangle = QelImage_makeGlTextureRectangleCopy(image);
    ASSERT_NE(rectangle, nullptr);
    QelImage_retain(rectangle);
    ASSERT_EQ(rectangle->glTextureTarget, (uint64_t)GL_TEXTURE_RECTANGLE_ARB);
    struct Probe
    {
        uint64_t x, y;
        Bgra expected;
    };
    // The probes follow from the bands. Fill shows source columns 10 to 29, so output x = 8 reads
    // column 18, which is red, and x = 12 reads column 22, which is blue. Proportional gives bands
    // 2.5 pixels wide, so columns 2 and 7 straddle an edge and are not probed.
    struct Case
    {
        QelInteger mode;
        unsigned long w, h;
        std::vector<Probe> probes;
    } cases[] = {
        // Fit into 20 × 20: the image spans y 5 … 15; bands above and below are transparent.
        {QelSizingMode_Fit, 20, 20, {{2, 10, green}, {7, 10, red}, {12, 10, blue}, {10, 1, clear}, {10, 18, clear}}},
        // Fill 20 × 20: the middle half of the width shows: red on the left, blue on the right.
        {QelSizingMode_Fill, 20, 20, {{2, 10, red}, {8, 2, red}, {12, 18, blue}, {18, 10, blue}}},
        // Stretch to 8 × 8: each quarter two pixels wide, all opaque.
        {QelSizingMode_Stretch, 8, 8, {{0, 0, green}, {3, 7, red}, {4, 4, blue}, {7, 0, green}}},
        {QelSizingMode_Proportional, 10, 10, {{1, 2, green}, {3, 2, red}, {6, 2, blue}, {9, 2, green}}},
    };
    for (QelImage source : {image, rectangle})
        for (const Case &c : cases)
        {
            QelImage out = QelImageResize_resize(source, resizer, c.mode, c.w, c.h);
            ASSERT_NE(out, nullptr);
            QelImage_retain(out);
            std::string what = "mode " + std::to_string(c.mode) + (source == rectangle ? " rect" : " 2d");
            // Proportional output may be smaller than the box: 40x20 into 10x10 scales by
            // min(10/40, 10/20) = 0.25, giving 10x5. The other modes fill the requested size
            // exactly.
            if (c.mode == QelSizingMode_Proportional)
            {
                EXPECT_EQ(out->pixelsWide, 10u) << what;
                EXPECT_EQ(out->pixelsHigh, 5u) << what;
            }
            else
            {
                EXPECT_EQ(out->pixelsWide, c.w) << what;
                EXPECT_EQ(out->pixelsHigh, c.h) << what;
            }
            EXPECT_EQ(QelImage_getColorDepth(out), QelImageColorDepth_8);
            for (const Probe &p : c.probes)
                expectNear(pixel(out, p.x, p.y), p.expected, 3,
                           what + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
            QelImage_release(out);
        }
    // A null image or a zero width yields null instead of an empty image.
    EXPECT_EQ(QelImageResize_resize(nullptr, resizer, QelSizingMode_Fit, 10, 10), nullptr);
    EXPECT_EQ(QelImageResize_resize(image, resizer, QelSizingMode_Fit, 0, 10), nullptr);
    QelImage_release(rectangle);
    QelImage_release(image);
}

// The tolerance is 0 because blending clear pixels with clear pixels, or with the clear bands of
// Fit, must leave no trace of colour or alpha.
TEST_F(ImageResize, TransparentImageResizesToTransparent)
{
    QelImage image = makeImage(8, 8, [](uint32_t, uint32_t) { return clear; });
    for (QelInteger mode : {QelSizingMode_Stretch, QelSizingMode_Fit, QelSizingMode_Fill})
    {
        QelImage out = QelImageResize_resize(image, resizer, mode, 5, 3);
        ASSERT_NE(out, nullptr);
        QelImage_retain(out);
        for (uint64_t y = 0; y < 3; ++y)
            for (uint64_t x = 0; x < 5; ++x)
                expectNear(pixel(out, x, y), clear, 0, "mode " + std::to_string(mode));
        QelImage_release(out);
    }
    QelImage_release(image);
}

// Adds nothing to the fixture; it only gives the gradient tests a suite name of their own.
class ColourMapping : public ImageResize
{};

// Returns a retained list, which the caller must release. Colours keep the order given, and that
// order runs from the dark end of the gradient to the light end. No arguments make an empty list,
// which is different from a null one.
QelList_QelColor makeColours(std::initializer_list<QelColor> colours)
{
    QelList_QelColor list = QelListCreate_QelColor();
    QelList_QelColor_retain(list);
    for (QelColor c : colours)
        QelListAppendValue_QelColor(list, c);
    return list;
}

// Maps black, white, half-transparent white and clear pixels through a red to blue gradient at
// three strengths, on both texture kinds.
TEST_F(ColourMapping, LuminancePicksFromTheGradient)
{
    // Black on the left, white on the right, a half-transparent white pixel and a fully
    // transparent one on the top row.
    QelImage image = makeImage(4, 2, [](uint32_t x, uint32_t y) {
        // Colours are premultiplied by alpha, so 128 in all four channels is white at half
        // opacity, not grey. It must therefore pick the gradient's last colour.
        if (y == 1 && x == 2)
            return Bgra{128, 128, 128, 128};
        if (y == 1 && x == 3)
            return clear;
        return x < 2 ? Bgra{0, 0, 0, 255} : Bgra{255, 255, 255, 255};
    });
    QelList_QelColor colours = makeColours({QelColor{1, 0, 0, 1}, QelColor{0, 0, 1, 1}});
    // The amount blends from the source colour at 0 to the gradient colour at 1. For the
    // half-transparent pixel, amount 0 expects 128 * 128 / 255 = 64 in each channel and amount 1
    // expects {128, 0, 0, 128}. The 0.5 row is their mean: (128 + 64) / 2 = 96 for blue and alpha,
    // (0 + 64) / 2 = 32 for green and red.
    struct Case
    {
        double amount;
        Bgra black, white, halfWhite;
    } cases[] = {
        {1, red, blue, {128, 0, 0, 128}},  // opaque blue times the pixel's alpha
        {0, {0, 0, 0, 255}, {255, 255, 255, 255}, {64, 64, 64, 64}},
        {0.5, {0, 0, 128, 255}, {255, 128, 128, 255}, {96, 32, 32, 96}},
    };
    QelImage rectangle = QelImage_makeGlTextureRectangleCopy(image);
    ASSERT_NE(rectangle, nullptr);
    QelImage_retain(rectangle);
    for (QelImage source : {image, rectangle})
        for (const Case &c : cases)
        {
            QelImage out = QelImage_mapColors(source, colours, c.amount);
            ASSERT_NE(out, nullptr);
            QelImage_retain(out);
            std::string what = "amount " + std::to_string(c.amount) + (source == rectangle ? " rect" : " 2d");
            expectNear(pixel(out, 0, 0), c.black, 2, what + " black");
            expectNear(pixel(out, 3, 0), c.white, 2, what + " white");
            expectNear(pixel(out, 2, 1), c.halfWhite, 2, what + " half-transparent white");
            expectNear(pixel(out, 3, 1), clear, 0, what + " transparent");
            QelImage_release(out);
        }
    QelImage_release(rectangle);
    QelList_QelColor_release(colours);
    QelImage_release(image);
}

// Separates three edge cases: an empty list leaves the pixels as they were, a null list returns
// the very same image pointer, and a null image returns null.
TEST_F(ColourMapping, EmptyGradientAndNullInputsAreDefined)
{
    QelImage image = makeImage(2, 2, [](uint32_t x, uint32_t) { return x ? Bgra{40, 80, 120, 255} : clear; });
    QelList_QelColor empty = makeColours({});
    QelImage out = QelImage_mapColors(image, empty, 1);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    expectNear(pixel(out, 1, 0), {40, 80, 120, 255}, 1, "opaque pixel keeps its colour");
    expectNear(pixel(out, 0, 0), clear, 0, "transparent pixel stays transparent");
    QelImage_release(out);

    EXPECT_EQ(QelImage_mapColors(image, nullptr, 1), image);
    EXPECT_EQ(QelImage_mapColors(nullptr, empty, 1), nullptr);
    QelList_QelColor_release(empty);
    QelImage_release(image);
}

TEST_F(ColourMapping, SingleColourAndOutOfRangeColoursSaturate)
{
    QelImage image = makeImage(2, 1, [](uint32_t x, uint32_t) {
        return x ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    });
    QelList_QelColor one = makeColours({QelColor{2, -1, 0.5f, 1}});
    QelImage out = QelImage_mapColors(image, one, 1);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    expectNear(pixel(out, 0, 0), {127, 0, 255, 255}, 1, "black");
    expectNear(pixel(out, 1, 0), {127, 0, 255, 255}, 1, "white");
    QelImage_release(out);
    QelList_QelColor_release(one);
    QelImage_release(image);
}

}  // namespace

namespace {

// Overwrites the target field of a valid image, so the texture target is the only thing wrong with
// the input.
TEST_F(ImageResize, UnknownTextureTargetGivesNull)
{
    QelImage image = makeHalves(8, 4);
    uint64_t target = image->glTextureTarget;
    image->glTextureTarget = GL_TEXTURE_3D;  // no shader samples such a texture
    EXPECT_EQ(QelImageResize_resize(image, resizer, QelSizingMode_Stretch, 4, 4), nullptr);
    // The real target goes back before the release, so the image is torn down with the value it
    // was made with. The check above is non-fatal, so this line runs even if it fails.
    image->glTextureTarget = target;
    QelImage_release(image);
}

// Both mapping and resizing must return 32-bit float images for a 32-bit float source rather than
// dropping to 8 bits.
TEST_F(ColourMapping, FloatImagesKeepTheirDepth)
{
    auto *floats = static_cast<float *>(malloc(4 * 4 * 4 * sizeof(float)));
    // Every channel is 1, so each pixel is opaque white whatever the channel order, and its
    // luminance selects the end of the gradient.
    for (int i = 0; i < 4 * 4 * 4; ++i)
        floats[i] = 1;
    QelImage image = QelImage_makeFromBuffer(floats, GL_BGRA, 4, 4, QelImageColorDepth_32, [](void *b) { free(b); });
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    QelList_QelColor colours = makeColours({QelColor{1, 0, 0, 1}, QelColor{0, 0, 1, 1}});
    QelImage mapped = QelImage_mapColors(image, colours, 1);
    ASSERT_NE(mapped, nullptr);
    QelImage_retain(mapped);
    EXPECT_EQ(QelImage_getColorDepth(mapped), QelImageColorDepth_32);
    expectNear(pixel(mapped, 1, 1), blue, 1, "white maps to the last colour");
    QelImage resized = QelImageResize_resize(image, resizer, QelSizingMode_Fill, 2, 3);
    ASSERT_NE(resized, nullptr);
    QelImage_retain(resized);
    EXPECT_EQ(QelImage_getColorDepth(resized), QelImageColorDepth_32);
    QelImage_release(resized);
    QelImage_release(mapped);
    QelList_QelColor_release(colours);
    QelImage_release(image);
}

}  // namespace

namespace {

// Runs one clear and one opaque float pixel through a two-colour list and an empty one, so neither
// path may divide by a zero alpha unguarded.
TEST_F(ColourMapping, TransparentFloatPixelsStayFinite)
{
    // Float images keep whatever the shader computes, so a 0/0 would show here as NaN.
    auto *floats = static_cast<float *>(malloc(2 * 1 * 4 * sizeof(float)));
    const float pixels[8] = {0, 0, 0, 0, 0.25f, 0.5f, 0.75f, 1};  // transparent, then opaque
    memcpy(floats, pixels, sizeof(pixels));
    QelImage image = QelImage_makeFromBuffer(floats, GL_BGRA, 2, 1, QelImageColorDepth_32, [](void *b) { free(b); });
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    QelList_QelColor two = makeColours({QelColor{1, 0, 0, 1}, QelColor{0, 0, 1, 1}});
    QelList_QelColor none = makeColours({});
    for (QelList_QelColor colours : {two, none})
    {
        QelImage out = QelImage_mapColors(image, colours, 1);
        ASSERT_NE(out, nullptr);
        QelImage_retain(out);
        // Reads raw floats, since rounding to bytes could hide a NaN. The pointer is used only
        // while the output is still retained.
        auto *values = reinterpret_cast<const float *>(QelImage_getBuffer(out, GL_RGBA32F_ARB));
        ASSERT_NE(values, nullptr);
        // This equality also catches NaN, which compares unequal to 0.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(values[c], 0) << "transparent pixel, channel " << c;
        for (int c = 4; c < 8; ++c)
            EXPECT_TRUE(std::isfinite(values[c])) << "opaque pixel, channel " << c;
        // The empty list must hand the opaque pixel back unchanged, so its floats are compared one
        // for one with the input. For the two-colour list only finiteness is required here.
        if (colours == none)
            for (int c = 4; c < 8; ++c)
                EXPECT_NEAR(values[c], pixels[c], 1e-6) << "kept, channel " << c;
        QelImage_release(out);
    }
    QelList_QelColor_release(none);
    QelList_QelColor_release(two);
    QelImage_release(image);
}

}  // namespace
