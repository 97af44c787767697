// Start-up of the executable: reads the command line, prints usage or licence texts, opens the
// executable itself and creates, initialises and starts the runtime state; plus the small
// exported functions through which node classes and libraries reach the runtime state.
// Start-up runs on the main thread; the exported functions forward to the runtime state, which
// may be asked from any thread, and take no lock. Depends on the runtime and app support libraries.

#include "QelRuntimeEntry.h"

#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"
#include "support/heap/QelRuntimeState.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>

extern "C" {
// Untyped, exported twin of runtimeState below; qelInitInProcess and qelFiniRuntimeState change
// both together.
void *qelRuntimeState = nullptr;
pthread_t QelApp_mainThread;
const char *qelTopLevelCompositionIdentifier = "Top";
}

namespace {

QelRuntimeState *runtimeState = nullptr;
// True once startComposition has returned in the latest qelInitInProcess, and cleared when that
// state is deleted. It stays true after a stop.
bool compositionStarted = false;

// The start-up composition state, kept for the rest of the process.
QelCompositionState *startUpCompositionState = nullptr;

// The order is binding: every entry yields 0 from getopt_long, so qelInit tells the options apart
// by their position here. A new option goes before the closing null entry and needs a case with
// its index.
const struct option options[] = {
    {"help", no_argument, nullptr, 0},
    {"qel-control", required_argument, nullptr, 0},
    {"qel-telemetry", required_argument, nullptr, 0},
    {"qel-pause", no_argument, nullptr, 0},
    {"qel-loader", required_argument, nullptr, 0},
    {"qel-runner-pipe", required_argument, nullptr, 0},
    {"qel-continue-if-runner-dies", no_argument, nullptr, 0},
    {"qel-licenses", no_argument, nullptr, 0},
    {"qel-runner-pid", required_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Room for 1024 bytes and a terminating zero.
constexpr size_t executablePathSize = 1025;
constexpr size_t licenceFolderPathLimit = 1024;
const char fallbackProgramName[] = "supershape";

// A composition state decides by itself: if its runtimeState is null the result is null, without
// falling back to the process-wide one. That fallback applies to a null composition state alone.
QelRuntimeState *runtimeStateFor(QelCompositionState *compositionState)
{
    if (compositionState)
        return static_cast<QelRuntimeState *>(compositionState->runtimeState);
    return runtimeState;
}

// Frees the previous copy, so an option given twice keeps its last value without leaking the
// first. The slot starts as null, which free accepts; text must not be null.
void replaceCopy(char **slot, const char *text)
{
    free(*slot);
    *slot = strdup(text);
}

// Chooses the folder by which path is set, the framework's before the runner's, and does not try
// the second one if the first folder turns out to be missing. The texts come in directory order,
// unsorted.
void printLicences()
{
    printf("This composition may include software licensed under the following terms:\n\n");

    std::string folder;
    const char *frameworkPath = QelGetFrameworkPath();
    const char *runnerFrameworkPath = QelGetRunnerFrameworkPath();
    if (frameworkPath && *frameworkPath)
        folder = std::string(frameworkPath) + "/Qel.framework/Versions/2/Documentation/Licenses";
    else if (runnerFrameworkPath && *runnerFrameworkPath)
        folder = std::string(runnerFrameworkPath) + "/QelRunner.framework/Versions/2/Documentation/Licenses";
    if (folder.size() > licenceFolderPathLimit)
    {
        QEL_LOG("The licence folder's path is longer than %zu characters: %s", licenceFolderPathLimit, folder.c_str());
        // An empty folder name skips the listing below and ends in the message that nothing was
        // found.
        folder.clear();
    }

    bool printed = false;
    if (!folder.empty() && access(folder.c_str(), F_OK) == 0)
    {
        if (DIR *directory = opendir(folder.c_str()))
        {
            while (struct dirent *entry = readdir(directory))
            {
                // Skips the entries "." and ".." as well as hidden files.
                if (entry->d_name[0] == '.')
                    continue;
                printf("=== %s =====================================================\n\n", entry->d_name);
                fflush(stdout);
                std::string path = folder + "/" + entry->d_name;
                int file = open(path.c_str(), O_RDONLY);
                if (file >= 0)
                {
                    char buffer[1024];
                    ssize_t got;
                    // Ends at 0, the end of the file, and at -1, an error. A subdirectory can be
                    // opened but not read, so it shows up as a bare heading.
                    while ((got = read(file, buffer, sizeof buffer)) > 0)
                        fwrite(buffer, 1, static_cast<size_t>(got), stdout);
                    close(file);
                }
                printf("\n\n\n");
                // Counts the heading: a file that could not be opened still suppresses the message
                // below.
                printed = true;
            }
            closedir(directory);
        }
    }
    if (!printed)
        printf("(No license information found.)\n");
    fflush(stdout);
}

// The fini callbacks the app support library collects go to the runtime state.
void forwardCompositionFiniCallback(QelCompositionFiniCallback callback)
{
    // Null selects the process-wide runtime state; without one the callback is dropped.
    qelAddCompositionFiniCallback(nullptr, callback);
}

}  // namespace

extern "C" {

// Parses the arguments, answers --help and --qel-licenses by exiting, and otherwise hands over to
// qelInitInProcess. It returns nothing about success: main asks qelIsCompositionStarted
// afterwards.
void qelInit(int argc, char **argv)
{
    char *controlAddress = nullptr;
    char *telemetryAddress = nullptr;
    bool isPaused = false;
    pid_t runnerPid = 0;
    int runnerPipe = -1;
    bool continueIfRunnerDies = false;
    bool showHelp = false;
    bool showLicences = false;
    bool launchedAsApplication = false;

    // The filtered vector keeps argv's shape: a count and a terminating NULL, as getopt expects.
    int count = argc > 0 ? argc : 0;
    // The array borrows argv's strings, so just the array is freed later. calloc of count + 1
    // leaves room for the terminating null even when nothing is filtered out.
    char **arguments = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    int filteredCount = 0;
    for (int i = 0; i < count; ++i)
    {
        // An argument such as -psn_0_1234 only marks the launch as an application's. It is taken
        // out because the option table does not know it and getopt would report it.
        if (argv[i] && strncmp(argv[i], "-psn_", 5) == 0)
        {
            launchedAsApplication = true;
            continue;
        }
        arguments[filteredCount++] = argv[i];
    }
    arguments[filteredCount] = nullptr;

    if (filteredCount > 0)
    {
        optind = 0;  // 0 makes getopt start afresh
        // getopt_long writes the index only when it matches a long option. Starting from -1, and
        // going back to it after each option, keeps an earlier index from being taken for the
        // current one.
        int index = -1;
        int result;
        while ((result = getopt_long(filteredCount, arguments, "", options, &index)) != -1)
        {
            // getopt_long has already printed its message for an unknown option or a missing
            // argument; start-up goes on without that option.
            if (result == '?')
                continue;
            switch (index)
            {
            case 0: showHelp = true; break;
            // optarg points into argv's text, so the address is copied and qelInit owns the copy
            // until it frees it.
            case 1: replaceCopy(&controlAddress, optarg); break;
            case 2: replaceCopy(&telemetryAddress, optarg); break;
            case 3: isPaused = true; break;
            // --qel-loader is accepted with its value, which is not used.
            case 4: break;
            case 5: runnerPipe = atoi(optarg); break;
            case 6: continueIfRunnerDies = true; break;
            case 7: showLicences = true; break;
            case 8: runnerPid = atoi(optarg); break;
            default: QelLog(__FILE__, __LINE__, "qelInit", "Error: Unknown option %d.", index); break;
            }
            index = -1;
        }
    }
    free(arguments);

    // A parent with process id 1 means that no shell or runner is waiting above this process. A
    // control address rules this out, since it shows that a runner is in charge.
    if (!launchedAsApplication && !controlAddress && getppid() == 1)
        launchedAsApplication = true;

    char executablePath[executablePathSize] = {};
    // readlink writes no terminating zero; the zeroed array and the byte held back provide it. A
    // result of 1024 bytes fills the space offered and may be cut short, so 1023 is the longest
    // path accepted.
    ssize_t pathLength = readlink("/proc/self/exe", executablePath, executablePathSize - 1);
    if (pathLength < 0 || static_cast<size_t>(pathLength) >= executablePathSize - 1)
    {
        // Unreadable or possibly cut short: opening the executable does not need the path here.
        executablePath[0] = '\0';
    }

    if (QelIsDebugEnabled())
        QelLog(__FILE__, __LINE__, "qelInit",
               "Settings: control=%s telemetry=%s paused=%d runnerPid=%d runnerPipe=%d continueIfRunnerDies=%d "
               "launchedAsApplication=%d executable=%s",
               controlAddress ? controlAddress : "(none)", telemetryAddress ? telemetryAddress : "(none)", isPaused,
               runnerPid, runnerPipe, continueIfRunnerDies, launchedAsApplication, executablePath);

    // Tested before the licences, so with both options only the usage text is printed.
    if (showHelp)
    {
        // Taken from the original argv, because the filtered array has been freed already.
        const char *programName = (argc > 0 && argv[0] && *argv[0]) ? argv[0] : fallbackProgramName;
        printf("Usage: %s [options]\nOptions:\n  --help                                   Display this information.\n"
               "  --qel-licenses                           Display license information.\n",
               programName);
        fflush(stdout);
        exit(0);
    }
    if (showLicences)
    {
        printLicences();
        free(controlAddress);
        free(telemetryAddress);
        exit(0);
    }

    // glibc opens the executable only as the main program's handle, not by its path.
    void *executableHandle = dlopen(nullptr, RTLD_NOW);
    // Returning here leaves runtimeState unset and compositionStarted false, so main reports the
    // failure and has no runtime state to finish.
    if (!executableHandle)
    {
        QelLog(__FILE__, __LINE__, "qelInit",
               "The composition couldn't be started because a handle to the executable couldn't be obtained : %s",
               dlerror());
        free(controlAddress);
        free(telemetryAddress);
        return;
    }

    // The null runtime state makes qelInitInProcess create one of its own, and the empty text is
    // the working directory passed to init.
    qelInitInProcess(nullptr, controlAddress, telemetryAddress, isPaused, runnerPid, runnerPipe, continueIfRunnerDies,
                     "", executableHandle, nullptr, launchedAsApplication);

    // Gives back the reference taken by dlopen; the main program itself stays loaded.
    dlclose(executableHandle);
    free(controlAddress);
    free(telemetryAddress);
}

// Selects or creates the runtime state, publishes it, then initialises and starts it with the
// start-up composition state attached to this thread. Failure of init is logged, not thrown on,
// and shows as qelIsCompositionStarted staying false.
void qelInitInProcess(void *context, const char *controlAddress, const char *telemetryAddress, bool isPaused,
                      pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                      void *executableHandle, void *givenRuntimeState, bool launchedAsApplication)
{
    // Cleared first, so that a second call whose init fails does not report the success of an
    // earlier one.
    compositionStarted = false;
    runtimeState = static_cast<QelRuntimeState *>(givenRuntimeState);
    // Signal handlers are installed together with a newly created state; a caller that brings its
    // own state does not get them from here.
    if (!runtimeState)
    {
        runtimeState = new QelRuntimeState;
        QelEventLoop_installSignalHandlers();
        QelEventLoop_disableAppNap();
    }
    // Published before init, so code that runs during init and start can already reach the state
    // through the exported functions.
    qelRuntimeState = runtimeState;
    QelApp_setCompositionFiniForwarder(forwardCompositionFiniCallback);

    // Created once and pointed at the new runtime state on later calls, so its address stays the
    // same across restarts in one process.
    if (!startUpCompositionState)
        startUpCompositionState = qelCreateCompositionState(runtimeState, "");
    else
        startUpCompositionState->runtimeState = runtimeState;
    // Each way out after this has to take the state off the thread again: the catch block and the
    // end of the function both do.
    qelAddCompositionStateToThreadLocalStorage(startUpCompositionState);

    try
    {
        runtimeState->init(context, controlAddress, telemetryAddress, isPaused, runnerPid, runnerPipe,
                           continueIfRunnerDies, workingDirectory, executableHandle);
    }
    catch (const QelException &exception)
    {
        // The runtime state stays published after a failed init, which is why main still calls
        // qelFini in that case.
        QelLog(__FILE__, __LINE__, "qelInitInProcess", "%s", exception.what());
        qelRemoveCompositionStateFromThreadLocalStorage();
        return;
    }

    if (launchedAsApplication)
    {
        typedef void (*AppInit)(bool);
        // Looked up by name at run time, so an executable without QelApp_init loaded needs no link
        // to it and simply skips the step.
        if (auto appInit = reinterpret_cast<AppInit>(dlsym(RTLD_DEFAULT, "QelApp_init")))
            appInit(true);
    }

    runtimeState->startComposition();
    // Set after startComposition returns, so code running inside it still sees
    // qelIsCompositionStarted give false.
    compositionStarted = true;
    if (QelIsDebugEnabled())
        QelLog(__FILE__, __LINE__, "qelInitInProcess", "The composition has started.");

    // A stop requested while the composition was starting is carried out now, once the start is
    // complete.
    if (runtimeState->persistentState->isStopRequested())
        runtimeState->stopCompositionAsOrderedByComposition();

    qelRemoveCompositionStateFromThreadLocalStorage();
}

// Finishes the state without deleting it. The returned pointer, null if there was no state, can go
// to qelFiniRuntimeState, which does delete it.
void *qelFini(void)
{
    if (runtimeState)
        runtimeState->fini();
    return runtimeState;
}

void qelFiniRuntimeState(void *givenRuntimeState)
{
    auto *state = static_cast<QelRuntimeState *>(givenRuntimeState);
    if (!state)
        return;
    // The globals are cleared before the delete, so the functions here that fall back on them find
    // null instead of a deleted object. Deleting some other state leaves the current one
    // published.
    if (state == runtimeState)
    {
        runtimeState = nullptr;
        qelRuntimeState = nullptr;
        compositionStarted = false;
    }
    delete state;
}

char *qelGetWorkingDirectory(QelCompositionState *compositionState)
{
    if (QelRuntimeState *state = runtimeStateFor(compositionState))
        return state->persistentState->getWorkingDirectory();
    // Without a runtime state the answer is the process's current directory.
    return QelRuntimePersistentState::getCurrentWorkingDirectory();
}

pid_t qelGetRunnerPid(QelCompositionState *compositionState)
{
    QelRuntimeState *state = runtimeStateFor(compositionState);
    // -1 stands for having no runtime state to ask.
    return state ? state->getRunnerPid() : -1;
}

void qelStopComposition(QelCompositionState *compositionState)
{
    if (QelRuntimeState *state = runtimeStateFor(compositionState))
        state->stopCompositionAsOrderedByComposition();
}

void qelAddCompositionFiniCallback(QelCompositionState *compositionState, void (*callback)(void))
{
    // Without a runtime state the callback is not stored and will not run.
    if (QelRuntimeState *state = runtimeStateFor(compositionState))
        state->persistentState->addFiniCallback(callback);
}

void qelDisableTermination(QelCompositionState *compositionState)
{
    if (QelRuntimeState *state = runtimeStateFor(compositionState))
        state->disableTermination();
}

void qelEnableTermination(QelCompositionState *compositionState)
{
    if (QelRuntimeState *state = runtimeStateFor(compositionState))
        state->enableTermination();
}

bool qelIsCurrentCompositionStopped(void)
{
    // No runtime state counts as stopped, which lets main's loop end. This asks the process-wide
    // state, whatever composition state the thread carries.
    return !runtimeState || runtimeState->isStopped();
}

bool qelIsCompositionStarted(void)
{
    return runtimeState && compositionStarted;
}

}  // extern "C"
