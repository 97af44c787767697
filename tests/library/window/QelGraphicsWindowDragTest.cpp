// File drags under Xvfb: a drag source on a second X connection speaks XDND to the window, so
// enter, move, drop and leave arrive as another application would send them; the drag events
// must carry both files' URLs in order, and drags without files or without listeners are refused.
#include "QelWindowTestSupport.h"

#include <X11/Xatom.h>

#include <mutex>
#include <string>
#include <vector>

#include "type/QelDragEvent.h"
#include "type/list/QelList_QelUrl.h"

namespace {

std::mutex firedLock;  // guards fired
// A copy of one drag event in plain strings and floats, so it can be checked after the event has
// been released.
struct Fired
{
    std::string kind;
    std::vector<std::string> urls;
    float x, y;
};
// Holds the events in order of arrival. It outlives each test, so the fixture's SetUp empties it.
std::vector<Fired> fired;

// Keeps the event alive while its fields are copied, then lets it go before taking the lock. The
// lock covers only the append, so handlers may run on another thread than the one reading the
// results.
void record(const char *kind, QelDragEvent event)
{
    QelDragEvent_retain(event);
    Fired f{kind, {}, event.position.x, event.position.y};
    // The list counts from 1, so the last index is the count itself.
    for (uint64_t i = 1; i <= QelListGetCount_QelUrl(event.urls); i++)
        f.urls.push_back(QelListGetValue_QelUrl(event.urls, i));
    QelDragEvent_release(event);
    std::lock_guard<std::mutex> lock(firedLock);
    fired.push_back(f);
}
// A handler receives only the event, so each kind has its own function to name it. Being plain
// functions, they can be given to removeTrigger exactly as they were to addTrigger.
void entered(QelDragEvent e)
{
    record("entered", e);
}
void movedTo(QelDragEvent e)
{
    record("moved", e);
}
void completed(QelDragEvent e)
{
    record("completed", e);
}
void exited(QelDragEvent e)
{
    record("exited", e);
}

// Returns a copy, so the caller can look through it without holding the lock while more events
// arrive.
std::vector<Fired> firedSoFar()
{
    std::lock_guard<std::mutex> lock(firedLock);
    return fired;
}

// The other side of XDND: owns the drag selection, sends the messages, answers the data request.
struct DragSource
{
    Display *d = XOpenDisplay(nullptr);
    // The test must set target before the first message; send uses it as both the addressee and
    // the window field.
    Window source = 0, target = 0;
    std::vector<std::string> types;
    std::string data;
    // Counts the XdndStatus replies, so a test can wait for the answer to one particular position
    // message.
    int statuses = 0;
    bool lastAccepted = false;
    bool finished = false, finishedAccepted = false;

    Atom atom(const char *name) { return XInternAtom(d, name, False); }
    // The window is never mapped; it exists to own the selection and to receive replies. XSync
    // waits until the server has processed the ownership, so a later data request finds its way
    // here.
    DragSource()
    {
        source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, atom("XdndSelection"), source, CurrentTime);
        XSync(d, False);
    }
    ~DragSource()
    {
        XDestroyWindow(d, source);
        XCloseDisplay(d);
    }
    // Every XDND message carries the source window in its first long. With an empty event mask the
    // server delivers the message to the client that created the target window.
    void send(const char *type, long l1, long l2, long l3, long l4)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XSync(d, False);
    }
    void enter()
    {
        long t[3] = {0, 0, 0};
        for (size_t i = 0; i < types.size() && i < 3; i++)
            t[i] = long(atom(types[i].c_str()));
        // The top byte holds protocol version 5. Bit 0 stays clear, which says that the types are
        // in the message itself; a fourth type would be dropped by the loop above, and empty slots
        // stay 0.
        send("XdndEnter", 5L << 24, t[0], t[1], t[2]);
    }
    void position(int rootX, int rootY)
    {
        // Packs root coordinates into one long, x above y: (300, 200) becomes 300 · 65536 + 200 =
        // 19661000. Both must be non-negative, since a negative y would set the bits that hold x.
        send("XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime, long(atom("XdndActionCopy")));
    }
    void drop() { send("XdndDrop", 0, CurrentTime, 0, 0); }
    void leave() { send("XdndLeave", 0, 0, 0, 0); }
    void handleEvents()
    {
        // Drains what has arrived and returns without blocking when the queue is empty.
        while (XPending(d))
        {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest)
            {
                XSelectionRequestEvent &r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // None tells the requestor that the conversion was refused; it stays so unless the
                // requested type is one of those offered.
                reply.xselection.property = None;
                for (const std::string &type : types)
                    if (r.target == atom(type.c_str()))
                    {
                        // The data must be on the requestor's window before the notify event goes
                        // out, because the requestor reads the property when that event arrives.
                        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
                        reply.xselection.property = r.property;
                    }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XSync(d, False);
            }
            else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus"))
            {
                statuses++;
                // Bit 0 says whether the target would accept a drop. Each reply overwrites the
                // last one.
                lastAccepted = e.xclient.data.l[1] & 1;
            }
            else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished"))
            {
                finished = true;
                finishedAccepted = e.xclient.data.l[1] & 1;
            }
        }
    }
    // Waits while also playing the source's part: a request for the data would go unanswered if
    // only the window's side ran. Events are handled before the condition is tested, so it sees
    // the newest replies. The leading :: picks the shared helper instead of calling this method
    // again.
    bool pumpUntil(const std::function<bool()> &condition)
    {
        return ::pumpUntil([&] {
            handleEvents();
            return condition();
        });
    }
};

struct FileDrags : WindowFixture
{
    TestNode node;
    QelWindowOpenGl window = nullptr;
    QelGraphicsWindow *w = nullptr;
    std::string folder;

    void SetUp() override
    {
        WindowFixture::SetUp();
        {
            std::lock_guard<std::mutex> lock(firedLock);
            fired.clear();
        }
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/qel-drag-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        window = open(node);
        ASSERT_NE(window, nullptr);
        w = QelWindowOpenGl_getWindow(window);
        // Waits for the first drawn frame, so no drag starts before the window is up.
        ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
    }
    // Detaches the handlers before the window closes. This also runs when a test never attached
    // them or has already taken them off.
    void TearDown() override
    {
        w->dragEntered.removeTrigger(entered);
        w->dragMovedTo.removeTrigger(movedTo);
        w->dragCompleted.removeTrigger(completed);
        w->dragExited.removeTrigger(exited);
        closeWindow(window);
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        WindowFixture::TearDown();
    }
    void listen()
    {
        w->dragEntered.addTrigger(entered);
        w->dragMovedTo.addTrigger(movedTo);
        w->dragCompleted.addTrigger(completed);
        w->dragExited.addTrigger(exited);
    }
    // Sends an expected path through the library's own normalization, so the comparison does not
    // depend on how a URL is spelled. The result is copied into a string before the URL is
    // released.
    std::string normalized(const std::string &path)
    {
        QelText text = QelText_make(path.c_str());
        QelRetain(text);
        QelUrl url = QelUrl_normalize(text, QelUrlNormalize_default);
        QelRetain(url);
        std::string value = url;
        QelRelease(url);
        QelRelease(text);
        return value;
    }
};

TEST_F(FileDrags, TwoDroppedFilesReachEnteredMovedAndCompletedInOrder)
{
    listen();
    // The names sort against their order in the drag, so a list sorted by name would fail. The
    // files are never created; only their URLs travel.
    std::string first = folder + "/b second.txt", second = folder + "/a first.txt";
    DragSource drag;
    drag.target = w->xid();
    drag.types = {"text/uri-list"};
    // The URI list escapes spaces as %20 and ends each line with CR LF, while the expected paths
    // hold plain spaces.
    drag.data = "file://" + folder + "/b%20second.txt\r\nfile://" + folder + "/a%20first.txt\r\n";

    drag.enter();
    drag.position(100, 100);
    // Waits for the reply before sending the next position, so each status can be matched to its
    // own message.
    ASSERT_TRUE(drag.pumpUntil([&] { return drag.statuses == 1; }));
    EXPECT_TRUE(drag.lastAccepted);
    drag.position(300, 200);
    ASSERT_TRUE(drag.pumpUntil([&] { return drag.statuses == 2; }));
    EXPECT_TRUE(drag.lastAccepted);
    drag.drop();
    ASSERT_TRUE(drag.pumpUntil([&] { return drag.finished; }));
    EXPECT_TRUE(drag.finishedAccepted);

    std::vector<Fired> events = firedSoFar();
    // Three events for four messages: the enter message fires nothing by itself, the first
    // position gives "entered", the second "moved" and the drop "completed".
    ASSERT_EQ(events.size(), 3u);
    const char *kinds[] = {"entered", "moved", "completed"};
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(events[i].kind, kinds[i]);
        ASSERT_EQ(events[i].urls.size(), 2u);
        EXPECT_EQ(events[i].urls[0], normalized(first));
        EXPECT_EQ(events[i].urls[1], normalized(second));
    }
    // The window's content starts at the root's corner and is 1024 wide: composition x = 2·px/1024 − 1.
    EXPECT_NEAR(events[0].x, 2 * 100 / 1024.0 - 1, 0.01);
    // Pixel 100 gives about -0.805 and pixel 300 about -0.414.
    EXPECT_NEAR(events[1].x, 2 * 300 / 1024.0 - 1, 0.01);
    EXPECT_GT(events[0].y, events[1].y);  // y grows upward
    // A drop message carries no coordinates, so the completed event must repeat the last position.
    EXPECT_NEAR(events[2].x, events[1].x, 1e-6);
}

TEST_F(FileDrags, ALeavingDragFiresExited)
{
    listen();
    DragSource drag;
    drag.target = w->xid();
    drag.types = {"text/uri-list"};
    drag.data = "file://" + folder + "/one\r\n";
    drag.enter();
    drag.position(50, 50);
    ASSERT_TRUE(drag.pumpUntil([&] { return drag.statuses == 1; }));
    drag.leave();
    // The plain helper is enough here, as a leave message gets no reply for the source to handle.
    ASSERT_TRUE(pumpUntil([&] { return firedSoFar().size() == 2; }));
    EXPECT_EQ(firedSoFar()[1].kind, "exited");
    // The exited event still carries the dragged file's URL.
    EXPECT_EQ(firedSoFar()[1].urls.size(), 1u);
}

// Three reasons to refuse: no file type on offer, a URI list without a local file (a file URL
// naming another host does not count), and a good file with nobody listening.
TEST_F(FileDrags, DragsWithoutFilesOrListenersAreRefusedAndFireNothing)
{
    struct Case
    {
        const char *what;
        bool listening;
        std::vector<std::string> types;
        std::string data;
    } cases[] = {
        {"text only", true, {"text/plain", "UTF8_STRING"}, "some text"},
        {"remote URIs only", true, {"text/uri-list"}, "http://example.org/x\r\nfile://elsewhere/y\r\n"},
        {"no listener", false, {"text/uri-list"}, "file:///tmp/x\r\n"},
    };
    for (const Case &c : cases)
    {
        if (c.listening)
            listen();
        // A new source for each case, so its counters and flags start from zero.
        DragSource drag;
        drag.target = w->xid();
        drag.types = c.types;
        drag.data = c.data;
        drag.enter();
        drag.position(100, 100);
        ASSERT_TRUE(drag.pumpUntil([&] { return drag.statuses == 1; })) << c.what;
        EXPECT_FALSE(drag.lastAccepted) << c.what;
        // A source would normally leave after a refusal. Dropping anyway checks that the window
        // still sends its finished message, marked as not accepted.
        drag.drop();
        ASSERT_TRUE(drag.pumpUntil([&] { return drag.finished; })) << c.what;
        EXPECT_FALSE(drag.finishedAccepted) << c.what;
        EXPECT_TRUE(firedSoFar().empty()) << c.what;
        // Detached after each case, so that the last one really runs without listeners.
        w->dragEntered.removeTrigger(entered);
        w->dragMovedTo.removeTrigger(movedTo);
        w->dragCompleted.removeTrigger(completed);
        w->dragExited.removeTrigger(exited);
    }
}

}  // namespace
