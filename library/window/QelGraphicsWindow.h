// The render window on X11: the window (QelGraphicsWindow: delegate notices, properties, aspect
// lock, full screen, menus, recording control, XDND file drags), its content layer (serial draw
// queue, redraw throttle, frame block, blit into an EGL window surface sharing the GL context
// library's context) and view. X calls run on the main thread; draw and trigger enabling come from
// any thread. Locks: geometryLock (the rectangles), viewportLock (the viewport), never held across
// callbacks. Depends on platform/x11, egl, movie, dialog, urilist, support/glcontext, glpool, app.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "library/window/QelWindowGeometry.h"
#include "library/QelDisplayRefresh/QelDisplayRefresh.h"
#include "library/QelTriggerSet/QelTriggerSet.h"
#include "type/QelDragEvent.h"
#include "platform/dispatch/QelDispatch.h"
#include "support/glcontext/QelGlContext.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelRuntime.h"
#include "type/QelCursor.h"
#include "type/QelRenderedLayers.h"
#include "type/QelWindowProperty.h"
#include "type/QelWindowReference.h"
#include "type/list/QelList_QelWindowProperty.h"
#include "support/app/QelAppMenu.h"
#include "type/QelScreen.h"

#include <vector>

// The node's callbacks; the layer calls them (see QelWindowOpenGl.h for the contract).
typedef void (*QelGraphicsWindowInitCallback)(void *userData, float backingScaleFactor);
typedef void (*QelGraphicsWindowUpdateBackingCallback)(void *userData, float backingScaleFactor);
typedef void (*QelGraphicsWindowResizeCallback)(void *userData, unsigned int width, unsigned int height);
typedef QelIoSurface (*QelGraphicsWindowDrawCallback)(void *userData);

typedef void (*QelGraphicsWindowUpdatedWindowTrigger)(QelRenderedLayers);
typedef void (*QelGraphicsWindowShowedWindowTrigger)(QelWindowReference);
typedef void (*QelGraphicsWindowRequestedFrameTrigger)(double);

// The least content width and height in points.
extern const int32_t QelGraphicsWindowMinSize;

// A consumer of every shown frame (the movie recorder); called on the draw queue.
struct QelGraphicsWindowFrameConsumer
{
    virtual ~QelGraphicsWindowFrameConsumer() = default;
    virtual void saveImage(QelIoSurface surface) = 0;
};

class QelGraphicsWindow;

class QelGraphicsView
{
public:
    explicit QelGraphicsView(QelGraphicsWindow *window) : window(window) {}
    // Backing pixels inside the view, from its lower left, where the last frame was drawn.
    QelWindowRect viewport();
    void setViewport(QelWindowRect viewport);
    // Shows the window's cursor over the content (main thread).
    void resetCursorRects();
    ~QelGraphicsView();

private:
    QelGraphicsWindow *window;
    std::mutex viewportLock;  // guards viewportValue
    QelWindowRect viewportValue;
    unsigned long shownCursor = 0;  // X cursor in use, 0 for the parent's
};

class QelGraphicsLayer : public std::enable_shared_from_this<QelGraphicsLayer>
{
public:
    QelGraphicsLayer(QelGraphicsWindow *window, QelGraphicsWindowInitCallback initCallback,
                     QelGraphicsWindowUpdateBackingCallback updateBackingCallback, float backingScaleFactor,
                     QelGraphicsWindowResizeCallback resizeCallback, QelGraphicsWindowDrawCallback drawCallback,
                     void *userData);
    ~QelGraphicsLayer();

    // Makes the layer's context on the window's EGL surface and prepares the blit (main thread).
    bool prepareContext(unsigned long xWindow);
    // Gives up the context and the window surface (main thread); the layer draws nothing after.
    void releaseContext();

    // A redraw request, any thread; throttled by the 0.4-second rule. Off the main thread it
    // returns once a frame has taken what the caller drew (or after 0.4 s, or when no frame will
    // come), so a producer never makes a second image before the window took the first.
    void draw();
    void setNeedsDisplay();  // a drawing entry queued on the main queue, at most one waiting
    void drawInContext();  // the drawing entry (main thread)
    void viewDidChangeBackingProperties();
    void enableTriggers();
    void disableTriggers();
    void close();
    bool isClosed() const { return closed.load(); }

    float contentsScale() const { return contentsScaleValue.load(); }
    // Frames that reached the screen (a surface was shown).
    uint64_t framesDrawn() const { return framesDrawnCount.load(); }
    // The window is going: later drawing entries find no window and return.
    void detachWindow() { window = nullptr; }
    // Hands the surface shown last to the consumer, on the draw queue (the recorder's first frame).
    void saveCurrentFrame(QelGraphicsWindowFrameConsumer *consumer);
    // Returns once no frame is being drawn (a frame under way finishes first).
    void waitForFrame();

    // The time the last request that reached the main queue was made; -inf when none waits.
    std::atomic<double> renderScheduled;

private:
    void frameBlock();
    void blit(QelIoSurface surface);
    void announceFrameTaken(uint64_t served);

    QelGraphicsWindow *window;
    QelIoSurface ioSurface = nullptr;
    QelGraphicsWindowInitCallback initCallback;
    QelGraphicsWindowUpdateBackingCallback updateBackingCallback;
    QelGraphicsWindowResizeCallback resizeCallback;
    QelGraphicsWindowDrawCallback drawCallback;
    void *userData;
    dispatch_queue_t drawQueue;
    QelDisplayRefresh displayRefresh = nullptr;
    CGLContextObj context = nullptr;
    EGLSurface eglSurface = EGL_NO_SURFACE;
    unsigned int program = 0, vertexArray = 0, buffer = 0;
    int receiveTextureUniform = -1, receiveTextureOffsetUniform = -1;
    bool firstFrame = true;
    int framesWaitingForSize = 0;  // draw queue only
    // Redraw requests made, and the last of them a frame's draw callback has served; a frame
    // entry is queued or running while requests may still be served.
    std::atomic<uint64_t> requestsMade{0};
    std::mutex frameTakenLock;  // guards requestsServed, with frameTaken
    std::condition_variable frameTaken;
    uint64_t requestsServed = 0;
    std::atomic<bool> drawing{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> displayQueued{false};
    std::atomic<float> contentsScaleValue{1};
    std::atomic<uint64_t> framesDrawnCount{0};
    uint64_t framesRenderedSinceProfileLogged = 0;
    double lastProfileLoggedTime = 0;
};

class QelGraphicsWindow
{
public:
    // Main thread only. The init callback runs before this returns. Check isValid afterwards.
    QelGraphicsWindow(QelGraphicsWindowInitCallback initCallback,
                      QelGraphicsWindowUpdateBackingCallback updateBackingCallback,
                      QelGraphicsWindowResizeCallback resizeCallback, QelGraphicsWindowDrawCallback drawCallback,
                      void *userData);
    ~QelGraphicsWindow();
    bool isValid() const { return xWindow != 0; }

    // Any thread.
    void draw();
    void enableUpdatedWindowTrigger(QelGraphicsWindowUpdatedWindowTrigger trigger);
    void enableShowedWindowTrigger(QelGraphicsWindowShowedWindowTrigger showed,
                                   QelGraphicsWindowRequestedFrameTrigger requestedFrame);
    void disableTriggers();

    // Main thread.
    void setTitle(const char *title);
    std::string title();
    void scheduleResize(QelWindowSize points);
    void setContentSize(QelWindowSize points, bool countsAsUser = false);
    void close();
    void setProperties(QelList_QelWindowProperty properties);
    void setAspectRatio(uint32_t width, uint32_t height);
    void unlockAspectRatio();
    QelWindowRect liveFrame();  // content rectangle in points, y down, root-relative
    // Borderless or through the window manager; any thread.
    bool isFullScreen() const { return fullScreen.load() || isInMacFullScreenMode.load(); }
    // With a screen, full screen goes there; without, onto the window's own screen.
    void setFullScreen(bool want, const QelScreen *screen = nullptr);
    void setFullScreen(bool want, QelScreen screen) { setFullScreen(want, &screen); }
    void finishFullScreenTransition();
    void askManagerForFullScreen(bool want);
    void toggleFullScreen();
    void cancelOperation();
    void updateFullScreenMenu();
    // Menus: installed while the window has the focus, restored when it loses it.
    void becomeMainWindow();
    void resignMainWindow();
    void updateUI();
    // Recording: the "File" menu's item starts and stops it; stopping asks where to save.
    void toggleRecording();
    void stopRecording();
    void promptToSaveMovie();
    bool isRecording() const { return recorder.load() != nullptr; }
    // The people's way to the menus: a popup listing every item, at a root position.
    void showPopupMenu(int rootX, int rootY);
    bool isPopupMenuShown() const { return popupWindow != 0; }
    void setAlpha(double alpha);
    double alpha() const { return alphaValue.load(); }
    // Fades the opacity to target over seconds, then runs completion on the main thread.
    void fadeTo(double target, double seconds, std::function<void()> completion);
    bool isMainWindow();

    // Fires the updated-window trigger (and the showed-window one when asked) now.
    void fireUpdatedWindow(bool alsoShowed);
    // The composition the window's notices go to: a copy of its state, which the window frees.
    // Set before the window is handed out. A paused composition finishes a notice without
    // keeping its value, so a notice that found it paused is given again at the first redraw
    // request, which only a running composition makes.
    void setComposition(QelCompositionState *state) { composition = state; }

    // Geometry as last seen, for readers on any thread.
    QelWindowRect contentRectCached();  // points, x/y of the top-left corner, y down
    float backingScaleFactorCached() const { return backingScaleCached.load(); }
    void setBackingScaleFactorCached(float scale) { backingScaleCached.store(scale); }
    double backingScaleFactor() const { return backingScale.load(); }  // the server's
    QelWindowSize framePixels();  // the X window's size in pixels as last seen
    QelWindowSize contentAspectRatio();
    QelWindowRect contentRectWhenWindowed();
    bool windowedStyleIsResizable() const { return styleMaskWhenWindowed.load() & 8; }

    QelGraphicsLayer *layer() { return layerObject.get(); }
    QelGraphicsView *view() { return viewObject.get(); }
    unsigned long xid() const { return xWindow; }

    // Handled on the main thread by the X event pump.
    void handleEvent(XEvent *event);

    // State, in the declared order of the properties that other parts read.
    std::atomic<bool> isClosed{false};
    std::atomic<bool> userResizedWindow{false};
    std::atomic<bool> programmaticallyResizingWindow{false};
    std::atomic<bool> programmaticallyTransitioningFullScreen{false};
    std::atomic<bool> isInMacFullScreenMode{false};
    std::atomic<bool> maintainsPixelSizeWhenBackingChanges{false};
    std::atomic<bool> constrainToScreen{true};
    std::atomic<bool> leftMouseDown{false};
    std::atomic<bool> fullScreen{false};
    std::atomic<int32_t> cursor{QelCursor_Pointer};
    std::atomic<uint64_t> styleMaskWhenWindowed{13};
    std::atomic<uint64_t> compositionUid{0};
    std::atomic<QelGraphicsWindowUpdatedWindowTrigger> updatedWindow{nullptr};
    std::atomic<QelGraphicsWindowShowedWindowTrigger> showedWindow{nullptr};
    std::atomic<QelGraphicsWindowRequestedFrameTrigger> requestedFrame{nullptr};
    std::atomic<QelGraphicsWindowFrameConsumer *> recorder{nullptr};
    std::string titleBackup;
    std::string temporaryMovieURL;  // main thread; the running recording's file path
    std::atomic<uint64_t> styleMask{13};  // 0 while borderless full screen
    // File drags: the four trigger sets the drag destination fires (filled by node classes).
    QelTriggerSet<QelDragEvent, void *> dragEntered, dragMovedTo, dragCompleted, dragExited;

private:
    struct RequestedSize
    {
        int width, height;
        bool countsAsUser;
        double time;
    };

    void windowDidResize(bool byUser);
    void backingPropertiesChanged();
    void windowDidMove(bool programmatic);
    void applyNormalHints();
    void resizePixels(int width, int height, bool countsAsUser);
    void performPendingResize();
    void watchForButtonRelease();
    bool pointerButtonIsDown();
    void enforceHintsWithoutManager(int width, int height);
    QelWindowSize visibleAreaPoints();
    void applyProperty(const QelWindowProperty &property);
    void handleKeyPress(XKeyEvent *event);
    // The window-manager transition (QelGraphicsWindowFullScreen.cpp).
    void handleFullScreenStateChange();
    void setNetWmFullScreen(bool want);
    void transitionTimedOut(uint64_t transition);
    void giveBackTransitionSemaphore();
    void moveResizePixels(int x, int y, int width, int height);
    // File drags over XDND (QelGraphicsWindowDrag.cpp).
    void initDrag();
    bool handleDragEvent(XEvent *event);
    void answerDragPosition();
    void finishDrag(bool accepted);
    bool makeDragEvent(QelDragEvent *event);
    // The popup menu (QelGraphicsWindowMenus.cpp).
    void handlePopupEvent(XEvent *event);
    void closePopupMenu();
    void drawPopupMenu();

    bool compositionIsPaused();
    QelCompositionState *composition = nullptr;
    std::atomic<bool> noticeMetPause{false};

    Display *display = nullptr;
    unsigned long xWindow = 0;
    unsigned long colormap = 0;
    bool hasWindowManager = false;
    std::shared_ptr<QelGraphicsLayer> layerObject;
    std::unique_ptr<QelGraphicsView> viewObject;

    std::mutex geometryLock;  // guards the rectangles, sizes and aspect ratio below
    QelWindowRect contentRectCachedValue;  // points, top-left, y down
    QelWindowRect contentRectWhenWindowedValue;
    QelWindowSize pixelSize;  // of the X window
    int rootX = 0, rootY = 0;  // of the content's top-left, pixels
    QelWindowSize aspectRatioValue;  // (0, 0) when unlocked
    QelWindowSize pendingResize;  // points; zero when none
    bool resizable = true;

    std::deque<RequestedSize> requestedSizes;  // main thread only
    bool watchingButton = false;  // main thread only
    std::atomic<double> alphaValue{1};
    std::atomic<uint64_t> fadeGeneration{0};  // the running fade's number; a newer fade or close ends it
    uint64_t serial = 0;  // unique among the process's windows (main thread)
    std::atomic<double> backingScale{1};
    std::atomic<float> backingScaleCached{1};

    // Full screen, menus and recording; main thread.
    std::unique_ptr<class QelWindowRecorder> recorderObject;
    QelMenuRef oldMenu;
    QelMenuItemRef recordMenuItem;
    bool isMain = false;
    QelScreen shouldGoFullscreen{};
    bool hasShouldGoFullscreen = false;
    uint64_t transitionHeld = 0;  // the transition that holds the semaphore, 0 when none
    bool wantNetWmFullScreen = false;  // what the running window-manager transition asks for

    // File drags; main thread.
    struct DragState
    {
        unsigned long source = 0;
        int version = 0;
        bool offersFiles = false;  // text/uri-list among the types
        bool requested = false;  // the data was asked for
        bool received = false;
        bool accepted = false;  // files came and listeners listen
        bool entered = false;  // dragEntered fired
        bool positionWaiting = false;
        int x = 0, y = 0;  // pointer in window pixels
        unsigned long time = 0;
        std::vector<std::string> paths;
    } drag;

    // The popup menu; main thread.
    unsigned long popupWindow = 0;
    std::vector<QelMenuItemRef> popupItems;  // one per line; NULL for a menu's heading
    int popupHighlighted = -1;
};

// Lets one window-manager full-screen transition run at a time in the process. Taken before a
// transition starts, given back when it ends, when its window goes, or after
// QelGraphicsWindow_fullScreenTransitionTimeout seconds without an answer.
extern dispatch_semaphore_t QelGraphicsWindow_fullScreenTransitionSemaphore;
extern double QelGraphicsWindow_fullScreenTransitionTimeout;
// How often the save panel is shown again when the chosen file cannot be replaced.
extern const int QelGraphicsWindow_maximumSaveAttempts;

// Menu tags of the "View" item and of the full-screen item in it.
constexpr int64_t QelViewMenuItemTag = 1000;
constexpr int64_t QelFullScreenMenuItemTag = 1001;

// Every open render window, in the order they were made (main thread).
std::vector<QelGraphicsWindow *> QelGraphicsWindow_getWindows();

// Every open render window's heap destructor, so references read from text can be checked.
extern "C" void QelWindowOpenGl_destroy(void *window);
