// Pixel tests of the image renderer and what renders through it: prebuilt shaders, image macros
// on 2-D and rectangle images, recompiling after a texture target changes, image copies, colour
// images, the buffer copies of activation under multisampling, and the renderer's failure paths.
// Runs on Mesa through EGL with no display; images are small.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "library/imagerenderer/QelImageRenderer.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelImageCopy.h"
#include "type/QelShader.h"
#include "type/list/QelList_QelColor.h"
#include "type/list/QelList_QelReal.h"

namespace {

// The software rasterizer's worker threads synchronise inside uninstrumented driver code, which
// the thread sanitizer reports as races of ours; these tests rasterise on the calling thread.
const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

using Bgra = std::array<int, 4>;

class ImageRendering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QelShader_makeDefaultShader();  // a process-lifetime value, made before counting
        qeltest::countHeapValuesFromHere();
    }

    // An image of the given BGRA pixels, bottom row first.
    static QelImage makeImage(const std::vector<Bgra> &pixels, uint32_t w, uint32_t h)
    {
        // The buffer must come from malloc, because the callback given to the image below hands it
        // to free. The image owns it from then on.
        auto *bytes = static_cast<unsigned char *>(malloc(w * h * 4));
        // Channels are stored in the order blue, green, red, alpha to match GL_BGRA. The list must
        // hold exactly w * h pixels: more would overrun the buffer and fewer would leave bytes
        // unset.
        for (size_t i = 0; i < pixels.size(); ++i)
            for (int c = 0; c < 4; ++c)
                bytes[i * 4 + c] = static_cast<unsigned char>(pixels[i][c]);
        return QelImage_makeFromBuffer(bytes, GL_BGRA, w, h, QelImageColorDepth_8, [](void *b) { free(b); });
    }

    // Reads one pixel back as BGRA, with y counted from the bottom row. It assumes four bytes a
    // pixel, so it suits 8-bit images only. In an image 4 wide, pixel (1, 1) starts at byte (1 * 4
    // + 1) * 4 = 20.
    static Bgra pixel(QelImage image, uint64_t x, uint64_t y)
    {
        const unsigned char *bytes = QelImage_getBuffer(image, GL_BGRA);
        // No real channel can be -1, so a failed read shows up as a mismatch in the caller's
        // comparison instead of a null dereference.
        if (!bytes)
            return {-1, -1, -1, -1};
        const unsigned char *p = bytes + (y * image->pixelsWide + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    static void expectNear(Bgra actual, Bgra expected, int tolerance, const char *what)
    {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
    }
};

// Makes pixels that all differ, so a shifted, swapped or flipped read is noticed: blue and red
// vary with x, green with y. Pixel (3, 1) is {130, 80, 110, 255}, at index y * w + x. Beyond 7
// columns or 4 rows the values leave the range of a byte and would wrap in makeImage.
std::vector<Bgra> numberedPixels(uint32_t w, uint32_t h)
{
    std::vector<Bgra> pixels;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            pixels.push_back({int(10 + 40 * x), int(20 + 60 * y), int(200 - 30 * x), 255});
    return pixels;
}

TEST_F(ImageRendering, UnlitColourShaderGivesThePremultipliedColour)
{
    QelShader shader = QelShader_makeUnlitColorShader(QelColor{1, 0.5f, 0, 0.5f});
    QelShader_retain(shader);
    // Alpha below 1 makes the shader non-opaque, and that is why the rendered image is expected to
    // have the BGRA format rather than the BGR one.
    EXPECT_FALSE(QelShader_isOpaque(shader));
    QelImage image = QelImageRenderer_render(shader, 8, 8, QelImageColorDepth_8);
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    EXPECT_EQ(image->glInternalFormat, QelImageColorDepth_getGlInternalFormat(GL_BGRA, QelImageColorDepth_8));
    // Red 1 * 0.5 gives 128, green 0.5 * 0.5 gives 64 and alpha 0.5 gives 128, listed in BGRA
    // order.
    expectNear(pixel(image, 3, 5), {0, 64, 128, 128}, 1, "premultiplied colour");
    QelImage_release(image);
    QelShader_release(shader);
}

TEST_F(ImageRendering, ControlShapesFillTheirMiddleAndLeaveTheOutsideClear)
{
    // The two track rows build the same shader and probe either side of the split made by the last
    // argument, 0.5: column 11 shows the second colour, red, and column 21 the first, blue.
    const QelColor red{1, 0, 0, 1};
    struct Case
    {
        QelShader shader;
        uint64_t insideX, insideY;
        Bgra inside;
        uint64_t outsideX, outsideY;
    } cases[] = {
        {QelShader_makeUnlitCircleShader(red, 0.9), 16, 16, {0, 0, 255, 255}, 1, 1},
        {QelShader_makeUnlitRoundedRectangleShader(red, 0.9, 0.2, 1), 16, 16, {0, 0, 255, 255}, 3, 16},
        {QelShader_makeUnlitRoundedRectangleTrackShader(QelColor{0, 0, 1, 1}, red, 0.9, 0.2, 1, 1, 0.5),
         11,
         16,
         {0, 0, 255, 255},
         16,
         3},
        {QelShader_makeUnlitRoundedRectangleTrackShader(QelColor{0, 0, 1, 1}, red, 0.9, 0.2, 1, 1, 0.5),
         21,
         16,
         {255, 0, 0, 255},
         29,
         16},
        {QelShader_makeUnlitCheckmarkShader(red, QelColor{0, 0, 0, 1}, 0.01f), 12, 10, {0, 0, 255, 255}, 29, 3},
    };
    for (const Case &c : cases)
    {
        // The shaders in the table are made without a reference, so each is retained here before
        // use and let go at the end of its own round.
        QelShader_retain(c.shader);
        QelImage image = QelImageRenderer_render(c.shader, 32, 32, QelImageColorDepth_8);
        ASSERT_NE(image, nullptr) << c.shader->name;
        QelImage_retain(image);
        expectNear(pixel(image, c.insideX, c.insideY), c.inside, 3, c.shader->name);
        // Opaque colours make an opaque (RGB) image: outside the shape is black.
        expectNear(pixel(image, c.outsideX, c.outsideY), {0, 0, 0, 255}, 3, c.shader->name);
        QelImage_release(image);
        QelShader_release(c.shader);
    }
}

TEST_F(ImageRendering, DefaultCheckerboardHasItsFourCornerColours)
{
    // The default shader lives as long as the process, so it is neither retained nor released
    // here.
    QelImage image = QelImageRenderer_render(QelShader_makeDefaultShader(), 64, 64, QelImageColorDepth_8);
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    // The board is 8 by 8 squares on 64 pixels, 8 pixels to a square. The first pixel's centre
    // lies at 0.5 / 64 = 0.0078, so the bottom left corner is red 1 - e = 253, green e = 2 and
    // blue 255.
    const float e = 0.5f / 64;  // texture coordinate of the corner pixels' centres
    // The clamp matters for the colour1 corners: at (63, 0) red is 0.75 - 0.992 = -0.242, which
    // the 8-bit target stores as 0.
    auto byte = [](float v) { return int(std::min(std::max(v, 0.f), 1.f) * 255 + 0.5f); };
    struct Case
    {
        uint64_t x, y;
        float r, g, b;
    } cases[] = {
        {0, 0, 1 - e, e, 1},  // square (0, 0): colour0
        {63, 0, 0.75f - (1 - e), e - 0.25f, 0.75f},  // square (7, 0): colour1
        {0, 63, 0.75f - e, (1 - e) - 0.25f, 0.75f},  // square (0, 7): colour1
        {63, 63, e, 1 - e, 1},  // square (7, 7): colour0
    };
    for (const Case &c : cases)
        expectNear(pixel(image, c.x, c.y), {byte(c.b), byte(c.g), byte(c.r), 255}, 2, "corner");
    QelImage_release(image);
}

TEST_F(ImageRendering, GradientStripHoldsPremultipliedInterpolation)
{
    QelList_QelColor colours = QelListCreate_QelColor();
    QelList_QelColor_retain(colours);
    QelListAppendValue_QelColor(colours, QelColor{1, 0, 0, 1});
    // Blue with alpha 0 premultiplies to nothing, so the strip must fade to clear without any blue
    // tint on the way.
    QelListAppendValue_QelColor(colours, QelColor{0, 0, 1, 0});
    QelShader shader = QelShader_makeLinearGradientShader();
    QelShader_retain(shader);
    QelShader_setLinearGradientShaderValues(shader, colours, QelPoint2d{-1, 0}, QelPoint2d{1, 0}, 1, 0);
    // The strip is borrowed from the shader's uniforms, with no reference taken here, so it must
    // be examined before the shader is released.
    QelImage strip = QelShader_getUniform_QelImage(shader, "gradientStrip");
    ASSERT_NE(strip, nullptr);
    // Two colours give 16 steps plus the end point, so texel i stands for the fraction i / 16:
    // texel 8 is exactly half way and texel 16 is the second colour itself.
    EXPECT_EQ(strip->pixelsWide, 17u);
    EXPECT_EQ(strip->pixelsHigh, 1u);
    // Texel 8: half way, alpha 0.5 → 127; red 0.5 premultiplied → 127; blue contributes nothing.
    expectNear(pixel(strip, 8, 0), {0, 0, 127, 127}, 0, "texel 8");
    expectNear(pixel(strip, 0, 0), {0, 0, 255, 255}, 0, "first texel");
    expectNear(pixel(strip, 16, 0), {0, 0, 0, 0}, 0, "last texel");
    QelImage rendered = QelImageRenderer_render(shader, 16, 4, QelImageColorDepth_8);
    ASSERT_NE(rendered, nullptr);
    QelImage_retain(rendered);
    EXPECT_GT(pixel(rendered, 0, 2)[2], pixel(rendered, 15, 2)[2]);  // red fades from left to right
    QelImage_release(rendered);
    QelShader_release(shader);
    QelList_QelColor_release(colours);
}

// The commented-out line is the only declaration of inputImage, so it must stay. It is turned into
// a sampler of the kind the current image needs, which lets this one source work for both 2-D and
// rectangle textures.
const char *const thisPixelFragment = "#version 120\n"
                                      "#include \"QelGlslImage.glsl\"\n"
                                      "//uniform QelImage inputImage;\n"
                                      "void main() { gl_FragColor = IMG_THIS_PIXEL( inputImage ); }\n";

TEST_F(ImageRendering, ThisPixelOnARectangleImageSamplesByPixel)
{
    QelImage source = makeImage(numberedPixels(4, 2), 4, 2);
    QelImage_retain(source);
    QelImage rectangle = QelImage_makeGlTextureRectangleCopy(source);
    ASSERT_NE(rectangle, nullptr);
    QelImage_retain(rectangle);
    EXPECT_EQ(rectangle->glTextureTarget, (uint64_t)GL_TEXTURE_RECTANGLE_ARB);

    QelShader shader = QelShader_make("this pixel");
    QelShader_retain(shader);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, thisPixelFragment);
    QelShader_setUniform_QelImage(shader, "inputImage", rectangle);
    // The output has the size of the source, so each output pixel falls on the centre of one
    // source texel and the comparison can be made pixel by pixel.
    QelImage out = QelImageRenderer_render(shader, 4, 2, QelImageColorDepth_8);
    ASSERT_NE(out, nullptr);
    QelImage_retain(out);
    // inputImage is the only uniform set, so it is entry 0. The entry records the texture target
    // the program was compiled for.
    EXPECT_EQ(shader->uniforms[0].compiledTextureTarget, (uint32_t)GL_TEXTURE_RECTANGLE_ARB);
    std::vector<Bgra> expected = numberedPixels(4, 2);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            expectNear(pixel(out, x, y), expected[y * 4 + x], 1, "pixel");
    QelImage_release(out);
    QelShader_release(shader);
    QelImage_release(rectangle);
    QelImage_release(source);
}

TEST_F(ImageRendering, ChangingAnImagesTextureTargetRecompiles)
{
    QelImage flat = makeImage(numberedPixels(4, 2), 4, 2);
    QelImage_retain(flat);
    QelImage rectangle = QelImage_makeGlTextureRectangleCopy(flat);
    QelImage_retain(rectangle);
    QelShader shader = QelShader_make("retargeted");
    QelShader_retain(shader);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, thisPixelFragment);
    std::vector<Bgra> expected = numberedPixels(4, 2);
    // The third round goes back to the first target, so a program compiled for the rectangle image
    // must not be kept for the flat one either.
    for (QelImage input : {flat, rectangle, flat})
    {
        QelShader_setUniform_QelImage(shader, "inputImage", input);
        QelImage out = QelImageRenderer_render(shader, 4, 2, QelImageColorDepth_8);
        ASSERT_NE(out, nullptr);
        QelImage_retain(out);
        EXPECT_EQ(shader->uniforms[0].compiledTextureTarget, (uint32_t)input->glTextureTarget);
        // Pixels away from the origin are chosen on purpose. Rectangle textures are addressed in
        // pixels, so coordinates from 0 to 1 would read around texel (0, 0), {10, 20, 200},
        // instead of {50, 20, 170} here and {130, 80, 110} below.
        expectNear(pixel(out, 1, 0), expected[1], 1, "after a change of target");
        expectNear(pixel(out, 3, 1), expected[7], 1, "after a change of target");
        QelImage_release(out);
    }
    QelShader_release(shader);
    QelImage_release(rectangle);
    QelImage_release(flat);
}

TEST_F(ImageRendering, FlippedCopyIsExactlyUpsideDown)
{
    // With three rows, rows 0 and 2 change places and row 1 stays where it is. The differing width
    // and height would also expose swapped dimensions.
    const uint32_t w = 5, h = 3;
    QelImage source = makeImage(numberedPixels(w, h), w, h);
    QelImage_retain(source);
    for (bool throughRectangle : {false, true})
    {
        QelImage input = throughRectangle ? QelImage_makeGlTextureRectangleCopy(source) : source;
        // In the plain round this takes a second reference to source, in the other the first
        // reference to a new copy. The one release at the end of the round balances both.
        QelImage_retain(input);
        // A forced width and height of 0 keep the input's size.
        QelImage flipped = QelImage_makeCopy(input, true, 0, 0, false);
        ASSERT_NE(flipped, nullptr);
        QelImage_retain(flipped);
        EXPECT_EQ(flipped->pixelsWide, w);
        EXPECT_EQ(flipped->pixelsHigh, h);
        EXPECT_EQ(flipped->glTextureTarget, (uint64_t)GL_TEXTURE_2D);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                Bgra a = pixel(flipped, x, y), b = pixel(source, x, h - 1 - y);
                // The comparison is exact: a flip at unchanged size only moves texels, so any
                // blending between neighbouring rows would show.
                EXPECT_EQ(a, b) << x << "," << y << (throughRectangle ? " (rectangle)" : "");
            }
        QelImage_release(flipped);
        QelImage_release(input);
    }
    QelImage plain = QelImage_makeCopy(source, false, 0, 0, false);
    QelImage_retain(plain);
    EXPECT_TRUE(QelImage_areEqual(plain, source));
    QelImage_release(plain);
    QelImage_release(source);
}

TEST_F(ImageRendering, CopyKeepsAnAlphaChannelWhenForcedAndTakesForcedSizes)
{
    // An opaque colour gives an image without alpha channel, the starting point needed to see that
    // the last argument of the copy adds one.
    QelImage source = QelImage_makeColorImage(QelColor{0, 1, 0, 1}, 4, 4);
    ASSERT_NE(source, nullptr);
    QelImage_retain(source);
    EXPECT_EQ(source->glInternalFormat, QelImageColorDepth_getGlInternalFormat(GL_BGR, QelImageColorDepth_8));
    QelImage copy = QelImage_makeCopy(source, false, 0, 0, true);
    QelImage_retain(copy);
    EXPECT_EQ(copy->glInternalFormat, QelImageColorDepth_getGlInternalFormat(GL_BGRA, QelImageColorDepth_8));
    QelImage bigger = QelImage_makeCopy(source, false, 6, 2, false);
    QelImage_retain(bigger);
    EXPECT_EQ(bigger->pixelsWide, 6u);
    EXPECT_EQ(bigger->pixelsHigh, 2u);
    QelImage_release(bigger);
    QelImage_release(copy);
    QelImage_release(source);
}

TEST_F(ImageRendering, SolidColourImageIsThatColourEverywhere)
{
    // The values are BGRA: 0.6, 0.4 and 0.2 times 255 give 153, 102 and 51, with blue first.
    // Half-transparent white has all four channels at 128.
    struct Case
    {
        QelColor colour;
        Bgra expected;
    } cases[] = {
        {{1, 0, 0, 1}, {0, 0, 255, 255}},
        {{0.2f, 0.4f, 0.6f, 1}, {153, 102, 51, 255}},
        {{1, 1, 1, 0.5f}, {128, 128, 128, 128}},  // premultiplied
    };
    for (const Case &c : cases)
    {
        QelImage image = QelImage_makeColorImage(c.colour, 7, 5);
        ASSERT_NE(image, nullptr);
        QelImage_retain(image);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 7; ++x)
                expectNear(pixel(image, x, y), c.expected, 1, "solid colour");
        QelImage_release(image);
    }
    // A zero in either dimension gives null rather than an empty image.
    EXPECT_EQ(QelImage_makeColorImage(QelColor{1, 1, 1, 1}, 0, 5), nullptr);
    EXPECT_EQ(QelImage_makeColorImage(QelColor{1, 1, 1, 1}, 5, 0), nullptr);
}

TEST_F(ImageRendering, OpaqueShaderOverwritesARecycledTexture)
{
    // Judged opaque (no uniform says otherwise) but writing alpha 0.5: blending over whatever the
    // reused texture held would lighten it.
    QelShader shader = QelShader_make("half alpha");
    QelShader_retain(shader);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        "#version 120\nvoid main() { gl_FragColor = vec4(0.25, 0.25, 0.25, 0.5); }\n");
    ASSERT_TRUE(QelShader_isOpaque(shader));
    // The image must match the coming render in size and format for its texture to be reused. Both
    // are 9 by 9 and opaque, so neither has an alpha channel.
    QelImage white = QelImage_makeColorImage(QelColor{1, 1, 1, 1}, 9, 9);
    ASSERT_NE(white, nullptr);
    QelImage_retain(white);
    // The name is noted before the release, after which the image must not be read.
    GLuint whiteTexture = white->glTextureName;
    QelImage_release(white);  // its texture goes back to the pool
    QelImage image = QelImageRenderer_render(shader, 9, 9, QelImageColorDepth_8);
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    // Without this check the test could pass on a fresh texture and prove nothing about stale
    // contents.
    EXPECT_EQ(image->glTextureName, whiteTexture);
    // 0.25 * 255 rounds to 64. The shader's alpha of 0.5 is lost because the format has no alpha
    // channel, so it reads back as 255.
    expectNear(pixel(image, 4, 4), {64, 64, 64, 255}, 1, "no stale pixels");
    QelImage_release(image);
    QelShader_release(shader);
}

TEST_F(ImageRendering, FailedRenderGivesItsTextureBackAndUnbindsTheFramebuffer)
{
    QelShader shader = QelShader_make("broken");
    QelShader_retain(shader);
    // The undeclared name makes compilation fail, so the render breaks off after it has taken its
    // output texture.
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr,
                        "#version 120\nvoid main() { gl_FragColor = nothing; }\n");
    GLenum rgb = QelImageColorDepth_getGlInternalFormat(GL_BGR, QelImageColorDepth_8);
    // The size 11 by 3 occurs in no other test here. That matters, because a texture already in
    // the pool would be taken and put back, leaving the count at before instead of before + 1.
    unsigned long before = QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, rgb, 11, 3);
    EXPECT_EQ(QelImageRenderer_render(shader, 11, 3, QelImageColorDepth_8), nullptr);
    EXPECT_EQ(QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, rgb, 11, 3), before + 1);
    // Starting from -1 keeps a query that wrote nothing from passing for framebuffer 0.
    GLint framebuffer = -1;
    QelGlContext_perform([&](CGLContextObj) { glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer); });
    EXPECT_EQ(framebuffer, 0);
    QelShader_release(shader);
}

TEST_F(ImageRendering, RenderKeepsTheScaleFactorOfTheFirstImageAndDrawsIntoAGivenTexture)
{
    QelImage source = QelImage_makeColorImage(QelColor{0, 0, 1, 1}, 4, 4);
    QelImage_retain(source);
    // The factor is set on the only image the shader uses. The render has no other source for the
    // 2 expected below.
    source->scaleFactor = 2;
    QelShader shader = QelShader_makeUnlitAlphaPassthruImageShader(source, false);
    QelShader_retain(shader);
    QelImage image = QelImageRenderer_render(shader, 4, 4, QelImageColorDepth_8);
    ASSERT_NE(image, nullptr);
    QelImage_retain(image);
    EXPECT_EQ(image->scaleFactor, 2.f);
    // Draws again, this time into the texture of the earlier result, and gets the same name back
    // instead of a new texture. The shader samples source, so the texture being written is not
    // also being read.
    uint32_t given =
        QelImageRenderer_draw_internal(shader, 4, 4, QelImageColorDepth_8, false, false, image->glTextureName, nullptr);
    EXPECT_EQ(given, image->glTextureName);
    EXPECT_EQ(QelImageRenderer_render(shader, 4, 0, QelImageColorDepth_8), nullptr);
    EXPECT_EQ(QelImageRenderer_make(), nullptr);
    QelImage_release(image);
    QelShader_release(shader);
    QelImage_release(source);
}

// A multisampled framebuffer of colour and depth renderbuffers, cleared to known values.
struct MultisampledTarget
{
    // All three names are 0 until make runs. Both make and destroy call GL directly and so need
    // the context to be current.
    GLuint framebuffer = 0, colour = 0, depth = 0;
    void make(GLsizei w, GLsizei h)
    {
        glGenFramebuffers(1, &framebuffer);
        // The framebuffer stays bound when make returns, so that an activation that follows copies
        // its buffers from this target.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        // The sample count and size must equal those of the colour buffer, or the framebuffer
        // would be incomplete.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glViewport(0, 0, w, h);
        glClearColor(0.5f, 0.25f, 1, 1);
        glClearDepth(0.25);
        // glClear leaves the depth buffer untouched while depth writes are masked off, so the mask
        // is opened first.
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Puts back GL's default clear depth, so that later clears in the shared context do not
        // start from 0.25.
        glClearDepth(1);
    }
    void destroy()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
        glDeleteFramebuffers(1, &framebuffer);
    }
};

TEST_F(ImageRendering, ColourAndDepthCopiesWorkUnderMultisampling)
{
    QelShader shader = QelShader_make("reads buffers");
    QelShader_retain(shader);
    // Merely declaring and using samplers with these two names makes activation copy the bound
    // framebuffer's colour and depth into textures.
    QelShader_addSource(
        shader, QelMesh_IndividualTriangles, nullptr, nullptr,
        "#version 120\nuniform sampler2D colorBuffer; uniform sampler2D depthBuffer;\n"
        "void main() { gl_FragColor = texture2D(colorBuffer, vec2(.5)) + texture2D(depthBuffer, vec2(.5)); }\n");
    QelGlContext_perform([&](CGLContextObj context) {
        MultisampledTarget target;
        target.make(8, 8);
        // A failed ASSERT leaves only this lambda, not the test, so the shader is still released
        // below.
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
        // Discards errors left by earlier calls, so that the check after activation reports only
        // what activation itself caused. Copying straight from a multisampled framebuffer, without
        // resolving it first, is one such error.
        while (glGetError() != GL_NO_ERROR)
        {}
        QelGlProgram program{};
        ASSERT_TRUE(QelShader_activate(shader, QelMesh_IndividualTriangles, context, &program));
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        ASSERT_NE(shader->colorBufferImage, nullptr);
        ASSERT_NE(shader->depthBufferImage, nullptr);
        // The copies exist only between activation and deactivation, so their textures are read
        // within that span.
        GLuint colourTexture = shader->colorBufferImage->glTextureName;
        GLuint depthTexture = shader->depthBufferImage->glTextureName;
        std::vector<unsigned char> colour(8 * 8 * 4);
        std::vector<float> depth(8 * 8);
        // Activation fills texture units from 0 upwards, and this shader has just two samplers.
        // Working on unit 5 leaves its bindings alone.
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, colourTexture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, colour.data());
        glBindTexture(GL_TEXTURE_2D, depthTexture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Index 27 is row 3, column 3 of the 8 by 8 image, at four bytes a pixel. The clear colour
        // 0.5, 0.25, 1 reads back as blue 255, green 64 and red 128.
        EXPECT_NEAR(colour[4 * 27 + 0], 255, 1);
        EXPECT_NEAR(colour[4 * 27 + 1], 64, 1);
        EXPECT_NEAR(colour[4 * 27 + 2], 128, 1);
        EXPECT_NEAR(depth[27], 0.25f, 0.001f);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        QelShader_deactivate(shader, QelMesh_IndividualTriangles, context);
        EXPECT_EQ(shader->colorBufferImage, nullptr);
        EXPECT_EQ(shader->depthBufferImage, nullptr);
        target.destroy();
    });
    QelShader_release(shader);
}

TEST_F(ImageRendering, SecondActivationOfTheSameProgramSkipsTheSwitchAndCountsFrames)
{
    QelShader shader = QelShader_make("frames");
    QelShader_retain(shader);
    QelShader_addSource(
        shader, QelMesh_IndividualTriangles, nullptr, nullptr,
        "#version 120\nuniform int FRAMEINDEX; uniform sampler2D perlinTexture; uniform sampler2D gradTexture;\n"
        "void main() { gl_FragColor = vec4(float(FRAMEINDEX)) + texture2D(perlinTexture, vec2(0.))"
        " + texture2D(gradTexture, vec2(0.)); }\n");
    QelGlContext_perform([&](CGLContextObj context) {
        // Forgets the program remembered for this context, so the first activation really switches
        // whatever earlier tests left behind.
        QelShader_resetContext(context);
        // Runs one activation and deactivation and returns the program's name. Both queries sit
        // between the two calls, while the program is in use. Passing null for frameIndex skips
        // that query but still counts as an activation.
        auto activate = [&](GLint *current, GLint *frameIndex) {
            QelGlProgram program{};
            EXPECT_TRUE(QelShader_activate(shader, QelMesh_IndividualTriangles, context, &program));
            glGetIntegerv(GL_CURRENT_PROGRAM, current);
            if (frameIndex)
                glGetUniformiv(program.programName, QelGlProgram_getUniformLocation(program, "FRAMEINDEX"), frameIndex);
            QelShader_deactivate(shader, QelMesh_IndividualTriangles, context);
            return program.programName;
        };
        GLint current = 0, frameIndex = -1;
        GLuint program = activate(&current, &frameIndex);
        EXPECT_EQ((GLuint)current, program);
        EXPECT_EQ(frameIndex, 0);
        glUseProgram(0);  // behind the map's back: the next activation trusts the map and does not switch
        activate(&current, nullptr);
        EXPECT_EQ(current, 0);
        // With the remembered program forgotten, the next activation has to call glUseProgram
        // again.
        QelShader_resetContext(context);
        activate(&current, &frameIndex);
        EXPECT_EQ((GLuint)current, program);
        // The activations saw frames 0, 1 and 2. The middle one was not read, but it advanced the
        // count.
        EXPECT_EQ(frameIndex, 2);
        // Row 0, column 0 of the perlin texture: p = 17, grad3 row 1 (0, 1, -1).
        std::vector<unsigned char> texels(256 * 256 * 4);
        glBindTexture(GL_TEXTURE_2D, QelShader_getPerlinTexture());
        // Reading BGRA as reversed packed integers puts the bytes in the order blue, green, red,
        // alpha on a little-endian machine.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Gradient components are stored as (v + 1) * 64, so -1, 0 and 1 become 0, 64 and 128. The
        // permutation value p in alpha is stored as it is.
        EXPECT_EQ(texels[0], 0);  // blue: z = -1
        EXPECT_EQ(texels[1], 128);  // green: y = 1
        EXPECT_EQ(texels[2], 64);  // red: x = 0
        EXPECT_EQ(texels[3], 17);  // alpha: p
        // The grad texture's texel there: grad4 row 17, (1, 1, 0, -1).
        glBindTexture(GL_TEXTURE_2D, QelShader_getGradTexture());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // The same encoding with a fourth component: z = 0 in blue, y = 1 in green, x = 1 in red
        // and w = -1 in alpha.
        EXPECT_EQ(texels[0], 64);
        EXPECT_EQ(texels[1], 128);
        EXPECT_EQ(texels[2], 128);
        EXPECT_EQ(texels[3], 0);
        QelShader_resetContext(context);
    });
    EXPECT_EQ(shader->activationCount, 3u);
    QelShader_release(shader);
}

TEST_F(ImageRendering, ImageUniformsBindSuccessiveUnitsWithImplicitUniforms)
{
    QelImage a = QelImage_makeColorImage(QelColor{1, 0, 0, 1}, 6, 4);
    QelImage_retain(a);
    QelImage rect = QelImage_makeGlTextureRectangleCopy(a);
    QelImage_retain(rect);
    QelShader shader = QelShader_make("units");
    QelShader_retain(shader);
    // Every uniform contributes to the output colour, because the GLSL compiler may drop an unused
    // one and its location would then be -1.
    QelShader_addSource(
        shader, QelMesh_IndividualTriangles, nullptr, nullptr,
        "#version 120\nuniform sampler2D a; uniform sampler2D b; uniform sampler2DRect r;"
        " uniform sampler2D perlinTexture;\n"
        "uniform vec4 _a_imgRect; uniform vec2 _a_imgSize; uniform vec4 _r_imgRect;\n"
        "void main() { gl_FragColor = texture2D(a, vec2(0.)) + texture2D(b, vec2(0.)) + texture2DRect(r, vec2(0.))"
        " + texture2D(perlinTexture, vec2(0.)) + _a_imgRect + _a_imgSize.xyxy + _r_imgRect; }\n");
    QelShader_setUniform_QelImage(shader, "a", a);
    // A null image still takes up a unit: b gets unit 1 and r moves on to unit 2.
    QelShader_setUniform_QelImage(shader, "b", nullptr);
    QelShader_setUniform_QelImage(shader, "r", rect);
    QelGlContext_perform([&](CGLContextObj context) {
        QelGlProgram program{};
        ASSERT_TRUE(QelShader_activate(shader, QelMesh_IndividualTriangles, context, &program));
        auto intOf = [&](const char *name) {
            // GL leaves v alone when the location is not valid, so a missing uniform shows as -1,
            // which is never a texture unit.
            GLint v = -1;
            glGetUniformiv(program.programName, QelGlProgram_getUniformLocation(program, name), &v);
            return v;
        };
        auto vec4Of = [&](const char *name) {
            std::array<GLfloat, 4> v{};
            glGetUniformfv(program.programName, QelGlProgram_getUniformLocation(program, name), v.data());
            return v;
        };
        EXPECT_EQ(intOf("a"), 0);
        EXPECT_EQ(intOf("b"), 1);
        EXPECT_EQ(intOf("r"), 2);
        // The built-in texture comes after the shader's own images, on the first unit they leave
        // free.
        EXPECT_EQ(intOf("perlinTexture"), 3);
        // The rectangle covers the whole image in the coordinates its texture kind is sampled
        // with: 0 to 1 for a 2-D texture, pixels, here 6 by 4, for a rectangle texture. The size
        // uniform is in pixels.
        EXPECT_EQ(vec4Of("_a_imgRect"), (std::array<GLfloat, 4>{0, 0, 1, 1}));
        EXPECT_EQ(vec4Of("_r_imgRect"), (std::array<GLfloat, 4>{0, 0, 6, 4}));
        std::array<GLfloat, 4> size{};
        glGetUniformfv(program.programName, QelGlProgram_getUniformLocation(program, "_a_imgSize"), size.data());
        EXPECT_EQ(size[0], 6);
        EXPECT_EQ(size[1], 4);
        GLint bound = -1;
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ((GLuint)bound, a->glTextureName);
        // Deactivation must unbind each image from the target it was bound to, so unit 0 is
        // checked for a 2-D texture and unit 2 for a rectangle one.
        QelShader_deactivate(shader, QelMesh_IndividualTriangles, context);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        glActiveTexture(GL_TEXTURE2);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &bound);
        EXPECT_EQ(bound, 0);
        // Unit 0 is GL's default active unit, and later code in the same context may count on it.
        glActiveTexture(GL_TEXTURE0);
    });
    QelShader_release(shader);
    QelImage_release(rect);
    QelImage_release(a);
}

TEST_F(ImageRendering, ListUniformsSendTheirLengthAndATableColourBufferIsNotCopied)
{
    QelImage supplied = QelImage_makeColorImage(QelColor{0, 1, 0, 1}, 2, 2);
    QelImage_retain(supplied);
    QelList_QelReal weights = QelListCreate_QelReal();
    QelList_QelReal_retain(weights);
    for (int i = 1; i <= 5; ++i)
        QelListAppendValue_QelReal(weights, i * 0.5);
    QelShader shader = QelShader_make("lists");
    QelShader_retain(shader);
    // The shader reads weights[4], the last element, because a compiler may shorten an array to
    // the highest index in use and the queries below need all five.
    QelShader_addSource(
        shader, QelMesh_IndividualTriangles, nullptr, nullptr,
        "#version 120\nuniform float weights[5]; uniform int _weights_length; uniform sampler2D colorBuffer;\n"
        "void main() { gl_FragColor = vec4(weights[4] * float(_weights_length)) + texture2D(colorBuffer, vec2(0.)); "
        "}\n");
    QelShader_setUniform_QelList_QelReal(shader, "weights", weights);
    // The name is the one that otherwise makes activation copy the framebuffer. A value set under
    // it takes precedence.
    QelShader_setUniform_QelImage(shader, "colorBuffer", supplied);
    QelGlContext_perform([&](CGLContextObj context) {
        QelGlProgram program{};
        ASSERT_TRUE(QelShader_activate(shader, QelMesh_IndividualTriangles, context, &program));
        GLfloat values[5] = {};
        for (int i = 0; i < 5; ++i)
        {
            // GL returns one array element per query, so each is looked up by its indexed name.
            // The values run from 0.5 to 2.5.
            std::string name = "weights[" + std::to_string(i) + "]";
            glGetUniformfv(program.programName, glGetUniformLocation(program.programName, name.c_str()), &values[i]);
            EXPECT_FLOAT_EQ(values[i], (i + 1) * 0.5f);
        }
        GLint length = 0;
        glGetUniformiv(program.programName, QelGlProgram_getUniformLocation(program, "_weights_length"), &length);
        EXPECT_EQ(length, 5);
        EXPECT_EQ(shader->colorBufferImage, nullptr);  // the table's image is used, no copy made
        GLint bound = 0;
        // The list of numbers uses no texture unit, so the supplied image is on unit 0.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ((GLuint)bound, supplied->glTextureName);
        QelShader_deactivate(shader, QelMesh_IndividualTriangles, context);
    });
    QelShader_release(shader);
    QelList_QelReal_release(weights);
    QelImage_release(supplied);
}

// The free callback of a client-owned image checks, from another thread, that the shader's lock
// is free while the replaced value is let go of.
QelShader lockProbeShader = nullptr;
// The free callback receives nothing but the image, so what it shares with the test is kept in
// these globals.
std::atomic<bool> lockWasFree{false};
std::thread lockProbe;

// Starts a thread that asks the shader for its first image, which needs the shader's lock. If the
// thread replacing the uniform still held that lock while running this callback, the probe would
// block and the flag would stay false.
void probeLockFromAnotherThread(QelImage)
{
    // The flag is shared with the probe thread because that thread may outlast this function when
    // the wait below times out.
    auto done = std::make_shared<std::atomic<bool>>(false);
    lockProbe = std::thread([done] {
        QelShader_getFirstImage(lockProbeShader);
        *done = true;
    });
    // The wait has a limit because joining here would deadlock if the calling thread held the
    // lock. The test joins later, once the setter has returned.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!*done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lockWasFree = done->load();
    // GL work in a free callback (the context is taken after the shader's lock is given up).
    QelGlContext_perform([](CGLContextObj) { glFlush(); });
}

TEST_F(ImageRendering, ReplacedValuesAreReleasedAfterTheShadersLockIsGivenUp)
{
    GLuint texture = 0;
    QelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
    // The test takes no reference, so after the next call that sets the uniform the shader holds
    // the only one. The GL texture itself remains the test's, which deletes it at the end.
    QelImage clientImage = QelImage_makeClientOwned(texture, GL_RGBA, 2, 2, probeLockFromAnotherThread, nullptr);
    lockProbeShader = QelShader_make("lock order");
    QelShader_retain(lockProbeShader);
    QelShader_setUniform_QelImage(lockProbeShader, "texture", clientImage);
    // Setting a number under the same name drops the image, and the callback runs inside this
    // call, so its verdict is ready when the call returns.
    QelShader_setUniform_QelReal(lockProbeShader, "texture", 1.0);  // the image's last reference goes
    // The thread is joinable only if the callback ran. It has to finish before the shader it uses
    // is released, and a thread left joinable would terminate the program at exit.
    if (lockProbe.joinable())
        lockProbe.join();
    EXPECT_TRUE(lockWasFree.load());
    QelShader_release(lockProbeShader);
    QelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
}

}  // namespace
