// The runtime state of one running composition: it keeps the settings start-up gives it, finds
// the composition's entry points in the executable, starts the composition, carries the link to
// a runner (control and telemetry over ZeroMQ, the runner pipe) and runs the stop sequence off
// the main thread while the main loop keeps pumping. Methods may be called from any thread;
// the state's own locks are described in QelRuntimeState.cpp. Depends on the dispatch layer,
// libzmq and json-c.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <sys/types.h>

// What init throws when the runtime cannot be set up (a bad address, a socket that cannot bind).
class QelException : public std::exception
{
public:
    explicit QelException(std::string message);
    const char *what() const noexcept override;

private:
    std::string message;
};

class QelRuntimeState;
namespace qel {
class RuntimeImplBase;
}

// What outlives one start and stop of the composition within a runtime state: the working
// directory, the fini callbacks, whether a stop has been asked for.
class QelRuntimePersistentState
{
public:
    // Called once, after clean-up, when the composition ends. Callbacks added later than that
    // are ignored.
    void addFiniCallback(void (*callback)(void));
    bool isStopRequested();
    // A new heap text the caller frees: the working directory start-up gave, or the process's
    // current directory when that was empty.
    char *getWorkingDirectory();
    // A new heap copy of the process's current directory ("" when it cannot be read).
    static char *getCurrentWorkingDirectory();

private:
    friend class QelRuntimeState;
    struct Impl;
    QelRuntimePersistentState();
    ~QelRuntimePersistentState();
    std::unique_ptr<Impl> impl;
};

class QelRuntimeState
{
public:
    QelRuntimeState();
    // Stops and finishes the state if that has not happened yet.
    ~QelRuntimeState();
    QelRuntimeState(const QelRuntimeState &) = delete;
    QelRuntimeState &operator=(const QelRuntimeState &) = delete;

    // zmqContext: a ZeroMQ context to share (for inproc addresses), or NULL to make one.
    // The addresses may be NULL; what is kept is copied. The executable handle is used only
    // during the call. Throws QelException.
    void init(void *zmqContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
              pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
              void *executableHandle);
    // Calls the composition's qelSetup, qelInstanceInit and qelInstanceTriggerStart.
    void startComposition();
    // Waits for a stop in progress to end, closes the runner link. Safe after a failed init.
    void fini();
    // True once the stop sequence has run and termination is not disabled.
    bool isStopped();
    pid_t getRunnerPid();
    // Starts the stop sequence (trigger stop, instance fini, clean-up, fini callbacks) on a
    // thread of its own and returns at once; later calls do nothing.
    void stopCompositionAsOrderedByComposition();
    // While termination is disabled (the calls nest), a finished stop does not count as stopped.
    void disableTermination();
    void enableTermination();

    void pause();
    void unpause();
    bool isPaused();

    QelRuntimePersistentState *persistentState;

    // The runtime support library's own record of this state.
    qel::RuntimeImplBase *getRuntimeBase();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
