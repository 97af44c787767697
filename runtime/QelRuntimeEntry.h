// What the executable exports besides the composition's entry points: start-up (qelInit,
// qelInitInProcess), finish, and the small functions through which node classes and libraries
// reach the process-wide runtime state. Implemented in QelRuntime.cpp and QelRuntimeMain.cpp.
// Start-up and the main loop run on the main thread; the other functions on any thread.
#pragma once

#include <pthread.h>
#include <stdbool.h>
#include <sys/types.h>

#include "support/heap/QelRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

// The process-wide runtime state (a QelRuntimeState), NULL until qelInitInProcess has run.
extern void *qelRuntimeState;
// The main thread, recorded at load time.
extern pthread_t QelApp_mainThread;
// "Top": the identifier of the top-level composition.
extern const char *qelTopLevelCompositionIdentifier;

void qelInit(int argc, char **argv);
void qelInitInProcess(void *context, const char *controlAddress, const char *telemetryAddress, bool isPaused,
                      pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                      void *executableHandle, void *runtimeState, bool launchedAsApplication);
void *qelFini(void);
void qelFiniRuntimeState(void *runtimeState);

// Each takes a composition state, or NULL for the process-wide runtime state.
// A new heap text the caller frees.
char *qelGetWorkingDirectory(QelCompositionState *compositionState);
pid_t qelGetRunnerPid(QelCompositionState *compositionState);
void qelStopComposition(QelCompositionState *compositionState);
void qelAddCompositionFiniCallback(QelCompositionState *compositionState, void (*callback)(void));
void qelDisableTermination(QelCompositionState *compositionState);
void qelEnableTermination(QelCompositionState *compositionState);
bool qelIsCurrentCompositionStopped(void);

// Whether the last qelInitInProcess started the composition (false when the executable could
// not be opened or init threw); main uses it to end instead of waiting for a stop.
bool qelIsCompositionStarted(void);

#ifdef __cplusplus
}
#endif
