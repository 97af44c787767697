// Full screen under Xvfb: borderless over a 16:9 screen (set up through XRandR) with a 4:3 lock,
// entered by the "View" menu's key equivalent and left by Escape, checked in a screenshot; the
// window-manager path against a stand-in manager that answers or stays silent, where the
// transition semaphore must always come back; and the popup menu running an item.
#include "QelWindowTestSupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <vector>

#include "support/app/QelAppMenu.h"

// LeakSanitizer's tracer crashes while it stops this process's threads at exit, after the test
// has changed the X screen's size; the heap's live count still checks what the tests make.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

const unsigned long red = 0xff0000, blue = 0x0000ff, black = 0x000000;

std::string fullScreenItemTitle()
{
    QelMenuItemRef view = QelMenu_findItemWithTag(QelApp_getMenu(), QelViewMenuItemTag);
    if (!view)
        return "";
    QelMenuItemRef item = QelMenu_findItemWithTag(view->submenu, QelFullScreenMenuItemTag);
    return item ? item->title : "";
}

// Xvfb's screen is 5:4; a 16:9 mode makes it wider than 4:3.
bool makeScreenWide(Display *display, unsigned width, unsigned height)
{
    Window root = DefaultRootWindow(display);
    XRRScreenResources *resources = XRRGetScreenResources(display, root);
    if (!resources || resources->noutput < 1 || resources->ncrtc < 1)
        return false;
    XRRModeInfo info{};
    std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
    info.name = name.data();
    info.nameLength = unsigned(name.size());
    info.width = width;
    info.height = height;
    info.dotClock = 74250000;
    info.hSyncStart = width + 110;
    info.hSyncEnd = width + 150;
    info.hTotal = width + 370;
    info.vSyncStart = height + 5;
    info.vSyncEnd = height + 10;
    info.vTotal = height + 30;
    RRMode mode = XRRCreateMode(display, root, &info);
    RROutput output = resources->outputs[0];
    XRRAddOutputMode(display, output, mode);
    XRROutputInfo *outputInfo = XRRGetOutputInfo(display, resources, output);
    RRCrtc crtc = outputInfo->crtc ? outputInfo->crtc : resources->crtcs[0];
    Status status = XRRSetCrtcConfig(display, resources, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
    XRRSetScreenSize(display, root, int(width), int(height), int(width * 254 / 960), int(height * 254 / 960));
    XSync(display, False);
    XRRFreeOutputInfo(outputInfo);
    XRRFreeScreenResources(resources);
    return status == RRSetConfigSuccess;
}

struct FullScreen : WindowFixture
{
    TestNode node;
    QelWindowOpenGl window = nullptr;
    QelGraphicsWindow *w = nullptr;
    OtherClient other;
    Window managerCheck = 0;

    void openWindow()
    {
        window = open(node);
        ASSERT_NE(window, nullptr);
        w = QelWindowOpenGl_getWindow(window);
        ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
    }
    void TearDown() override
    {
        if (window)
            closeWindow(window);
        WindowFixture::TearDown();
    }
    void pressKey(KeySym key, std::vector<KeySym> modifiers)
    {
        OtherClient::syncMain();
        XSetInputFocus(other.display, w->xid(), RevertToParent, CurrentTime);
        XSync(other.display, False);
        for (KeySym m : modifiers)
            XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, m), True, 0);
        XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, key), True, 0);
        XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, key), False, 0);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, *m), False, 0);
        XSync(other.display, False);
    }
    bool drawnAt(unsigned width, unsigned height)
    {
        w->layer()->setNeedsDisplay();
        unsigned gw = 0, gh = 0;
        other.geometry(w->xid(), &gw, &gh);
        return node.width == width && node.height == height && gw == w->framePixels().width &&
               gh == w->framePixels().height;
    }
    std::string describe()
    {
        unsigned gw = 0, gh = 0;
        other.geometry(w->xid(), &gw, &gh);
        return "node " + std::to_string(node.width) + "x" + std::to_string(node.height) + ", window " +
               std::to_string(gw) + "x" + std::to_string(gh) + ", seen " + std::to_string(int(w->framePixels().width)) +
               "x" + std::to_string(int(w->framePixels().height)) + " at " + [&] {
                   int x = 0, y = 0;
                   Window child;
                   XTranslateCoordinates(other.display, w->xid(), DefaultRootWindow(other.display), 0, 0, &x, &y,
                                         &child);
                   return std::to_string(x) + "," + std::to_string(y);
               }();
    }
    // A window manager as far as the window can tell: it names itself and supports full screen.
    // Tests that use it skip themselves under a real manager, which answers in its own way.
    void pretendWindowManager()
    {
        Display *d = other.display;
        Window root = DefaultRootWindow(d);
        managerCheck = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&managerCheck), 1);
        XChangeProperty(d, managerCheck, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&managerCheck), 1);
        Atom supported[] = {XInternAtom(d, "_NET_WM_STATE", False), XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)};
        XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(supported), 2);
        XSync(d, False);
    }
    // The manager's answer: the window's state now holds (or lacks) full screen.
    void answerFullScreen(bool on)
    {
        Display *d = other.display;
        Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(d, w->xid(), XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&fullScreen), on ? 1 : 0);
        XSync(d, False);
    }
    static bool semaphoreIsFree()
    {
        if (dispatch_semaphore_wait(QelGraphicsWindow_fullScreenTransitionSemaphore, DISPATCH_TIME_NOW) != 0)
            return false;
        dispatch_semaphore_signal(QelGraphicsWindow_fullScreenTransitionSemaphore);
        return true;
    }
};

// The screen a manager works with (its _NET_WORKAREA); it learns of a new size after the server.
bool managerSeesScreenOf(Display *display, long width, long height)
{
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), 0, 4, False,
                       XA_CARDINAL, &type, &format, &count, &after, &data);
    long *area = reinterpret_cast<long *>(data);
    bool seen = count == 4 && area[0] == 0 && area[1] == 0 && area[2] == width && area[3] == height;
    if (data)
        XFree(data);
    return seen;
}

TEST_F(FullScreen, TheMenuKeyLetterboxesALockedRatioAndEscapeRestoresTheWindow)
{
    // Under openbox, now and then, the picture read back after the screen's mode changed stays cut
    // to an earlier size although every frame is drawn at the new one; until that is understood,
    // the letterbox is checked here without a manager (full screen under one is checked by the
    // start-order and popup tests).
    if (testsRunUnderAWindowManager())
        GTEST_SKIP() << "the picture read back after a mode change under openbox is not yet reliable";
    ASSERT_TRUE(makeScreenWide(other.display, 1280, 720));
    if (runningWindowManager(other.display))
        ASSERT_TRUE(pumpUntil([&] { return managerSeesScreenOf(other.display, 1280, 720); }));
    openWindow();
    // A manager fits the window into the narrower screen, which counts as the user's resize: the
    // lock then keeps the window's width, so it comes once the size has arrived.
    w->setContentSize({640, 480});
    ASSERT_TRUE(pumpUntil([&] { return drawnAt(640, 480); })) << describe();
    w->setAspectRatio(640, 480);
    ASSERT_TRUE(pumpUntil([&] { return drawnAt(640, 480); })) << describe();
    ASSERT_EQ(fullScreenItemTitle(), "Enter Full Screen");

    pressKey(XK_f, {XK_Control_L});
    // 4:3 on 1280 × 720: a 960 × 720 picture with 160-pixel bars on both sides.
    ASSERT_TRUE(pumpUntil(
        [&] { return w->isFullScreen() && !w->programmaticallyTransitioningFullScreen.load() && drawnAt(960, 720); }));
    EXPECT_EQ(fullScreenItemTitle(), "Exit Full Screen");
    unsigned gw = 0, gh = 0;
    other.geometry(w->xid(), &gw, &gh);
    EXPECT_EQ(gw, 1280u);
    EXPECT_EQ(gh, 720u);
    struct Case
    {
        int x, y;
        unsigned long expected;
    } cases[] = {{5, 360, black},  {159, 100, black}, {1121, 360, black}, {1275, 700, black},
                 {160, 100, blue}, {640, 300, blue},  {1119, 600, red},   {640, 500, red}};
    // A frame drawn while a manager was still resizing may be on screen for a moment yet.
    pumpUntil([&] {
        w->layer()->setNeedsDisplay();
        for (const Case &c : cases)
            if (other.pixel(w->xid(), c.x, c.y) != c.expected)
                return false;
        return true;
    });
    for (const Case &c : cases)
        EXPECT_EQ(other.pixel(w->xid(), c.x, c.y), c.expected) << c.x << "," << c.y << " " << describe();
    QelWindowSize aspect = w->contentAspectRatio();
    EXPECT_DOUBLE_EQ(aspect.width / aspect.height, 4.0 / 3.0);

    // Other keys do nothing; Escape leaves.
    pressKey(XK_a, {});
    pumpFor(0.2);
    EXPECT_TRUE(w->isFullScreen());
    pressKey(XK_Escape, {});
    ASSERT_TRUE(pumpUntil([&] { return !w->isFullScreen() && drawnAt(640, 480); }));
    EXPECT_EQ(fullScreenItemTitle(), "Enter Full Screen");
    other.geometry(w->xid(), &gw, &gh);
    EXPECT_EQ(gw, 640u);
    EXPECT_EQ(gh, 480u);
    pressKey(XK_Escape, {});
    pumpFor(0.2);
    EXPECT_FALSE(w->isFullScreen());
}

TEST_F(FullScreen, AWindowManagerTransitionHoldsTheSemaphoreUntilTheManagerAnswers)
{
    if (testsRunUnderAWindowManager())
        GTEST_SKIP() << "a stand-in manager needs the display to itself";
    pretendWindowManager();
    openWindow();
    QelGraphicsWindow_fullScreenTransitionTimeout = 30;
    w->setFullScreen(true);
    // The title changes as soon as the transition has been asked for.
    EXPECT_EQ(fullScreenItemTitle(), "Exit Full Screen");
    ASSERT_TRUE(pumpUntil([&] { return w->programmaticallyTransitioningFullScreen.load(); }));
    EXPECT_FALSE(semaphoreIsFree());
    answerFullScreen(true);
    ASSERT_TRUE(pumpUntil([&] { return !w->programmaticallyTransitioningFullScreen.load(); }));
    EXPECT_TRUE(semaphoreIsFree());
    EXPECT_TRUE(w->isFullScreen());

    w->setFullScreen(false);
    ASSERT_TRUE(pumpUntil([&] { return w->programmaticallyTransitioningFullScreen.load(); }));
    answerFullScreen(false);
    ASSERT_TRUE(pumpUntil([&] { return !w->programmaticallyTransitioningFullScreen.load(); }));
    EXPECT_TRUE(semaphoreIsFree());
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_EQ(fullScreenItemTitle(), "Enter Full Screen");
}

TEST_F(FullScreen, ATransitionTheManagerNeverFinishesGivesTheSemaphoreBack)
{
    if (testsRunUnderAWindowManager())
        GTEST_SKIP() << "a stand-in manager needs the display to itself";
    pretendWindowManager();
    openWindow();
    QelGraphicsWindow_fullScreenTransitionTimeout = 0.5;
    // Two silent transitions in a row: the second still gets its turn.
    for (int i = 0; i < 2; i++)
    {
        w->setFullScreen(true);
        ASSERT_TRUE(pumpUntil([&] { return w->programmaticallyTransitioningFullScreen.load(); })) << i;
        ASSERT_TRUE(pumpUntil([&] { return !w->programmaticallyTransitioningFullScreen.load(); })) << i;
        EXPECT_TRUE(semaphoreIsFree());
        // Nobody made it full screen: the window says so.
        EXPECT_FALSE(w->isFullScreen());
        EXPECT_EQ(fullScreenItemTitle(), "Enter Full Screen");
    }
    // A window that goes in the middle of a transition gives the semaphore back too.
    QelGraphicsWindow_fullScreenTransitionTimeout = 30;
    w->setFullScreen(true);
    ASSERT_TRUE(pumpUntil([&] { return w->programmaticallyTransitioningFullScreen.load(); }));
    EXPECT_FALSE(semaphoreIsFree());
    closeWindow(window);
    window = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return semaphoreIsFree(); }));
}

TEST_F(FullScreen, ThePopupMenuListsTheItemsAndRunsTheOneClicked)
{
    openWindow();
    w->setContentSize({400, 300});
    ASSERT_TRUE(pumpUntil([&] { return drawnAt(400, 300); }));
    ASSERT_EQ(fullScreenItemTitle(), "Enter Full Screen");
    // A right click opens it where the pointer is, inside the window wherever a manager put it.
    int left = 0, top = 0;
    Window child;
    OtherClient::syncMain();
    XTranslateCoordinates(other.display, w->xid(), DefaultRootWindow(other.display), 50, 50, &left, &top, &child);
    XTestFakeMotionEvent(other.display, -1, left, top, 0);
    XTestFakeButtonEvent(other.display, 3, True, 0);
    XTestFakeButtonEvent(other.display, 3, False, 0);
    XSync(other.display, False);
    ASSERT_TRUE(pumpUntil([&] { return w->isPopupMenuShown(); }));
    // Lines: "File", its item, "View", its item: the fourth line enters full screen.
    pumpFor(0.1);
    XTestFakeMotionEvent(other.display, -1, left + 20, top + 2 + 3 * 20 + 10, 0);
    XTestFakeButtonEvent(other.display, 1, True, 0);
    XTestFakeButtonEvent(other.display, 1, False, 0);
    XSync(other.display, False);
    ASSERT_TRUE(pumpUntil([&] { return w->isFullScreen() && !w->isPopupMenuShown(); }));
    EXPECT_EQ(fullScreenItemTitle(), "Exit Full Screen") << QelApp_getMenu().get();

    // The menu key opens it too, and Escape closes it without running anything.
    pressKey(XK_Menu, {});
    ASSERT_TRUE(pumpUntil([&] { return w->isPopupMenuShown(); }));
    XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, XK_Escape), True, 0);
    XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, XK_Escape), False, 0);
    XSync(other.display, False);
    ASSERT_TRUE(pumpUntil([&] { return !w->isPopupMenuShown(); }));
    pumpFor(0.2);
    EXPECT_TRUE(w->isFullScreen());
}

}  // namespace
