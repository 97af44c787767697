// The console window: a plain X window of scrolling text to which lines are appended and at
// whose end people may type; typed characters, words and lines fire triggers. While it has the
// focus it installs its Edit menu (Copy, Select All, Clear) as the main menu.
// QelWindowTextInternal lives on the main thread only; the QelWindowText functions hand each
// request to it there (make, enable, disable and close wait; appendLine queues and returns).
// Depends on platform/x11, Xft, the app library's menus and the registry.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "type/QelText.h"

typedef void *QelWindowText;
typedef void (*QelWindowTextTrigger)(QelText);

extern "C" {
// A new console, shown and given the focus; registered on the heap (not retained). NULL without
// a display.
QelWindowText QelWindowText_make(void);
void QelWindowText_enableTriggers(QelWindowText window, QelWindowTextTrigger typedLine, QelWindowTextTrigger typedWord,
                                  QelWindowTextTrigger typedCharacter);
void QelWindowText_disableTriggers(QelWindowText window);
// Copies the text (NULL reads as empty) and appends it, with a line break, on the main thread.
void QelWindowText_appendLine(QelWindowText window, const char *text);
void QelWindowText_clear(QelWindowText window);
void QelWindowText_close(QelWindowText window);
void QelWindowText_destroy(void *window);
}

struct QelWindowTextState;

// The window itself. Main thread only.
class QelWindowTextInternal
{
public:
    QelWindowTextInternal();
    ~QelWindowTextInternal();
    bool isValid() const { return xWindow != 0; }
    Window xid() const { return xWindow; }

    void enableTriggers(QelWindowTextTrigger typedLine, QelWindowTextTrigger typedWord,
                        QelWindowTextTrigger typedCharacter);
    void disableTriggers();
    void appendLine(const char *text);
    void clear();
    void copyText();
    void selectAllText();
    void becomeMainWindow();
    void resignMainWindow();
    void close();

    // The typing rule: whether a change of the range [location, location + length) to the
    // replacement (UTF-8) may happen, firing the triggers when it may. Counts are code points.
    bool shouldChangeText(size_t location, size_t length, const std::string &replacement);
    // Typing or pasting at the end: the rule above, then the change.
    bool typeText(const std::string &utf8);

    std::string text() const;  // UTF-8
    std::string selectedText() const;  // UTF-8
    void setSelection(size_t start, size_t end);  // code points, clamped
    bool isScrolledToBottom() const;
    void scrollToLine(size_t line);
    size_t topLine() const;

    // One event of the window; NULL asks for a redraw, made once on the main queue however often
    // it is asked for meanwhile.
    void handleEvent(XEvent *event);

private:
    void updateCopyItem();
    void queueRedraw();
    void draw();
    void handleKey(XKeyEvent &key);
    void deleteAtEnd();
    // Selection by dragging: a press anchors it at the character under x, y; motion extends it there.
    void selectAt(int x, int y, bool anchor);
    void answerSelectionRequest(const XSelectionRequestEvent &request);
    QelWindowTextState *state;
    Window xWindow = 0;
};
