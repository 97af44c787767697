// The render window as a file-drag destination over XDND (version 5): enter, position, leave and
// drop messages become drag events carrying the dragged files' normalised URLs and the pointer in
// composition coordinates, fired through the window's four trigger sets. Only text/uri-list data
// of local files is taken (decoded, capped); a drag without files, or with no listener, is
// refused and fires nothing. Main thread (the X event pump); the trigger sets' own queues fire.
#include "library/window/QelGraphicsWindow.h"

#include <X11/Xatom.h>

#include "library/window/QelMouseCoordinates.h"
#include "platform/urilist/QelUriList.h"
#include "platform/x11/QelX11.h"
#include "support/heap/QelHeap.h"
#include "type/QelText.h"
#include "type/list/QelList_QelUrl.h"

namespace {

// Follows one drag through its messages, keeping what is known of it in `drag`. Enter resets that
// state and notes whether files are offered; the first Position asks for the list and holds its
// answer back; the SelectionNotify that follows stores the paths, fires dragEntered and sends the
// held answer. Later Positions, Leave and Drop rely on that outcome, building a new event from the
// stored paths and pointer when one is due.
constexpr long xdndVersion = 5;

void sendClientMessage(Display *display, Window to, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.display = display;
    message.xclient.window = to;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    message.xclient.data.l[0] = l0;
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[2] = l2;
    message.xclient.data.l[3] = l3;
    message.xclient.data.l[4] = l4;
    XSendEvent(display, to, False, NoEventMask, &message);
    XFlush(display);
}

}  // namespace

void QelGraphicsWindow::initDrag()
{
    if (!xWindow)
        return;
    // Xlib reads format 32 data as longs, so this has to be a long. The property's type is ATOM,
    // but its value is the plain version number.
    long version = xdndVersion;
    XChangeProperty(display, xWindow, QelX11_getAtom(display, "XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&version), 1);
}

// On false *event is left untouched. On true the caller retains the event before firing it and
// releases it afterwards, as fire in handleDragEvent does.
bool QelGraphicsWindow::makeDragEvent(QelDragEvent *event)
{
    // The four sets are filled and emptied together; the first stands for all.
    if (dragEntered.size() == 0 || !drag.offersFiles || drag.paths.empty())
        return false;
    QelList_QelUrl urls = QelListCreate_QelUrl();
    for (const std::string &path : drag.paths)
    {
        QelText text = QelText_make(path.c_str());
        QelRetain(text);
        QelUrl url = QelUrl_normalize(text, QelUrlNormalize_default);
        QelListAppendValue_QelUrl(urls, url);
        QelRelease(text);
    }
    bool inside = false;
    QelPoint2d position =
        QelMouse_convertWindowToQelCoordinates(QelPoint2d{float(drag.x), float(drag.y)}, this, &inside);
    *event = QelDragEvent_make(urls, position);
    return true;
}

void QelGraphicsWindow::answerDragPosition()
{
    drag.positionWaiting = false;
    Atom copy = QelX11_getAtom(display, "XdndActionCopy");
    // Flag 1 accepts the drop and flag 2 asks for further positions, so an accepted drag answers 3
    // with the copy action and a refused one 0 with none. The rectangle is left empty.
    sendClientMessage(display, drag.source, QelX11_getAtom(display, "XdndStatus"), long(xWindow),
                      drag.accepted ? 1 | 2 : 0, 0, 0, drag.accepted ? long(copy) : 0);
}

// Has to follow the last event of the drag, since it clears the paths events are built from.
// XdndFinished came with version 2, so an older source is sent nothing.
void QelGraphicsWindow::finishDrag(bool accepted)
{
    if (drag.version >= 2)
        sendClientMessage(display, drag.source, QelX11_getAtom(display, "XdndFinished"), long(xWindow),
                          accepted ? 1 : 0, accepted ? long(QelX11_getAtom(display, "XdndActionCopy")) : 0, 0, 0);
    drag = DragState{};
}

// Returns true when the event was part of a drag.
bool QelGraphicsWindow::handleDragEvent(XEvent *event)
{
    auto fire = [this](QelTriggerSet<QelDragEvent, void *> &set) {
        QelDragEvent value;
        if (!makeDragEvent(&value))
            return false;
        QelDragEvent_retain(value);
        set.fire(value);
        QelDragEvent_release(value);
        return true;
    };

    if (event->type == SelectionNotify)
    {
        if (event->xselection.selection != QelX11_getAtom(display, "XdndSelection") || !drag.requested)
            return false;
        // Set even when the conversion failed (property None): the paths are then empty, fire
        // returns false and the source still gets its answer, a refusal.
        drag.received = true;
        if (event->xselection.property != None)
        {
            Atom type;
            int format;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            // One byte past the cap tells an oversized list from one that fits.
            if (XGetWindowProperty(display, xWindow, event->xselection.property, 0,
                                   long(QelUriList_maximumBytes / 4 + 1), True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data && format == 8)
            {
                if (after == 0)
                    drag.paths = QelUriList_getLocalFilePaths(reinterpret_cast<const char *>(data), count);
                else
                    QEL_LOG("Error: The dragged list of files is too long; the drag is refused.");
            }
            if (data)
                XFree(data);
        }
        drag.accepted = fire(dragEntered);
        // A later position can withdraw accepted; entered still tells XdndLeave that dragEntered
        // fired.
        drag.entered = drag.accepted;
        if (drag.positionWaiting)
            answerDragPosition();
        return true;
    }
    if (event->type != ClientMessage || event->xclient.format != 32)
        return false;
    Atom type = event->xclient.message_type;
    const long *l = event->xclient.data.l;
    if (type == QelX11_getAtom(display, "XdndEnter"))
    {
        drag = DragState{};
        drag.source = (unsigned long)l[0];
        // The top byte of l[1] is the version and bit 0 says that more than three types are
        // offered: 0x05000001 is version 5 with the types in a property of the source window. With
        // the bit clear they are in l[2] to l[4].
        drag.version = int((unsigned long)l[1] >> 24);
        Atom uriList = QelX11_getAtom(display, "text/uri-list");
        if (l[1] & 1)
        {
            Atom actualType;
            int format;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, drag.source, QelX11_getAtom(display, "XdndTypeList"), 0, 1024, False,
                                   XA_ATOM, &actualType, &format, &count, &after, &data) == Success &&
                data && format == 32)
            {
                const Atom *types = reinterpret_cast<const Atom *>(data);
                for (unsigned long i = 0; i < count; i++)
                    drag.offersFiles |= types[i] == uriList;
            }
            if (data)
                XFree(data);
        }
        else
        {
            for (int i = 2; i < 5; i++)
                drag.offersFiles |= Atom(l[i]) == uriList;
        }
        return true;
    }
    if (type == QelX11_getAtom(display, "XdndPosition"))
    {
        if ((unsigned long)l[0] != drag.source)
            return true;
        // Both root coordinates share one value, x in the high 16 bits: 0x012C00C8 is x 300, y
        // 200.
        int rootXPosition = int(((unsigned long)l[2] >> 16) & 0xffff),
            rootYPosition = int((unsigned long)l[2] & 0xffff);
        Window child;
        XTranslateCoordinates(display, DefaultRootWindow(display), xWindow, rootXPosition, rootYPosition, &drag.x,
                              &drag.y, &child);
        drag.time = (unsigned long)l[3];
        // Checked at each position, so listeners that go away during a drag turn it into a
        // refusal.
        if (!drag.offersFiles || dragEntered.size() == 0)
        {
            drag.accepted = false;
            answerDragPosition();
            return true;
        }
        if (!drag.requested)
        {
            // The files are read once, before the first answer, so the entering event carries them.
            drag.requested = true;
            // No status goes out yet; the SelectionNotify branch sends it once dragEntered has
            // decided.
            drag.positionWaiting = true;
            XConvertSelection(display, QelX11_getAtom(display, "XdndSelection"),
                              QelX11_getAtom(display, "text/uri-list"), QelX11_getAtom(display, "QEL_DRAG_DATA"),
                              xWindow, drag.time ? drag.time : CurrentTime);
            XFlush(display);
            return true;
        }
        // The list is still on its way. The newer pointer is already stored, so the entering event
        // will use it.
        if (!drag.received)
        {
            drag.positionWaiting = true;
            return true;
        }
        if (drag.accepted)
            fire(dragMovedTo);
        answerDragPosition();
        return true;
    }
    if (type == QelX11_getAtom(display, "XdndLeave"))
    {
        if ((unsigned long)l[0] != drag.source)
            return true;
        if (drag.entered)
            fire(dragExited);
        drag = DragState{};
        return true;
    }
    if (type == QelX11_getAtom(display, "XdndDrop"))
    {
        if ((unsigned long)l[0] != drag.source)
            return true;
        // A drop carries no position, so the event has that of the last XdndPosition. A drop that
        // comes before the list is refused.
        bool accepted = drag.accepted && drag.received && fire(dragCompleted);
        finishDrag(accepted);
        return true;
    }
    return false;
}
