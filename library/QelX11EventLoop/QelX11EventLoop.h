// Hooks the window-system connection into the runtime's main-thread event loop, so that
// QelEventLoop_processEvent hands X events to the window code as they arrive.
// Attaching and detaching may come from any thread; the events are handled on the main thread.
// Depends on the runtime's event loop (support/heap) and the X11 base.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the main connection if need be and registers its socket with the event loop; true when
// it is (or already was) attached, false without a display. Repeated calls attach once.
bool QelX11EventLoop_attach(void);
// Unregisters the socket; the connection stays open.
void QelX11EventLoop_detach(void);

#ifdef __cplusplus
}
#endif
