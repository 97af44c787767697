// Pixel tests of the scene renderer on Mesa without a display: an unlit quad through the default
// camera, far-to-near order of transparent objects, a multisampled render with a depth image,
// state left at rest with objects of several blend modes, and a golden image of a small lit scene.
// Set QEL_WRITE_GOLDEN=1 to write the golden image again (into the source tree).

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "QelSharedGraphicsTest.h"
#include "QelTestKit.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "QelGoldenScene.h"

#include "library/scenerenderer/QelSceneRenderer.h"
#include "support/heap/QelHeap.h"
#include "type/QelMeshPrebuilt.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// Mesa rasterises on the calling thread, so the thread sanitizer sees only our synchronisation.
const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

// Scenes are drawn into small images, and chosen pixels are compared with values worked out by
// hand or with a stored picture. Most tests go through render, which builds a renderer and a group
// for one frame and returns copies of the colours and depths, so no image outlives it. Asking for
// depth changes more than the output: with a depth image transparent objects are sorted, without
// one they are drawn in the order of the list. Tests about state left behind look at the GL
// context after render returns, or keep one renderer for several frames.
class ScenePixels : public qeltest::SharedGraphicsTest
{};

// Channels are ints, so differences and tolerances can go below 0 without wrapping around.
struct Pixel
{
    int r, g, b, a;
};

// An image's pixels as BGRA bytes, bottom row first.
struct Pixels
{
    std::vector<unsigned char> bytes;
    unsigned int width = 0, height = 0;
    // There is no range check, so callers first make sure that bytes is filled. In a 64-pixel-wide
    // image, pixel (32, 32) starts at byte (32 * 64 + 32) * 4 = 8320.
    Pixel at(unsigned int x, unsigned int y) const
    {
        const unsigned char *p = &bytes[((size_t)y * width + x) * 4];
        // Swaps blue and red, turning the stored BGRA into the r, g, b, a order of Pixel.
        return Pixel{p[2], p[1], p[0], p[3]};
    }
};

// A null image gives an empty result. If the image yields no buffer, the size is set but bytes
// stays empty, which is why the tests check bytes and not the width.
Pixels pixelsOf(QelImage image)
{
    Pixels pixels;
    if (!image)
        return pixels;
    pixels.width = (unsigned int)image->pixelsWide;
    pixels.height = (unsigned int)image->pixelsHigh;
    const unsigned char *bytes = QelImage_getBuffer(image, GL_BGRA);
    if (bytes)
        pixels.bytes.assign(bytes, bytes + (size_t)pixels.width * pixels.height * 4);
    return pixels;
}

QelTransform at(float x, float y, float z)
{
    return QelTransform_makeEuler(QelPoint3d{x, y, z}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
}

struct Render
{
    Pixels colors;
    // One 16-bit value per pixel in the same bottom-first order, and empty when no depth was asked
    // for.
    std::vector<uint16_t> depths;
};

// Renders a group of the objects once and reads back colour (and depth when asked).
Render render(std::vector<QelSceneObject> objects, unsigned int width, unsigned int height, QelMultisample samples,
              bool withDepth)
{
    // The renderer lives for this call only, so nothing it builds up can carry over from one
    // render to the next.
    QelSceneRenderer renderer = QelSceneRenderer_make(1);
    QelRetain(renderer);
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    for (QelSceneObject object : objects)
        QelListAppendValue_QelSceneObject(list, object);
    // The objects arrive unretained and belong to this group from here on. A test that needs them
    // after render returns would have to retain them itself.
    QelSceneRenderer_setRootSceneObject(renderer, QelSceneObject_makeGroup(list, QelTransform_makeIdentity()));
    // Sets the picture's size as well as the projection: renderToImage is given no width or
    // height, so this has to come before it.
    QelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
    QelImage image = nullptr, depth = nullptr;
    QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, samples, withDepth ? &depth : nullptr,
                                   false);
    QelRetain(image);
    // depth is still null when it was not asked for, so this retain and the matching release then
    // run on null.
    QelRetain(depth);
    Render result;
    result.colors = pixelsOf(image);
    if (depth)
    {
        // The buffer is requested as 16-bit depth and read as uint16_t; the two have to change
        // together.
        const uint16_t *values = reinterpret_cast<const uint16_t *>(QelImage_getBuffer(depth, GL_DEPTH_COMPONENT16));
        if (values)
            result.depths.assign(values, values + (size_t)width * height);
    }
    QelRelease(depth);
    QelRelease(image);
    QelRelease(renderer);
    return result;
}

// Each channel has its own check, so a failure shows all the channels that are off, and where
// names the spot.
void expectPixel(Pixel actual, Pixel expected, int tolerance, const char *where)
{
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
    EXPECT_NEAR(actual.a, expected.a, tolerance) << where;
}

// The scene holds no camera, so the renderer has to supply one. The quad covers the centre but not
// the corners, which keep the clear colour with alpha 0.
TEST_F(ScenePixels, UnlitRedQuadThroughTheDefaultCamera)
{
    QelSceneObject quad = QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(QelColor{1, 0, 0, 1}),
                                                  QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, 1, 1);
    Render r = render({quad}, 64, 64, QelMultisample_Off, false);
    ASSERT_EQ(r.colors.bytes.size(), 64u * 64 * 4);
    expectPixel(r.colors.at(32, 32), {255, 0, 0, 255}, 1, "centre");
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}})
        expectPixel(r.colors.at(x, y), {0, 0, 0, 0}, 0, "corner");
}

TEST_F(ScenePixels, TransparentObjectsDrawFarToNearWithDepthAndInWalkOrderWithout)
{
    // Listed near to far, so only sorting puts the far one first.
    auto makeQuads = [] {
        // Builds new quads on each call, because a first set goes away with the renderer that drew
        // it. The farther quads are larger, and all three cover the centre.
        return std::vector<QelSceneObject>{
            QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(QelColor{0, 0, 1, 0.5f}), QelPoint3d{0, 0, 0},
                                    QelPoint3d{0, 0, 0}, 0.5f, 0.5f),
            QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(QelColor{0, 1, 0, 0.5f}), QelPoint3d{0, 0, -0.5f},
                                    QelPoint3d{0, 0, 0}, 0.75f, 0.75f),
            QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(QelColor{1, 0, 0, 0.5f}), QelPoint3d{0, 0, -1},
                                    QelPoint3d{0, 0, 0}, 1, 1),
        };
    };
    // Premultiplied "over": far red, then green, then near blue.
    Render sorted = render(makeQuads(), 64, 64, QelMultisample_Off, true);
    ASSERT_FALSE(sorted.colors.bytes.empty());
    // Each layer adds half its colour and keeps half of what lies below. Red gives (0.5, 0, 0,
    // 0.5), green makes it (0.25, 0.5, 0, 0.75), and blue (0.125, 0.25, 0.5, 0.875), which in
    // bytes is 32, 64, 128, 223.
    expectPixel(sorted.colors.at(32, 32), {32, 64, 128, 223}, 2, "far to near");
    // Without a depth buffer the walk order (blue, green, red) is the drawing order.
    Render unsorted = render(makeQuads(), 64, 64, QelMultisample_Off, false);
    // With blue at the bottom the same sums give red the largest share. Alpha is the same in both
    // orders, so only the colours tell them apart.
    expectPixel(unsorted.colors.at(32, 32), {128, 64, 32, 223}, 2, "walk order");
}

TEST_F(ScenePixels, MultisampledRenderWithDepthImageResolvesColourAndDepth)
{
    // The turn about z makes the edges cross the pixel grid at a slant. Edges along the grid could
    // fall between pixels and leave none partly covered.
    QelSceneObject quad = QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(QelColor{1, 0, 0, 1}),
                                                  QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 30}, 1, 1);
    Render r = render({quad}, 64, 64, QelMultisample_4, true);
    ASSERT_EQ(r.colors.bytes.size(), 64u * 64 * 4);
    ASSERT_EQ(r.depths.size(), 64u * 64);
    expectPixel(r.colors.at(32, 32), {255, 0, 0, 255}, 1, "centre");
    expectPixel(r.colors.at(0, 0), {0, 0, 0, 0}, 0, "corner");
    // The quad's depth is written where it lies and the clear value elsewhere.
    EXPECT_LT(r.depths[32 * 64 + 32], 65535);
    EXPECT_GT(r.depths[32 * 64 + 32], 0);
    // 65535 is the largest 16-bit depth, the far end, so nothing was drawn in this corner.
    EXPECT_EQ(r.depths[0], 65535);
    // The slanted edges were resolved from several samples: partly covered pixels exist,
    // and they are premultiplied red (red equals alpha).
    int partial = 0;
    for (unsigned int y = 0; y < 64; ++y)
        for (unsigned int x = 0; x < 64; ++x)
        {
            Pixel p = r.colors.at(x, y);
            if (p.a > 0 && p.a < 255)
            {
                ++partial;
                // A pixel with two of its four samples covered is about 128 in both red and alpha.
                // Averaging colours that were not premultiplied would leave red at 255.
                EXPECT_NEAR(p.r, p.a, 1);
            }
        }
    // Without this minimum the loop would also pass on an image that has no partly covered pixels
    // at all.
    EXPECT_GT(partial, 20);
}

// Uses modes that need different blend equations and factors, then reads the GL state that the
// last object leaves behind.
TEST_F(ScenePixels, BlendModesLeaveTheStateAtRest)
{
    std::vector<QelSceneObject> objects;
    const QelBlendMode modes[] = {QelBlendMode_Multiply, QelBlendMode_Screen, QelBlendMode_Subtract,
                                  QelBlendMode_Normal, QelBlendMode_DarkerComponent};
    // The five quads are 0.3 wide and start 0.3 apart, at x from -0.6 to 0.6, so they lie side by
    // side.
    float x = -0.6f;
    for (QelBlendMode mode : modes)
    {
        QelSceneObject quad = QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(QelColor{0.5f, 0.5f, 1, 0.5f}),
                                                      QelPoint3d{x, 0, 0}, QelPoint3d{0, 0, 0}, 0.3f, 0.3f);
        QelSceneObject_setBlendMode(quad, mode);
        objects.push_back(quad);
        x += 0.3f;
    }
    // The colour is fully opaque, so only the explicit flag makes this quad count as transparent.
    QelShader transparent = QelShader_makeUnlitColorShader(QelColor{1, 1, 1, 1});
    QelShader_setTransparent(transparent, true);
    objects.push_back(QelSceneObject_makeQuad(transparent, QelPoint3d{0, 0.5f, 0}, QelPoint3d{0, 0, 0}, 0.2f, 0.2f));
    Render r = render(objects, 64, 64, QelMultisample_4, true);
    ASSERT_FALSE(r.colors.bytes.empty());
    // GL state can be queried only with a current context, so the checks run inside the callback.
    QelGlContext_perform([](CGLContextObj) {
        GLint value = 0;
        GLboolean flag = GL_FALSE;
        // A depth mask left off would make a later clear of the depth buffer do nothing.
        glGetBooleanv(GL_DEPTH_WRITEMASK, &flag);
        EXPECT_EQ(flag, GL_TRUE);
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        glGetIntegerv(GL_BLEND_SRC_RGB, &value);
        // One and one-minus-source-alpha with addition is "over" for premultiplied colours, the
        // blending an object of normal mode relies on.
        EXPECT_EQ(value, GL_ONE);
        glGetIntegerv(GL_BLEND_DST_RGB, &value);
        EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
        EXPECT_EQ(value, GL_FUNC_ADD);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(value, 0);
        // GL keeps an error until it is asked for, so this also catches one raised during the
        // render above.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    });
}

TEST_F(ScenePixels, MoreThanTwentyLightsTheCountSaysWhatWasSent)
{
    // Turns uniforms into colours. The light count divided by 255 comes back as the red byte
    // itself, and the two array entries show light 11 and light 21. The array has 24 entries, so
    // reading index 20 is valid even though no light is sent there.
    QelShader probe = QelShader_make("Light Probe");
    QelShader_addSource(probe, QelMesh_IndividualTriangles, nullptr, nullptr, R"(#version 120
struct PointLight { vec4 color; float brightness; vec3 position; float range; float sharpness; };
uniform int pointLightCount;
uniform PointLight pointLights[24];
void main()
{
    gl_FragColor = vec4(float(pointLightCount) / 255., pointLights[10].color.g, pointLights[20].color.b, 1.);
}
)");
    std::vector<QelSceneObject> objects = {
        QelSceneObject_makeQuad(probe, QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, 1, 1)};
    // All 25 lights have green and blue at full strength, so a 21st light that was sent would show
    // as blue 255.
    for (int i = 0; i < 25; ++i)
        objects.push_back(QelSceneObject_makePointLight(QelColor{0, 1, 1, 1}, 1, QelPoint3d{0, 0, 1}, 5, 0));
    Render r = render(objects, 16, 16, QelMultisample_Off, false);
    ASSERT_FALSE(r.colors.bytes.empty());
    // 20 lights sent and counted; the 11th has its colour, the 21st none.
    expectPixel(r.colors.at(8, 8), {20, 255, 0, 255}, 1, "probe");
}

TEST_F(ScenePixels, UnlistedBlendModesDrawAsNormalInsteadOfInheritingTheLastState)
{
    // The sizes shrink from 1 to 0.8 to 0.6, so each lower layer stays visible around the one
    // above it.
    auto quad = [](QelColor color, float size, QelBlendMode mode) {
        QelSceneObject o = QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(color), QelPoint3d{0, 0, 0},
                                                   QelPoint3d{0, 0, 0}, size, size);
        QelSceneObject_setBlendMode(o, mode);
        return o;
    };
    // Drawn in walk order: green, then red multiplied over it (black), then a half-transparent
    // blue in an unlisted mode, which must blend as "normal" and not multiply again.
    Render r = render({quad({0, 1, 0, 1}, 1, QelBlendMode_Normal), quad({1, 0, 0, 1}, 0.8f, QelBlendMode_Multiply),
                       quad({0, 0, 1, 0.5f}, 0.6f, QelBlendMode_Screen)},
                      32, 32, QelMultisample_Off, false);
    ASSERT_FALSE(r.colors.bytes.empty());
    // Red times green is black with alpha 1. Half-transparent blue over it gives 0.5 blue and
    // alpha 0.5 + 0.5 * 1 = 1. Multiplying again would have left black.
    expectPixel(r.colors.at(16, 16), {0, 0, 128, 255}, 2, "blue over black");
    // Row 9 lies in the narrow strip that the green quad covers and the 0.8 quad does not, so this
    // position depends on the image size and on both quad sizes.
    expectPixel(r.colors.at(16, 9), {0, 255, 0, 255}, 2, "green alone");
}

TEST_F(ScenePixels, AmbientLightReachesProgramsInLinearLight)
{
    // 0.5 ^ 2.2 = 0.2176 for the colour (times its alpha 1) and for the brightness.
    struct Case
    {
        // A GLSL expression that is pasted into the fragment program as its output colour.
        const char *output;
        Pixel expected;
    };
    // 0.2176 * 255 is about 55.5, hence 55 with a tolerance of 1. Values passed on without
    // conversion would give about 128.
    const Case cases[] = {{"ambientColor", {55, 55, 55, 255}},
                          {"vec4(ambientBrightness, 0., 0., 1.)", {55, 0, 0, 255}}};
    for (const Case &c : cases)
    {
        QelShader probe = QelShader_make((std::string("Ambient Probe ") + c.output).c_str());
        std::string fragment =
            std::string("#version 120\nuniform vec4 ambientColor;\nuniform float ambientBrightness;\n"
                        "void main() { gl_FragColor = ") +
            c.output + "; }\n";
        QelShader_addSource(probe, QelMesh_IndividualTriangles, nullptr, nullptr, fragment.c_str());
        // The light follows the quad in the list, so it reaches the quad's program only if lights
        // are collected before objects are drawn.
        Render r = render({QelSceneObject_makeQuad(probe, QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, 1, 1),
                           QelSceneObject_makeAmbientLight(QelColor{0.5f, 0.5f, 0.5f, 1}, 0.5f)},
                          16, 16, QelMultisample_Off, false);
        ASSERT_FALSE(r.colors.bytes.empty());
        expectPixel(r.colors.at(8, 8), c.expected, 1, c.output);
    }
}

TEST_F(ScenePixels, FisheyeCameraDrawsTheVignette)
{
    QelSceneObject camera = QelSceneObject_makeFisheyeCamera(nullptr, at(0, 0, 1), 180, 1, 0.5);
    // Seen from a distance of 1, a wall reaching 10 to each side ends about 84 degrees off the
    // axis, so it fills the middle but leaves the outermost pixels free.
    QelSceneObject wall = QelSceneObject_makeQuad(QelShader_makeUnlitColorShader(QelColor{1, 1, 1, 1}),
                                                  QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, 20, 20);
    Render r = render({camera, wall}, 64, 64, QelMultisample_Off, false);
    ASSERT_FALSE(r.colors.bytes.empty());
    expectPixel(r.colors.at(32, 32), {255, 255, 255, 255}, 2, "centre, inside the ring");
    // Beyond the wall's projected square only the black ring remains, its opacity rising from
    // the inner radius (0.25) to the outer one (0.75): about half at the edge, nearly all at a corner.
    Pixel corner = r.colors.at(0, 0), edge = r.colors.at(63, 32);
    EXPECT_EQ(corner.r, 0);
    EXPECT_GT(corner.a, 230);
    EXPECT_EQ(edge.r, 0);
    EXPECT_GT(edge.a, 100);
    // The middle of an edge is about 0.5 from the centre, halfway between the two radii, so alpha
    // should lie near 128. The corner, at about 0.7, is close to the outer radius.
    EXPECT_LT(edge.a, 160);
}

TEST_F(ScenePixels, DebugChecksFindTheScenesBuffersInBounds)
{
    // The debug flag outlives the test, so its old value is put back before any check. Nothing in
    // between returns early.
    bool wasEnabled = QelIsDebugEnabled();
    QelSetDebugEnabled(true);
    testing::internal::CaptureStderr();
    Render r = render({QelGoldenScene::make()}, 32, 32, QelMultisample_4, true);
    std::string log = testing::internal::GetCapturedStderr();
    QelSetDebugEnabled(wasEnabled);
    EXPECT_FALSE(r.colors.bytes.empty());
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

// Keeps one renderer for three frames, which render cannot do, so anything left over from a frame
// would show in the next.
TEST_F(ScenePixels, ConsecutiveFramesOfTheLitSceneAreTheSame)
{
    QelSceneRenderer renderer = QelSceneRenderer_make(1);
    QelRetain(renderer);
    QelSceneRenderer_setRootSceneObject(renderer, QelGoldenScene::make());
    QelSceneRenderer_regenerateProjectionMatrix(renderer, 64, 64);
    std::vector<std::vector<unsigned char>> frames;
    for (int frame = 0; frame < 3; ++frame)
    {
        QelImage image = nullptr, depth = nullptr;
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_4, &depth, true);
        QelRetain(image);
        QelRetain(depth);
        frames.push_back(pixelsOf(image).bytes);
        QelRelease(depth);
        QelRelease(image);
    }
    // Also rules out three empty frames, which would compare as equal.
    ASSERT_EQ(frames[0].size(), 64u * 64 * 4);
    EXPECT_TRUE(frames[1] == frames[0]);
    EXPECT_TRUE(frames[2] == frames[0]);
    QelRelease(renderer);
}

// GOLDEN_DIRECTORY has to be defined as a string when this is compiled.
std::string goldenPath()
{
    return std::string(GOLDEN_DIRECTORY) + "/litScene.png";
}

TEST_F(ScenePixels, LitSceneMatchesTheGoldenImage)
{
    Render r = render({QelGoldenScene::make()}, 256, 256, QelMultisample_Off, true);
    ASSERT_EQ(r.colors.bytes.size(), 256u * 256 * 4);
    // Top row first, RGBA.
    std::vector<unsigned char> rgba(256 * 256 * 4);
    for (unsigned int y = 0; y < 256; ++y)
        for (unsigned int x = 0; x < 256; ++x)
        {
            // Turns the picture over, since images are stored bottom row first: output row 0 is
            // read from row 255.
            Pixel p = r.colors.at(x, 255 - y);
            unsigned char *out = &rgba[((size_t)y * 256 + x) * 4];
            out[0] = (unsigned char)p.r, out[1] = (unsigned char)p.g, out[2] = (unsigned char)p.b;
            out[3] = (unsigned char)p.a;
        }
    // Only the presence of the variable counts, not its value. The test then goes on to read the
    // file it has just written, so in such a run the comparison is with the new picture.
    if (getenv("QEL_WRITE_GOLDEN"))
        ASSERT_TRUE(qeltest::writePng(goldenPath(), rgba, 256, 256));
    std::vector<unsigned char> golden;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(qeltest::readPng(goldenPath(), golden, width, height)) << goldenPath();
    // The loop below indexes golden as 256 by 256, so another size must stop the test here.
    ASSERT_EQ(width, 256u);
    ASSERT_EQ(height, 256u);
    size_t matching = 0, covered = 0;
    for (size_t i = 0; i < 256 * 256; ++i)
    {
        bool same = true;
        // A pixel matches only if all four channels are within 2 of the golden ones, which leaves
        // room for small rounding differences.
        for (int c = 0; c < 4; ++c)
            same = same && std::abs((int)rgba[i * 4 + c] - (int)golden[i * 4 + c]) <= 2;
        matching += same;
        // Counts the golden picture's pixels and not the new ones, so an empty golden file cannot
        // pass by matching an empty render. At least 6554 pixels must be covered.
        covered += golden[i * 4 + 3] > 0;
    }
    // 0.995 * 65536 is cut to 65208, so up to 328 pixels may differ.
    EXPECT_GE(matching, (size_t)(0.995 * 256 * 256));
    // The scene is really there: both objects cover a good part of the picture.
    EXPECT_GT(covered, 256u * 256 / 10);
}

}  // namespace
