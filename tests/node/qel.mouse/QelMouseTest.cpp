// Mouse listeners and status under a private X server, driven by XTest from a second
// connection as a person's pointer would be; the main loop is pumped to deliver the events.
#include "library/window/QelWindowTestSupport.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "node/qel.mouse/QelGraphicsViewTouches.h"
#include "node/qel.mouse/QelMouse.h"
#include "node/qel.mouse/QelMouseEvents.h"

namespace {

// Each test starts one or more listeners on a window, fakes input through the pointer helper,
// pumps the main loop and compares the points or counts its callbacks recorded. The fixture opens
// the window and leaves the pointer at the content's centre, so a click made straight away is
// expected at composition point (0, 0). Callbacks capture the test's locals by reference, so
// listening has to end before the test returns. Touches and pressure do not go through XTest: they
// are handed straight to the code that handles them.
struct Pointer
{
    // Null when no display can be opened. SetUp asserts on it before any helper uses it, and the
    // destructor checks it because the fixture is destroyed even after a failed SetUp.
    Display *display = XOpenDisplay(nullptr);
    ~Pointer()
    {
        if (display)
            XCloseDisplay(display);
    }
    void moveTo(int x, int y)
    {
        // Screen -1 means the screen the pointer is on. The XSync that follows returns once the
        // server has processed the fake motion, but the listeners hear of it only when the loop is
        // next pumped.
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }
    void button(unsigned button, bool down)
    {
        XTestFakeButtonEvent(display, button, down, CurrentTime);
        XSync(display, False);
    }
    void key(KeySym keysym, bool down)
    {
        // XTest takes keycodes, so the keysym is looked up in the server's current keyboard
        // mapping.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down, CurrentTime);
        XSync(display, False);
    }
    // Press and release are both sent before the loop is pumped, so no callback gets to run
    // between them. Buttons 4 to 7 make scroll steps this way.
    void click(unsigned b = 1)
    {
        button(b, true);
        button(b, false);
    }
    // Root position of a window's pixel.
    void rootOf(unsigned long window, int x, int y, int *rx, int *ry)
    {
        // XTranslateCoordinates insists on somewhere to store the child window; the value is not
        // used. The pixel asked for may lie outside the window, which is how tests find a point
        // beyond its edge.
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, rx, ry, &child);
    }
};

struct MouseListeners : WindowFixture
{
    TestNode node;
    // Stays null until SetUp has opened it, which is what TearDown goes by.
    QelWindowOpenGl window = nullptr;
    QelGraphicsWindow *w = nullptr;
    Pointer pointer;
    int centreX = 0, centreY = 0;  // root position of the content's centre

    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_NE(pointer.display, nullptr);
        window = open(node);
        ASSERT_NE(window, nullptr);
        w = QelWindowOpenGl_getWindow(window);
        // Size and root position are read only after a frame has been drawn, when the window is
        // really up.
        ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
        QelWindowSize size = w->framePixels();
        pointer.rootOf(w->xid(), int(size.width) / 2, int(size.height) / 2, &centreX, &centreY);
        pointer.moveTo(centreX, centreY);
        // Delivers this first motion now, so that a test counting moves does not find it among its
        // own.
        pumpFor(0.1);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion ended SetUp early, so there may be no
        // window to close.
        if (window)
            closeWindow(window);
        WindowFixture::TearDown();
    }
    // The caller owns the returned mouse and gives it up through finish, or by stopping and
    // releasing it itself.
    QelMouse makeMouse()
    {
        QelMouse mouse = QelMouse_make();
        QelRetain(mouse);
        return mouse;
    }
    void finish(QelMouse mouse)
    {
        // Stop comes before release: the callbacks refer to locals of the test and must not be
        // called once those are gone.
        QelMouse_stopListening(mouse);
        QelRelease(mouse);
    }
};

TEST_F(MouseListeners, ThreeQuickClicksFireTheTripleClickTriggerOnce)
{
    struct Case
    {
        int clicks;
        // Expected calls of each trigger. A series fires one trigger only: two clicks give (0, 1,
        // 0), not a single click followed by a double one, and a fourth click adds nothing to the
        // triple.
        int single, twice, triple;
    } cases[] = {{1, 1, 0, 0}, {2, 0, 1, 0}, {3, 0, 0, 1}, {4, 0, 0, 1}};
    for (const Case &c : cases)
    {
        QelMouse mouse = makeMouse();
        int single = 0, twice = 0, triple = 0;
        QelPoint2d at{};
        QelMouse_startListeningForClicksWithCallback(
            mouse, [&](QelPoint2d) { single++; }, [&](QelPoint2d) { twice++; },
            [&](QelPoint2d p) {
                triple++;
                at = p;
            },
            QelMouseButton_Left, window, QelModifierKey_Any);
        for (int i = 0; i < c.clicks; i++)
        {
            // A gap of 0.03 s keeps the clicks in one series; four of them take about 0.12 s.
            pointer.click();
            pumpFor(0.03);
        }
        // Outlasts the wait for a possible further click, after which a single or double click is
        // decided.
        pumpFor(1.0);
        EXPECT_EQ(single, c.single) << c.clicks;
        EXPECT_EQ(twice, c.twice) << c.clicks;
        EXPECT_EQ(triple, c.triple) << c.clicks;
        if (c.triple)
        {
            EXPECT_NEAR(at.x, 0, 0.01);
            EXPECT_NEAR(at.y, 0, 0.01);
        }
        finish(mouse);
        pumpFor(0.6);  // the next case's first click must not count as a fourth
    }
}

TEST_F(MouseListeners, PendingClickDecisionKeepsTheClickedPosition)
{
    QelMouse mouse = makeMouse();
    std::vector<QelPoint2d> fired;
    // A single click is held back for a while even though no double or triple callback is given,
    // which is the time this test moves the pointer in.
    QelMouse_startListeningForClicksWithCallback(
        mouse, [&](QelPoint2d p) { fired.push_back(p); }, nullptr, nullptr, QelMouseButton_Left, window,
        QelModifierKey_Any);
    pointer.click();
    pumpFor(0.05);
    // The pointer leaves before the decision is due; the click still happened in the centre.
    pointer.moveTo(centreX + 300, centreY + 200);
    pumpFor(1.0);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NEAR(fired[0].x, 0, 0.01);
    EXPECT_NEAR(fired[0].y, 0, 0.01);
    finish(mouse);
}

TEST_F(MouseListeners, ReleaseOutsideTheViewFiresOnlyWithTheFilterOff)
{
    QelMouse filtered = makeMouse(), unfiltered = makeMouse();
    std::vector<QelPoint2d> filteredReleases, unfilteredReleases;
    // The last argument decides whether releases outside the view are let through: false here,
    // true for the second listener. Everything else about the two is the same.
    QelMouse_startListeningForReleasesWithCallback(
        filtered, [&](QelPoint2d p) { filteredReleases.push_back(p); }, QelMouseButton_Left, window, QelModifierKey_Any,
        false);
    QelMouse_startListeningForReleasesWithCallback(
        unfiltered, [&](QelPoint2d p) { unfilteredReleases.push_back(p); }, QelMouseButton_Left, window,
        QelModifierKey_Any, true);
    QelWindowSize size = w->framePixels();
    int outsideX = 0, outsideY = 0;
    // A point 100 pixels right of the content, at half its height. The right edge is at x = 1 in
    // composition coordinates, so the release is expected at x above 1 and y near 0.
    pointer.rootOf(w->xid(), int(size.width) + 100, int(size.height) / 2, &outsideX, &outsideY);
    // The press happens inside the window. X then keeps reporting the pointer to that window until
    // the button is let go, even beyond its edge.
    pointer.button(1, true);
    pumpFor(0.05);
    pointer.moveTo(outsideX, outsideY);
    pumpFor(0.05);
    pointer.button(1, false);
    pumpFor(0.2);
    EXPECT_TRUE(filteredReleases.empty());
    ASSERT_EQ(unfilteredReleases.size(), 1u);
    EXPECT_GT(unfilteredReleases[0].x, 1);
    EXPECT_NEAR(unfilteredReleases[0].y, 0, 0.01);

    // Back inside, both hear the release.
    pointer.moveTo(centreX, centreY);
    pointer.click();
    pumpFor(0.2);
    // The second release takes the filtered count from 0 to 1 and the unfiltered one from 1 to 2.
    EXPECT_EQ(filteredReleases.size(), 1u);
    EXPECT_EQ(unfilteredReleases.size(), 2u);
    finish(filtered);
    finish(unfiltered);
}

TEST_F(MouseListeners, StatusPollReportsTheLeftButtonHeld)
{
    // Paired with the disuse at the end of the test; all polling happens between the two.
    QelMouseStatus_use();
    pumpFor(0.05);
    struct Case
    {
        QelMouseButton button;
        // The modifier the poll asks for, while the next field says whether Control is really held
        // down. Only the left button is ever pressed, so the other buttons are expected to read as
        // up unless Control is held.
        QelModifierKey key;
        bool control;
        bool pressed;
    } cases[] = {
        {QelMouseButton_Left, QelModifierKey_Any, false, true},
        {QelMouseButton_Any, QelModifierKey_Any, false, true},
        {QelMouseButton_Right, QelModifierKey_Any, false, false},
        {QelMouseButton_Middle, QelModifierKey_Any, false, false},
        {QelMouseButton_Left, QelModifierKey_Shift, false, false},
        {QelMouseButton_Left, QelModifierKey_None, false, true},
        // Control with the left button counts as the right button, whatever key is asked for.
        {QelMouseButton_Right, QelModifierKey_Shift, true, true},
    };
    for (const Case &c : cases)
    {
        if (c.control)
            pointer.key(XK_Control_L, true);
        pointer.button(1, true);
        // Gives the loop time to take in the press before the status is polled.
        pumpFor(0.1);
        QelPoint2d position{};
        bool pressed = false;
        // The return value says that a status was reported, not that the button is down. Asking
        // for Left with Shift while no key is held returns true with pressed false. Without a
        // window the position is in screen pixels, hence the comparison with centreX and centreY.
        EXPECT_TRUE(QelMouse_getStatus(&position, &pressed, c.button, nullptr, c.key, false));
        EXPECT_EQ(pressed, c.pressed) << c.button << " " << c.key;
        EXPECT_NEAR(position.x, centreX, 0.5);
        EXPECT_NEAR(position.y, centreY, 0.5);
        pointer.button(1, false);
        if (c.control)
            pointer.key(XK_Control_L, false);
        pumpFor(0.1);
        // Set to true first, so that the check below proves the poll wrote false rather than left
        // the variable alone.
        pressed = true;
        QelMouse_getStatus(&position, &pressed, c.button, nullptr, QelModifierKey_Any, false);
        EXPECT_FALSE(pressed);
    }
    // Nothing has the focus: an active-only poll reports nothing.
    QelPoint2d untouched{};
    // A marker value: it must still be there after a poll that reports nothing.
    untouched.x = 42;
    bool pressed = false;
    XSetInputFocus(pointer.display, PointerRoot, RevertToPointerRoot, CurrentTime);
    // The server has to have applied the focus change before the poll that depends on it.
    XSync(pointer.display, False);
    EXPECT_FALSE(QelMouse_getStatus(&untouched, &pressed, QelMouseButton_Left, nullptr, QelModifierKey_Any, true));
    EXPECT_EQ(untouched.x, 42);
    QelMouseStatus_disuse();
}

TEST_F(MouseListeners, StoppingOnTheMainThreadWithAClickPendingReturnsAndFiresNothing)
{
    QelMouse mouse = makeMouse();
    int single = 0;
    QelMouse_startListeningForClicksWithCallback(
        mouse, [&](QelPoint2d) { single++; }, nullptr, nullptr, QelMouseButton_Left, window, QelModifierKey_Any);
    pointer.click();
    pumpFor(0.05);
    QelMouse_stopListening(mouse);  // the decision is still pending here, on the main thread
    // Long enough for a decision that survived the stop to come due, so a count of zero means it
    // was really dropped.
    pumpFor(0.7);
    EXPECT_EQ(single, 0);
    QelRelease(mouse);
}

TEST_F(MouseListeners, ScrollsFireTheirStepsTurnedToTheComposition)
{
    QelMouse mouse = makeMouse();
    std::vector<QelPoint2d> fired;
    QelMouse_startListeningForScrollsWithCallback(
        mouse, [&](QelPoint2d p) { fired.push_back(p); }, window, QelModifierKey_Any);
    struct Case
    {
        unsigned button;
        // Expected step in composition directions: y grows upwards and x to the right, so wheel
        // button 4 (up) gives (0, 1) and button 6 (left) gives (-1, 0).
        float x, y;
    } cases[] = {{4, 0, 1}, {5, 0, -1}, {6, -1, 0}, {7, 1, 0}};
    for (const Case &c : cases)
    {
        fired.clear();
        pointer.click(c.button);
        pumpFor(0.1);
        // Exactly one: the press of a wheel button makes the step, and its release must not make a
        // second.
        ASSERT_EQ(fired.size(), 1u) << c.button;
        EXPECT_EQ(fired[0].x, c.x) << c.button;
        EXPECT_EQ(fired[0].y, c.y) << c.button;
    }
    // Outside the window the scroll belongs to no window of the listener's.
    fired.clear();
    // The pointer goes 900 pixels right of the centre, and the wheel turns there.
    pointer.moveTo(centreX + 900, centreY);
    pointer.click(4);
    pumpFor(0.1);
    EXPECT_TRUE(fired.empty());
    finish(mouse);
}

TEST_F(MouseListeners, MovesAndDeltasFollowThePointer)
{
    QelMouse moves = makeMouse(), deltas = makeMouse();
    std::vector<QelPoint2d> moved, delta;
    // Reports the current position from inside the call, which is why the size is checked below
    // without pumping first.
    QelMouse_startListeningForMovesWithCallback(
        moves, [&](QelPoint2d p) { moved.push_back(p); }, window, QelModifierKey_Any);
    ASSERT_EQ(moved.size(), 1u);  // the initial event
    EXPECT_NEAR(moved[0].x, 0, 0.01);
    QelMouse_startListeningForDeltasWithCallback(
        deltas, [&](QelPoint2d p) { delta.push_back(p); }, window, QelModifierKey_Any);
    QelWindowSize size = w->framePixels();
    pointer.moveTo(centreX + 10, centreY + 10);
    pumpFor(0.1);
    ASSERT_EQ(moved.size(), 2u);
    // A position maps pixels 0 to width - 1 onto -1 to 1, so 10 pixels are 2 * 10 / (width - 1). A
    // delta is a distance and is divided by the full width. With a width of 1000 that is 0.02002
    // against 0.02.
    EXPECT_NEAR(moved[1].x, 20.0 / (size.width - 1), 1e-3);
    ASSERT_EQ(delta.size(), 1u);
    EXPECT_NEAR(delta[0].x, 20.0 / size.width, 1e-4);
    // Negative because the pointer moved down the screen while y grows upwards. Both axes are
    // divided by the width, so a unit is equally long in each direction.
    EXPECT_NEAR(delta[0].y, -20.0 / size.width, 1e-4);
    finish(moves);
    finish(deltas);
}

TEST_F(MouseListeners, PressesFollowTheirButtonAndModifierKey)
{
    struct Case
    {
        QelMouseButton button;
        QelModifierKey key;
        // The X button number that is really clicked: 1 left, 2 middle, 3 right. It need not be
        // the button listened for.
        unsigned pressedButton;
        KeySym held;  // NoSymbol for none
        // Any ignores the modifiers, None demands that none is held, and Shift demands Shift. So a
        // left click with Shift held fires for Shift but not for None.
        bool fires;
    } cases[] = {
        {QelMouseButton_Left, QelModifierKey_Any, 1, NoSymbol, true},
        {QelMouseButton_Left, QelModifierKey_Shift, 1, NoSymbol, false},
        {QelMouseButton_Left, QelModifierKey_Shift, 1, XK_Shift_L, true},
        {QelMouseButton_Left, QelModifierKey_None, 1, XK_Shift_L, false},
        {QelMouseButton_Middle, QelModifierKey_Any, 2, NoSymbol, true},
        {QelMouseButton_Middle, QelModifierKey_Any, 1, NoSymbol, false},
        {QelMouseButton_Right, QelModifierKey_Any, 3, NoSymbol, true},
        {QelMouseButton_Right, QelModifierKey_Any, 1, NoSymbol, false},
        // A left press with control held counts as the right button.
        {QelMouseButton_Right, QelModifierKey_Any, 1, XK_Control_L, true},
        {QelMouseButton_Any, QelModifierKey_Any, 2, NoSymbol, true},
    };
    for (const Case &c : cases)
    {
        QelMouse mouse = makeMouse();
        std::vector<QelPoint2d> pressed;
        QelMouse_startListeningForPressesWithCallback(
            mouse, [&](QelPoint2d p) { pressed.push_back(p); }, nullptr, c.button, window, c.key);
        if (c.held != NoSymbol)
            pointer.key(c.held, true);
        // The key goes down before the click and is up again before the loop is pumped, so the
        // listener must take the modifier from the press event and not from the keyboard as it is
        // when the event is handled.
        pointer.click(c.pressedButton);
        if (c.held != NoSymbol)
            pointer.key(c.held, false);
        pumpFor(0.1);
        EXPECT_EQ(pressed.size(), c.fires ? 1u : 0u) << c.button << " " << c.key << " " << c.pressedButton;
        // Cases that expect no event have no position to check.
        if (!pressed.empty())
            EXPECT_NEAR(pressed[0].x, 0, 0.01);
        finish(mouse);
        pumpFor(0.6);  // no multi-click counting across cases
    }
}

TEST_F(MouseListeners, WithoutAWindowPositionsAreScreenPixelsFromTheTop)
{
    QelMouse mouse = makeMouse();
    std::vector<QelPoint2d> released;
    // With no window given there is no composition to map to, so the release arrives in whole root
    // pixels and can be compared exactly.
    QelMouse_startListeningForReleasesWithCallback(
        mouse, [&](QelPoint2d p) { released.push_back(p); }, QelMouseButton_Left, nullptr, QelModifierKey_Any, false);
    pointer.click();
    pumpFor(0.1);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].x, centreX);
    EXPECT_EQ(released[0].y, centreY);
    // Over no window of ours the filter holds the release back.
    pointer.moveTo(1270, 1010);
    pointer.click();
    pumpFor(0.1);
    // Still the one release from before.
    EXPECT_EQ(released.size(), 1u);
    finish(mouse);
}

TEST_F(MouseListeners, ListenersStartAndStopFromAnotherThread)
{
    QelMouse mouse = makeMouse();
    std::atomic<int> clicks{0};
    // Handshake between the threads: the worker sets 1 once it is listening, the main thread sets
    // 2 to ask for the stop, and the worker sets 3 when the stop has returned.
    std::atomic<int> step{0};
    std::thread worker([&] {
        QelMouse_startListeningForClicksWithCallback(
            mouse, [&](QelPoint2d) { clicks++; }, nullptr, nullptr, QelMouseButton_Left, window, QelModifierKey_Any);
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        QelMouse_stopListening(mouse);
        step = 3;
    });
    // The main thread waits by pumping, not by blocking, so that a start or stop that needs the
    // main loop can complete.
    ASSERT_TRUE(pumpUntil([&] { return step.load() == 1; }));
    pointer.click();
    ASSERT_TRUE(pumpUntil([&] { return clicks.load() == 1; }));
    step = 2;
    // Wait for the last step before joining: join does not pump, so the worker must have nothing
    // left that could need the loop.
    ASSERT_TRUE(pumpUntil([&] { return step.load() == 3; }));
    worker.join();
    QelRelease(mouse);
}

TEST_F(MouseListeners, MoveListenersReportThePointerAtOnceOnlyWithoutAModifier)
{
    struct Case
    {
        QelModifierKey key;
        // Calls expected by the time the start call returns. Shift gets none because no key is
        // held at that moment, while Any and None are satisfied at once.
        size_t initial;
    } cases[] = {{QelModifierKey_Any, 1}, {QelModifierKey_None, 1}, {QelModifierKey_Shift, 0}};
    for (const Case &c : cases)
    {
        QelMouse mouse = makeMouse();
        size_t fired = 0;
        QelMouse_startListeningForMovesWithCallback(
            mouse, [&](QelPoint2d) { fired++; }, window, c.key);
        EXPECT_EQ(fired, c.initial) << c.key;
        finish(mouse);
    }
}

TEST_F(MouseListeners, DragsFireForTheHeldButtonOnly)
{
    QelMouse left = makeMouse(), right = makeMouse();
    std::vector<QelPoint2d> leftDrags, rightDrags;
    // Starting with no trigger and stopping again must leave the mouse fit to listen anew, as it
    // does just below.
    QelMouse_startListeningForDrags(left, nullptr, QelMouseButton_Left, window, QelModifierKey_Any);  // no trigger
    QelMouse_stopListening(left);
    QelMouse_startListeningForDragsWithCallback(
        left, [&](QelPoint2d p) { leftDrags.push_back(p); }, QelMouseButton_Left, window, QelModifierKey_Any, true);
    QelMouse_startListeningForDragsWithCallback(
        right, [&](QelPoint2d p) { rightDrags.push_back(p); }, QelMouseButton_Right, window, QelModifierKey_Any, true);
    // Positions are read as each event is handled: the steps are paced as a hand would.
    for (const std::function<void()> &step : std::vector<std::function<void()>>{
             [&] { pointer.moveTo(centreX + 5, centreY); },  // a move without a button is no drag
             [&] { pointer.button(1, true); }, [&] { pointer.moveTo(centreX + 20, centreY); },
             [&] { pointer.moveTo(centreX + 40, centreY); }, [&] { pointer.button(1, false); }})
    {
        step();
        // Without a pump after each step, both moves would be handled with the pointer already at
        // its last place, and the two drags could not be told apart.
        pumpFor(0.05);
    }
    // Only the moves to +20 and +40 were made with the button down, so there are two drags, the
    // second further right.
    ASSERT_EQ(leftDrags.size(), 2u);
    EXPECT_GT(leftDrags[1].x, leftDrags[0].x);
    EXPECT_TRUE(rightDrags.empty());

    // Control with the left button drags as the right one.
    pointer.key(XK_Control_L, true);
    pointer.button(1, true);
    pumpFor(0.05);
    pointer.moveTo(centreX, centreY);
    pumpFor(0.05);
    pointer.button(1, false);
    pointer.key(XK_Control_L, false);
    pumpFor(0.2);
    // The one move made with Control and the left button down, from +40 back to the centre.
    EXPECT_EQ(rightDrags.size(), 1u);
    finish(left);
    finish(right);
}

// Plain functions and globals instead of capturing lambdas: both listeners pass the very same
// functions, so their triggers can be recognised as equal. The counters carry over between uses
// and are reset by the test.
int touchCalls = 0;
std::vector<QelPoint2d> touchPoints;
int zoomCalls = 0;
void touched(QelList_QelPoint2d list)
{
    touchCalls++;
    // Copies the points out, so the test does not depend on the list after the callback has
    // returned.
    touchPoints.assign(QelListGetData_QelPoint2d(list),
                       QelListGetData_QelPoint2d(list) + QelListGetCount_QelPoint2d(list));
}
void zoomed(QelReal)
{
    zoomCalls++;
}
void swipedLeft() {}
void swipedRight() {}

TEST_F(MouseListeners, TouchTriggersAreHeldOnceAndGetTouchesLeftToRight)
{
    QelMouse first = makeMouse(), second = makeMouse();
    QelMouse_startListeningForTouches(first, touched, zoomed, swipedLeft, swipedRight, window);
    QelMouse_startListeningForTouches(second, touched, zoomed, swipedLeft, swipedRight, window);
    pumpFor(0.05);
    // Two listeners with four triggers each would make eight; the same trigger on the same window
    // is held once.
    EXPECT_EQ(QelGraphicsViewTouches_countTriggers(w), 4);

    touchCalls = zoomCalls = 0;
    // Each touch is a position from 0 to 1 on the pad, then the pad's width and height, with the
    // right-hand touch given first. It becomes x = 2 * 0.8 - 1 = 0.6 and y = (2 * 1.0 - 1) * 1 / 2
    // = 0.5. The other gives (-0.6, 0) and must come out first.
    QelGraphicsViewTouches_fireTouches(w, {{0.8f, 1.0f, 2, 1}, {0.2f, 0.5f, 2, 1}});
    // A magnification of zero must not fire; of the two calls only the 0.25 counts.
    QelGraphicsViewTouches_magnify(w, 0);
    QelGraphicsViewTouches_magnify(w, 0.25);
    pumpFor(0.05);
    EXPECT_EQ(touchCalls, 1);
    ASSERT_EQ(touchPoints.size(), 2u);
    EXPECT_NEAR(touchPoints[0].x, -0.6f, 1e-6);
    EXPECT_NEAR(touchPoints[0].y, 0, 1e-6);
    EXPECT_NEAR(touchPoints[1].x, 0.6f, 1e-6);
    EXPECT_NEAR(touchPoints[1].y, 0.5f, 1e-6);  // the top edge of a pad twice as wide as high
    EXPECT_EQ(zoomCalls, 1);

    QelMouse_stopListening(first);
    pumpFor(0.05);
    // The triggers are not counted per listener: stopping the first takes away all four, also for
    // the second, which has not been stopped yet.
    EXPECT_EQ(QelGraphicsViewTouches_countTriggers(w), 0);
    QelMouse_stopListening(second);  // removing what is gone already is harmless
    pumpFor(0.05);
    QelRelease(first);
    QelRelease(second);
}

// Xvfb has no device with a pressure axis: the test describes a tablet to the event handler and
// hands it the XInput 2 events such a tablet sends, as the event loop would.
struct PressureEvents
{
    static constexpr int tabletId = 4242, plainMouseId = 4243, pressureAxis = 2;
    XIValuatorClassInfo relX{}, pressure{};
    // Points at relX and pressure inside this same object, so a copy of the object would still
    // point into the original.
    XIAnyClassInfo *tabletClasses[2] = {};
    XIDeviceInfo tablet{}, plainMouse{};

    explicit PressureEvents(Display *display)
    {
        relX.type = XIValuatorClass;
        relX.number = 0;
        // False lets the server create the atom if it does not know the name yet.
        relX.label = XInternAtom(display, "Rel X", False);
        relX.min = -1;
        relX.max = 1;
        pressure.type = XIValuatorClass;
        pressure.number = pressureAxis;
        pressure.label = XInternAtom(display, "Abs Pressure", False);
        pressure.min = 0;
        pressure.max = 1024;
        XSync(display, False);
        tabletClasses[0] = reinterpret_cast<XIAnyClassInfo *>(&relX);
        tabletClasses[1] = reinterpret_cast<XIAnyClassInfo *>(&pressure);
        tablet.deviceid = tabletId;
        tablet.num_classes = 2;
        tablet.classes = tabletClasses;
        plainMouse.deviceid = plainMouseId;
        plainMouse.num_classes = 1;
        plainMouse.classes = tabletClasses;  // the relative axis alone
        QelMouseEvents_learnDevice(&tablet);
        QelMouseEvents_learnDevice(&plainMouse);
    }

    // One device event: the X buttons held before it and the valuators it carries (axis, value).
    static void send(int evtype, int sourceid, std::vector<int> held, int detail,
                     std::vector<std::pair<int, double>> valuators)
    {
        // One bit per button or axis: four bytes cover buttons 0 to 31, one byte covers axes 0 to
        // 7.
        unsigned char buttonMask[4] = {}, valuatorMask[1] = {};
        for (int b : held)
            XISetMask(buttonMask, b);
        std::vector<double> values;
        for (auto &v : valuators)
            XISetMask(valuatorMask, v.first);
        // XInput 2 packs values for the set bits only, in rising axis order, whatever order the
        // caller used. Axis 0 with 3 and axis 2 with 768 give bits 0 and 2 and the values {3,
        // 768}, so the pressure is found by counting set bits, not by its axis number.
        for (int axis = 0; axis < 8; axis++)
            for (auto &v : valuators)
                if (v.first == axis)
                    values.push_back(v.second);
        XIDeviceEvent event{};
        event.type = GenericEvent;
        event.evtype = evtype;
        event.deviceid = 2;
        // Each event sent here has the same deviceid, so the axes can be told apart only by the
        // source device.
        event.sourceid = sourceid;
        event.detail = detail;
        event.buttons.mask_len = sizeof buttonMask;
        event.buttons.mask = buttonMask;
        event.valuators.mask_len = sizeof valuatorMask;
        event.valuators.mask = valuatorMask;
        // The masks and values are locals of this function and last just for the handler call
        // below.
        event.valuators.values = values.data();
        QelMouseEvents_handleXInputEvent(&event, evtype);
    }
};

TEST_F(MouseListeners, PressureFromAPressureAxisIsScaledToItsRangeWhileTheButtonIsHeld)
{
    PressureEvents events(pointer.display);
    // A pointer device of the server itself: looked up, found to have no pressure axis.
    int serverPointer = 0, count = 0;
    XIDeviceInfo *devices = XIQueryDevice(pointer.display, XIAllDevices, &count);
    // Stops at the first slave pointer; its id is copied out before the list is freed.
    for (int i = 0; i < count && !serverPointer; i++)
        if (devices[i].use == XISlavePointer)
            serverPointer = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    ASSERT_NE(serverPointer, 0);

    QelMouse leftMouse = makeMouse(), anyMouse = makeMouse();
    std::vector<double> left, any;
    QelMouse_startListeningForPressureChangesWithCallback(
        leftMouse, [&](QelReal p) { left.push_back(p); }, QelMouseButton_Left, QelModifierKey_Any);
    QelMouse_startListeningForPressureChangesWithCallback(
        anyMouse, [&](QelReal p) { any.push_back(p); }, QelMouseButton_Any, QelModifierKey_Any);

    const int axis = PressureEvents::pressureAxis, tablet = PressureEvents::tabletId;
    // NaN is not equal even to itself, so the loop below asks for it with isnan.
    const double none = NAN;
    struct Case
    {
        const char *what;
        int evtype, sourceid;
        std::vector<int> held;
        int detail;
        std::vector<std::pair<int, double>> valuators;
        // The cases run in order and build on one another: "unchanged" is silent only because 768
        // was the last pressure reported. Values are divided by the maximum of 1024 and capped:
        // 256 gives 0.25 and 4096 gives 1. Buttons in held are those down before the event, so a
        // press counts for its button already and a release no longer does. That is why the Left
        // listener misses the final 0 and the Any listener gets it.
        double left, any;  // NaN: no event
    } cases[] = {
        {"hovering: no button", XI_Motion, tablet, {}, 0, {{axis, 512}}, none, 0.5},
        {"the press itself", XI_ButtonPress, tablet, {}, 1, {{axis, 256}}, 0.25, 0.25},
        {"after another axis", XI_Motion, tablet, {1}, 0, {{0, 3}, {axis, 768}}, 0.75, 0.75},
        {"without the valuator", XI_Motion, tablet, {1}, 0, {{0, 5}}, none, none},
        {"unchanged", XI_Motion, tablet, {1}, 0, {{axis, 768}}, none, none},
        {"beyond the maximum", XI_Motion, tablet, {1}, 0, {{axis, 4096}}, 1, 1},
        {"the release", XI_ButtonRelease, tablet, {1}, 1, {{axis, 0}}, none, 0},
        {"another button", XI_Motion, tablet, {3}, 0, {{axis, 512}}, none, 0.5},
        {"a mouse without the axis", XI_Motion, PressureEvents::plainMouseId, {1}, 0, {{axis, 100}}, none, none},
        {"the server's pointer", XI_Motion, serverPointer, {1}, 0, {{axis, 100}}, none, none},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        left.clear();
        any.clear();
        PressureEvents::send(c.evtype, c.sourceid, c.held, c.detail, c.valuators);
        // The handler was called directly, so the callbacks have already run and nothing is
        // pumped.
        for (auto [fired, expected] : {std::pair{&left, c.left}, std::pair{&any, c.any}})
        {
            if (std::isnan(expected))
            {
                EXPECT_TRUE(fired->empty());
            }
            else
            {
                ASSERT_EQ(fired->size(), 1u);
                EXPECT_FLOAT_EQ(float(fired->front()), float(expected));
            }
        }
    }

    // Raw events, which reach us wherever the pointer is, carry the same valuators.
    any.clear();
    unsigned char valuatorMask[1] = {};
    XISetMask(valuatorMask, axis);
    // 128 of 1024 is 0.125. A raw event has no field for held buttons, so only the listener for
    // any button is checked.
    double value = 128;
    XIRawEvent raw{};
    raw.type = GenericEvent;
    raw.evtype = XI_RawMotion;
    raw.deviceid = 2;
    raw.sourceid = tablet;
    raw.valuators.mask_len = sizeof valuatorMask;
    raw.valuators.mask = valuatorMask;
    raw.valuators.values = &value;
    raw.raw_values = &value;
    QelMouseEvents_handleXInputEvent(&raw, XI_RawMotion);
    ASSERT_EQ(any.size(), 1u);
    EXPECT_FLOAT_EQ(float(any.front()), 0.125f);

    finish(leftMouse);
    finish(anyMouse);
}

}  // namespace
