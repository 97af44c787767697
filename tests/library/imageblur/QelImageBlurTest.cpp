// Tests of the image blur: the weights of each shape, the output size with and without grown
// bounds, and pixel checks of the separable, disc, masked, directional and radial blurs, including
// very large radii. Runs on Mesa through EGL with no display; images are small.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "library/imageblur/QelImageBlur.h"
#include "library/QelImageTestPixels.h"
#include "support/heap/QelHeap.h"
#include "type/QelImageCopy.h"
#include "type/QelShader.h"

namespace {

using QelImageTestPixels::Bgra;
using QelImageTestPixels::makeImage;
using QelImageTestPixels::pixel;

class ImageBlur : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QelShader_makeDefaultShader();  // a process-lifetime value, made before counting
        qeltest::countHeapValuesFromHere();
        blur = QelImageBlur_make();
        QelRetain(blur);
    }
    void TearDown() override { QelRelease(blur); }

    // True when every pixel is within tolerance of the expected one.
    static bool everyPixelNear(QelImage image, Bgra expected, int tolerance)
    {
        for (uint64_t y = 0; y < image->pixelsHigh; ++y)
            for (uint64_t x = 0; x < image->pixelsWide; ++x)
            {
                Bgra p = pixel(image, x, y);
                for (int c = 0; c < 4; ++c)
                    if (std::abs(p[c] - expected[c]) > tolerance)
                        return false;
            }
        return true;
    }

    QelImageBlur blur = nullptr;
};

const Bgra grey = {100, 150, 200, 255};

TEST(ImageBlurWeights, ShapesGiveTheirTapsAndWeights)
{
    const double thirdOfLinear = 1 - 1 / 2.4, twoThirdsOfLinear = 1 - 2 / 2.4;
    struct Case
    {
        QelImageBlur_Shape shape;
        double radius;
        size_t count;
        std::vector<double> leading;  // the first weights (all of them when as many as count)
    } cases[] = {
        {QelImageBlur_Gaussian, 1, 4, {0.59534, 0.19612, 0.00619, 0.00002}},
        {QelImageBlur_Gaussian, 2, 6, {}},
        {QelImageBlur_Gaussian, 5, 12, {}},
        {QelImageBlur_Box, 2.5, 4, {1, 1, 1, 0.5}},
        {QelImageBlur_Box, 3, 4, {1, 1, 1, 1}},
        {QelImageBlur_Disc, 2.5, 4, {1, 1, 1, 0.5}},
        {QelImageBlur_Linear, 1, 3, {1, thirdOfLinear, twoThirdsOfLinear}},
        // Nothing to blur still leaves one tap of weight 1, never an empty kernel.
        {QelImageBlur_Gaussian, 0, 1, {1}},
        {QelImageBlur_Linear, -3, 1, {1}},
        {QelImageBlur_Box, NAN, 1, {1}},
    };
    for (const Case &c : cases)
    {
        std::vector<float> w = QelImageBlur__weightValues(c.shape, c.radius);
        EXPECT_EQ(w.size(), c.count) << "shape " << c.shape << " radius " << c.radius;
        for (size_t i = 0; i < c.leading.size() && i < w.size(); ++i)
            EXPECT_NEAR(w[i], c.leading[i], 0.00001) << "shape " << c.shape << " radius " << c.radius << " tap " << i;
    }
}

TEST(ImageBlurWeights, GaussianEndsAtTheFirstWeightAtOrBelowTheThreshold)
{
    for (double r : {1.0, 2.0, 5.0, 20.0, 100.0})
    {
        std::vector<float> w = QelImageBlur__weightValues(QelImageBlur_Gaussian, r);
        ASSERT_GE(w.size(), 2u);
        EXPECT_LE(w.back(), 1. / 2550 + 1e-9) << r;
        EXPECT_GT(w[w.size() - 2], 1. / 2550) << r;
    }
}

TEST(ImageBlurWeights, WideGaussianStillReachesTwoStandardDeviations)
{
    // At these radii even the centre pixel's share is below 1/2550: a threshold alone would
    // leave a single tap and no blur at all.
    struct Case
    {
        double radius;
    } cases[] = {{2000}, {5000}, {20000}};
    for (const Case &c : cases)
    {
        std::vector<float> w = QelImageBlur__weightValues(QelImageBlur_Gaussian, c.radius);
        double sigma = 0.6 * std::min(c.radius, 16384.);
        EXPECT_GE(w.size(), std::min<size_t>(16384, size_t(2 * sigma))) << c.radius;
        EXPECT_LE(w.size(), 16384u);
        EXPECT_GT(w[0], 0);
        EXPECT_GT(w.back(), 0);
    }
}

TEST(ImageBlurWeights, WeightsImageIsOneRowOfTaps)
{
    uint64_t live = QelHeap_getLiveCount();
    QelImage weights = QelImageBlur_calculateWeights(QelImageBlur_Gaussian, 5);
    ASSERT_NE(weights, nullptr);
    QelImage_retain(weights);
    EXPECT_EQ(weights->pixelsWide, 12u);
    EXPECT_EQ(weights->pixelsHigh, 1u);
    EXPECT_EQ(QelImage_getColorDepth(weights), QelImageColorDepth_32);
    QelImage_release(weights);
    EXPECT_EQ(QelHeap_getLiveCount(), live);
}

TEST_F(ImageBlur, TinyRadiusGivesTheSameImageAndNullGivesNull)
{
    QelImage image = makeImage(4, 4, [](uint32_t, uint32_t) { return grey; });
    EXPECT_EQ(QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Gaussian, false, 0.00005, 1), image);
    EXPECT_EQ(QelImageBlur_blurDirectionally(blur, image, nullptr, QelImageBlur_Box, true, false, 0.00005, 1, 0),
              image);
    EXPECT_EQ(QelImageBlur_blurRadially(blur, image, nullptr, QelImageBlur_Box, 1, 2, QelPoint2d{0, 0}, 0, 1, false),
              image);
    EXPECT_EQ(QelImage_blur(image, 0.00005), image);
    EXPECT_EQ(QelImageBlur_blur(blur, nullptr, nullptr, QelImageBlur_Gaussian, false, 3, 1), nullptr);
    EXPECT_EQ(QelImage_blur(nullptr, 3), nullptr);
    QelImage_release(image);
}

TEST_F(ImageBlur, OutputGrowsByTheInsetOnEachSide)
{
    QelImage image = makeImage(100, 50, [](uint32_t, uint32_t) { return grey; });
    QelImage_setWrapMode(image, QelImageWrapMode_Repeat);
    struct Case
    {
        QelImageBlur_Shape shape;
        float scaleFactor;
        double radius;
        bool expand;
        uint64_t w, h;
    } cases[] = {
        {QelImageBlur_Box, 1, 3, true, 106, 56},  {QelImageBlur_Box, 1, 3, false, 100, 50},
        {QelImageBlur_Box, 2, 5, true, 120, 70},  // pixel radius 10: eleven taps
        {QelImageBlur_Disc, 1, 3, true, 106, 56}, {QelImageBlur_Gaussian, 1, 1, true, 106, 56},  // four taps
    };
    for (const Case &c : cases)
    {
        image->scaleFactor = c.scaleFactor;
        QelImage out = QelImageBlur_blur(blur, image, nullptr, c.shape, c.expand, c.radius, 1);
        ASSERT_NE(out, nullptr);
        QelImage_retain(out);
        EXPECT_EQ(out->pixelsWide, c.w) << "shape " << c.shape;
        EXPECT_EQ(out->pixelsHigh, c.h) << "shape " << c.shape;
        EXPECT_EQ(QelImage_getWrapMode(out), QelImageWrapMode_Repeat);
        EXPECT_EQ(QelImage_getColorDepth(out), QelImageColorDepth_8);
        EXPECT_EQ(out->scaleFactor, c.scaleFactor);
        if (c.expand)
        {
            // The outermost taps reach half a pixel into the image, so the corner keeps a trace.
            EXPECT_LT(pixel(out, 0, 0)[3], 8) << "corner of the margin is all but transparent";
            Bgra centre = pixel(out, c.w / 2, c.h / 2);
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(centre[ch], grey[ch], 2) << "shape " << c.shape;
            // The margin fades: more alpha towards the image.
            EXPECT_LT(pixel(out, 0, c.h / 2)[3], pixel(out, (c.w - 100) / 2, c.h / 2)[3]);
        }
        QelImage_release(out);
    }
    QelImage_release(image);
}

TEST_F(ImageBlur, UniformImageStaysUniformForEveryShape)
{
    QelImage image = makeImage(16, 16, [](uint32_t, uint32_t) { return grey; });
    for (QelImageBlur_Shape shape : {QelImageBlur_Gaussian, QelImageBlur_Linear, QelImageBlur_Box, QelImageBlur_Disc})
        for (double quality : {1.0, 0.5})
        {
            QelImage out = QelImageBlur_blur(blur, image, nullptr, shape, false, 3, quality);
            ASSERT_NE(out, nullptr);
            QelImage_retain(out);
            EXPECT_TRUE(everyPixelNear(out, grey, 2)) << "shape " << shape << " quality " << quality;
            QelImage_release(out);
        }
    QelImage_release(image);
}

TEST_F(ImageBlur, GaussianSpreadsAnEdgeSymmetrically)
{
    // Black on the left half, white on the right.
    QelImage image = makeImage(32, 8, [](uint32_t x, uint32_t) {
        return x < 16 ? Bgra{0, 0, 0, 255} : Bgra{255, 255, 255, 255};
    });
    QelImage out = QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Gaussian, false, 3, 1);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    int left = pixel(out, 15, 4)[1], right = pixel(out, 16, 4)[1];
    EXPECT_GT(left, 40);
    EXPECT_LT(right, 215);
    EXPECT_NEAR(left + right, 255, 3);  // mirror images about the edge
    EXPECT_NEAR(pixel(out, 2, 4)[1], 0, 1);
    EXPECT_NEAR(pixel(out, 29, 4)[1], 255, 1);
    QelImage_release(out);
    QelImage_release(image);
}

TEST_F(ImageBlur, VeryLargeGaussianRadiusStillBlurs)
{
    // One white column on black: a huge blur spreads it over the whole image.
    QelImage image = makeImage(16, 4, [](uint32_t x, uint32_t) {
        return x == 0 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    });
    QelImage out = QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Gaussian, false, 3000, 1);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    EXPECT_LT(pixel(out, 0, 2)[1], 200) << "the white column was spread";
    EXPECT_GT(pixel(out, 15, 2)[1], 10) << "and reached the far side";
    QelImage_release(out);
    QelImage_release(image);
}

TEST_F(ImageBlur, HugeDiscRadiusFinishesWithDefinedPixels)
{
    QelImage image = makeImage(8, 8, [](uint32_t, uint32_t) { return grey; });
    for (double radius : {1e4, 1e9})
    {
        QelImage out = QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Disc, false, radius, 1);
        ASSERT_NE(out, nullptr);
        QelImage_retain(out);
        EXPECT_TRUE(everyPixelNear(out, grey, 2)) << radius;
        QelImage_release(out);
    }
    QelImage_release(image);
}

TEST_F(ImageBlur, DiscBlurOfAPointIsRoundAndFull)
{
    // A white dot in the centre of black: the disc blur spreads it evenly to the radius and no
    // further; the diagonal past the radius stays black.
    QelImage image = makeImage(21, 21, [](uint32_t x, uint32_t y) {
        return x == 10 && y == 10 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    });
    QelImage out = QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Disc, false, 4, 1);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    int centre = pixel(out, 10, 10)[1];
    EXPECT_GT(centre, 0);
    EXPECT_LT(centre, 64);
    EXPECT_NEAR(pixel(out, 13, 10)[1], centre, 2) << "inside the disc, same weight";
    EXPECT_NEAR(pixel(out, 10, 7)[1], centre, 2);
    EXPECT_EQ(pixel(out, 14, 14)[1], 0) << "outside the disc";
    EXPECT_EQ(pixel(out, 16, 10)[1], 0);
    QelImage_release(out);
    QelImage_release(image);
}

TEST_F(ImageBlur, DarkMaskLeavesPixelsUnblurred)
{
    // Stripes one pixel wide; the mask is black on the left half and white on the right.
    QelImage image = makeImage(32, 8, [](uint32_t x, uint32_t) {
        return x % 2 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    });
    QelImage mask = makeImage(32, 8, [](uint32_t x, uint32_t) {
        return x < 16 ? Bgra{0, 0, 0, 255} : Bgra{255, 255, 255, 255};
    });
    for (QelImageBlur_Shape shape : {QelImageBlur_Box, QelImageBlur_Disc})
    {
        QelImage out = QelImageBlur_blur(blur, image, mask, shape, false, 2, 1);
        ASSERT_NE(out, nullptr);
        QelImage_retain(out);
        EXPECT_NEAR(pixel(out, 4, 4)[1], 0, 1) << "shape " << shape;
        EXPECT_NEAR(pixel(out, 5, 4)[1], 255, 1) << "shape " << shape;
        int blurred = pixel(out, 24, 4)[1];
        EXPECT_GT(blurred, 60) << "shape " << shape;
        EXPECT_LT(blurred, 195) << "shape " << shape;
        QelImage_release(out);
    }
    QelImage_release(mask);
    QelImage_release(image);
}

TEST_F(ImageBlur, DirectionalBlurFollowsItsAngle)
{
    // A white vertical line: blurring at 0° spreads it sideways, at 90° leaves it alone.
    QelImage image = makeImage(16, 16, [](uint32_t x, uint32_t) {
        return x == 8 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    });
    struct Case
    {
        double angle;
        bool symmetric;
        int leftOfLine, rightOfLine;  // whether some of the line shows at x = 6 and x = 10
    } cases[] = {
        {0, true, 1, 1},
        {90, true, 0, 0},
        {0, false, 0, 1},  // one-sided: samples lie at −dir·s, so the line smears towards +x
    };
    for (const Case &c : cases)
    {
        QelImage out =
            QelImageBlur_blurDirectionally(blur, image, nullptr, QelImageBlur_Box, c.symmetric, false, 3, 1, c.angle);
        ASSERT_NE(out, nullptr);
        QelImage_retain(out);
        EXPECT_EQ(pixel(out, 6, 8)[1] > 10, bool(c.leftOfLine)) << c.angle << " " << c.symmetric;
        EXPECT_EQ(pixel(out, 10, 8)[1] > 10, bool(c.rightOfLine)) << c.angle << " " << c.symmetric;
        QelImage_release(out);
    }
    QelImage_release(image);
}

TEST_F(ImageBlur, ZoomLeavesTheCentreAndSmearsAlongRays)
{
    // A white square in the middle of black: a zoom about the centre keeps the centre white and
    // pulls white outwards along each ray; a spin keeps the centre and sweeps the corners.
    QelImage image = makeImage(32, 32, [](uint32_t x, uint32_t y) {
        return x >= 12 && x < 20 && y >= 12 && y < 20 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    });
    QelImage zoomed =
        QelImageBlur_blurRadially(blur, image, nullptr, QelImageBlur_Box, 0, 2, QelPoint2d{0, 0}, 16, 1, false);
    ASSERT_NE(zoomed, nullptr);
    QelImage_retain(zoomed);
    EXPECT_NEAR(pixel(zoomed, 16, 16)[1], 255, 2);
    EXPECT_GT(pixel(zoomed, 22, 16)[1], 10) << "white pulled outwards along the ray";
    EXPECT_EQ(pixel(zoomed, 16, 30)[1] > 10, pixel(zoomed, 30, 16)[1] > 10) << "the same every way";
    QelImage_release(zoomed);

    QelImage spun =
        QelImageBlur_blurRadially(blur, image, nullptr, QelImageBlur_Box, 1, 2, QelPoint2d{0, 0}, 8, 1, false);
    ASSERT_NE(spun, nullptr);
    QelImage_retain(spun);
    EXPECT_NEAR(pixel(spun, 16, 16)[1], 255, 2) << "the centre does not move under a spin";
    EXPECT_LT(pixel(spun, 19, 19)[1], 250) << "the square's corners are swept round";
    QelImage_release(spun);
    QelImage_release(image);
}

TEST_F(ImageBlur, ConvenienceBlurReleasesItsOwnObject)
{
    QelImage image = makeImage(8, 8, [](uint32_t, uint32_t) { return grey; });
    uint64_t live = QelHeap_getLiveCount();
    QelImage out = QelImage_blur(image, 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(QelHeap_getLiveCount(), live + 1);  // only the result remains
    QelImage_retain(out);
    EXPECT_TRUE(everyPixelNear(out, grey, 2));
    QelImage_release(out);
    QelImage_release(image);
}

}  // namespace

namespace {

TEST_F(ImageBlur, FloatImagesKeepTheirDepth)
{
    auto *floats = static_cast<float *>(malloc(8 * 8 * 4 * sizeof(float)));
    for (int i = 0; i < 8 * 8 * 4; ++i)
        floats[i] = 0.5f;
    QelImage image = QelImage_makeFromBuffer(floats, GL_BGRA, 8, 8, QelImageColorDepth_32, [](void *b) { free(b); });
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    QelImage out = QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Gaussian, true, 2, 1);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    EXPECT_EQ(QelImage_getColorDepth(out), QelImageColorDepth_32);
    QelImage_release(out);
    QelImage_release(image);
}

TEST_F(ImageBlur, ExpandedBoundsBeyondTheLargestTextureGiveNull)
{
    QelImage image = makeImage(4, 4, [](uint32_t, uint32_t) { return grey; });
    EXPECT_EQ(QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Box, true, 1e6, 1), nullptr);
    QelImage_release(image);
}

}  // namespace

namespace {

TEST_F(ImageBlur, DiscRimRampsAcrossOnePixel)
{
    // The spread of a single white dot is the disc's weight per offset: full inside, half at the
    // radius itself, a little just past it, nothing a pixel beyond.
    QelImage image = makeImage(15, 15, [](uint32_t x, uint32_t y) {
        return x == 7 && y == 7 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
    });
    QelImage out = QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Disc, false, 2, 1);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    // Weights 1 (1 + 4 + 4 taps within 1.5), ½ (4 at 2), 0.172 (8 at √5), 0 (√8): sum 12.376.
    const double full = 255 / 12.376;
    struct Case
    {
        uint64_t x, y;
        double expected;
    } cases[] = {
        {7, 7, full}, {8, 8, full}, {9, 7, full / 2}, {7, 5, full / 2}, {9, 8, full * 0.172}, {9, 9, 0}, {10, 7, 0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(pixel(out, c.x, c.y)[1], c.expected, 1.2) << c.x << "," << c.y;
    QelImage_release(out);
    QelImage_release(image);
}

}  // namespace

namespace {

TEST_F(ImageBlur, RectangleTexturesBlurLikeTheirTwoDimensionalForm)
{
    QelImage image = makeImage(8, 8, [](uint32_t x, uint32_t) {
        return x < 4 ? Bgra{0, 0, 0, 255} : Bgra{255, 255, 255, 255};
    });
    QelImage rectangle = QelImage_makeGlTextureRectangleCopy(image);
    ASSERT_NE(rectangle, nullptr);
    QelImage_retain(rectangle);
    QelImage mask = QelImage_makeGlTextureRectangleCopy(image);  // unblurred on the left
    ASSERT_NE(mask, nullptr);
    QelImage_retain(mask);
    for (QelImageBlur_Shape shape : {QelImageBlur_Box, QelImageBlur_Disc})
        for (QelImage m : {(QelImage) nullptr, mask})
        {
            QelImage fromTwoD = QelImageBlur_blur(blur, image, m == mask ? image : nullptr, shape, true, 1.5, 1);
            QelImage fromRectangle = QelImageBlur_blur(blur, rectangle, m, shape, true, 1.5, 1);
            ASSERT_NE(fromTwoD, nullptr);
            ASSERT_NE(fromRectangle, nullptr);
            QelImage_retain(fromTwoD);
            QelImage_retain(fromRectangle);
            EXPECT_EQ(fromRectangle->glTextureTarget, (uint64_t)GL_TEXTURE_2D);
            EXPECT_EQ(QelImage_getWrapMode(fromRectangle), QelImage_getWrapMode(rectangle));
            EXPECT_TRUE(QelImage_areEqualWithinTolerance(fromTwoD, fromRectangle, 2))
                << "shape " << shape << (m ? " masked" : "");
            QelImage_release(fromRectangle);
            QelImage_release(fromTwoD);
        }
    QelImage_release(mask);
    QelImage_release(rectangle);
    QelImage_release(image);
}

}  // namespace
