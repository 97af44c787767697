// The app support library: what makes the process an application (its initialisation hook, name,
// framework and working-directory paths, window defaults), main-thread execution and the
// callbacks run when the composition ends. Windows and menus themselves belong to the window
// layer, which plugs in through the hooks here. Thread-safe; QelApp_executeOnMainThread waits on
// the main queue (platform/dispatch), which the event loop drains.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <string>
extern "C" {
#endif

// Makes the process an initialised application; looked up by name at start-up. `interactive`
// is true for windows and mouse listeners, false for screen queries. Repeated calls are
// harmless: the init hook runs once for the first call and once more when a later call first
// asks for interactive. Every caller returns only after the hook has finished.
void QelApp_init(bool interactive);

// Whether QelApp_init has run, and whether an interactive initialisation was asked for.
bool QelApp_isInitialised(void);
bool QelApp_isInteractive(void);

// The window layer's part of initialisation, run on the thread that calls QelApp_init. Set after
// initialisation already happened, it runs at once for the level reached so far.
typedef void (*QelAppInitHook)(bool interactive);
void QelApp_setInitHook(QelAppInitHook hook);

// The folder holding Qel.framework (resp. QelRunner.framework) beside the executable: its
// "Frameworks" subfolder or the "Frameworks" folder next to the executable's folder. Owned by
// the library; "" when there is none.
const char *QelGetFrameworkPath(void);
const char *QelGetRunnerFrameworkPath(void);

// The process's working directory as it was when the library was loaded ("/" when unknown).
// Owned by the library.
const char *QelGetWorkingDirectory(void);

// The application's name as a new malloc'd UTF-8 text that the caller frees.
char *QelApp_getName(void);

// Read at each use: the fade-in and fade-out time of windows, and a new render window's content
// width in points (also the reference width at which text sizes become graphics units).
extern double QelApp_windowFadeSeconds;
extern int32_t QelGraphicsWindowDefaultWidth;

// Registers a function called once when the composition ends. With a forwarder set (the runtime
// sets one), callbacks go to it; until then they are kept, and handed to the forwarder when one
// is set, or run by QelApp_callCompositionFiniCallbacks.
typedef void (*QelCompositionFiniCallback)(void);
typedef void (*QelCompositionFiniForwarder)(QelCompositionFiniCallback callback);
void QelAddCompositionFiniCallback(QelCompositionFiniCallback callback);
void QelApp_setCompositionFiniForwarder(QelCompositionFiniForwarder forwarder);
// Runs every kept callback once, in the order they were added, and forgets them.
void QelApp_callCompositionFiniCallbacks(void);

#ifdef __cplusplus
}

// Runs the block on the main thread and returns after it ran: at once when called on the main
// thread, otherwise synchronously on the main queue.
void QelApp_executeOnMainThread(const std::function<void()> &block);

// The folder named "Frameworks" beside or above the executable at executablePath that holds a
// folder named frameworkName, resolved; "" when there is none.
std::string QelApp_findFrameworkFolder(const std::string &executablePath, const std::string &frameworkName);
#endif
