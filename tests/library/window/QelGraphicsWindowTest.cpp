// The render window under Xvfb: picture orientation and size, notices of resizes by other
// clients against the program's own, the aspect-ratio lock, the deferred resize, the redraw
// throttle, fades and the window reference's checks.
#include "QelWindowTestSupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "type/QelRenderedLayers.h"
#include "type/QelWindowReference.h"
#include "type/list/QelList_QelWindowProperty.h"

namespace {

// The trigger callbacks carry no user data, so what they saw is kept here. The RenderWindow
// fixture zeroes both counters before it opens its window.
std::atomic<int> updatedWindowFirings{0};
std::atomic<int> showedWindowFirings{0};
std::atomic<void *> lastFiredWindow{nullptr};

// Records which window the layers name as well as counting the call. If they name none,
// lastFiredWindow keeps its earlier value. The pointer is for comparison and holds no reference.
void countUpdatedWindow(QelRenderedLayers layers)
{
    QelRenderedLayers_retain(layers);
    QelWindowReference window = nullptr;
    if (QelRenderedLayers_getWindow(layers, &window))
        lastFiredWindow = window;
    updatedWindowFirings++;
    QelRenderedLayers_release(layers);
}

void countShowedWindow(QelWindowReference)
{
    showedWindowFirings++;
}

const unsigned long red = 0xff0000, blue = 0x0000ff;

struct RenderWindow : WindowFixture
{
    TestNode node;
    QelWindowOpenGl window = nullptr;
    QelGraphicsWindow *w = nullptr;
    OtherClient other;

    // Waits until the node has been asked to draw and the layer has counted a frame, so tests
    // start from a window that already shows a picture at 1024 × 768.
    void SetUp() override
    {
        WindowFixture::SetUp();
        updatedWindowFirings = 0;
        showedWindowFirings = 0;
        window = open(node);
        ASSERT_NE(window, nullptr);
        w = QelWindowOpenGl_getWindow(window);
        ASSERT_TRUE(pumpUntil([&] { return node.draws.load() > 0 && w->layer()->framesDrawn() > 0; }));
    }
    // The window is null when a test has closed it itself, and then it must not be closed a second
    // time. Triggers go off first, so closing cannot reach a callback.
    void TearDown() override
    {
        if (window)
        {
            QelWindowOpenGl_disableTriggers(window);
            closeWindow(window);
        }
        WindowFixture::TearDown();
    }
    bool framesDrawnAt(unsigned width, unsigned height)
    {
        return node.width == width && node.height == height && w->layer()->framesDrawn() > 0;
    }
    // Returns a one-entry list that nobody has retained yet. The caller retains it before passing
    // it to setProperties and releases it afterwards.
    QelList_QelWindowProperty sizeProperty(int64_t width, int64_t height, QelCoordinateUnit unit)
    {
        QelWindowProperty p = QelWindowProperty_makeFromJson(nullptr);
        p.type = QelWindowProperty_Size;
        p.width = width;
        p.height = height;
        p.unit = unit;
        QelList_QelWindowProperty list = QelListCreate_QelWindowProperty();
        QelListAppendValue_QelWindowProperty(list, p);
        return list;
    }
};

TEST_F(RenderWindow, ShowsTheFrameUprightAtTheContentSizeWithTitleAndNoCloseButton)
{
    EXPECT_EQ(node.inits.load(), 1);
    EXPECT_FLOAT_EQ(node.initScale.load(), 1.0f);
    unsigned width = 0, height = 0;
    other.geometry(w->xid(), &width, &height);
    EXPECT_EQ(width, 1024u);
    EXPECT_EQ(height, 768u);
    EXPECT_EQ(node.width.load(), 1024u);
    EXPECT_EQ(node.height.load(), 768u);

    // GL draws from the bottom up; the window must show blue on top.
    XSync(other.display, False);
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 10, 10, blue), blue);
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 1013, 10, blue), blue);
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 10, 757, red), red);
    // Rows 383 and 384 lie on either side of the middle of 768 rows. Checking both catches a
    // picture that is a single row off, which the samples near the corners would miss.
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 512, 383, blue), blue);
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 512, 384, red), red);

    OtherClient::syncMain();
    char *name = nullptr;
    XFetchName(other.display, w->xid(), &name);
    char *appName = QelApp_getName();
    EXPECT_STREQ(name, appName);
    XFree(name);
    free(appName);

    Atom *protocols = nullptr;
    int count = 0;
    // A window that offers no close button must not list WM_DELETE_WINDOW. Having no protocol list
    // at all satisfies this too, so the check runs only if there is one.
    if (XGetWMProtocols(other.display, w->xid(), &protocols, &count))
    {
        Atom deleteWindow = XInternAtom(other.display, "WM_DELETE_WINDOW", False);
        for (int i = 0; i < count; i++)
            EXPECT_NE(protocols[i], deleteWindow);
        XFree(protocols);
    }
    Atom motif = XInternAtom(other.display, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    ASSERT_EQ(
        XGetWindowProperty(other.display, w->xid(), motif, 0, 5, False, motif, &type, &format, &items, &after, &data),
        Success);
    ASSERT_EQ(items, 5u);
    // Xlib returns items of format 32 as an array of long, even where long has 64 bits, so the
    // data must be read as long and not as a 32-bit type. Item 0 holds the flags and item 1 the
    // functions.
    long *hints = reinterpret_cast<long *>(data);
    EXPECT_TRUE(hints[0] & 1);  // functions given
    // The "all" bit turns the meaning round: the other bits then name functions to leave out. It
    // has to be clear for the resize bit below to mean that resizing is offered.
    EXPECT_FALSE(hints[1] & (1 | 32));  // neither "all" nor close
    EXPECT_TRUE(hints[1] & 2);  // resizable
    XFree(data);

    XSizeHints sizeHints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(other.display, w->xid(), &sizeHints, &supplied));
    EXPECT_TRUE(sizeHints.flags & PMinSize);
    EXPECT_EQ(sizeHints.min_width, 5);
    EXPECT_EQ(sizeHints.min_height, 5);
}

// Enabling accounts for the first firing and the other client's resize for the second. That resize
// must also mark the window as resized by the user, which the program's own size changes do not.
TEST_F(RenderWindow, ResizeByAnotherClientFiresUpdatedWindowAndTheNextFrameHasTheNewSize)
{
    QelWindowOpenGl_enableTriggers(window, countUpdatedWindow);
    EXPECT_EQ(updatedWindowFirings.load(), 1);  // once at once, before any new frame
    EXPECT_EQ(lastFiredWindow.load(), window);
    EXPECT_FALSE(w->userResizedWindow.load());

    other.resize(w->xid(), 800, 500);
    ASSERT_TRUE(pumpUntil([&] { return updatedWindowFirings.load() == 2; }));
    EXPECT_TRUE(w->userResizedWindow.load());
    // Taken after the notice, so the wait below can end only on a frame drawn later than it, with
    // the node already told the new size.
    uint64_t before = w->layer()->framesDrawn();
    ASSERT_TRUE(
        pumpUntil([&] { return node.width == 800u && node.height == 500u && w->layer()->framesDrawn() > before; }));

    int64_t pw = 0, ph = 0;
    float scale = 0;
    QelWindowReference_getContentSize(window, &pw, &ph, &scale);
    EXPECT_EQ(pw, 800);
    EXPECT_EQ(ph, 500);
    EXPECT_FLOAT_EQ(scale, 1);
    XSync(other.display, False);
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 400, 5, blue), blue);
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 400, 494, red), red);

    // Disabled, a user resize fires nothing.
    QelWindowOpenGl_disableTriggers(window);
    other.resize(w->xid(), 700, 500);
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 700; }));
    EXPECT_EQ(updatedWindowFirings.load(), 2);
}

// Sets a size once in points and once in pixels. At a scale of 1 both units give the same numbers,
// so the unit shows only in maintainsPixelSizeWhenBackingChanges. Neither change may fire the
// trigger or set userResizedWindow, so the count stays at the 1 from enabling.
TEST_F(RenderWindow, ProgrammaticResizeIsNotTakenForTheUsers)
{
    QelWindowOpenGl_enableTriggers(window, countUpdatedWindow);
    ASSERT_EQ(updatedWindowFirings.load(), 1);

    struct Case
    {
        int64_t width, height;
        QelCoordinateUnit unit;
    } cases[] = {{640, 480, QelCoordinateUnit_Points}, {500, 400, QelCoordinateUnit_Pixels}};
    for (const Case &c : cases)
    {
        QelList_QelWindowProperty list = sizeProperty(c.width, c.height, c.unit);
        QelRetain(list);
        QelWindowOpenGl_setProperties(window, list);
        QelRelease(list);
        // The size is readable at once, as after a synchronous frame change.
        EXPECT_EQ(w->contentRectCached().width, double(c.width));
        ASSERT_TRUE(pumpUntil([&] { return framesDrawnAt(unsigned(c.width), unsigned(c.height)); }));
        EXPECT_EQ(w->maintainsPixelSizeWhenBackingChanges.load(), c.unit == QelCoordinateUnit_Pixels);
    }
    EXPECT_EQ(updatedWindowFirings.load(), 1);
    EXPECT_FALSE(w->userResizedWindow.load());
}

// Both orders must end at 1000 × 562: the width stays, and the height follows as 1000 × 9 / 16 =
// 562.5, cut to 562. The height of 700 that the user gave is dropped.
TEST_F(RenderWindow, AspectRatioLockKeepsTheWidthTheUserChose)
{
    // The user's width first, then the lock; and the lock first, then the user's width (with no
    // window manager running the window applies the lock itself).
    for (bool lockFirst : {false, true})
    {
        SCOPED_TRACE(lockFirst ? "lock, then user resize" : "user resize, then lock");
        // The second round begins with the lock of the first still in place. It has to go, or the
        // resize to a height of 600 would be reshaped and the wait for it would never end.
        w->unlockAspectRatio();
        other.resize(w->xid(), 900 + (lockFirst ? 50 : 0), 600);
        ASSERT_TRUE(pumpUntil([&] { return w->framePixels().height == 600; }));
        if (lockFirst)
        {
            QelWindowOpenGl_setAspectRatio(window, 16, 9);
            // The lock must be in force before the user's resize arrives, so the queue gets time
            // to run. Otherwise this round would test the other order again.
            pumpFor(0.2);
            other.resize(w->xid(), 1000, 700);
        }
        else
        {
            other.resize(w->xid(), 1000, 700);
            ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 1000 && w->framePixels().height == 700; }));
            QelWindowOpenGl_setAspectRatio(window, 1600, 900);
        }
        ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 1000 && w->framePixels().height == 562; }))
            << w->framePixels().width << "x" << w->framePixels().height;
        unsigned width = 0, height = 0;
        other.geometry(w->xid(), &width, &height);
        EXPECT_EQ(width, 1000u);
        EXPECT_EQ(height, 562u);
        ASSERT_TRUE(pumpUntil([&] { return node.width == 1000u && node.height == 562u; }));
        XSizeHints hints{};
        long supplied = 0;
        OtherClient::syncMain();
        ASSERT_TRUE(XGetWMNormalHints(other.display, w->xid(), &hints, &supplied));
        EXPECT_TRUE(hints.flags & PAspect);
        // Compares the products, so any multiple of 16:9 passes: 16 × 9 = 9 × 16, and equally 1600
        // × 9 = 900 × 16.
        EXPECT_EQ(hints.min_aspect.x * 9, hints.min_aspect.y * 16);
    }
}

// A ratio's sides are raised to at least 5, so 4:3 turns into 5:5 and the window shrinks to 5 × 5.
// Asking for 5:5 afterwards is then the same lock and must do nothing.
TEST_F(RenderWindow, LockingToTheSameRatioAgainChangesAndFiresNothing)
{
    QelWindowOpenGl_enableTriggers(window, countUpdatedWindow);
    w->setAspectRatio(4, 3);  // each side raised to 5: a 1:1 lock
    EXPECT_EQ(updatedWindowFirings.load(), 2);
    EXPECT_EQ(w->contentAspectRatio().width, 5);
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 5 && w->framePixels().height == 5; }));
    // A manager may move so small a window inside its frame, which fires as any move does.
    pumpFor(0.2);
    // The count is taken afresh here rather than assumed to be 2, because a move by a manager may
    // have added firings in the meantime.
    int firings = updatedWindowFirings.load();
    w->setAspectRatio(5, 5);
    pumpFor(0.2);
    EXPECT_EQ(updatedWindowFirings.load(), firings);
}

// A resize asked for while the left button is down must wait until the button is up. The release
// brings this window no event, so it has to notice the change in some other way for the waiting
// size to be applied.
TEST_F(RenderWindow, DeferredResizeSticksWhenTheButtonIsReleasedOutsideTheWindow)
{
    int xtestEvent, xtestError, major, minor;
    ASSERT_TRUE(XTestQueryExtension(other.display, &xtestEvent, &xtestError, &major, &minor));
    // The press and the release both happen over the root window, where this window hears nothing.
    XTestFakeMotionEvent(other.display, -1, 1200, 1000, 0);
    XTestFakeButtonEvent(other.display, 1, True, 0);
    XSync(other.display, False);

    w->scheduleResize({800, 600});
    w->scheduleResize({640, 400});  // only the later size waits
    // With the button still held, 0.3 s of running the main queue must leave the starting size
    // alone. This shows that the resize waits and is not merely slow.
    pumpFor(0.3);
    EXPECT_EQ(w->framePixels().width, 1024);
    EXPECT_EQ(w->framePixels().height, 768);

    // The size that now appears is 640 × 400, the later of the two requests. The 800 × 600 one has
    // been replaced and must not be what the window settles on.
    XTestFakeButtonEvent(other.display, 1, False, 0);
    XSync(other.display, False);
    EXPECT_TRUE(pumpUntil([&] { return w->framePixels().width == 640 && w->framePixels().height == 400; }));
    EXPECT_FALSE(w->leftMouseDown.load());

    // With the button up the resize happens at once.
    w->scheduleResize({700, 500});
    EXPECT_TRUE(pumpUntil([&] { return w->framePixels().width == 700 && w->framePixels().height == 500; }));
}

// An infinite renderScheduled means that no request is waiting, and a finite one is the time of
// the request that is. Two requests close together must produce one frame, after which the next
// request is taken again.
TEST_F(RenderWindow, RedrawRequestsAreThrottledUntilAFrameIsDrawn)
{
    // Lets the drawing of the start settle, so that no request is waiting and the frame count
    // stands still before it is read.
    pumpFor(0.5);
    QelGraphicsLayer *layer = w->layer();
    ASSERT_TRUE(std::isinf(layer->renderScheduled.load()));
    uint64_t frames = layer->framesDrawn();

    QelWindowOpenGl_redraw(window);
    double first = layer->renderScheduled.load();
    EXPECT_TRUE(std::isfinite(first));
    // Sleeps instead of pumping, because pumping would let the frame be drawn and the second
    // request would no longer meet a waiting one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QelWindowOpenGl_redraw(window);  // 0.1 s later, the first still waiting: dropped
    EXPECT_EQ(layer->renderScheduled.load(), first);

    ASSERT_TRUE(pumpUntil([&] { return layer->framesDrawn() == frames + 1; }));
    // Pumps on after the first frame, so a second frame from the dropped request would have time
    // to show up in the count.
    pumpFor(0.1);
    EXPECT_EQ(layer->framesDrawn(), frames + 1);
    QelWindowOpenGl_redraw(window);  // after a frame the next request passes at once
    EXPECT_TRUE(std::isfinite(layer->renderScheduled.load()));
    EXPECT_TRUE(pumpUntil([&] { return layer->framesDrawn() == frames + 2; }));
}

// Off the main thread a redraw request holds the producer back until the window has caught up. So
// all 12 images, each taking 15 ms to draw, must turn up in node.seen, although making them takes
// next to no time.
TEST_F(RenderWindow, AProducerFasterThanTheWindowHasEachOfItsImagesShown)
{
    // Past the start, when requests are dropped because the window draws its first frame itself.
    ASSERT_TRUE(pumpUntil([&] { return std::isinf(w->layer()->renderScheduled.load()); }));
    // Each draw takes far longer than making the next image: without waiting for the window the
    // producer would replace most images before a frame took them.
    node.drawMilliseconds = 15;
    const int images = 12;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 1; i <= images; i++)
        {
            node.produced = i;
            QelWindowOpenGl_redraw(window);
        }
        done = true;
    });
    // The main thread has to keep pumping while the producer runs, since the producer's requests
    // wait for frames drawn here. Joining at once would leave both threads waiting for each other.
    bool finished = pumpUntil([&] { return done.load(); }, 60);
    // Joined before the assertion, which leaves the function when it fails: destroying a thread
    // that is still joinable ends the whole program.
    producer.join();
    ASSERT_TRUE(finished);
    std::lock_guard<std::mutex> lock(node.seenLock);
    for (int i = 1; i <= images; i++)
        EXPECT_NE(std::find(node.seen.begin(), node.seen.end(), i), node.seen.end()) << "image " << i;
    // On the main thread a request never waits: the frame it asks for runs there.
    node.produced = images + 1;
    QelWindowOpenGl_redraw(window);
    // Image 13 has not been seen yet, so the call returned without drawing. Its frame can run only
    // when this thread pumps again, and waiting for it here would never end.
    EXPECT_EQ(std::find(node.seen.begin(), node.seen.end(), images + 1), node.seen.end());
}

TEST_F(RenderWindow, ADrawCallbackReturningNothingHoldsNoSurface)
{
    node.drawNothing = true;
    // Counted before the request, so the wait ends on a draw call that really returned nothing and
    // not on an earlier one.
    int draws = node.draws;
    w->layer()->setNeedsDisplay();
    ASSERT_TRUE(pumpUntil([&] { return node.draws.load() > draws; }));
    // The window still shows the last picture; no surface is kept for an empty frame.
    EXPECT_EQ(other.pixelOnceItIs(w->xid(), 10, 10, blue), blue);
}

// After the layer is closed, neither a direct display request nor a redraw through the window may
// reach the node's callbacks. The 0.3 s of pumping gives a stray frame time to appear before the
// counts are compared.
TEST_F(RenderWindow, AClosedLayerDrawsNothingWhenAskedTo)
{
    w->layer()->close();
    int draws = node.draws;
    int resizes = node.resizes;
    w->layer()->setNeedsDisplay();
    QelWindowOpenGl_redraw(window);
    pumpFor(0.3);
    EXPECT_EQ(node.draws.load(), draws);
    EXPECT_EQ(node.resizes.load(), resizes);
}

// The second ratio must win: applied the other way round, the window would end at 4:3. The lock
// keeps the 1600 × 900 it was given, while the window itself comes out at 1280 × 720, which is
// 16:9 as well.
TEST_F(RenderWindow, QueuedAspectRatiosApplyInOrder)
{
    QelWindowOpenGl_setAspectRatio(window, 400, 300);
    QelWindowOpenGl_setAspectRatio(window, 1600, 900);
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 1280 && w->framePixels().height == 720; }))
        << w->framePixels().width << "x" << w->framePixels().height;
    EXPECT_EQ(w->contentAspectRatio().width, 1600);
    EXPECT_EQ(w->contentAspectRatio().height, 900);
}

// The worker's calls need the main thread, so the test pumps until the worker reports that it is
// finished and joins it only then. Joining first would block the thread that the worker is waiting
// for.
TEST_F(RenderWindow, CallsFromOtherThreadsWaitForTheMainThreadWhileItPumps)
{
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        QelWindowOpenGl_enableTriggers(window, countUpdatedWindow);
        QelList_QelWindowProperty list = sizeProperty(600, 450, QelCoordinateUnit_Points);
        QelRetain(list);
        QelWindowOpenGl_setProperties(window, list);
        QelRelease(list);
        for (int i = 0; i < 100; i++)
            QelWindowOpenGl_redraw(window);
        // Read straight after setProperties, with no wait in between: the call returns to the
        // worker only once the size has been applied on the main thread.
        int64_t width = 0, height = 0;
        QelWindowReference_getContentSize(window, &width, &height, nullptr);
        EXPECT_EQ(width, 600);
        EXPECT_EQ(height, 450);
        QelWindowOpenGl_disableTriggers(window);
        finished = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    worker.join();
}

// The text holds the window's address as a number. Turning it back must give a window only while
// that window exists, and null for malformed text, for other addresses and for a window that has
// closed.
TEST_F(RenderWindow, WindowReferencesFromTextAreAcceptedOnlyForLiveWindows)
{
    char *text = QelWindowReference_getString(window);
    EXPECT_EQ(QelWindowReference_makeFromString(text), window);

    struct Case
    {
        const char *text;
    } refused[] = {{"{\"pointer\": 4096}"}, {"{\"pointer\": 0}"}, {"{\"pointer\": \"x\"}"}, {"{}"}, {"null"}, {"[]"}};
    for (const Case &c : refused)
        EXPECT_EQ(QelWindowReference_makeFromString(c.text), nullptr) << c.text;
    // The address of a local variable is readable memory but no window, so it must be refused as
    // well. Checking that an address can be read would not be enough.
    int dummy = 0;
    char fake[64];
    snprintf(fake, sizeof fake, "{\"pointer\": %lld}", (long long)reinterpret_cast<intptr_t>(&dummy));
    EXPECT_EQ(QelWindowReference_makeFromString(fake), nullptr);

    char *summary = QelWindowReference_getSummary(window);
    char *name = QelApp_getName();
    EXPECT_EQ(std::string(summary), std::string("Title: “") + name + "”");
    free(summary);
    free(name);

    // Gone, the same text no longer names a window.
    QelWindowOpenGl_disableTriggers(window);
    closeWindow(window);
    // Keeps TearDown from closing the window again.
    window = nullptr;
    pumpFor(0.1);
    EXPECT_EQ(QelWindowReference_makeFromString(text), nullptr);
    free(text);
}

// The kept layers remember the last size they were given. The first update fills an empty object
// and counts as a change, the second finds the same 1024 × 768 and does not, and the resize to 640
// × 360 makes the third one a change again.
TEST_F(RenderWindow, UpdateReadsTheWindowsSizeAndTellsWhenItChanged)
{
    QelRenderedLayers kept = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(kept);
    QelRenderedLayers fired = QelRenderedLayers_makeEmpty();
    QelRenderedLayers_retain(fired);
    QelRenderedLayers_setWindow(fired, window);

    bool changed = false;
    QelRenderedLayers_update(kept, fired, &changed);
    EXPECT_TRUE(changed);
    uint64_t pw = 0, ph = 0;
    float scale = 0;
    ASSERT_TRUE(QelRenderedLayers_getRenderingDimensions(kept, &pw, &ph, &scale));
    EXPECT_EQ(pw, 1024u);
    EXPECT_EQ(ph, 768u);
    QelRenderedLayers_update(kept, fired, &changed);
    EXPECT_FALSE(changed);

    other.resize(w->xid(), 640, 360);
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 640; }));
    QelRenderedLayers_update(kept, fired, &changed);
    EXPECT_TRUE(changed);
    ASSERT_TRUE(QelRenderedLayers_getRenderingDimensions(kept, &pw, &ph, &scale));
    EXPECT_EQ(pw, 640u);
    EXPECT_EQ(ph, 360u);
    EXPECT_DOUBLE_EQ(QelWindowReference_getAspectRatio(window), 640.0 / 360.0);
    // The content's corner where the server has it: the screen's corner, or where a manager put it.
    int x = 0, y = 0;
    Window child;
    OtherClient::syncMain();
    // Translates the window's own corner (0, 0) into root coordinates. This gives the content's
    // place on the screen even when a manager has put the window inside a frame.
    XTranslateCoordinates(other.display, w->xid(), DefaultRootWindow(other.display), 0, 0, &x, &y, &child);
    QelPoint2d position = QelWindowReference_getPosition(window);
    EXPECT_EQ(position.x, x);
    EXPECT_EQ(position.y, y);

    QelRenderedLayers_release(fired);
    QelRenderedLayers_release(kept);
}

// Opening returns while the window is still nearly transparent, and closing returns before the
// fade is over. The callback given to close runs last, when the window is closed and its alpha has
// reached 0.
TEST_F(WindowFixture, FadesInOnOpeningAndOutBeforeClosing)
{
    QelApp_windowFadeSeconds = 0.15;
    TestNode node;
    QelWindowOpenGl window = open(node);
    ASSERT_NE(window, nullptr);
    QelGraphicsWindow *w = QelWindowOpenGl_getWindow(window);
    EXPECT_LT(w->alpha(), 0.5);
    EXPECT_TRUE(pumpUntil([&] { return w->alpha() == 1; }, 2));

    bool done = false;
    bool closedWhenDone = false;
    auto started = std::chrono::steady_clock::now();
    QelWindowOpenGl_close(window, [&] {
        done = true;
        closedWhenDone = w->isClosed.load() && w->alpha() == 0;
    });
    EXPECT_FALSE(done);
    EXPECT_TRUE(pumpUntil([&] { return done; }, 2));
    EXPECT_TRUE(closedWhenDone);
    // The fade takes 0.15 s. The bound of 0.1 s leaves room for timing differences but still fails
    // if the window closes at once.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.1);
    // Released only now, because the close callback reads the window through w and runs long after
    // close has returned.
    QelRelease(window);
}

}  // namespace

namespace {

// Adds a log of callback order to the shared test node. The same untyped pointer is cast to this
// type here and also handed on to testResize and testDraw, so TestNode should stay the first base.
struct OrderedNode : TestNode
{
    std::mutex lock;
    // Holds one letter per call with its values: "u" for the scale, "r" for the pixel size and "d"
    // for a draw. A change to twice the scale followed by a draw reads "u2r2048x1536d".
    std::string calls;
};

void orderedUpdateBacking(void *userData, float scale)
{
    auto *node = static_cast<OrderedNode *>(userData);
    std::lock_guard<std::mutex> guard(node->lock);
    node->calls += "u" + std::to_string(int(scale));
}

void orderedResize(void *userData, unsigned width, unsigned height)
{
    auto *node = static_cast<OrderedNode *>(userData);
    testResize(userData, width, height);
    std::lock_guard<std::mutex> guard(node->lock);
    node->calls += "r" + std::to_string(width) + "x" + std::to_string(height);
}

QelIoSurface orderedDraw(void *userData)
{
    auto *node = static_cast<OrderedNode *>(userData);
    {
        // The inner block ends the lock before the drawing starts, so the log is not held while a
        // frame is made. The entry is written first and marks the start of the draw.
        std::lock_guard<std::mutex> guard(node->lock);
        node->calls += "d";
    }
    return testDraw(userData);
}

// Replaces the whole resource string on the root window, where X clients look for Xft.dpi. The
// sync makes sure the server has it before the function returns.
void setServerDpi(Display *display, const char *resources)
{
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(resources), int(strlen(resources)));
    XSync(display, False);
}

// A setting of 96 dpi stands for a scale of 1, so 192 gives 2 and the 1024 × 768 points become
// 2048 × 1536 pixels. The node must hear the scale and then the size before it draws, or it would
// make a frame with the old values.
TEST_F(WindowFixture, AScaleChangeTellsTheNodeBeforeItsNextDraw)
{
    OtherClient other;
    OrderedNode node;
    QelWindowOpenGl window = QelWindowOpenGl_make(testInit, orderedUpdateBacking, orderedResize, orderedDraw, &node);
    ASSERT_NE(window, nullptr);
    QelRetain(window);
    QelGraphicsWindow *w = QelWindowOpenGl_getWindow(window);
    ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
    {
        std::lock_guard<std::mutex> guard(node.lock);
        // Drops the calls made while the window opened, so the log begins with those the scale
        // change causes.
        node.calls.clear();
    }

    setServerDpi(other.display, "Xft.dpi:\t192\n");
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 2048 && node.draws > 1 && node.width == 2048u; }));
    {
        std::lock_guard<std::mutex> guard(node.lock);
        // The new factor, then the new pixel size, before any draw at it.
        EXPECT_EQ(node.calls.rfind("u2r2048x1536", 0), 0u) << node.calls;
    }
    EXPECT_FLOAT_EQ(w->backingScaleFactorCached(), 2);
    EXPECT_EQ(w->contentRectCached().width, 1024);  // the size in points stays
    int64_t pw = 0, ph = 0;
    float scale = 0;
    QelWindowReference_getContentSize(window, &pw, &ph, &scale);
    EXPECT_EQ(pw, 2048);
    EXPECT_EQ(ph, 1536);
    EXPECT_FLOAT_EQ(scale, 2);

    // The property belongs to the server's root window and outlives this window. Setting it back
    // keeps windows opened later from starting at twice the scale.
    setServerDpi(other.display, "Xft.dpi:\t96\n");
    ASSERT_TRUE(pumpUntil([&] { return w->framePixels().width == 1024 && node.width == 1024u; }));
    closeWindow(window);
}

}  // namespace

namespace {

// The test body runs on the main thread: every call below that waits for the main queue must run
// its block at once instead, or the test would never get past it.
TEST_F(WindowFixture, MainQueueWaitsRunInlineOnTheMainThread)
{
    ASSERT_TRUE(QelDispatch_isMainThread());
    TestNode node;
    QelWindowOpenGl window = open(node);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(node.inits.load(), 1);  // the init callback ran before make returned

    QelWindowProperty p = QelWindowProperty_makeFromJson(nullptr);
    p.type = QelWindowProperty_Size;
    p.width = 320;
    p.height = 200;
    QelList_QelWindowProperty list = QelListCreate_QelWindowProperty();
    QelRetain(list);
    QelListAppendValue_QelWindowProperty(list, p);
    QelWindowOpenGl_setProperties(window, list);  // applied when it returns
    QelRelease(list);
    int64_t width = 0, height = 0;
    QelWindowReference_getContentSize(window, &width, &height, nullptr);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    // These calls are made for their return alone and no count is checked: one that waited for the
    // main queue here would hang the test.
    QelWindowOpenGl_enableTriggers(window, countUpdatedWindow);
    QelWindowOpenGl_redraw(window);
    QelWindowOpenGl_disableTriggers(window);
    closeWindow(window);
}

}  // namespace
