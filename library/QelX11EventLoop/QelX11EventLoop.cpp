// The event-loop hook of the X11 connection; see QelX11EventLoop.h. Lock: attachLock (whether
// the socket is registered), never held while the loop calls back. A lost server unregisters
// the socket so the loop does not keep waking on a hung-up descriptor.
// Depends on the runtime's event loop and the X11 base.
#include "library/QelX11EventLoop/QelX11EventLoop.h"

#include "platform/x11/QelX11.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

#include <mutex>

namespace {

std::mutex attachLock;  // guards attachedDescriptor
int attachedDescriptor = -1;

void QelX11EventLoop__readable(int descriptor, void *)
{
    QelX11_processPendingEvents();
    Display *display = QelX11_getDisplay();
    if (display && QelX11_hasLostConnection(display))
    {
        QEL_LOG("Error: Lost the connection to the X server.");
        QelEventLoop_removeDescriptor(descriptor);
        std::lock_guard<std::mutex> guard(attachLock);
        attachedDescriptor = -1;
    }
}

// Events Xlib has already read off the socket would otherwise wait for the next byte to arrive.
bool QelX11EventLoop__hasBufferedEvents(int, void *)
{
    Display *display = QelX11_getDisplay();
    return display && !QelX11_hasLostConnection(display) && XQLength(display) > 0;
}

}  // namespace

extern "C" {

bool QelX11EventLoop_attach(void)
{
    std::lock_guard<std::mutex> guard(attachLock);
    if (attachedDescriptor >= 0)
        return true;
    int descriptor = QelX11_getConnectionDescriptor();
    if (descriptor < 0)
        return false;
    if (!QelEventLoop_addDescriptor(descriptor, QelX11EventLoop__readable, QelX11EventLoop__hasBufferedEvents, nullptr))
        return false;
    attachedDescriptor = descriptor;
    return true;
}

void QelX11EventLoop_detach(void)
{
    std::lock_guard<std::mutex> guard(attachLock);
    if (attachedDescriptor < 0)
        return;
    QelEventLoop_removeDescriptor(attachedDescriptor);
    attachedDescriptor = -1;
}

}  // extern "C"
