// Render Scene to Image as the composition calls it: the composition's chain of supershape,
// wireframe shader, back faces and noise rendered into an image that shows the wireframe
// colour; sizes of zero or below give no images (never a wrapped four-billion-pixel request),
// sizes above the GL's limit are clamped to it. Runs on Mesa. Ends with the live count unchanged.
#include "node/qel.image/QelRenderSceneToImageNode.h"

#include <gtest/gtest.h>

#include "QelTestKit.h"

#include <cmath>

#include "node/qel.scene/QelBackNode.h"
#include "node/qel.scene/QelNoiseNode.h"
#include "node/qel.scene/QelSupershapeNode.h"
#include "node/qel.shader/QelWireframeShaderNode.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"
#include "type/QelImage.h"
#include "type/QelSceneObject.h"
#include "type/QelShader.h"
#include "type/QelTransform.h"
#include "type/list/QelList_QelSceneObject.h"

namespace {

class RenderSceneToImageNode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs before counting starts, so anything this call leaves on the heap stays out of the
        // test's live count.
        QelShader_make_QelShader(nullptr);
        qeltest::countHeapValuesFromHere();
    }
};

QelRange range(double minimum, double maximum)
{
    // The braces zero any member that is not set below.
    QelRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

// In 8-bit channels this is about 252, 111, 207 (0.989 x 255 = 252.2), the values the pixel test
// looks for.
const QelColor published = {0.98901349306106567f, 0.43573662638664246f, 0.81174945831298828f, 1};

// The scene the composition renders at its defaults: one noised, two-sided wireframe supershape.
QelList_QelSceneObject composedScene()
{
    // Each object made here is retained as soon as it is returned and released once the next stage
    // has used it. What must outlive this function has to be held by the list.
    QelShader shader = nullptr;
    qel_shader_make_wireframe__nodeEvent(published, published, 0.25, 0, true, true, &shader);
    QelRetain(shader);
    void *supershape = qel_scene_make_supershape_QelShader__nodeInstanceInit();
    QelRetain(supershape);
    QelSceneObject shape = nullptr, back = nullptr, noised = nullptr;
    QelTransform transform =
        QelTransform_makeEuler(QelPoint3d{0, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1.2f, 1.2f, 1.2f});
    qel_scene_make_supershape_QelShader__nodeInstanceEvent(&supershape, transform, shader, 16, 1, 1, 3.4000000000000004,
                                                           1, 1, range(-180, 180), range(1, 1), 6, 11, &shape);
    QelRetain(shape);
    qel_scene_back__nodeEvent(shape, true, &back);
    QelRetain(back);
    void *noise = qel_scene_noise__nodeInstanceInit();
    QelRetain(noise);
    // Takes the two-sided object, not the bare shape, so the stages run in the order shape, back,
    // noise.
    qel_scene_noise__nodeInstanceEvent(&noise, back, 0, QelPoint3d{0.5f, 0.5f, 0.5f}, 0.1, &noised);
    QelRetain(noised);
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    QelRetain(list);
    QelListAppendValue_QelSceneObject(list, noised);
    // Drops the local hold; from here on the list keeps the noised object alive.
    QelRelease(noised);
    qel_scene_noise__nodeInstanceFini(&noise);
    QelRelease(noise);
    QelRelease(back);
    QelRelease(shape);
    // Fini comes before the release, while the instance's cell still exists.
    qel_scene_make_supershape_QelShader__nodeInstanceFini(&supershape);
    QelRelease(supershape);
    QelRelease(shader);
    // Returned with one retain, which the caller must release.
    return list;
}

// Both images stay null when the node gives none, so tests check them before reading any field.
struct Rendered
{
    QelImage image = nullptr, depth = nullptr;
};

// Retains both outputs for the caller, who releases them after use.
Rendered render(void **cell, QelList_QelSceneObject list, int64_t width, int64_t height)
{
    Rendered r;
    qel_scene_render_image2__nodeInstanceEvent(cell, list, width, height, QelImageColorDepth_8, QelMultisample_4,
                                               nullptr, &r.image, &r.depth);
    QelRetain(r.image);
    QelRetain(r.depth);
    return r;
}

TEST_F(RenderSceneToImageNode, ComposedSceneShowsTheWireframeColour)
{
    QelList_QelSceneObject list = composedScene();
    void *cell = qel_scene_render_image2__nodeInstanceInit();
    QelRetain(cell);
    Rendered r = render(&cell, list, 160, 120);
    ASSERT_NE(r.image, nullptr);
    ASSERT_NE(r.depth, nullptr);
    EXPECT_EQ(r.image->pixelsWide, 160u);
    EXPECT_EQ(r.image->pixelsHigh, 120u);
    const unsigned char *pixels = QelImage_getBuffer(r.image, GL_RGBA);
    ASSERT_NE(pixels, nullptr);
    // lit counts nearly opaque pixels, and close counts those among them that have the published
    // colour.
    int close = 0, lit = 0;
    for (int i = 0; i < 160 * 120; ++i)
    {
        const unsigned char *p = pixels + 4 * i;
        // Leaves out the empty background and pixels that are only partly covered, whose colour
        // would not match.
        if (p[3] < 250)
            continue;
        ++lit;
        // Allows 3 steps per channel for rounding, so red may be 249 to 255, green 108 to 114 and
        // blue 204 to 210.
        if (std::abs(p[0] - 252) <= 3 && std::abs(p[1] - 111) <= 3 && std::abs(p[2] - 207) <= 3)
            ++close;
    }
    EXPECT_GT(close, 100) << "of " << lit << " opaque pixels";
    // Half of the 19,200 pixels is 9,600. A surface drawn filled could pass the colour check
    // above, but is meant to fail here.
    EXPECT_LT(lit, 160 * 120 / 2) << "a wireframe leaves most of the picture empty";
    QelRelease(r.image);
    QelRelease(r.depth);
    qel_scene_render_image2__nodeInstanceFini(&cell);
    QelRelease(cell);
    QelRelease(list);
}

TEST_F(RenderSceneToImageNode, SizesAtOrBelowZeroGiveNoImagesAndLargeOnesAreClamped)
{
    struct Case
    {
        int64_t width, height;
    };
    // An empty list is enough, since only the sizes matter in this test.
    QelList_QelSceneObject list = QelListCreate_QelSceneObject();
    QelRetain(list);
    void *cell = qel_scene_render_image2__nodeInstanceInit();
    QelRetain(cell);
    // The values catch a sign lost by narrowing: cut to 32 bits, -1 becomes 4294967295 and
    // -4294967295 becomes 1. INT64_MIN has no positive counterpart, so negating it would overflow.
    for (const Case &c : {Case{0, 10}, Case{10, 0}, Case{-1, 10}, Case{10, -4294967295LL}, Case{INT64_MIN, 1}})
    {
        Rendered r = render(&cell, list, c.width, c.height);
        EXPECT_EQ(r.image, nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(r.depth, nullptr);
    }
    // The largest input yields the limit itself, so the test needs no fixed number for the GL in
    // use.
    const unsigned int limit = QelRenderSceneToImage_clampSize(INT64_MAX);
    EXPECT_GE(limit, 1024u);
    EXPECT_EQ(QelRenderSceneToImage_clampSize(int64_t(1) << 40), limit);
    // Cut to 32 bits this would be 5, a plausible but wrong size; the clamp has to compare in 64
    // bits.
    EXPECT_EQ(QelRenderSceneToImage_clampSize(4294967296LL + 5), limit);
    EXPECT_EQ(QelRenderSceneToImage_clampSize(320), 320u);
    EXPECT_EQ(QelRenderSceneToImage_clampSize(-320), 0u);
    // A wide request renders at the limit instead of failing or wrapping.
    Rendered wide = render(&cell, list, int64_t(1) << 33, 2);
    // The low 32 bits of 2^33 are all zero, so a narrowed width would be 0 and give no image.
    ASSERT_NE(wide.image, nullptr);
    EXPECT_EQ(wide.image->pixelsWide, limit);
    QelRelease(wide.image);
    QelRelease(wide.depth);
    qel_scene_render_image2__nodeInstanceFini(&cell);
    QelRelease(cell);
    QelRelease(list);
}

}  // namespace
