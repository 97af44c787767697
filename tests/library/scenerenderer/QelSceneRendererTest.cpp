// Tests of the scene renderer on Mesa without a display: projections and camera choice, the
// memory and size checks, multisampled renders with depth images resolved on Mesa, textures back
// in the pool after a refused render, the GL state at rest, the root getter under replacement,
// blend states, light uniform names and the fisheye matrix and vignette radii.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include "QelSharedGraphicsTest.h"
#include "QelTestKit.h"

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "library/scenerenderer/QelSceneRenderer.h"
#include "library/scenerenderer/QelSceneRenderer__private.h"
#include "support/heap/QelHeap.h"
#include "type/QelMeshPrebuilt.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

// Mesa rasterises on the calling thread, so the thread sanitizer sees only our synchronisation.
const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

// The fixture adds nothing of its own. Tests build and release their own renderers, but the
// texture and surface pools are reached without naming a renderer, so what one test puts back can
// still be there for the next.
class SceneRenderer : public qeltest::SharedGraphicsTest
{};

// Only the position varies: rotation is zero and the scale is 1 on each axis, since a scale of 0
// would collapse whatever is placed with it.
QelTransform at(float x, float y, float z)
{
    return QelTransform_makeEuler(QelPoint3d{x, y, z}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1});
}

// A renderer holding a group of the given objects, sized and retained.
QelSceneRenderer makeRenderer(std::vector<QelSceneObject> objects, unsigned int width, unsigned int height)
{
    QelSceneRenderer renderer = QelSceneRenderer_make(1);
    // This reference belongs to the caller, so a test that calls makeRenderer has to end with
    // QelRelease on the result.
    QelRetain(renderer);
    // The list is made even when there are no objects, so the root is then an empty group and not
    // null.
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    for (QelSceneObject object : objects)
        QelListAppendValue_QelSceneObject(list, object);
    QelSceneRenderer_setRootSceneObject(renderer, QelSceneObject_makeGroup(list, QelTransform_makeIdentity()));
    // The render calls take no size, so the width and height given here are the ones later images
    // get. The scene has not been rendered yet, so its cameras do not count at this point.
    QelSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
    return renderer;
}

TEST_F(SceneRenderer, ProjectionsOfEachCameraKind)
{
    // Elements are numbered in OpenGL's column order, so m14 is the depth offset and m11 = -1
    // marks a perspective divide. Listing only the nonzero ones still checks all sixteen, because
    // the rest are compared with 0.
    struct Case
    {
        const char *what;
        QelSceneObject camera;
        unsigned int width, height;
        bool left;
        std::vector<std::pair<int, float>> expected;  // element, value; every other element 0
    };
    // The angle spans the width: 90 degrees gives m0 = 1 / tan 45 = 1, and 200 by 100 doubles it
    // to m5 = 2. With near 0.1 and far 10, m10 = -(10 + 0.1) / 9.9 and m14 = -2 * 10 * 0.1 / 9.9.
    // The orthographic camera has m0 = 2 / 4 = 0.5, m10 = -2 / (3 - 1) = -1 and m14 = -(3 + 1) / 2
    // = -2. The fisheye depth terms are those of an orthographic range from 0 to 1000.
    const Case cases[] = {
        {"perspective",
         QelSceneObject_makePerspectiveCamera(nullptr, at(0, 0, 1), 90, 0.1f, 10),
         200,
         100,
         false,
         {{0, 1}, {5, 2}, {10, -10.1f / 9.9f}, {11, -1}, {14, -2.f / 9.9f}}},
        {"orthographic",
         QelSceneObject_makeOrthographicCamera(nullptr, at(0, 0, 1), 4, 1, 3),
         64,
         64,
         false,
         {{0, 0.5f}, {5, 0.5f}, {10, -1}, {14, -2}, {15, 1}}},
        {"fisheye",
         QelSceneObject_makeFisheyeCamera(nullptr, at(0, 0, 0), 90, 1, 0.5),
         200,
         100,
         false,
         {{0, 2}, {5, 4}, {10, -2.f / 1000}, {14, -1}, {15, 1}}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        QelSceneRenderer renderer = makeRenderer({c.camera}, c.width, c.height);
        // The camera is found once the scene is uploaded: render once, then project again.
        QelImage image = nullptr;
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_Off, nullptr, false);
        // The image arrives without a reference held for the caller. Retaining and then releasing
        // it is what lets it go, and its texture with it; dropping the pair would leave the image
        // behind.
        QelRetain(image);
        QelRelease(image);
        QelSceneRenderer_regenerateProjectionMatrix(renderer, c.width, c.height);
        float m[16], inverse[16];
        QelSceneRenderer_getMatrices(renderer, m, inverse);
        float expected[16] = {};
        for (auto [element, value] : c.expected)
            expected[element] = value;
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(m[i], expected[i], 1e-5) << "element " << i;
        QelRelease(renderer);
    }

    // Stereo: the eye decides the signs of m8 and m12.
    for (bool left : {false, true})
    {
        // A 90 degree angle on a square image gives m0 = 1, so the expected shift of 0.25 is
        // simply half of the last argument, 0.5.
        QelSceneObject stereo = QelSceneObject_makeStereoCamera(nullptr, at(0, 0, 1), 90, 0.1, 10, 2, 0.5);
        QelSceneRenderer renderer = makeRenderer({stereo}, 100, 100);
        // The eye is chosen before the render, and the matrix is read straight after it with no
        // further regenerate call. The expectations therefore hold only if the render itself
        // projects with the scene's camera and this eye.
        QelSceneRenderer_setCameraName(renderer, nullptr, left);
        QelImage image = nullptr;
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_Off, nullptr, false);
        QelRetain(image);
        QelRelease(image);
        float m[16];
        QelSceneRenderer_getMatrices(renderer, m, nullptr);
        // The left eye shifts by +0.25 and the right by -0.25. Swapping the signs would swap the
        // eyes and turn the depth impression inside out.
        EXPECT_FLOAT_EQ(m[12], left ? 0.25f : -0.25f);
        EXPECT_EQ(m[8] > 0, left);
        QelRelease(renderer);
    }
}

TEST_F(SceneRenderer, DegenerateCamerasKeepAFiniteProjection)
{
    struct Case
    {
        const char *what;
        QelSceneObject camera;
    };
    // Each camera makes a plain projection formula divide by zero: far - near is 1 - 1 or 3 - 3,
    // the width in 2 / width is 0, or the tangent of half the angle is 0. Without a fallback the
    // matrix would fill with infinities or NaN.
    const Case cases[] = {
        {"near equals far", QelSceneObject_makePerspectiveCamera(nullptr, at(0, 0, 1), 90, 1, 1)},
        {"zero width", QelSceneObject_makeOrthographicCamera(nullptr, at(0, 0, 1), 0, 0.1f, 10)},
        {"orthographic near equals far", QelSceneObject_makeOrthographicCamera(nullptr, at(0, 0, 1), 2, 3, 3)},
        {"zero field of view", QelSceneObject_makePerspectiveCamera(nullptr, at(0, 0, 1), 0, 0.1f, 10)},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        QelSceneRenderer renderer = makeRenderer({c.camera}, 32, 32);
        // Capturing starts after makeRenderer, so the message has to come from the render, which
        // is the first call to meet the scene's camera.
        testing::internal::CaptureStderr();
        QelImage image = nullptr;
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_Off, nullptr, false);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("gives no usable projection"), std::string::npos) << log;
        QelRetain(image);
        // A bad camera is reported but does not stop the render: an image is still due.
        EXPECT_NE(image, nullptr);
        QelRelease(image);
        float m[16];
        QelSceneRenderer_getMatrices(renderer, m, nullptr);
        for (float value : m)
            EXPECT_TRUE(std::isfinite(value));
        QelRelease(renderer);
    }
}

TEST_F(SceneRenderer, CameraChoiceNamedFirstOrDefault)
{
    // The two cameras differ in z, 2 against 3, so the position alone tells which one was chosen.
    QelSceneObject first = QelSceneObject_makePerspectiveCamera(QelText_make("first"), at(0, 0, 2), 60, 0.1f, 10);
    QelSceneObject second = QelSceneObject_makePerspectiveCamera(QelText_make("second"), at(0, 0, 3), 60, 0.1f, 10);
    QelSceneRenderer renderer = makeRenderer({first, second}, 16, 16);
    QelImage image = nullptr;
    // Cameras are found when the scene is uploaded, so one render has to come before any choice by
    // name.
    QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_Off, nullptr, false);
    QelRetain(image);
    QelRelease(image);
    struct Case
    {
        const char *name;
        float z;
    };
    // The matching name comes first on purpose. The unknown name must then give z = 2 again, which
    // shows that a failed lookup goes to the first camera and does not keep the previous choice. A
    // null name does the same.
    for (Case c : {Case{"second", 3}, Case{"nothing like it", 2}, Case{nullptr, 2}})
    {
        QelText name = c.name ? QelText_make(c.name) : nullptr;
        QelSceneRenderer_setCameraName(renderer, name, false);
        QelSceneRenderer_regenerateProjectionMatrix(renderer, 16, 16);
        EXPECT_FLOAT_EQ(QelSceneObject_getTranslation(QelSceneRenderer_getCamera(renderer)).z, c.z)
            << (c.name ? c.name : "(null)");
    }
    QelRelease(renderer);

    // With no camera in the scene, and not even a render, the getter still answers with a usable
    // camera at z = 1, so callers need no null check for this case.
    QelSceneRenderer empty = makeRenderer({}, 16, 16);
    QelSceneObject camera = QelSceneRenderer_getCamera(empty);
    EXPECT_STREQ(QelSceneObject_getName(camera), "default camera");
    EXPECT_FLOAT_EQ(QelSceneObject_getTranslation(camera).z, 1);
    QelRelease(empty);
}

// Reads an image's pixels as BGRA bytes.
std::vector<unsigned char> pixelsOf(QelImage image)
{
    // A null buffer becomes an empty vector, which the caller catches by checking the size before
    // it looks at any byte.
    const unsigned char *bytes = QelImage_getBuffer(image, GL_BGRA);
    if (!bytes)
        return {};
    // The bytes are copied, so the result outlives the image. The length assumes rows without
    // padding at 4 bytes a pixel: 48 by 32 gives 6144.
    return std::vector<unsigned char>(bytes, bytes + image->pixelsWide * image->pixelsHigh * 4);
}

TEST_F(SceneRenderer, MultisampledRenderWithDepthImageResolvesOnMesa)
{
    // The scene is empty, so the images hold nothing but the cleared values, and wrong numbers
    // point to the clear, the resolve or the depth inversion, not to drawing.
    QelSceneRenderer renderer = makeRenderer({}, 48, 32);
    struct Case
    {
        QelMultisample samples;
        bool invert;
        // Depth is read as 16 bits, so the far clear value 1.0 becomes 65535, and inverted it
        // becomes 0.
        uint16_t clearedDepth;
    };
    // The last row inverts without multisampling, so inversion is checked both with and without a
    // resolve before it.
    const Case cases[] = {{QelMultisample_4, false, 65535},
                          {QelMultisample_4, true, 0},
                          {QelMultisample_8, false, 65535},
                          {QelMultisample_Off, true, 0}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "samples " << c.samples << " invert " << c.invert);
        QelImage image = nullptr, depth = nullptr;
        testing::internal::CaptureStderr();
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, c.samples, &depth, c.invert);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
        ASSERT_NE(image, nullptr);
        ASSERT_NE(depth, nullptr);
        QelRetain(image);
        QelRetain(depth);
        EXPECT_EQ(depth->pixelsWide, 48u);
        EXPECT_EQ(depth->glInternalFormat, (uint32_t)GL_DEPTH_COMPONENT);
        std::vector<unsigned char> pixels = pixelsOf(image);
        ASSERT_EQ(pixels.size(), 48u * 32 * 4);
        // An assertion, not an expectation, so that a wrong clear stops at the first byte and does
        // not print thousands of failures.
        for (unsigned char byte : pixels)
            ASSERT_EQ(byte, 0);
        const uint16_t *depths = reinterpret_cast<const uint16_t *>(QelImage_getBuffer(depth, GL_DEPTH_COMPONENT16));
        ASSERT_NE(depths, nullptr);
        EXPECT_EQ(depths[0], c.clearedDepth);
        // Index 1535 is the last pixel. Together with the first it covers opposite corners, which
        // a resolve of only part of the area would miss.
        EXPECT_EQ(depths[48 * 32 - 1], c.clearedDepth);
        QelRelease(depth);
        QelRelease(image);
    }
    // OpenGL keeps an error until it is asked for, so this one query also catches errors left by
    // the renders above that nobody logged.
    QelGlContext_perform([](CGLContextObj) { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); });

    QelIoSurface surface = QelSceneRenderer_renderToIOSurface(renderer, QelImageColorDepth_8, QelMultisample_4, true);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(QelIoSurfacePool_getWidth(surface), 48u);
    // The caller holds a returned surface until it hands it back here; without this the pool could
    // not give it out again.
    QelIoSurfacePool_disuse(surface, false);
    QelRelease(renderer);
}

TEST_F(SceneRenderer, RefusedRendersTakeNoTexturesAndReturnNull)
{
    // The limit is read from the running driver, so the sizes below exceed it on whatever machine
    // the test runs.
    GLint maximum = 0;
    QelGlContext_perform([&](CGLContextObj) { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum); });
    struct Case
    {
        unsigned int width, height;
    };
    // The first size is one pixel too wide, the second is twice too high, so both dimensions have
    // to be checked. The third has no pixels at all and must be refused too.
    for (Case c : {Case{(unsigned int)maximum + 1, 4}, Case{4, (unsigned int)maximum * 2}, Case{0, 0}})
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        QelSceneRenderer renderer = makeRenderer({}, c.width, c.height);
        // The count is taken for exactly this size and format. A depth texture made for the
        // refused render and then handed back would raise it, so an unchanged count means none was
        // made and pooled.
        unsigned long pooledBefore =
            QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, c.width, c.height);
        // The value 1 is only a marker that differs from null, to prove that the refused render
        // writes both results. It is not an object and must not be retained or released.
        QelImage image = (QelImage)1, depth = (QelImage)1;
        testing::internal::CaptureStderr();
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_4, &depth, false);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(depth, nullptr);
        // An empty size is not larger than any limit, so the message is expected only for the two
        // oversized cases.
        if (c.width)
            EXPECT_NE(log.find("larger than the graphics limit"), std::string::npos) << log;
        EXPECT_EQ(
            QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, c.width, c.height),
            pooledBefore);
        EXPECT_EQ(QelSceneRenderer_renderToIOSurface(renderer, QelImageColorDepth_8, QelMultisample_Off, false),
                  nullptr);
        QelRelease(renderer);
    }
}

TEST_F(SceneRenderer, TexturesTakenForAFailedRenderGoBackToThePool)
{
    QelSceneRenderer renderer = makeRenderer({}, 24, 24);
    // A first render leaves one texture of each kind in the pool's buckets once its images go.
    QelImage image = nullptr, depth = nullptr;
    QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_4, &depth, false);
    QelRetain(image);
    QelRetain(depth);
    QelRelease(image);
    QelRelease(depth);
    // The size is fixed at 24 by 24 and has to match the renderer's, or the counts would come from
    // textures this test never touches.
    auto pooled = [](GLenum format) {
        return QelGlTexturePool_getPooledCount(QelGlPool_Pooled, GL_TEXTURE_2D, format, 24, 24);
    };
    const unsigned long colorBefore = pooled(GL_RGBA), depthBefore = pooled(GL_DEPTH_COMPONENT);
    // With nothing pooled beforehand the comparison below would not show a pooled texture being
    // taken and returned, so the test stops here if the first render left none.
    ASSERT_GE(colorBefore, 1u);
    ASSERT_GE(depthBefore, 1u);
    for (QelMultisample samples : {QelMultisample_Off, QelMultisample_4})
    {
        // Set inside the loop so that both sample settings meet the failure. It strikes once the
        // render has its targets, the moment when textures are out of the pool and could be lost.
        QelSceneRenderer__failNextRenderAfterTargets = true;
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, samples, &depth, false);
        // On the first pass both variables still hold pointers to the images released above, so
        // null here means the failed render really overwrote them.
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(depth, nullptr);
        // A lower count would mean a texture was kept, a higher one that a new texture was made
        // although one was waiting.
        EXPECT_EQ(pooled(GL_RGBA), colorBefore);
        EXPECT_EQ(pooled(GL_DEPTH_COMPONENT), depthBefore);
    }
    QelRelease(renderer);
}

TEST_F(SceneRenderer, FailedSurfaceRenderGivesTheSurfaceBack)
{
    // No other test here uses 20 by 12, so the surface pooled at this size is the one this test
    // put there.
    QelSceneRenderer renderer = makeRenderer({}, 20, 12);
    QelIoSurface first = QelSceneRenderer_renderToIOSurface(renderer, QelImageColorDepth_8, QelMultisample_4, true);
    ASSERT_NE(first, nullptr);
    // The surface has to be back in the pool before the failing render, so that this render picks
    // up the same one.
    QelIoSurfacePool_disuse(first, false);
    QelSceneRenderer__failNextRenderAfterTargets = true;
    EXPECT_EQ(QelSceneRenderer_renderToIOSurface(renderer, QelImageColorDepth_8, QelMultisample_4, true), nullptr);
    // The surface the failed render took is waiting in the pool again.
    QelIoSurface again = nullptr;
    // Taking a surface needs the context, so it happens inside the perform call and the result is
    // carried out through the captured variable.
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint texture = 0;
        again = QelIoSurfacePool_use(context, 20, 12, &texture);
    });
    // Getting the same pointer shows that the failed render let go of it; had it kept the surface,
    // the pool would have had to supply another.
    EXPECT_EQ(again, first);
    QelIoSurfacePool_disuse(again, false);
    QelRelease(renderer);
}

TEST_F(SceneRenderer, RequiredMemoryIsComputedIn64Bits)
{
    struct Case
    {
        uint64_t w, h, bytes, depthBytes;
        unsigned int samples;
        double factor;
        uint64_t expected;
    };
    // The total is the plain image plus the multisampled copy, and the factor scales only the
    // copy: w * h * (bytes + depthBytes) * (1 + samples * factor). In the second row 4096 pixels
    // of 8 bytes make 32768, then four samples add 32768 * 4. In the last, 65536 * 65536 * 20 =
    // 85899345920, and 1 + 4 * 2.5 = 11.
    const Case cases[] = {
        {64, 64, 4, 0, 0, 1, 16384},
        {64, 64, 4, 4, 4, 1, 32768 + 32768 * 4},
        // 70000 x 70000 pixels: 4.9e9, beyond 32 bits before any byte is counted.
        {70000, 70000, 4, 0, 0, 1, 19600000000ull},
        {65536, 65536, 16, 4, 4, 2.5, (uint64_t)(85899345920.0 * 11)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelSceneRenderer_getRequiredBytes(c.w, c.h, c.bytes, c.depthBytes, c.samples, c.factor), c.expected);
}

TEST_F(SceneRenderer, GlStateIsAtRestAfterARender)
{
    QelSceneRenderer renderer = makeRenderer({QelSceneObject_makeDefaultCamera()}, 32, 32);
    for (QelMultisample samples : {QelMultisample_Off, QelMultisample_4})
    {
        QelImage image = nullptr, depth = nullptr;
        // Asking for a multisampled and an inverted depth image sends the render through its extra
        // steps, which have the most state to put back.
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, samples, &depth, true);
        QelRetain(image);
        QelRetain(depth);
        QelGlContext_perform([](CGLContextObj) {
            GLint value = 0;
            GLboolean flag = GL_FALSE;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
            EXPECT_EQ(value, 0);
            glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
            EXPECT_EQ(value, 0);
            glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
            EXPECT_EQ(value, 0);
            // glClear obeys the depth mask. Left off, it would make the next depth clear do
            // nothing, and old depths would stay.
            glGetBooleanv(GL_DEPTH_WRITEMASK, &flag);
            EXPECT_EQ(flag, GL_TRUE);
            EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
            EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
            glGetIntegerv(GL_CULL_FACE_MODE, &value);
            EXPECT_EQ(value, GL_BACK);
            EXPECT_TRUE(glIsEnabled(GL_BLEND));
            struct Enum
            {
                GLenum query;
                GLint expected;
            };
            // One and one-minus-source-alpha with addition is normal blending for colours already
            // multiplied by their alpha. Colour and alpha are queried apart because OpenGL stores
            // them apart.
            for (Enum e : {Enum{GL_BLEND_SRC_RGB, GL_ONE}, Enum{GL_BLEND_DST_RGB, GL_ONE_MINUS_SRC_ALPHA},
                           Enum{GL_BLEND_SRC_ALPHA, GL_ONE}, Enum{GL_BLEND_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                           Enum{GL_BLEND_EQUATION_RGB, GL_FUNC_ADD}, Enum{GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD}})
            {
                glGetIntegerv(e.query, &value);
                EXPECT_EQ(value, e.expected) << std::hex << e.query;
            }
            // Left on, this would turn alpha into sample coverage in later multisampled draws,
            // even those that only want blending.
            EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
            EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE));
        });
        QelRelease(depth);
        QelRelease(image);
    }
    QelRelease(renderer);
}

TEST_F(SceneRenderer, RootGetterRetainsAgainstConcurrentReplacement)
{
    QelSceneRenderer renderer = makeRenderer({}, 8, 8);
    // Starts as true so that the false expected below proves the getter wrote it. A root was set
    // in makeRenderer, but until a render takes it up the getter reports none.
    bool valid = true;
    QelSceneObject before = QelSceneRenderer_getRootSceneObject(renderer, &valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(before, nullptr);

    std::atomic<bool> stop{false};
    std::thread replacer([&] {
        while (!stop)
        {
            // Setting alone does not make a root visible to the getter; the render that follows
            // does. The two are repeated so that roots keep being replaced while the other thread
            // reads them.
            QelSceneRenderer_setRootSceneObject(renderer, QelSceneObject_makeGroup(nullptr, at(1, 2, 3)));
            QelImage image = nullptr;
            QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_Off, nullptr, false);
            QelRetain(image);
            QelRelease(image);
        }
    });
    int seen = 0;
    // The loop aims at 50 roots but gives up after 20 seconds, so a slow machine ends the test and
    // does not hang it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < 50 && std::chrono::steady_clock::now() < deadline)
    {
        QelSceneObject root = QelSceneRenderer_getRootSceneObject(renderer, &valid);
        if (!root)
            continue;
        ++seen;
        // Still alive and whole, whatever the other thread replaced meanwhile.
        EXPECT_EQ(QelSceneObject_getType(root), QelSceneObjectSubType_Group);
        // The y of 2 belongs to the replacer's groups. The first root, at the origin, is never
        // seen, because the replacer sets a new one before its first render.
        EXPECT_FLOAT_EQ(QelSceneObject_getTranslation(root).y, 2);
        // The getter hands over a reference, taken so that a replacement cannot free the root
        // during the checks. Each root obtained has to be released once.
        QelSceneObject_release(root);
    }
    // The flag must be set before the join, or the thread would never leave its loop. The renderer
    // is released only after the join, since the thread uses it until then.
    stop = true;
    replacer.join();
    // Without this the test would pass even if no root had ever been checked.
    EXPECT_GT(seen, 0);
    QelRelease(renderer);
}

TEST_F(SceneRenderer, BlendStatesByModeWithUnlistedModesNotInheriting)
{
    struct Case
    {
        QelBlendMode mode;
        bool depthTest;
        GLenum src, dst, eqRGB;
    };
    // GL_MIN and GL_MAX ignore the blend factors, so the factors of those two rows do not affect
    // the picture. Reverse subtraction takes the source away from the destination. The modes
    // without a row come right after Subtract, so an equation carried over from the previous call
    // would show at once.
    const Case cases[] = {
        {QelBlendMode_Normal, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD},
        {QelBlendMode_Multiply, false, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD},
        {QelBlendMode_DarkerComponent, false, GL_ONE, GL_ONE, GL_MIN},
        {QelBlendMode_LighterComponent, false, GL_ZERO, GL_ZERO, GL_MAX},
        {QelBlendMode_LinearDodge, false, GL_ONE, GL_ONE, GL_FUNC_ADD},
        {QelBlendMode_Subtract, false, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT},
        // Without a row of their own: normal blending, depth test off.
        {QelBlendMode_Screen, false, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD},
        {QelBlendMode_Hue, false, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD},
        {(QelBlendMode)99, false, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD},
    };
    for (const Case &c : cases)
    {
        QelSceneRenderer_BlendState state = QelSceneRenderer_getBlendState(c.mode);
        EXPECT_EQ(state.depthTestEnabled, c.depthTest) << c.mode;
        EXPECT_EQ(state.sourceRGB, c.src) << c.mode;
        EXPECT_EQ(state.destinationRGB, c.dst) << c.mode;
        EXPECT_EQ(state.equationRGB, c.eqRGB) << c.mode;
        // Alpha is added in all modes, even where colour uses a minimum, maximum or subtraction,
        // so coverage builds up the same way whatever the colour does.
        EXPECT_EQ(state.equationAlpha, (GLenum)GL_FUNC_ADD) << c.mode;
    }
}

TEST_F(SceneRenderer, LightUniformNamesAndSentCounts)
{
    struct Case
    {
        unsigned int index;
        const char *suffix;
        const char *expected;
    };
    // Twenty lights fit, so 19 is the last valid index and 20 must give false and an empty name.
    // The two-digit indices check that the number is written in full.
    const Case cases[] = {{0, "].color", "pointLights[0].color"},
                          {10, "].color", "pointLights[10].color"},
                          {19, "].sharpness", "pointLights[19].sharpness"},
                          {20, "].color", ""}};
    for (const Case &c : cases)
    {
        // The longest name here, pointLights[19].sharpness, has 25 characters and a terminator, so
        // 32 bytes are enough. A longer prefix or suffix needs this size looked at again.
        char name[32];
        EXPECT_EQ(QelSceneRenderer_makeLightUniformName(name, "pointLights[", c.index, c.suffix), c.expected[0] != 0);
        EXPECT_STREQ(name, c.expected);
    }
    struct Count
    {
        uint64_t lights;
        unsigned int sent;
    };
    // The count stops at the same limit of 20 as the names, so no light is sent for which no name
    // can be made: 21 lights send 20.
    for (Count c : {Count{0, 0}, Count{3, 3}, Count{20, 20}, Count{21, 20}, Count{1000, 20}})
        EXPECT_EQ(QelSceneRenderer_getSentLightCount(c.lights), c.sent);
}

TEST_F(SceneRenderer, FisheyeVignetteRadii)
{
    struct Case
    {
        double width, sharpness, inner, outer;
    };
    // The radii follow inner = width * sharpness / 2 and outer = width * (1 - sharpness / 2):
    // width 1 and sharpness 0.5 give 0.25 and 0.75. Width 10 gives the result of width 4, 1 and 3,
    // and a negative width counts as 0. Sharpness 7 acts as 1, where both radii meet at 0.5 and
    // the edge is hard.
    const Case cases[] = {{1, 0.5, 0.25, 0.75}, {10, 0.5, 1, 3},  {-1, 0.5, 0, 0},
                          {1, 0, 0, 1},         {1, 1, 0.5, 0.5}, {1, 7, 0.5, 0.5}};
    for (const Case &c : cases)
    {
        QelSceneObject camera =
            QelSceneObject_makeFisheyeCamera(nullptr, QelTransform_makeIdentity(), 180, c.width, c.sharpness);
        QelSceneObject_retain(camera);
        // Left unset because the call below has to write both, also for a negative width.
        double inner, outer;
        QelSceneRendererZup_getVignetteRadii(camera, &inner, &outer);
        EXPECT_NEAR(inner, c.inner, 1e-7) << c.width << " " << c.sharpness;
        EXPECT_NEAR(outer, c.outer, 1e-7) << c.width << " " << c.sharpness;
        QelSceneObject_release(camera);
    }
}

}  // namespace
