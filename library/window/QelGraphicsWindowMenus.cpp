// Menus and recording control of the render window. The "File", "View" and "Window" menus live in
// the app library's model, reached by key equivalents (Ctrl) and a popup; "File" starts and stops
// recording and saving the movie. Main thread, except the save panel, which runs on a global
// queue.
#include "library/window/QelGraphicsWindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "library/window/QelWindowRecorder.h"
#include "platform/dialog/QelDialog.h"
#include "platform/x11/QelX11.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"

// Builds the window's menus when it becomes the main one, runs their actions from keys or the
// popup, and takes a recording from temporary file to saved movie. toggleRecording makes the file
// and publishes a recorder; stopRecording withdraws and finishes it, then promptToSaveMovie hands
// the path to a background block that asks for a place and moves the file there. Menu actions hold
// a plain window pointer and check it, with the window's serial, before use. The popup shows a
// flat list of the app menu's items, so both routes run the same actions.
const int QelGraphicsWindow_maximumSaveAttempts = 3;

namespace {

// Compares the pointer without following it, so it may be given a window that is gone. A new
// window can have the same address, which is why callers also compare the serial, and only after
// this test.
bool windowIsOpen(const QelGraphicsWindow *window)
{
    std::vector<QelGraphicsWindow *> windows = QelGraphicsWindow_getWindows();
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Copies from the current offsets to the end of the input. On false errno is that of the read or
// write that failed.
bool copyFile(int from, int to)
{
    char buffer[1 << 16];
    for (;;)
    {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take less than it was given: if 40000 of 65536 bytes go out, the next one
        // starts at buffer + 40000 with 25536 left.
        for (ssize_t done = 0; done < n;)
        {
            ssize_t w = write(to, buffer + done, size_t(n - done));
            if (w < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

// "/films/a.mov" gives "/films", "/a.mov" gives "/" and a bare "a.mov" gives ".", so the result
// can always be opened as a folder name.
std::string folderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The process's umask, read without changing it: setting it to read it back would let files that
// other threads make meanwhile come out with every permission.
mode_t currentUmask()
{
    if (FILE *status = fopen("/proc/self/status", "re"))
    {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, status))
            found = sscanf(line, "Umask: %o", &mask) == 1;
        fclose(status);
        if (found)
            return mode_t(mask);
    }
    // Without the /proc line the mask can only be read by setting it. The 022 in force for that
    // moment keeps group and others from writing to files made meanwhile.
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// A saved movie is a file the person made, so it gets the mode any new file of theirs gets.
mode_t savedFileMode()
{
    // A umask of 022 gives 0644, one of 077 gives 0600.
    return 0666 & ~currentUmask();
}

}  // namespace

// Tries a rename first and copies only across file systems, or at once with forceCopy. On false
// the movie is still at `from` and the reason is in *error, which may be null.
bool QelWindowRecorder_moveMovie(const std::string &from, const std::string &to, std::string *error, bool forceCopy)
{
    // The recording was private while it was written; it is opened up only as it goes into place.
    struct stat source;
    if (stat(from.c_str(), &source) != 0)
    {
        if (error)
            *error = strerror(errno);
        return false;
    }
    if (!forceCopy)
    {
        // The mode changes before the rename, so the movie never stands at its destination with
        // the private one. A failed chmod also ends in the error path below.
        if (chmod(from.c_str(), savedFileMode()) == 0 && rename(from.c_str(), to.c_str()) == 0)
            return true;
        // Kept before the next chmod can overwrite it. That chmod gives the source its old mode
        // back; 07777 drops the file type bits, so 0100600 becomes 0600.
        int savedErrno = errno;
        chmod(from.c_str(), source.st_mode & 07777);
        if (savedErrno != EXDEV)
        {
            if (error)
                *error = strerror(savedErrno);
            return false;
        }
    }
    // Another file system: the copy is written beside the destination and synced, then renamed
    // over it, so the destination is never a half-written movie; only then does the source go.
    std::string temporary = to + ".XXXXXX";
    // mkstemp writes the real name into the string and makes the file readable by its owner only,
    // so the copy stays private until fchmod.
    int out = mkstemp(temporary.data());
    if (out < 0)
    {
        if (error)
            *error = strerror(errno);
        return false;
    }
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // The chain stops at the first failure, so errno belongs to that step. The sync comes before
    // the rename so that the final name doesn't point to data not yet on disk.
    bool ok = in >= 0 && copyFile(in, out) && fchmod(out, savedFileMode()) == 0 && fsync(out) == 0;
    int savedErrno = errno;
    if (in >= 0)
        close(in);
    // Closing can report a write error that was held back. It counts only if nothing failed
    // earlier, so the first cause is the one reported.
    if (close(out) != 0 && ok)
    {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temporary.c_str(), to.c_str()) != 0)
    {
        ok = false;
        savedErrno = errno;
    }
    if (!ok)
    {
        unlink(temporary.c_str());
        if (error)
            *error = strerror(savedErrno);
        return false;
    }
    // Syncing the folder puts the rename itself on disk before the source is deleted. If the
    // folder can't be opened the save still counts.
    int folder = open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        fsync(folder);
        close(folder);
    }
    unlink(from.c_str());
    return true;
}

// The title follows the published recorder. resignMainWindow leaves the item set, so a recording
// that stops while another window is main still changes it.
void QelGraphicsWindow::updateUI()
{
    if (recordMenuItem)
        recordMenuItem->title = recorder.load() ? "Stop Recording…" : "Start Recording";
}

// Paired with resignMainWindow. The isMain test matters because a second call would store this
// window's own menu as the one to go back to.
void QelGraphicsWindow::becomeMainWindow()
{
    if (isMain)
        return;
    isMain = true;
    uint64_t windowSerial = serial;
    // Actions find their window first: a menu may be kept by another window after this one went.
    auto act = [this, windowSerial](void (QelGraphicsWindow::*method)()) {
        return [this, windowSerial, method] {
            if (windowIsOpen(this) && serial == windowSerial)
                (this->*method)();
        };
    };
    recordMenuItem = QelMenuItem_make("", "e", QelMenuModifierCommand | QelMenuModifierOption,
                                      act(&QelGraphicsWindow::toggleRecording));
    QelMenuItemRef file = QelMenuItem_makeWithSubmenu("File", {recordMenuItem});

    QelMenuItemRef fullScreenItem =
        QelMenuItem_make("", "f", QelMenuModifierCommand, act(&QelGraphicsWindow::toggleFullScreen));
    fullScreenItem->tag = QelFullScreenMenuItemTag;
    QelMenuItemRef view = QelMenuItem_makeWithSubmenu("View", {fullScreenItem});
    view->tag = QelViewMenuItemTag;

    auto minimize = [this, windowSerial] {
        if (windowIsOpen(this) && serial == windowSerial)
        {
            XIconifyWindow(display, xWindow, DefaultScreen(display));
            XFlush(display);
        }
    };
    // The vertical state alone decides the direction, and both states are then set or cleared
    // together, so a window maximised only vertically is restored.
    auto zoom = [this, windowSerial] {
        if (!windowIsOpen(this) || serial != windowSerial)
            return;
        Atom vertical = QelX11_getAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT");
        std::vector<Atom> state = QelX11_ewmhGetState(display, xWindow);
        bool zoomed = std::find(state.begin(), state.end(), vertical) != state.end();
        QelX11_ewmhSetState(display, xWindow, !zoomed, vertical,
                            QelX11_getAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ"));
        XFlush(display);
    };
    // Goes to the next window in the list and from the last back to the first: with A, B and C, C
    // leads to A. A single window stays as it is.
    auto cycle = [this, windowSerial] {
        if (!windowIsOpen(this) || serial != windowSerial)
            return;
        std::vector<QelGraphicsWindow *> windows = QelGraphicsWindow_getWindows();
        auto it = std::find(windows.begin(), windows.end(), this);
        if (windows.size() < 2 || it == windows.end())
            return;
        QelGraphicsWindow *next = ++it == windows.end() ? windows.front() : *it;
        XRaiseWindow(display, next->xWindow);
        XSetInputFocus(display, next->xWindow, RevertToParent, CurrentTime);
        XFlush(display);
    };
    QelMenuItemRef windowMenu = QelMenuItem_makeWithSubmenu(
        "Window",
        {QelMenuItem_make("Minimize", "m", QelMenuModifierCommand, minimize), QelMenuItem_make("Zoom", "", 0, zoom),
         QelMenuItem_make("Cycle Through Windows", "`", QelMenuModifierCommand, cycle)});
    // The two record and full-screen items have empty titles until the updates below.
    // updateFullScreenMenu looks its item up by tag in the app's menu, so the new menu has to be
    // installed first.
    oldMenu = QelApp_setMenuItems({file, view, windowMenu});
    updateFullScreenMenu();
    updateUI();
}

void QelGraphicsWindow::resignMainWindow()
{
    if (!isMain)
        return;
    isMain = false;
    QelApp_setMenu(oldMenu);
    oldMenu = nullptr;
}

void QelGraphicsWindow::handleKeyPress(XKeyEvent *event)
{
    // Index 0 gives the unshifted symbol, so Shift+E still reads as "e" and Shift shows up only
    // among the modifiers.
    KeySym keysym = XLookupKeysym(event, 0);
    uint32_t modifiers = 0;
    if (event->state & ControlMask)
        modifiers |= QelMenuModifierCommand;  // Command is the Ctrl key here
    if (event->state & Mod1Mask)
        modifiers |= QelMenuModifierOption;
    if (event->state & ShiftMask)
        modifiers |= QelMenuModifierShift;
    if (keysym == XK_Menu || keysym == XK_F10)
    {
        QelWindowRect content = contentRectCached();
        double scale = backingScale.load();
        // The popup is placed in root pixels, 20 in from the content's corner: content.x 100 at
        // scale 2 gives 220.
        showPopupMenu(int(content.x * scale) + 20, int(content.y * scale) + 20);
        return;
    }
    std::string key;
    if (keysym >= XK_a && keysym <= XK_z)
        key = char('a' + (keysym - XK_a));
    else if (keysym >= XK_0 && keysym <= XK_9)
        key = char('0' + (keysym - XK_0));
    else if (keysym == XK_grave)
        key = "`";
    // A key without a modifier never reaches the menu. Keys outside the sets above leave the
    // string empty and skip the search too.
    if (!key.empty() && modifiers)
    {
        if (QelMenuItemRef item = QelMenu_findItemForKeyEquivalent(QelApp_getMenu(), key, modifiers))
        {
            if (item->action)
            {
                // The copy keeps the action alive while it runs, even if it changes the item. A
                // matching item without an action still takes the key.
                std::function<void()> action = item->action;
                action();
            }
            return;
        }
    }
    // Escape leaves full screen; every other key is taken without effect.
    if (keysym == XK_Escape && isFullScreen())
        cancelOperation();
}

void QelGraphicsWindow::toggleRecording()
{
    if (recorder.load())
    {
        stopRecording();
        return;
    }
    // An empty TMPDIR counts as unset.
    const char *folder = getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/qel-movie-XXXXXX";
    // A name nobody else can have taken, made without a race.
    int fd = mkstemp(path.data());
    if (fd < 0)
    {
        QEL_LOG("Error: Couldn't make a temporary movie file in %s: %s", folder && *folder ? folder : "/tmp",
                strerror(errno));
        return;
    }
    ::close(fd);
    // The empty file keeps the name taken while the recorder is set up on its path. If that fails,
    // the file is removed so that nothing is left behind.
    QelWindowRecorder *made = QelWindowRecorder::make(this, path);
    if (!made)
    {
        unlink(path.c_str());
        updateUI();
        return;
    }
    temporaryMovieURL = path;
    // The unique pointer owns the recorder and the atomic one publishes it, so it is stored last,
    // when the object and its path are in place.
    recorderObject.reset(made);
    recorder.store(made);
    updateUI();
}

void QelGraphicsWindow::stopRecording()
{
    if (!recorderObject)
        return;
    // The order matters: the recorder is withdrawn so that new frames don't pick it up, a frame
    // that may already hold it is waited for, and only then is it finished and destroyed.
    recorder.store(nullptr);
    if (layerObject)
        layerObject->waitForFrame();
    recorderObject->finish();
    recorderObject.reset();
    updateUI();
    setFullScreen(false);
    promptToSaveMovie();
}

// Takes the path out of the window, so a second call finds it empty and asks nothing. The block
// below holds the path and options but not the window, which may close while the panel is up.
void QelGraphicsWindow::promptToSaveMovie()
{
    std::string temporary = temporaryMovieURL;
    temporaryMovieURL.clear();
    if (temporary.empty())
        return;
    char *appName = QelApp_getName();
    QelSavePanelOptions options{"Save Movie", "Save Movie To:", "Save", "mov", appName ? appName : "Movie"};
    free(appName);
    // The panel is another process; waiting for it off the main thread keeps the windows drawing.
    dispatch_async(dispatch_get_global_queue(0, 0), [temporary, options] {
        // A place that cannot be replaced asks again, a few times: a panel program that keeps
        // answering the same place must not keep this thread forever.
        for (int asked = 1;; asked++)
        {
            std::string chosen = QelDialog_runSavePanel(options);
            // An empty answer means no place was chosen. The recording is kept and its path
            // logged, so it can still be found.
            if (chosen.empty())
            {
                QEL_LOG("The movie was not saved; it stays at %s", temporary.c_str());
                return;
            }
            struct stat existing;
            // Looked up before the move, because the retry below depends on whether something
            // stood there beforehand.
            bool replacing = stat(chosen.c_str(), &existing) == 0;
            std::string error;
            if (QelWindowRecorder_moveMovie(temporary, chosen, &error, false))
                return;
            QEL_LOG("Error: Couldn't save the movie to %s: %s", chosen.c_str(), error.c_str());
            QelDialog_showAlert("Save Movie", "The movie couldn't be saved to \"" + chosen + "\": " + error);
            // A failure at a new place ends the attempt at once. At places that already existed,
            // the first and second failures ask again and the third gives up.
            if (!replacing || asked >= QelGraphicsWindow_maximumSaveAttempts)
            {
                QEL_LOG("The movie was not saved; it stays at %s", temporary.c_str());
                return;
            }
        }
    });
}

// The popup: an override-redirect window listing each menu's heading and items (with their key
// equivalents), which holds the pointer and keyboard while it is shown. A click on an item, or
// Return on the highlighted one, runs its action; a click elsewhere or Escape closes it.
namespace {
// Drawing and hit testing share these, so a line is clicked where it is drawn. The lines start 2
// pixels down, and the window has 4 pixels beyond them.
constexpr int popupLineHeight = 20, popupWidth = 280;
}

// Takes root coordinates, and does nothing while a popup is already open. The item list is built
// first, so an empty menu never leaves a window or a grab behind.
void QelGraphicsWindow::showPopupMenu(int x, int y)
{
    if (!xWindow || popupWindow)
        return;
    popupItems.clear();
    QelMenuRef menu = QelApp_getMenu();
    if (!menu)
        return;
    for (const QelMenuItemRef &top : menu->items)
    {
        if (!top || !top->submenu)
            continue;
        // A heading is a new item with an empty submenu. From here on a submenu that isn't null is
        // what marks a line as a heading, so it can't be highlighted or run.
        popupItems.push_back(QelMenuItem_makeWithSubmenu(top->submenu->title, {}));
        for (const QelMenuItemRef &item : top->submenu->items)
            popupItems.push_back(item);
    }
    if (popupItems.empty())
        return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    attributes.border_pixel = BlackPixel(display, DefaultScreen(display));
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    // The menus made in becomeMainWindow give 3 headings and 5 items: 8 * 20 + 4 = 164 pixels.
    int height = int(popupItems.size()) * popupLineHeight + 4;
    popupWindow = XCreateWindow(display, DefaultRootWindow(display), x, y, popupWidth, unsigned(height), 1,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    popupHighlighted = -1;
    // Mapped before the grabs, since X refuses to grab for a window that isn't viewable. The
    // pointer grab reports clicks elsewhere to the popup too, in its own coordinates, which is how
    // an outside click is noticed.
    XMapRaised(display, popupWindow);
    XGrabPointer(display, popupWindow, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(display, popupWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(display);
}

// Lets go of both grabs and zeroes popupWindow, which allows showPopupMenu to open again. The
// items are cleared too, so anything needed from them has to be copied first.
void QelGraphicsWindow::closePopupMenu()
{
    if (!popupWindow)
        return;
    XUngrabPointer(display, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XDestroyWindow(display, popupWindow);
    XFlush(display);
    popupWindow = 0;
    popupItems.clear();
    popupHighlighted = -1;
}

void QelGraphicsWindow::drawPopupMenu()
{
    GC gc = DefaultGC(display, DefaultScreen(display));
    unsigned long black = BlackPixel(display, DefaultScreen(display));
    unsigned long white = WhitePixel(display, DefaultScreen(display));
    // The default context is shared by the whole screen, so the colour is set before drawing
    // instead of relying on what was left in it.
    XSetForeground(display, gc, white);
    XFillRectangle(display, popupWindow, gc, 0, 0, popupWidth, unsigned(popupItems.size()) * popupLineHeight + 4);
    for (size_t i = 0; i < popupItems.size(); i++)
    {
        const QelMenuItemRef &item = popupItems[i];
        int top = 2 + int(i) * popupLineHeight;
        bool heading = item->submenu != nullptr;
        if (int(i) == popupHighlighted && !heading)
        {
            XSetForeground(display, gc, black);
            XFillRectangle(display, popupWindow, gc, 0, top, popupWidth, popupLineHeight);
            XSetForeground(display, gc, white);
        }
        else
        {
            XSetForeground(display, gc, black);
        }
        std::string title = heading ? item->title : "    " + item->title;
        XDrawString(display, popupWindow, gc, 8, top + 14, title.c_str(), int(title.size()));
        std::string key = QelMenuItem_getKeyEquivalentLabel(*item);
        if (!key.empty())
            XDrawString(display, popupWindow, gc, popupWidth - 90, top + 14, key.c_str(), int(key.size()));
    }
    XFlush(display);
}

void QelGraphicsWindow::handlePopupEvent(XEvent *event)
{
    auto lineAt = [&](int x, int y) {
        if (x < 0 || x >= popupWidth || y < 2)
            return -1;
        int line = (y - 2) / popupLineHeight;
        return line < int(popupItems.size()) ? line : -1;
    };
    // The action is copied before closing clears the items, and runs after the grabs are released,
    // so it can open windows or take input. A heading or -1 only closes the popup.
    auto choose = [&](int line) {
        std::function<void()> action;
        if (line >= 0 && !popupItems[size_t(line)]->submenu)
            action = popupItems[size_t(line)]->action;
        closePopupMenu();
        if (action)
            action();
    };
    switch (event->type)
    {
    case Expose:
        // Exposures come in a series that counts down to 0, so the popup is drawn once for all of
        // them.
        if (event->xexpose.count == 0)
            drawPopupMenu();
        break;
    case MotionNotify: {
        int line = lineAt(event->xmotion.x, event->xmotion.y);
        if (line != popupHighlighted)
        {
            popupHighlighted = line;
            drawPopupMenu();
        }
        break;
    }
    case ButtonPress:
        // The press that opened the popup never reaches it; a press outside closes it.
        if (lineAt(event->xbutton.x, event->xbutton.y) < 0)
            closePopupMenu();
        break;
    // Items run on release, so the pointer can still be moved to another line after the press. A
    // release outside the lines does nothing.
    case ButtonRelease:
        if (int line = lineAt(event->xbutton.x, event->xbutton.y); line >= 0)
            choose(line);
        break;
    case KeyPress: {
        KeySym keysym = XLookupKeysym(&event->xkey, 0);
        int count = int(popupItems.size());
        if (keysym == XK_Escape)
        {
            closePopupMenu();
        }
        else if (keysym == XK_Down || keysym == XK_Up)
        {
            int step = keysym == XK_Down ? 1 : -1;
            int line = popupHighlighted;
            // Steps past headings and wraps at both ends. With 8 lines and no highlight, Down
            // lands on heading 0 and moves on to 1, and Up starts at 7. The count bounds the
            // search if there are only headings; it can't be 0, as an empty popup is never opened.
            for (int i = 0; i < count; i++)
            {
                line = ((line < 0 && step < 0 ? count : line) + step + count) % count;
                if (!popupItems[size_t(line)]->submenu)
                    break;
            }
            popupHighlighted = line;
            drawPopupMenu();
        }
        else if (keysym == XK_Return || keysym == XK_KP_Enter)
        {
            // With nothing highlighted this passes -1, which closes the popup without running
            // anything.
            choose(popupHighlighted);
        }
        break;
    }
    default: break;
    }
}
