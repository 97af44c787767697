// The window as a desktop meets it, with the render-window node in front of it: a manager
// (openbox) that runs before the window, one that starts after it, and none. In each, an image
// that reaches the node before the composition's size (the race at start) must leave no aspect
// lock behind: not in WM_NORMAL_HINTS, not in the window's own enforcement, not in full screen.
#include "QelWindowTestSupport.h"

#include "node/qel.image/QelRenderImageToWindowNode.h"
#include "platform/x11/QelX11.h"
#include "type/QelImageCopy.h"
#include "type/list/QelList_QelWindowProperty.h"

#include <vector>

namespace {

enum class Order
{
    ManagerFirst,
    ManagerAfter,
    NoManager
};

const char *name(Order order)
{
    return order == Order::ManagerFirst   ? "manager first"
           : order == Order::ManagerAfter ? "manager after"
                                          : "no manager";
}

QelImage redImage(uint32_t width, uint32_t height)
{
    QelColor c{};
    c.r = 1;
    c.a = 1;
    QelImage image = QelImage_makeColorImage(c, width, height);
    QelImage_retain(image);
    return image;
}

// The description the composition sends at start: one size, 1024 × 768 points.
QelWindowDescription startingDescription()
{
    QelWindowProperty size = QelWindowProperty_makeFromJson(nullptr);
    size.type = QelWindowProperty_Size;
    size.width = 1024;
    size.height = 768;
    QelWindowDescription d = QelListCreate_QelWindowProperty();
    QelListAppendValue_QelWindowProperty(d, size);
    QelWindowDescription_retain(d);
    return d;
}

bool hasAtom(Display *display, unsigned long window, const char *property, const char *atom)
{
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    Atom wanted = XInternAtom(display, atom, False);
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data)
        for (unsigned long i = 0; i < count; i++)
            found |= reinterpret_cast<Atom *>(data)[i] == wanted;
    if (data)
        XFree(data);
    return found;
}

struct StartOrders : WindowFixture, ::testing::WithParamInterface<Order>
{
    void *instance = nullptr;
    QelGraphicsWindow *w = nullptr;
    OtherClient other;
    WindowManager ownManager;

    void TearDown() override
    {
        if (instance)
        {
            qel_image_render_window2__nodeInstanceTriggerStop(&instance);
            qel_image_render_window2__nodeInstanceFini(&instance);
            QelRelease(instance);
        }
        WindowFixture::TearDown();
        ownManager.stop();
    }
    void event(QelImage image, QelWindowDescription d)
    {
        qel_image_render_window2__nodeInstanceEvent(&instance, image, d, d != nullptr, nullptr);
    }
    XSizeHints hints()
    {
        XSizeHints h{};
        long supplied = 0;
        OtherClient::syncMain();
        XGetWMNormalHints(other.display, w->xid(), &h, &supplied);
        return h;
    }
    // A manager that took the window over tells it how large its frame is.
    bool isFramed()
    {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        OtherClient::syncMain();
        XGetWindowProperty(other.display, w->xid(), XInternAtom(other.display, "_NET_FRAME_EXTENTS", False), 0, 4,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data);
        if (data)
            XFree(data);
        return count == 4;
    }
    unsigned long pixel(int x, int y) { return other.pixel(w->xid(), x, y); }
    bool sizeIs(unsigned width, unsigned height)
    {
        unsigned gw = 0, gh = 0;
        other.geometry(w->xid(), &gw, &gh);
        return gw == width && gh == height && w->framePixels().width == width && w->framePixels().height == height;
    }
    // A red image as large as the window, as the composition renders one for each size it gets,
    // until the window shows it in every corner and the middle.
    bool showsRedEverywhere(unsigned width, unsigned height)
    {
        QelImage image = redImage(width, height);
        event(image, nullptr);
        QelImage_release(image);
        int points[][2] = {{2, 2},
                           {int(width) - 3, 2},
                           {2, int(height) - 3},
                           {int(width) - 3, int(height) - 3},
                           {int(width) / 2, int(height) / 2},
                           {int(width) / 2, 2},
                           {2, int(height) / 2}};
        for (auto &p : points)
            if (pixel(p[0], p[1]) != 0xff0000u)
                return false;
        return true;
    }
};

TEST_P(StartOrders, AnImageBeforeTheSizeLeavesNoAspectLockBehind)
{
    Order order = GetParam();
    if (order == Order::ManagerFirst)
        ASSERT_TRUE(ownManager.start());
    instance = qel_image_render_window2__nodeInstanceInit();
    QelRetain(instance);
    w = QelWindowOpenGl_getWindow(qel_image_render_window2__getWindow(instance));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));

    // The first rendered image reaches the node before the description sent at start.
    QelImage first = redImage(1024, 768);
    event(first, nullptr);
    QelImage_release(first);
    QelWindowDescription d = startingDescription();
    event(nullptr, d);
    QelWindowDescription_release(d);
    ASSERT_TRUE(drainMainQueue());  // the lock and anything after it, queued by the node
    ASSERT_TRUE(pumpUntil([&] { return w->contentAspectRatio().isZero() && sizeIs(1024, 768); }));

    if (order == Order::ManagerAfter)
    {
        ASSERT_TRUE(ownManager.start());
        // It has taken the window over once it framed it.
        ASSERT_TRUE(pumpUntil([&] { return isFramed(); }));
    }
    XSizeHints h = hints();
    EXPECT_FALSE(h.flags & PAspect) << h.min_aspect.x << ":" << h.min_aspect.y;

    // A user's resize keeps the size the user gave, with or without a manager to apply the hints.
    other.resize(w->xid(), 1001, 701);
    ASSERT_TRUE(pumpUntil([&] { return sizeIs(1001, 701); }))
        << w->framePixels().width << "x" << w->framePixels().height << " " << [&] {
               unsigned gw = 0, gh = 0;
               other.geometry(w->xid(), &gw, &gh);
               return std::to_string(gw) + "x" + std::to_string(gh);
           }();
    ASSERT_TRUE(pumpUntil([&] { return showsRedEverywhere(1001, 701); }));
    EXPECT_TRUE(w->contentAspectRatio().isZero());

    // Full screen fills the screen with the picture, no bars.
    w->setFullScreen(true);
    ASSERT_TRUE(pumpUntil(
        [&] { return w->isFullScreen() && !w->programmaticallyTransitioningFullScreen.load() && sizeIs(1280, 1024); },
        10))
        << w->framePixels().width << "x" << w->framePixels().height;
    EXPECT_EQ(hasAtom(other.display, w->xid(), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"), order != Order::NoManager);
    ASSERT_TRUE(pumpUntil([&] { return showsRedEverywhere(1280, 1024); }))
        << std::hex << pixel(640, 2) << " " << pixel(640, 1021) << " " << pixel(2, 512);

    w->setFullScreen(false);
    ASSERT_TRUE(
        pumpUntil([&] { return !w->isFullScreen() && !w->programmaticallyTransitioningFullScreen.load(); }, 10));
    EXPECT_FALSE(hints().flags & PAspect);
}

INSTANTIATE_TEST_SUITE_P(Window, StartOrders,
                         ::testing::Values(Order::ManagerFirst, Order::ManagerAfter, Order::NoManager),
                         [](const ::testing::TestParamInfo<Order> &info) {
                             std::string text = name(info.param);
                             for (char &c : text)
                                 if (c == ' ')
                                     c = '_';
                             return text;
                         });

}  // namespace
