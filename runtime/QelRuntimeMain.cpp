// The executable's entry: the load-time initialiser that records the main thread, and main,
// which starts the runtime and turns the event loop until the composition has stopped.
// Runs on the main thread only. Depends on QelRuntime.cpp and the runtime support library.

#include "QelRuntimeEntry.h"

#include "support/heap/QelHeap.h"

#include <sched.h>

extern "C" {

__attribute__((constructor)) static void QelRuntimeMain_init(void)
{
    QelApp_mainThread = pthread_self();
    QelDispatch_setMainThread();
    sched_yield();
}

int main(int argc, char **argv)
{
    qelInit(argc, argv);

    // Without a started composition nothing would ever report it stopped.
    if (!qelIsCompositionStarted())
    {
        QelLog(__FILE__, __LINE__, "main", "The composition couldn't be started; exiting.");
        if (qelRuntimeState)
            qelFini();
        return 1;
    }

    while (!qelIsCurrentCompositionStopped())
        QelEventLoop_processEvent(0);

    qelFini();
    return 0;
}

}  // extern "C"
