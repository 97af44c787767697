// Render Image to Window under Xvfb: the image fills the window's width with its aspect ratio,
// the window's ratio follows the image unless a description set a size or ratio, and the
// instance's record outlives the close.
#include "../../library/window/QelWindowTestSupport.h"

#include "node/qel.image/QelRenderImageToWindowNode.h"
#include "type/QelImageCopy.h"
#include "type/list/QelList_QelWindowProperty.h"

namespace {

std::atomic<int> firings{0};
void countFirings(QelRenderedLayers layers)
{
    QelRenderedLayers_retain(layers);
    firings++;
    QelRenderedLayers_release(layers);
}

QelWindowProperty property(QelWindowPropertyType type)
{
    QelWindowProperty p = QelWindowProperty_makeFromJson(nullptr);
    p.type = type;
    if (type == QelWindowProperty_Size)
    {
        p.width = 640;
        p.height = 480;
    }
    return p;
}

QelWindowDescription description(std::initializer_list<QelWindowPropertyType> types)
{
    QelWindowDescription d = QelListCreate_QelWindowProperty();
    for (QelWindowPropertyType t : types)
        QelListAppendValue_QelWindowProperty(d, property(t));
    QelWindowDescription_retain(d);
    return d;
}

QelImage colourImage(float r, float g, float b, uint32_t w, uint32_t h, float scale = 1)
{
    QelColor c{};
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = 1;
    QelImage image = QelImage_makeColorImage(c, w, h);
    QelImage_retain(image);
    image->scaleFactor = scale;
    return image;
}

struct RenderImageToWindow : WindowFixture
{
    void *instance = nullptr;
    QelGraphicsWindow *w = nullptr;
    OtherClient other;

    void SetUp() override
    {
        WindowFixture::SetUp();
        firings = 0;
        instance = qel_image_render_window2__nodeInstanceInit();
        QelRetain(instance);
        QelWindowOpenGl window = qel_image_render_window2__getWindow(instance);
        ASSERT_NE(window, nullptr);
        w = QelWindowOpenGl_getWindow(window);
        // As in the composition, the window has shown a frame before the first image comes.
        ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
        qel_image_render_window2__nodeInstanceTriggerStart(&instance, countFirings);
        EXPECT_EQ(firings.load(), 1);
    }
    void TearDown() override
    {
        qel_image_render_window2__nodeInstanceTriggerStop(&instance);
        qel_image_render_window2__nodeInstanceFini(&instance);
        QelRelease(instance);
        WindowFixture::TearDown();
    }
    void event(QelImage image, QelWindowDescription d)
    {
        qel_image_render_window2__nodeInstanceEvent(&instance, image, d, d != nullptr, countFirings);
    }
};

TEST_F(RenderImageToWindow, TheWindowFollowsTheImagesRatioInPoints)
{
    QelImage image = colourImage(1, 0, 0, 1920, 1080, 2);
    event(image, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 960 && w->framePixels().height == 540; }))
        << w->framePixels().width << "x" << w->framePixels().height;
    EXPECT_EQ(w->contentAspectRatio().width, 960);
    EXPECT_EQ(w->contentAspectRatio().height, 540);
    EXPECT_EQ(firings.load(), 2);  // the lock changed the ratio
    QelImage_release(image);

    // 1001 × 601 pixels at scale 2 are 500 × 300 points.
    QelImage odd = colourImage(1, 0, 0, 1001, 601, 2);
    event(odd, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return w->contentAspectRatio().width == 500; }));
    EXPECT_EQ(w->contentAspectRatio().height, 300);
    QelImage_release(odd);
}

TEST_F(RenderImageToWindow, TheImageFillsTheWidthOfTheWindow)
{
    // Wider than the screen: the lock fits the window into it, 1280 × 720.
    QelImage image = colourImage(1, 0, 0, 1920, 1080);
    event(image, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 1280 && w->framePixels().height == 720; }))
        << w->framePixels().width << "x" << w->framePixels().height;
    uint64_t frames = w->layer()->framesDrawn();
    event(image, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > frames; }));
    // A frame asked for before the resize may still be the one on screen: wait for the red one.
    // The composition hands the window an image at every display refresh, and so does the wait:
    // one more each time the window has drawn one, because on a loaded X server a single frame
    // presented just after a resize can be lost in the software presentation path.
    auto allRed = [&] {
        for (int x : {2, 640, 1277})
            for (int y : {2, 360, 717})
                if (other.pixel(w->xid(), x, y) != 0xff0000u)
                    return false;
        return true;
    };
    uint64_t handed = w->layer()->framesDrawn();
    pumpUntil([&] {
        if (allRed())
            return true;
        if (w->layer()->framesDrawn() > handed)
        {
            handed = w->layer()->framesDrawn();
            event(image, nullptr);
        }
        return false;
    });
    for (int x : {2, 640, 1277})
        for (int y : {2, 360, 717})
            EXPECT_EQ(other.pixel(w->xid(), x, y), 0xff0000u) << x << "," << y;
    QelImage_release(image);
}

TEST_F(RenderImageToWindow, AnOverriddenSizeKeepsTheWindowAndLetterboxesTheImage)
{
    QelWindowDescription d = description({QelWindowProperty_Size});
    QelImage image = colourImage(0, 0, 1, 200, 100);
    event(image, d);
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 640 && w->framePixels().height == 480; }));
    pumpFor(0.5);
    EXPECT_TRUE(w->contentAspectRatio().isZero());
    uint64_t frames = w->layer()->framesDrawn();
    event(image, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > frames; }));
    // 2:1 in a 4:3 window: a band across the middle, the clear colour above and below.
    struct Row
    {
        int y;
        bool blue;
    } rows[] = {{10, false}, {70, false}, {90, true}, {240, true}, {390, true}, {410, false}, {470, false}};
    for (const Row &r : rows)
        EXPECT_EQ(other.pixel(w->xid(), 320, r.y) == 0x0000ffu, r.blue) << r.y;
    QelImage_release(image);
    QelWindowDescription_release(d);
}

TEST_F(RenderImageToWindow, TheLastSizeOrRatioPropertyDecidesTheOverride)
{
    struct Case
    {
        std::initializer_list<QelWindowPropertyType> types;
        bool locked;
    } cases[] = {
        {{QelWindowProperty_Size, QelWindowProperty_AspectRatioReset}, true},
        {{QelWindowProperty_AspectRatioReset, QelWindowProperty_Size}, false},
        {{QelWindowProperty_Title}, false},  // leaves it as it was (overridden)
    };
    QelImage image = colourImage(0, 1, 0, 300, 100);
    for (const Case &c : cases)
    {
        w->unlockAspectRatio();
        QelWindowDescription d = description(c.types);
        event(image, d);
        pumpFor(0.2);
        EXPECT_EQ(!w->contentAspectRatio().isZero(), c.locked);
        QelWindowDescription_release(d);
    }
    QelImage_release(image);
}

TEST_F(RenderImageToWindow, EmptyImagesAndZeroScalesLeaveTheRatioAlone)
{
    QelImage zeroScale = colourImage(0, 1, 0, 300, 100, 0);
    QelImage nanScale = colourImage(0, 1, 0, 300, 100, std::nanf(""));
    for (QelImage image : {QelImage(nullptr), zeroScale, nanScale})
    {
        event(image, nullptr);
        pumpFor(0.1);
        EXPECT_TRUE(w->contentAspectRatio().isZero());
    }
    QelImage_release(zeroScale);
    QelImage_release(nanScale);
}

}  // namespace
