// The display-refresh ticker: a thread that fires a requested-frame trigger at the primary
// monitor's refresh rate with the seconds since the ticker's first frame.
// Each enabled ticker has its own thread; enabling and disabling run on the caller's thread and
// disabling returns only once no trigger call is running or will follow.
// Depends on the registry (support/heap) and the X11 base for the refresh rate.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QelDisplayRefreshInternal *QelDisplayRefresh;

typedef void (*QelDisplayRefresh_requestedFrameTrigger)(double seconds);
typedef void (*QelDisplayRefresh_requestedFrameWithContextTrigger)(void *context, double seconds);

// A new ticker (registered, not retained) that hands `context` to the with-context trigger.
QelDisplayRefresh QelDisplayRefresh_make(void *context);

// Stores the triggers (either may be NULL) and starts ticking. Enabling a ticker that is
// already enabled replaces its triggers and restarts its one thread.
void QelDisplayRefresh_enableTriggers(QelDisplayRefresh displayRefresh,
                                      QelDisplayRefresh_requestedFrameTrigger requestedFrame,
                                      QelDisplayRefresh_requestedFrameWithContextTrigger requestedFrameWithContext);

// Stops ticking and waits for the ticker's thread to end; returns at once when not enabled.
// Called from inside a trigger it stops the ticker without waiting for itself.
void QelDisplayRefresh_disableTriggers(QelDisplayRefresh displayRefresh);

// The rate a newly enabled ticker uses: the primary monitor's, or 60 Hz when the server reports
// none or there is no display.
double QelDisplayRefresh_getRefreshRate(void);

#ifdef __cplusplus
}
#endif
