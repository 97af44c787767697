// Window properties applied in list order: titles, positions, sizes, aspect ratios inside and
// outside their limits, resizability, cursors and levels, as another X client sees them.
#include "QelWindowTestSupport.h"

#include <X11/Xatom.h>

#include <string>

#include "type/QelRenderedLayers.h"
#include "type/list/QelList_QelWindowProperty.h"

namespace {

// The trigger callback is a plain function without user data, so the count lives outside the
// fixture and SetUp has to zero it before each test.
std::atomic<int> firings{0};
void countFirings(QelRenderedLayers layers)
{
    QelRenderedLayers_retain(layers);
    firings++;
    QelRenderedLayers_release(layers);
}

struct WindowProperties : WindowFixture
{
    TestNode node;
    QelWindowOpenGl window = nullptr;
    QelGraphicsWindow *w = nullptr;
    OtherClient other;

    // Waits for the first frame before enabling the triggers. Enabling fires once by itself, so
    // each test starts with firings at 1 and its expected counts include that one.
    void SetUp() override
    {
        WindowFixture::SetUp();
        firings = 0;
        window = open(node);
        ASSERT_NE(window, nullptr);
        w = QelWindowOpenGl_getWindow(window);
        ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
        QelWindowOpenGl_enableTriggers(window, countFirings);
        ASSERT_EQ(firings.load(), 1);
    }
    void TearDown() override
    {
        QelWindowOpenGl_disableTriggers(window);
        closeWindow(window);
        WindowFixture::TearDown();
    }
    // Puts the properties into one list in the order given and hands it over in a single call. The
    // tests read the title and the firings straight after this, without pumping, so they rely on
    // the list being applied when setProperties returns.
    void apply(std::initializer_list<QelWindowProperty> properties)
    {
        QelList_QelWindowProperty list = QelListCreate_QelWindowProperty();
        QelRetain(list);
        for (const QelWindowProperty &p : properties)
            QelListAppendValue_QelWindowProperty(list, p);
        QelWindowOpenGl_setProperties(window, list);
        QelRelease(list);
    }
    // Starts from the defaults that a null JSON value gives, so a test sets just the fields it is
    // about.
    static QelWindowProperty make(QelWindowPropertyType type)
    {
        QelWindowProperty p = QelWindowProperty_makeFromJson(nullptr);
        p.type = type;
        return p;
    }
    static QelWindowProperty size(int64_t width, int64_t height)
    {
        QelWindowProperty p = make(QelWindowProperty_Size);
        p.width = width;
        p.height = height;
        return p;
    }
    static QelWindowProperty aspect(double ratio)
    {
        QelWindowProperty p = make(QelWindowProperty_AspectRatio);
        p.aspectRatio = ratio;
        return p;
    }
    // Reads the title over the other client's connection, after a sync, so the answer is what the
    // server holds. A missing name becomes an empty string, so no title and an empty title compare
    // equal.
    std::string title()
    {
        OtherClient::syncMain();
        char *name = nullptr;
        XFetchName(other.display, w->xid(), &name);
        std::string s = name ? name : "";
        if (name)
            XFree(name);
        return s;
    }
};

TEST_F(WindowProperties, TitleIsSetAndFiresEvenWhenEmpty)
{
    QelWindowProperty p = make(QelWindowProperty_Title);
    p.title = QelText_make("Supershape");
    // The test holds its own reference, so the text stays valid until the release at the end of
    // this step, whatever the list does with it.
    QelRetain(p.title);
    apply({p});
    EXPECT_EQ(title(), "Supershape");
    EXPECT_EQ(firings.load(), 2);
    QelRelease(p.title);

    QelWindowProperty none = make(QelWindowProperty_Title);
    none.title = nullptr;
    apply({none});
    EXPECT_EQ(title(), "");
    EXPECT_EQ(w->titleBackup, "");
    EXPECT_EQ(firings.load(), 3);
}

// The order in the list matters: the ratio takes the width the size entry has just set, so 800 / 2
// gives a height of 400. Against the starting width of 1024 it would be 512.
TEST_F(WindowProperties, SizeThenAspectRatioLocksToTheNewWidth)
{
    apply({size(800, 500), aspect(2)});
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 800 && w->framePixels().height == 400; }))
        << w->framePixels().width << "x" << w->framePixels().height;
    EXPECT_EQ(w->contentAspectRatio().width, 800);
    EXPECT_EQ(w->contentAspectRatio().height, 400);
    EXPECT_FALSE(w->userResizedWindow.load());
}

// A refused ratio must leave the window without a lock, which shows as a zero contentAspectRatio.
// The value 0.0001 is accepted, so the lower limit itself is allowed, while half of it is not.
TEST_F(WindowProperties, AspectRatiosOutsideTheLimitsChangeNothing)
{
    struct Case
    {
        double ratio;
        bool accepted;
    } cases[] = {{0.00005, false}, {20000, false}, {std::nan(""), false}, {0.0001, true}};
    for (const Case &c : cases)
    {
        // Without this, a lock left by an earlier case would make a refused ratio look accepted.
        w->unlockAspectRatio();
        apply({aspect(c.ratio)});
        EXPECT_EQ(!w->contentAspectRatio().isZero(), c.accepted) << c.ratio;
    }
}

TEST_F(WindowProperties, PositionPutsTheContentsTopLeftCorner)
{
    QelWindowProperty p = make(QelWindowProperty_Position);
    p.left = 100;
    p.top = 50;
    apply({p});
    ASSERT_TRUE(pumpUntil([&] { return w->contentRectCached().x == 100 && w->contentRectCached().y == 50; }));
    QelPoint2d position = QelWindowReference_getPosition(window);
    EXPECT_EQ(position.x, 100);
    EXPECT_EQ(position.y, 50);
    // A move fires the updated-window trigger.
    EXPECT_EQ(firings.load(), 2);
}

// A fixed size is expressed by hints that pin the limits to the present 1024 × 768. Making the
// window resizable again must take the maximum away, not just raise it.
TEST_F(WindowProperties, NotResizableFixesTheSizeHints)
{
    QelWindowProperty p = make(QelWindowProperty_Resizable);
    p.resizable = false;
    apply({p});
    XSizeHints hints{};
    long supplied = 0;
    OtherClient::syncMain();
    ASSERT_TRUE(XGetWMNormalHints(other.display, w->xid(), &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMaxSize);
    EXPECT_EQ(hints.max_width, 1024);
    EXPECT_EQ(hints.min_height, 768);
    EXPECT_FALSE(w->windowedStyleIsResizable());
    p.resizable = true;
    apply({p});
    // The new hints go out on the program's connection and are read on another. Without this sync
    // the read could overtake them and return the old ones.
    XSync(QelX11_getDisplay(), False);
    ASSERT_TRUE(XGetWMNormalHints(other.display, w->xid(), &hints, &supplied));
    EXPECT_FALSE(hints.flags & PMaxSize);
    EXPECT_TRUE(w->windowedStyleIsResizable());
}

// The cursor number is stored as given, even -1. The level travels in one list with an interaction
// entry and the unknown type 42, which must not stop it from being applied.
TEST_F(WindowProperties, CursorsAndLevelsAndUnknownKindsAreAccepted)
{
    for (int32_t cursor : {0, 1, 2, 3, 4, 5, 6, 7, -1})
    {
        QelWindowProperty p = make(QelWindowProperty_Cursor);
        p.cursor = QelCursor(cursor);
        apply({p});
        EXPECT_EQ(w->cursor.load(), cursor);
    }
    QelWindowProperty level = make(QelWindowProperty_Level);
    level.level = QelWindowLevel_Floating;
    apply({level, make(QelWindowProperty_Interaction), make(QelWindowPropertyType(42))});
    // Without a manager the window writes the state itself; a manager answers the window's request.
    Atom above = XInternAtom(other.display, "_NET_WM_STATE_ABOVE", False);
    EXPECT_TRUE(pumpUntil([&] {
        OtherClient::syncMain();
        std::vector<Atom> state = QelX11_ewmhGetState(other.display, w->xid());
        return std::find(state.begin(), state.end(), above) != state.end();
    }));
    // Still the one firing from SetUp: none of the cursors, the level or the unknown type fires
    // the trigger.
    EXPECT_EQ(firings.load(), 1);
}

}  // namespace
