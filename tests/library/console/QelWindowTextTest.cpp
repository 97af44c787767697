// The console window under a private X server: typing through XTest, the typing rule and its
// triggers, appended lines, selection and copy, and the window's lifetime around queued work.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "library/console/QelWindowText.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/app/QelAppMenu.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

// Fontconfig keeps its configuration and caches for the life of the process; they are the
// library's, not leaks of the console's.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

std::vector<std::string> characters, words, lines;
void typedCharacter(QelText text)
{
    characters.push_back(text);
}
void typedWord(QelText text)
{
    words.push_back(text);
}
void typedLine(QelText text)
{
    lines.push_back(text);
}

bool pumpUntil(const std::function<bool()> &condition, double seconds = 120)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        QelEventLoop_processEvent(0);
    }
    return condition();
}

struct Console : ::testing::Test
{
    uint64_t liveAtStart = 0;
    QelWindowText window = nullptr;
    Display *keyboard = nullptr;

    void SetUp() override
    {
        QelApp_windowFadeSeconds = 0;
        liveAtStart = QelHeap_getLiveCount();
        characters.clear();
        words.clear();
        lines.clear();
        keyboard = XOpenDisplay(nullptr);
        ASSERT_NE(keyboard, nullptr);
        window = QelWindowText_make();
        ASSERT_NE(window, nullptr);
        QelRetain(window);
        QelWindowText_enableTriggers(window, typedLine, typedWord, typedCharacter);
        // Mapped and focused.
        ASSERT_TRUE(pumpUntil([&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(keyboard, &focus, &revert);
            return focus == internal()->xid();
        }));
    }
    void TearDown() override
    {
        if (window)
        {
            QelWindowText_close(window);
            QelRelease(window);
        }
        if (keyboard)
            XCloseDisplay(keyboard);
        pumpUntil([&] { return QelHeap_getLiveCount() == liveAtStart; }, 2);
        EXPECT_EQ(QelHeap_getLiveCount(), liveAtStart);
    }
    QelWindowTextInternal *internal() { return static_cast<QelWindowTextInternal *>(window); }
    void type(KeySym keysym, bool control = false)
    {
        if (control)
            XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, XK_Control_L), True, CurrentTime);
        KeyCode code = XKeysymToKeycode(keyboard, keysym);
        XTestFakeKeyEvent(keyboard, code, True, CurrentTime);
        XTestFakeKeyEvent(keyboard, code, False, CurrentTime);
        if (control)
            XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, XK_Control_L), False, CurrentTime);
        XSync(keyboard, False);
    }
};

TEST_F(Console, TypingAbSpaceCFiresFourCharactersAndTheWordAb)
{
    for (KeySym key : {XK_a, XK_b, XK_space, XK_c})
        type(key);
    ASSERT_TRUE(pumpUntil([] { return characters.size() >= 4; }));
    EXPECT_EQ(characters, (std::vector<std::string>{"a", "b", " ", "c"}));
    EXPECT_EQ(words, (std::vector<std::string>{"ab"}));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(internal()->text(), "ab c");

    // A line break ends the word and the line; a second separator fires neither again.
    type(XK_Return);
    type(XK_Return);
    ASSERT_TRUE(pumpUntil([] { return characters.size() >= 6; }));
    EXPECT_EQ(words, (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"ab c"}));

    // Backspace at the end changes the character before the end: refused.
    type(XK_BackSpace);
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(internal()->text(), "ab c\n\n");
}

TEST_F(Console, OnlyTheEndMayChangeAndPastedSeparatorsSeeTheOldText)
{
    QelWindowText_appendLine(window, "hello");
    ASSERT_TRUE(pumpUntil([&] { return internal()->text() == "hello\n"; }));
    EXPECT_FALSE(internal()->shouldChangeText(2, 0, "x"));
    EXPECT_TRUE(characters.empty());

    EXPECT_TRUE(internal()->typeText("wor"));
    characters.clear();
    // The pasted characters are not part of the text yet: both separators see "wor".
    EXPECT_TRUE(internal()->typeText("x\ny"));
    EXPECT_EQ(characters, (std::vector<std::string>{"x", "\n", "y"}));
    EXPECT_EQ(words, (std::vector<std::string>{"wor"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"wor"}));
    EXPECT_EQ(internal()->text(), "hello\nworx\ny");

    // Disabled triggers: typing is accepted silently.
    QelWindowText_disableTriggers(window);
    characters.clear();
    EXPECT_TRUE(internal()->typeText("z "));
    EXPECT_TRUE(characters.empty());
}

TEST_F(Console, TypingIteratesCodePointsAndNeverFiresHalfACharacter)
{
    struct Case
    {
        std::string typed;
        std::vector<std::string> fired;
    } cases[] = {
        {"\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},  // one character outside the BMP
        {"e\xCC\x81", {"e", "\xCC\x81"}},  // a letter and its combining accent
        {"a\xED\xA0\x80"
         "b",
         {"a", "b"}},  // an encoded lone surrogate is dropped
        {"\xED\xB0\x80", {}},  // a low surrogate alone
        {"\xC0\xAF", {}},  // an overlong slash
    };
    for (const Case &c : cases)
    {
        characters.clear();
        internal()->typeText(c.typed);
        EXPECT_EQ(characters, c.fired) << c.typed;
    }
    EXPECT_EQ(internal()->text(), "\xF0\x9F\x98\x80"
                                  "e\xCC\x81"
                                  "ab");
}

TEST_F(Console, AppendedLinesFollowTheEndUnlessScrolledUp)
{
    for (int i = 0; i < 200; i++)
        QelWindowText_appendLine(window, ("line " + std::to_string(i)).c_str());
    QelWindowText_appendLine(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        return internal()->text().size() > 1000 && internal()->text().back() == '\n' &&
               internal()->text().find("line 199\n\n") != std::string::npos;
    }));
    EXPECT_TRUE(internal()->isScrolledToBottom());
    internal()->scrollToLine(10);
    QelWindowText_appendLine(window, "more");
    ASSERT_TRUE(pumpUntil([&] { return internal()->text().find("more\n") != std::string::npos; }));
    EXPECT_EQ(internal()->topLine(), 10u);

    // Text that is not UTF-8 leaves the console as it was.
    std::string before = internal()->text();
    QelWindowText_appendLine(window, "bad \xFF byte");
    pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(internal()->text(), before);

    QelWindowText_clear(window);
    EXPECT_EQ(internal()->text(), "");
}

TEST_F(Console, SelectAllAndCopyOfferTheTextToOtherClients)
{
    QelWindowText_appendLine(window, "copy me ✓");
    ASSERT_TRUE(pumpUntil([&] { return !internal()->text().empty(); }));
    type(XK_a, true);  // Select All through the Edit menu's key equivalent
    ASSERT_TRUE(pumpUntil([&] { return internal()->selectedText() == "copy me ✓\n"; }));
    type(XK_c, true);
    Atom clipboard = XInternAtom(keyboard, "CLIPBOARD", False);
    ASSERT_TRUE(pumpUntil([&] { return XGetSelectionOwner(keyboard, clipboard) == internal()->xid(); }));

    // Another client asks for the text.
    Window requestor = XCreateSimpleWindow(keyboard, DefaultRootWindow(keyboard), 0, 0, 1, 1, 0, 0, 0);
    Atom utf8 = XInternAtom(keyboard, "UTF8_STRING", False), property = XInternAtom(keyboard, "RESULT", False);
    XConvertSelection(keyboard, clipboard, utf8, property, requestor, CurrentTime);
    XSync(keyboard, False);
    std::string received;
    ASSERT_TRUE(pumpUntil([&] {
        XEvent event;
        if (!XCheckTypedWindowEvent(keyboard, requestor, SelectionNotify, &event))
            return false;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        XGetWindowProperty(keyboard, requestor, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        if (data)
        {
            received.assign(reinterpret_cast<char *>(data), count);
            XFree(data);
        }
        return true;
    }));
    EXPECT_EQ(received, "copy me ✓\n");
    XDestroyWindow(keyboard, requestor);

    // Ctrl+K clears.
    type(XK_k, true);
    ASSERT_TRUE(pumpUntil([&] { return internal()->text().empty(); }));
}

TEST_F(Console, DraggingAcrossALineSelectsItAndCopyIsOfferedOnlyWithASelection)
{
    auto copyItem = [] {
        QelMenuRef menu = QelApp_getMenu();
        return menu ? QelMenu_findItemForKeyEquivalent(menu, "c", QelMenuModifierCommand) : nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return copyItem() != nullptr; }));  // the Edit menu, while focused
    EXPECT_FALSE(copyItem()->action);

    QelWindowText_appendLine(window, "hello");
    QelWindowText_appendLine(window, "world");
    ASSERT_TRUE(pumpUntil([&] { return internal()->text() == "hello\nworld\n"; }));
    Window child;
    int x0, y0, x1, y1;
    XTranslateCoordinates(keyboard, internal()->xid(), DefaultRootWindow(keyboard), 1, 3, &x0, &y0, &child);
    XTranslateCoordinates(keyboard, internal()->xid(), DefaultRootWindow(keyboard), 390, 3, &x1, &y1, &child);
    XTestFakeMotionEvent(keyboard, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(keyboard, 1, True, CurrentTime);
    XTestFakeMotionEvent(keyboard, -1, x1, y1, CurrentTime);
    XTestFakeButtonEvent(keyboard, 1, False, CurrentTime);
    XSync(keyboard, False);
    ASSERT_TRUE(pumpUntil([&] { return internal()->selectedText() == "hello"; }));
    EXPECT_TRUE(copyItem()->action);

    QelWindowText_clear(window);
    EXPECT_FALSE(copyItem()->action);
}

TEST_F(Console, QueuedLinesKeepAReleasedWindowAliveUntilTheyRan)
{
    // The last reference goes while lines are still queued; they run on the live window, and
    // the window goes afterwards (checked by the live count and, in the sanitizer runs, by ASan).
    QelWindowText_appendLine(window, "one");
    QelWindowText_appendLine(window, "two");
    QelWindowText_close(window);
    QelRelease(window);
    window = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return QelHeap_getLiveCount() == liveAtStart; }));
}

}  // namespace
