// The console window on Xlib and Xft. The text is kept as code points, so typing, words and
// selections never split a character (nor fire half of a UTF-16 pair, which X never produces).
// Everything here runs on the main thread; the public functions hand their work to it, and
// each queued block holds a heap reference on the window, so a window released meanwhile
// lives until its queued work has run. No locks. Depends on platform/x11, Xft, the app library.
#include "library/console/QelWindowText.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/QelX11EventLoop/QelX11EventLoop.h"
#include "platform/dispatch/QelDispatch.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/app/QelAppMenu.h"
#include "support/heap/QelHeap.h"
#include "support/heap/QelRuntime.h"

namespace {

// Strict UTF-8 decoding (ICU's: overlong forms, encoded surrogates and values past U+10FFFF are
// invalid). Returns false at the first invalid sequence unless skipInvalid, which drops it.
bool decodeUtf8(const std::string &in, std::u32string *out, bool skipInvalid)
{
    // U8_NEXT works on unsigned bytes; plain char may be signed.
    const auto *s = reinterpret_cast<const uint8_t *>(in.data());
    size_t n = in.size(), i = 0;
    while (i < n)
    {
        UChar32 c;
        // The macro advances i itself, past an invalid sequence too, so the loop ends on any
        // input. A negative c reports the invalid sequence.
        U8_NEXT(s, i, n, c);
        if (c < 0)
        {
            // On this early return out already holds the characters decoded so far, so a caller
            // has to discard it.
            if (!skipInvalid)
                return false;
            continue;
        }
        out->push_back(char32_t(c));
    }
    return true;
}

// Encodes the half-open range from..to of code points. The end is clamped to the text, so the
// default npos means "to the end", and an empty or reversed range gives an empty string.
std::string encodeUtf8(const std::u32string &in, size_t from = 0, size_t to = std::u32string::npos)
{
    std::string out;
    to = std::min(to, in.size());
    for (size_t i = from; i < to; i++)
    {
        uint8_t bytes[U8_MAX_LENGTH];
        size_t length = 0;
        // The unsafe macro checks neither the buffer nor the code point. U8_MAX_LENGTH bytes hold
        // any single character, and the values come from decodeUtf8 or are literal line feeds, so
        // they are valid.
        U8_APPEND_UNSAFE(bytes, length, in[i]);
        out.append(reinterpret_cast<const char *>(bytes), length);
    }
    return out;
}

// Decides where a typed line ends for the line trigger. Display lines are split more narrowly, at
// '\n' alone, in lineStarts.
bool isNewline(char32_t c)
{
    return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Includes every newline, so a typed newline ends a word as well as a line.
bool isWhitespaceOrNewline(char32_t c)
{
    return c == ' ' || c == '\t' || isNewline(c) || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x202f || c == 0x205f || c == 0x3000;
}

void fire(QelWindowTextTrigger trigger, const std::string &utf8)
{
    if (!trigger)
        return;
    // The text is held only for the duration of the call; a trigger that wants to keep it needs a
    // reference of its own.
    QelText text = QelText_make(utf8.c_str());
    QelRetain(text);
    trigger(text);
    QelRelease(text);
}

// The context is the window that the constructor registered, so it must be unregistered before
// that window is freed.
void handleX11Event(XEvent *event, void *context)
{
    static_cast<QelWindowTextInternal *>(context)->handleEvent(event);
}

}  // namespace

// The window's state, used on the main thread only. Selection offsets and line starts are indexes
// into text, counted in code points and not in bytes; conversion to UTF-8 happens only at the
// edges, for triggers, drawing and the clipboard.
struct QelWindowTextState
{
    Display *display = nullptr;
    XftFont *font = nullptr;
    XftDraw *draw = nullptr;
    XftColor textColor{}, selectionColor{}, backgroundColor{};
    bool colorsAllocated = false;
    XIM inputMethod = nullptr;
    XIC inputContext = nullptr;
    Atom clipboard = 0, utf8String = 0, targets = 0, pasteProperty = 0;

    bool triggersEnabled = false;
    QelWindowTextTrigger typedLine = nullptr, typedWord = nullptr, typedCharacter = nullptr;
    // The menu that was installed before the Edit menu replaced it; put back by resignMainWindow.
    QelMenuRef oldMenu;
    bool editMenuInstalled = false;
    QelMenuItemRef copyItem;
    // Kept apart from the item because updateCopyItem removes and restores the item's action as
    // the selection comes and goes.
    std::function<void()> copyAction;

    std::u32string text;
    // Start is at most end, and equal values mean no selection. setSelection sorts its arguments
    // to keep this.
    size_t selectionStart = 0, selectionEnd = 0;
    // The fixed end of a mouse drag. The moving end may lie before it.
    size_t selectionAnchor = 0;
    bool selecting = false;
    // A copy taken when the user copies, so later changes of the text or selection do not alter
    // what other programs paste.
    std::string clipboardText;
    size_t top = 0;  // first visible line
    int width = 400, height = 600;
    // wantsFocus is used up by the first MapNotify, so mapping the window again does not take the
    // focus a second time.
    bool mapped = false, wantsFocus = true, closed = false;
    bool redrawQueued = false;

    // The fallback of 14 pixels keeps line arithmetic working when no font could be opened.
    int lineHeight() const { return font ? font->ascent + font->descent : 14; }
    // Counts whole lines only and is at least 1, even for a tiny window. A height of 600 with
    // 14-pixel lines gives 42.
    size_t visibleLines() const { return size_t(std::max(1, height / std::max(1, lineHeight()))); }
    // Start offsets of every line, the last one possibly empty.
    std::vector<size_t> lineStarts() const
    {
        // "a\nb\n" gives 0, 2 and 4: the text after the last line feed is a line too, even when
        // empty, so the result has at least one entry. The whole text is scanned on each call.
        std::vector<size_t> starts{0};
        for (size_t i = 0; i < text.size(); i++)
            if (text[i] == '\n')
                starts.push_back(i + 1);
        return starts;
    }
};

// Without a display or an X window it returns early, leaving the font, drawing and input members
// null. The caller checks isValid before using the window.
QelWindowTextInternal::QelWindowTextInternal() : state(new QelWindowTextState)
{
    // Attached before the display is fetched, so that the events of the new window reach the main
    // loop.
    QelX11EventLoop_attach();
    Display *display = QelX11_getDisplay();
    state->display = display;
    if (!display)
        return;
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, screen);
    // Events not selected here do not arrive: StructureNotify brings the map, unmap and configure
    // notices that handleEvent relies on, and motion is reported only while button 1 is down.
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                            StructureNotifyMask | FocusChangeMask;
    xWindow = XCreateWindow(display, DefaultRootWindow(display), 0, 0, unsigned(state->width), unsigned(state->height),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (!xWindow)
        return;
    // Titled, miniaturisable and resizable, but with no close function and no WM_DELETE_WINDOW.
    Atom hintsAtom = QelX11_getAtom(display, "_MOTIF_WM_HINTS");
    // Xlib takes format 32 property data as an array of long, whatever the size of long, so this
    // must not become an int32_t array.
    long motif[5] = {1 /* functions */, 2 | 4 | 8 | 16 /* resize, move, minimise, maximise */, 0, 0, 0};
    XChangeProperty(display, xWindow, hintsAtom, hintsAtom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(motif), 5);
    XClassHint classHint{const_cast<char *>("qel-console"), const_cast<char *>("QelConsole")};
    XSetClassHint(display, xWindow, &classHint);
    char *name = QelApp_getName();
    // title points into name, so name is freed only after both title properties are written.
    const char *title = name ? name : "";
    XStoreName(display, xWindow, title);
    // XStoreName sets the old title property, which has no UTF-8 encoding of its own; window
    // managers that know this one prefer it.
    XChangeProperty(display, xWindow, QelX11_getAtom(display, "_NET_WM_NAME"), QelX11_getAtom(display, "UTF8_STRING"),
                    8, PropModeReplace, reinterpret_cast<const unsigned char *>(title), int(strlen(title)));
    free(name);

    // The system's monospaced face at its default size.
    state->font = XftFontOpenName(display, screen, "monospace");
    Visual *visual = DefaultVisual(display, screen);
    Colormap colormap = DefaultColormap(display, screen);
    state->draw = XftDrawCreate(display, xWindow, visual, colormap);
    state->colorsAllocated = XftColorAllocName(display, visual, colormap, "black", &state->textColor) &&
                             XftColorAllocName(display, visual, colormap, "#b4d5fe", &state->selectionColor) &&
                             XftColorAllocName(display, visual, colormap, "white", &state->backgroundColor);
    // May fail, for example when no input method suits the locale. handleKey then falls back to
    // plain key lookup.
    state->inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
    // This style asks for no preedit or status drawing by the window, which is why the text never
    // contains unfinished input.
    if (state->inputMethod)
        state->inputContext = XCreateIC(state->inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                        XNClientWindow, xWindow, XNFocusWindow, xWindow, nullptr);
    state->clipboard = QelX11_getAtom(display, "CLIPBOARD");
    state->utf8String = QelX11_getAtom(display, "UTF8_STRING");
    state->targets = QelX11_getAtom(display, "TARGETS");
    state->pasteProperty = QelX11_getAtom(display, "QEL_CONSOLE_PASTE");
    // Registered last, when everything the event handling uses has been set up.
    QelX11_addEventHandler(handleX11Event, this);
}

// Undoes the constructor in dependency order: event delivery first, then the menu, the input
// context before its method, the Xft objects, and the X window they refer to at the end.
QelWindowTextInternal::~QelWindowTextInternal()
{
    Display *display = state->display;
    if (display && xWindow)
    {
        QelX11_removeEventHandler(handleX11Event, this);
        // The menu items' actions capture this window as a bare pointer, so they must leave the
        // application menu before it is freed.
        if (state->editMenuInstalled)
            resignMainWindow();
        if (state->inputContext)
            XDestroyIC(state->inputContext);
        if (state->inputMethod)
            XCloseIM(state->inputMethod);
        int screen = DefaultScreen(display);
        if (state->colorsAllocated)
        {
            Visual *visual = DefaultVisual(display, screen);
            Colormap colormap = DefaultColormap(display, screen);
            XftColorFree(display, visual, colormap, &state->textColor);
            XftColorFree(display, visual, colormap, &state->selectionColor);
            XftColorFree(display, visual, colormap, &state->backgroundColor);
        }
        if (state->draw)
            XftDrawDestroy(state->draw);
        if (state->font)
            XftFontClose(display, state->font);
        XDestroyWindow(display, xWindow);
        XFlush(display);
    }
    delete state;
}

// Any of the triggers may be null; fire skips those. A second call replaces all three.
void QelWindowTextInternal::enableTriggers(QelWindowTextTrigger typedLine, QelWindowTextTrigger typedWord,
                                           QelWindowTextTrigger typedCharacter)
{
    state->typedLine = typedLine;
    state->typedWord = typedWord;
    state->typedCharacter = typedCharacter;
    state->triggersEnabled = true;
}

void QelWindowTextInternal::disableTriggers()
{
    state->triggersEnabled = false;
    state->typedLine = state->typedWord = state->typedCharacter = nullptr;
}

// Decides whether an edit may happen and, for allowed typing, fires the triggers as a side effect.
// It does not change the text itself, so it must be called once per edit, before the edit is
// applied.
bool QelWindowTextInternal::shouldChangeText(size_t location, size_t length, const std::string &replacement)
{
    // Only the end may change (no text is ever marked here: there is no preedit).
    if (location != state->text.size())
        return false;
    // Without triggers there is nothing to report, and the edit is simply allowed.
    if (!state->triggersEnabled || replacement.empty())
        return true;
    std::u32string typed;
    decodeUtf8(replacement, &typed, true);
    const std::u32string &current = state->text;
    // Walks back from the end of the text to just behind the last separator. Returns the text's
    // size when the text is empty or already ends in a separator.
    auto startAfterLast = [&](bool (*isSeparator)(char32_t)) {
        size_t start = current.size();
        while (start > 0 && !isSeparator(current[start - 1]))
            start--;
        return start;
    };
    // The text does not yet contain the typed character. With "ls -l" present, Return fires the
    // character "\n", then the word "-l", then the line "ls -l".
    for (char32_t c : typed)
    {
        fire(state->typedCharacter, encodeUtf8(std::u32string(1, c)));
        if (isWhitespaceOrNewline(c))
        {
            size_t start = startAfterLast(isWhitespaceOrNewline);
            // Nothing lies between two separators in a row, so a second space or an empty line
            // fires no word or line.
            if (start < current.size())
                fire(state->typedWord, encodeUtf8(current, start));
        }
        if (isNewline(c))
        {
            size_t start = startAfterLast(isNewline);
            if (start < current.size())
                fire(state->typedLine, encodeUtf8(current, start));
        }
    }
    return true;
}

// The path for keyboard input: asks shouldChangeText, which fires the triggers, then appends.
// Invalid UTF-8 is dropped here, whereas appendLine refuses the whole line.
bool QelWindowTextInternal::typeText(const std::string &utf8)
{
    if (!shouldChangeText(state->text.size(), 0, utf8))
        return false;
    std::u32string typed;
    decodeUtf8(utf8, &typed, true);
    // Must be read before the text grows, because the added lines would make a view at the bottom
    // look scrolled up.
    bool wasAtBottom = isScrolledToBottom();
    state->text += typed;
    // Typing drops the selection and moves the insertion point to the end.
    state->selectionStart = state->selectionEnd = state->text.size();
    updateCopyItem();
    // The line count lies past the last valid top line; scrollToLine clamps it to the bottom. A
    // reader who has scrolled up is left in place.
    if (wasAtBottom)
        scrollToLine(state->lineStarts().size());
    handleEvent(nullptr);
    return true;
}

// Program output: it fires no triggers and leaves the selection alone, whose offsets stay valid
// because text is only added at the end.
void QelWindowTextInternal::appendLine(const char *text)
{
    std::u32string line;
    if (!decodeUtf8(text ? text : "", &line, false))
    {
        QEL_LOG("Warning: Attempting to write non-UTF-8 text to a console window.  Ignoring.");
        return;
    }
    bool wasAtBottom = isScrolledToBottom();
    state->text += line;
    state->text += U'\n';
    if (wasAtBottom)
        scrollToLine(state->lineStarts().size());
    handleEvent(nullptr);
}

void QelWindowTextInternal::clear()
{
    // The offsets and the top line must be reset along with the text, since they would otherwise
    // point past its end.
    state->text.clear();
    state->selectionStart = state->selectionEnd = 0;
    state->top = 0;
    updateCopyItem();
    handleEvent(nullptr);
}

// Becoming the selection owner transfers no data. The text is stored here and handed out by
// answerSelectionRequest each time another program asks.
void QelWindowTextInternal::copyText()
{
    if (state->selectionStart == state->selectionEnd || !state->display)
        return;
    state->clipboardText = selectedText();
    XSetSelectionOwner(state->display, state->clipboard, xWindow, CurrentTime);
    // Sends the request now instead of when the output buffer is next flushed.
    XFlush(state->display);
}

void QelWindowTextInternal::selectAllText()
{
    setSelection(0, state->text.size());
}

// Runs on FocusIn and swaps the application menu for an Edit menu.
void QelWindowTextInternal::becomeMainWindow()
{
    // A repeated FocusIn must not get further: it would store this window's own Edit menu as the
    // old one, and the original would be lost.
    if (state->editMenuInstalled)
        return;
    auto copy = QelMenuItem_make("Copy", "c", QelMenuModifierCommand, nullptr);
    state->copyAction = [this] { copyText(); };
    state->copyItem = copy;
    updateCopyItem();
    auto selectAll = QelMenuItem_make("Select All", "a", QelMenuModifierCommand, [this] { selectAllText(); });
    auto clearItem = QelMenuItem_make("Clear", "k", QelMenuModifierCommand, [this] { clear(); });
    state->oldMenu = QelApp_setMenuItems({QelMenuItem_makeWithSubmenu("Edit", {copy, selectAll, clearItem})});
    state->editMenuInstalled = true;
}

void QelWindowTextInternal::updateCopyItem()
{
    // Copy is offered only while something is selected (an item without action shows disabled).
    if (state->copyItem)
        state->copyItem->action = state->selectionStart < state->selectionEnd ? state->copyAction : nullptr;
}

// The counterpart of becomeMainWindow, also reached from close and the destructor. Without an
// installed Edit menu it does nothing, so it cannot put back a menu twice.
void QelWindowTextInternal::resignMainWindow()
{
    if (!state->editMenuInstalled)
        return;
    QelApp_setMenu(state->oldMenu);
    state->oldMenu = nullptr;
    state->copyItem = nullptr;
    state->copyAction = nullptr;
    state->editMenuInstalled = false;
}

// Takes the window off the screen but keeps the X window and the text; those go with the
// destructor. Repeated calls have no effect.
void QelWindowTextInternal::close()
{
    if (state->closed)
        return;
    resignMainWindow();
    state->closed = true;
    if (state->display && xWindow)
    {
        XUnmapWindow(state->display, xWindow);
        XFlush(state->display);
    }
}

std::string QelWindowTextInternal::text() const
{
    return encodeUtf8(state->text);
}

std::string QelWindowTextInternal::selectedText() const
{
    return encodeUtf8(state->text, state->selectionStart, state->selectionEnd);
}

// Accepts the ends in either order and beyond the text: with 6 characters, 9 and 4 become the
// selection 4 to 6.
void QelWindowTextInternal::setSelection(size_t start, size_t end)
{
    size_t n = state->text.size();
    start = std::min(start, n);
    end = std::min(end, n);
    state->selectionStart = std::min(start, end);
    state->selectionEnd = std::max(start, end);
    updateCopyItem();
    handleEvent(nullptr);
}

bool QelWindowTextInternal::isScrolledToBottom() const
{
    return state->top + state->visibleLines() >= state->lineStarts().size();
}

// Makes line the top one, but no further down than fills the window. With 50 lines and 42 visible,
// the largest top line is 8.
void QelWindowTextInternal::scrollToLine(size_t line)
{
    size_t lines = state->lineStarts().size(), visible = state->visibleLines();
    size_t maxTop = lines > visible ? lines - visible : 0;
    state->top = std::min(line, maxTop);
}

size_t QelWindowTextInternal::topLine() const
{
    return state->top;
}

// A null event asks for a redraw, coalesced into one block on the main queue.
void QelWindowTextInternal::handleEvent(XEvent *event)
{
    QelWindowTextState &s = *state;
    Display *display = s.display;
    if (!display || !xWindow)
        return;
    if (!event)
    {
        queueRedraw();
        return;
    }
    // The handler is registered for the connection, so events of other windows are turned away
    // here.
    if (event->xany.window != xWindow)
        return;
    // Gives the input method its chance first. An event it consumes, such as a key that is part of
    // a composition, must not be handled again.
    if (XFilterEvent(event, xWindow))
        return;
    switch (event->type)
    {
    case MapNotify:
        s.mapped = true;
        // The focus can be set only once the window is viewable; asking for it right after the map
        // request could fail with an X error.
        if (s.wantsFocus)
        {
            s.wantsFocus = false;
            XSetInputFocus(display, xWindow, RevertToParent, CurrentTime);
        }
        queueRedraw();
        break;
    case UnmapNotify: s.mapped = false; break;
    case ConfigureNotify:
        s.width = event->xconfigure.width;
        s.height = event->xconfigure.height;
        queueRedraw();
        break;
    case FocusIn: becomeMainWindow(); break;
    case FocusOut: resignMainWindow(); break;
    case Expose:
        // A non-zero count announces more expose events of the same series. Since draw repaints
        // the whole window, once at the last one is enough.
        if (event->xexpose.count == 0)
            draw();
        break;
    case KeyPress: handleKey(event->xkey); break;
    case ButtonPress:
        if (event->xbutton.button == Button4)
        {
            scrollToLine(s.top > 3 ? s.top - 3 : 0);
            queueRedraw();
        }
        else if (event->xbutton.button == Button5)
        {
            scrollToLine(s.top + 3);
            queueRedraw();
        }
        else if (event->xbutton.button == Button1)
        {
            s.selecting = true;
            s.selectionAnchor = s.selectionStart = s.selectionEnd = 0;
            selectAt(event->xbutton.x, event->xbutton.y, true);
        }
        else if (s.selecting)
        {
            // Another button pressed during a drag anchors the selection where it is pressed.
            selectAt(event->xbutton.x, event->xbutton.y, true);
        }
        break;
    case MotionNotify:
        if (s.selecting)
            selectAt(event->xmotion.x, event->xmotion.y, false);
        break;
    case ButtonRelease:
        if (event->xbutton.button == Button1)
            s.selecting = false;
        break;
    // Another program has taken over the clipboard, so the stored copy is no longer wanted.
    case SelectionClear: s.clipboardText.clear(); break;
    case SelectionRequest: answerSelectionRequest(event->xselectionrequest); break;
    default: break;
    }
}

// Several changes in one turn of the main loop lead to a single redraw. Requests of an unmapped
// window are dropped, as MapNotify queues a fresh one.
void QelWindowTextInternal::queueRedraw()
{
    QelWindowTextState &s = *state;
    if (!s.mapped || s.redrawQueued)
        return;
    s.redrawQueued = true;
    QelRetain(this);
    dispatch_async(dispatch_get_main_queue(), [this] {
        // Cleared before drawing, so that a change made from then on can queue the next redraw.
        state->redrawQueued = false;
        // The zeroed event has count 0, so handleEvent takes it as the last of a series and draws
        // at once.
        XEvent expose{};
        expose.type = Expose;
        expose.xexpose.window = xWindow;
        expose.xexpose.display = state->display;
        handleEvent(&expose);
        QelRelease(this);
    });
}

void QelWindowTextInternal::draw()
{
    QelWindowTextState &s = *state;
    Display *display = s.display;
    if (!s.draw || !s.font)
        return;
    XftDrawRect(s.draw, &s.backgroundColor, 0, 0, unsigned(s.width), unsigned(s.height));
    std::vector<size_t> starts = s.lineStarts();
    int lh = s.lineHeight();
    // Goes one row beyond the whole visible lines, to fill a strip at the bottom that shows only
    // part of a line.
    for (size_t line = s.top, row = 0; line < starts.size() && row <= s.visibleLines(); line++, row++)
    {
        size_t begin = starts[line];
        // Leaves out the line feed, which has no glyph to draw.
        size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : s.text.size();
        int y = int(row) * lh;
        // The selected part of the line, then the text over it.
        size_t a = std::max(begin, s.selectionStart), b = std::min(end, s.selectionEnd);
        // The second condition covers a selected line break with no selected characters before it.
        // In "ab\n\ncd" with 0 to 5 selected, the empty second line has begin and end 3, and gets
        // a mark 4 pixels wide.
        if (a < b || (s.selectionStart < s.selectionEnd && s.selectionStart <= end && s.selectionEnd > end))
        {
            XGlyphInfo before{}, selected{};
            std::string pre = encodeUtf8(s.text, begin, a), mid = encodeUtf8(s.text, a, b);
            XftTextExtentsUtf8(display, s.font, reinterpret_cast<const FcChar8 *>(pre.data()), int(pre.size()),
                               &before);
            XftTextExtentsUtf8(display, s.font, reinterpret_cast<const FcChar8 *>(mid.data()), int(mid.size()),
                               &selected);
            // The 4 is the left margin; the text below uses it too, and selectAt starts measuring
            // from the same value.
            XftDrawRect(s.draw, &s.selectionColor, 4 + before.xOff, y, unsigned(std::max<int>(selected.xOff, 4)),
                        unsigned(lh));
        }
        std::string utf8 = encodeUtf8(s.text, begin, end);
        // Xft places text by its baseline, hence the ascent added to the row's top.
        XftDrawStringUtf8(s.draw, &s.textColor, s.font, 4, y + s.font->ascent,
                          reinterpret_cast<const FcChar8 *>(utf8.data()), int(utf8.size()));
    }
    XFlush(display);
}

void QelWindowTextInternal::handleKey(XKeyEvent &key)
{
    QelWindowTextState &s = *state;
    char buffer[64];
    KeySym keysym = NoSymbol;
    int length = 0;
    if (s.inputContext)
    {
        Status status;
        length = Xutf8LookupString(s.inputContext, &key, buffer, sizeof buffer - 1, &keysym, &status);
        // Input too long for the buffer is dropped whole; in that case the buffer's contents are
        // undefined.
        if (status == XBufferOverflow || status == XLookupNone)
            length = 0;
    }
    else
    {
        length = XLookupString(&key, buffer, sizeof buffer - 1, &keysym, nullptr);
        // Without an input method only ASCII is certain to be UTF-8.
        for (int i = 0; i < length; i++)
            if (static_cast<unsigned char>(buffer[i]) >= 0x80)
                length = 0;
    }
    // Handled before any typing, so a control character never enters the text, whether or not a
    // menu item matches.
    if (key.state & ControlMask)
    {
        // Ctrl stands in for Command: the installed menu's key equivalents.
        KeySym lower = XLookupKeysym(&key, 0);
        // Index 0 above gives the unshifted key, so Ctrl+Shift+C also looks for "c". Keys outside
        // ASCII, such as the arrows, become an empty string and are skipped.
        char equivalent[2] = {char(lower < 0x80 ? lower : 0), 0};
        if (equivalent[0])
            if (QelMenuItemRef item =
                    QelMenu_findItemForKeyEquivalent(QelApp_getMenu(), equivalent, QelMenuModifierCommand))
                if (item->action)
                    item->action();
        return;
    }
    // Return is looked up as a carriage return, but lines are split at '\n', so it is typed as
    // that.
    if (keysym == XK_Return || keysym == XK_KP_Enter)
        typeText("\n");
    else if (keysym == XK_BackSpace || keysym == XK_Delete)
        deleteAtEnd();
    else if (length > 0)
        typeText(std::string(buffer, size_t(length)));
}

// A deletion: allowed only at the end, which a backspace never is.
void QelWindowTextInternal::deleteAtEnd()
{
    QelWindowTextState &s = *state;
    size_t n = s.text.size();
    // The range is the selection if there is one, otherwise the last character. An empty text
    // gives length 0.
    size_t start = s.selectionStart < s.selectionEnd ? s.selectionStart : (n ? n - 1 : 0);
    size_t len = s.selectionStart < s.selectionEnd ? s.selectionEnd - s.selectionStart : (n ? 1 : 0);
    if (len && shouldChangeText(start, len, ""))
    {
        s.text.erase(start, len);
        s.selectionStart = s.selectionEnd = s.text.size();
        updateCopyItem();
        queueRedraw();
    }
}

// Turns a window position into a text offset and extends the selection to it from the anchor, or
// restarts it there when anchor is true.
void QelWindowTextInternal::selectAt(int x, int y, bool anchor)
{
    QelWindowTextState &s = *state;
    std::vector<size_t> starts = s.lineStarts();
    // A drag may leave the window: a negative y counts as the top row, and a point below the text
    // as the last line.
    size_t line = std::min(starts.size() - 1, s.top + size_t(std::max(0, y) / std::max(1, s.lineHeight())));
    size_t begin = starts[line];
    size_t end = line + 1 < starts.size() ? starts[line + 1] - 1 : s.text.size();
    size_t index = begin;
    int advance = 4;
    while (index < end && s.font)
    {
        XGlyphInfo glyph{};
        std::string one = encodeUtf8(s.text, index, index + 1);
        XftTextExtentsUtf8(s.display, s.font, reinterpret_cast<const FcChar8 *>(one.data()), int(one.size()), &glyph);
        // A point in the right half of a glyph selects behind it. With a first glyph 8 pixels
        // wide, starting at 4, x = 7 gives the line's start and x = 8 the next offset.
        if (advance + glyph.xOff / 2 > x)
            break;
        advance += glyph.xOff;
        index++;
    }
    if (anchor)
        s.selectionAnchor = index;
    setSelection(s.selectionAnchor, index);
}

// Serves the clipboard to another program: the data goes into a property on the requestor's
// window, then a notice tells it so.
void QelWindowTextInternal::answerSelectionRequest(const XSelectionRequestEvent &request)
{
    QelWindowTextState &s = *state;
    Display *display = s.display;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None means refused. It is replaced only after data was stored, and the reply is sent in
    // either case because the requestor waits for it.
    reply.property = None;
    if (request.selection == s.clipboard && request.property != None)
    {
        if (request.target == s.targets)
        {
            // Atom has the size of long, as format 32 data requires.
            Atom offered[3] = {s.targets, s.utf8String, XA_STRING};
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(offered), 3);
            reply.property = request.property;
        }
        else if (request.target == s.utf8String || request.target == XA_STRING)
        {
            XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(s.clipboardText.data()),
                            int(s.clipboardText.size()));
            reply.property = request.property;
        }
    }
    XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
    XFlush(display);
}

namespace {

QelWindowTextInternal *asWindow(QelWindowText window)
{
    return static_cast<QelWindowTextInternal *>(window);
}

// Fades the opacity towards target in steps on the main queue, then runs done. The window is
// held for the whole fade.
void fade(QelWindowTextInternal *window, double from, double to, double seconds, std::function<void()> done)
{
    Display *display = QelX11_getDisplay();
    // Written as a negation so that a NaN duration, like zero, also finishes at once.
    if (!(seconds > 0) || !display)
    {
        if (display)
            QelX11_ewmhSetOpacity(display, window->xid(), to);
        done();
        return;
    }
    const int steps = 20;
    // Balanced by the release in the last step, after done has run, so done can still use the
    // window.
    QelRetain(window);
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [=](int i) {
        double t = double(i) / steps;
        // Asked for again at each step. Without a display the opacity is skipped, but the steps
        // still run to the end, so done and the release are not lost.
        if (Display *d = QelX11_getDisplay())
        {
            QelX11_ewmhSetOpacity(d, window->xid(), from + (to - from) * t);
            XFlush(d);
        }
        // Step 0 runs at once and step 20 is the last, which makes 20 waits: a fade of 0.2 seconds
        // waits 10 ms between steps, and step 5 of a fade from 0 to 1 sets 0.25.
        if (i >= steps)
        {
            done();
            QelRelease(window);
            *step = nullptr;  // breaks the block's reference to itself
            return;
        }
        // The queued block shares ownership of the step function, which keeps it alive after fade
        // has returned.
        auto next = step;
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(seconds / steps * 1e9)), dispatch_get_main_queue(),
                       [next, i] { (*next)(i + 1); });
    };
    (*step)(0);
}

}  // namespace

extern "C" {

// Creates the window on the main thread and returns null when that fails. The blocks capture
// locals by reference and the result is read right after, so it depends on
// QelApp_executeOnMainThread returning only once they have run.
QelWindowText QelWindowText_make(void)
{
    // The composition state belongs to the calling thread. It is copied here, installed on the
    // main thread while the window is made, and freed afterwards.
    QelCompositionState *compositionState = qelCopyCompositionStateFromThreadLocalStorage();
    QelWindowTextInternal *window = nullptr;
    QelApp_executeOnMainThread([&] {
        if (compositionState)
            qelAddCompositionStateToThreadLocalStorage(compositionState);
        QelApp_init(true);
        auto *made = new QelWindowTextInternal;
        if (made->isValid())
        {
            window = made;
            Display *display = QelX11_getDisplay();
            // Made transparent before it is mapped, so that it does not flash up at full opacity
            // before the fade begins.
            QelX11_ewmhSetOpacity(display, made->xid(), 0);
            XMapRaised(display, made->xid());
            XFlush(display);
        }
        else
        {
            delete made;
        }
        if (compositionState)
            qelRemoveCompositionStateFromThreadLocalStorage();
    });
    if (compositionState)
        qelFreeCompositionState(compositionState);
    if (!window)
        return nullptr;
    // Comes before the fade, which retains the window, and names the function that frees it.
    QelRegisterF(window, QelWindowText_destroy, "library/QelWindow", __LINE__, __func__, "window");
    QelApp_executeOnMainThread([&] { fade(window, 0, 1, QelApp_windowFadeSeconds, [] {}); });
    return window;
}

void QelWindowText_enableTriggers(QelWindowText window, QelWindowTextTrigger typedLine, QelWindowTextTrigger typedWord,
                                  QelWindowTextTrigger typedCharacter)
{
    if (!window)
        return;
    QelApp_executeOnMainThread([&] { asWindow(window)->enableTriggers(typedLine, typedWord, typedCharacter); });
}

void QelWindowText_disableTriggers(QelWindowText window)
{
    if (!window)
        return;
    QelApp_executeOnMainThread([&] { asWindow(window)->disableTriggers(); });
}

void QelWindowText_appendLine(QelWindowText window, const char *text)
{
    if (!window)
        return;
    // The block runs after this call has returned, when the caller's buffer may be gone, so it
    // takes its own copy.
    std::string copy = text ? text : "";
    // The queued line holds the window, so releasing it meanwhile cannot free it under the block.
    QelRetain(window);
    dispatch_async(dispatch_get_main_queue(), [window, copy] {
        asWindow(window)->appendLine(copy.c_str());
        QelRelease(window);
    });
}

void QelWindowText_clear(QelWindowText window)
{
    if (!window)
        return;
    QelApp_executeOnMainThread([&] { asWindow(window)->clear(); });
}

void QelWindowText_close(QelWindowText window)
{
    if (!window)
        return;
    // Keeps the window alive until it is closed, which with a fade is after this call returns.
    // Each of the two branches below releases it once.
    QelRetain(window);
    QelApp_executeOnMainThread([&] {
        QelWindowTextInternal *w = asWindow(window);
        bool fullScreen = false;
        if (Display *display = QelX11_getDisplay())
        {
            Atom full = QelX11_getAtom(display, "_NET_WM_STATE_FULLSCREEN");
            for (Atom atom : QelX11_ewmhGetState(display, w->xid()))
                fullScreen = fullScreen || atom == full;
        }
        // A full-screen window is closed at once, without a fade.
        if (fullScreen)
        {
            w->close();
            QelRelease(window);
        }
        else
        {
            // Captures window by value because the last step runs when this function's locals no
            // longer exist.
            fade(w, 1, 0, QelApp_windowFadeSeconds, [window] {
                asWindow(window)->close();
                QelRelease(window);
            });
        }
    });
}

void QelWindowText_destroy(void *window)
{
    // The destructor uses the X connection and the application menu, so it runs on the main thread
    // whichever thread releases the last reference.
    QelApp_executeOnMainThread([&] { delete asWindow(window); });
}
}
