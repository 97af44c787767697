// The executable's command line, run as a child process: usage and licence texts, the settings
// start-up hands to the runtime (read from the debug line of QEL_DEBUG=1), the runner pipe, stop
// by signal, and start-up failures that end with a message and a non-zero status.

#include "QelSubprocess.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both paths are compiled in through build macros. The usage and licence tests run the first
// program, the tests of settings, pipe, signals and failures run the second.
const std::string supershape = QEL_SUPERSHAPE_PATH;
const std::string testApp = QEL_TEST_APP_PATH;

// The program name is whatever the child received as argv[0]. The result is compared with the
// whole of standard output, so the column spacing and the final newline count.
const std::string usageOf(const std::string &program)
{
    return "Usage: " + program +
           " [options]\nOptions:\n  --help                                   Display this information.\n"
           "  --qel-licenses                           Display license information.\n";
}

const std::string licenceHeader = "This composition may include software licensed under the following terms:\n\n";
// A full listing begins with the same header, so the header alone doesn't tell the two outcomes
// apart; the tests also look at the line in parentheses.
const std::string noLicences = licenceHeader + "(No license information found.)\n";

// A pipe whose read end the child inherits as the runner pipe; closing the write end is the
// runner dying.
struct RunnerPipe
{
    // -1 means the end isn't held. If creating the pipe fails, both stay -1 and the closing
    // methods do nothing.
    int readEnd = -1, writeEnd = -1;
    RunnerPipe()
    {
        int ends[2];
        // Both ends start as close-on-exec so that the child can't inherit the write end. A child
        // holding its own copy of it would never see end of file when die() closes this one.
        if (pipe2(ends, O_CLOEXEC) == 0)
        {
            readEnd = ends[0];
            writeEnd = ends[1];
            // Clears close-on-exec on the read end only, so it survives exec under the same
            // number, which is what the tests pass on the command line.
            fcntl(readEnd, F_SETFD, 0);
        }
    }
    ~RunnerPipe()
    {
        closeRead();
        die();
    }
    void closeRead()
    {
        if (readEnd >= 0)
            close(readEnd);
        // Forgetting the number makes a second call, such as the destructor's, harmless: by then
        // the descriptor number may belong to another file.
        readEnd = -1;
    }
    void die()
    {
        if (writeEnd >= 0)
            close(writeEnd);
        writeEnd = -1;
    }
};

TEST(RuntimeEntryCommandLine, PrintsUsageAndLicencesAndEnds)
{
    // An unreadable file gives an empty string here, which the ASSERT_FALSE below turns into a
    // failure instead of a search for bare newlines.
    std::string jsonCopyright = qeltest::readFile("/usr/share/doc/libjson-c5/copyright");
    struct Case
    {
        std::vector<std::string> argv;
        std::string expected;  // standard output, exactly; empty: the full licence listing
    } cases[] = {
        {{supershape, "--help"}, usageOf(supershape)},
        {{"a-name-of-its-own", "--help"}, usageOf("a-name-of-its-own")},
        {{supershape, "--help", "--qel-licenses"}, usageOf(supershape)},
        {{supershape, "--qel-licenses", "--help"}, usageOf(supershape)},
        {{supershape, "-psn_0_42", "--help", "--qel-control", "ipc:///nowhere"}, usageOf(supershape)},
        // No program name to show: a fallback takes its place.
        {{"", "--help"}, usageOf("supershape")},
        {{supershape, "--qel-licenses"}, ""},
    };
    for (const Case &c : cases)
    {
        // The executed path stays the same while argv[0] varies, which is how a made-up program
        // name can show up in the usage text.
        qeltest::Subprocess process(supershape, c.argv);
        ASSERT_TRUE(process.started());
        EXPECT_EQ(process.wait(), 0) << c.argv.back();
        std::string output = process.standardOutput();
        if (!c.expected.empty())
        {
            EXPECT_EQ(output, c.expected);
            continue;
        }
        // rfind with position 0 can match only at the very start, so this is a "starts with"
        // check.
        EXPECT_EQ(output.rfind(licenceHeader, 0), 0u);
        for (const char *name : {"json-c", "muParser", "ZeroMQ", "http-parser"})
            EXPECT_NE(
                output.find(std::string("=== ") + name + " =====================================================\n\n"),
                std::string::npos)
                << name;
        ASSERT_FALSE(jsonCopyright.empty());
        EXPECT_NE(output.find(jsonCopyright + "\n\n\n"), std::string::npos);
        EXPECT_EQ(output.find("(No license information found.)"), std::string::npos);
    }
}

TEST(RuntimeEntryCommandLine, LicenceListingWithoutLicenceFilesSaysSo)
{
    // A copy of the executable with no framework folder beside it, and one whose licence folder
    // holds only a hidden file.
    std::string folder = qeltest::makeTemporaryFolder();
    std::string lonely = folder + "/lonely/supershape";
    std::string hidden = folder + "/hidden/supershape";
    fs::create_directories(fs::path(lonely).parent_path());
    // Also creates the "hidden" folder that the executable is copied into; copy_file doesn't
    // create missing folders.
    fs::create_directories(folder + "/hidden/Frameworks/Qel.framework/Versions/2/Documentation/Licenses");
    std::ofstream(folder + "/hidden/Frameworks/Qel.framework/Versions/2/Documentation/Licenses/.notes") << "x";
    fs::copy_file(supershape, lonely);
    fs::copy_file(supershape, hidden);
    for (const std::string &copy : {lonely, hidden})
    {
        qeltest::Subprocess process(copy, {copy, "--qel-licenses"});
        EXPECT_EQ(process.wait(), 0) << copy;
        EXPECT_EQ(process.standardOutput(), noLicences) << copy;
    }
    fs::remove_all(folder);
}

// The settings line that start-up logs with QEL_DEBUG=1.
std::string settingsOf(const std::string &log)
{
    // Returns an empty string until the line has been logged, which lets settingsOfOrphan use it
    // for polling.
    size_t start = log.find("Settings: ");
    if (start == std::string::npos)
        return "";
    size_t end = log.find(" executable=", start);
    // 10 is the length of "Settings: ". For "Settings: paused=0 executable=/x", start is 0 and end
    // is 18, so 8 characters are taken: "paused=0". If the end marker is absent, the count becomes
    // huge and the rest of the log is returned.
    return log.substr(start + 10, end - start - 10);
}

TEST(RuntimeEntryCommandLine, OptionsReachTheRuntimeAndTheRunnerPipeEndsIt)
{
    struct Case
    {
        std::vector<std::string> arguments;  // after the program name; PIPE is the runner pipe
        std::string settings;
        // Set when the option's value is parsed to 0: the pipe's read end then has to be the
        // child's descriptor 0 for the runner's death to reach it.
        bool stdinIsThePipe;
    } cases[] = {
        {{"--qel-runner-pipe", "PIPE"},
         "control=(none) telemetry=(none) paused=0 runnerPid=0 runnerPipe=PIPE continueIfRunnerDies=0 "
         "launchedAsApplication=0",
         false},
        {{"-psn_0_1234", "--qel-runner-pipe", "PIPE", "--qel-pause"},
         "control=(none) telemetry=(none) paused=1 runnerPid=0 runnerPipe=PIPE continueIfRunnerDies=0 "
         "launchedAsApplication=1",
         false},
        {{"--qel-control", "ipc://CONTROL1", "--qel-runner-pipe", "PIPE", "--qel-control", "ipc://CONTROL2"},
         "control=ipc://CONTROL2 telemetry=(none) paused=0 runnerPid=0 runnerPipe=PIPE continueIfRunnerDies=0 "
         "launchedAsApplication=0",
         false},
        {{"--qel-runner-pipe", "PIPE", "--qel-runner-pid", "77", "--qel-runner-pid", "78", "--qel-loader", "x"},
         "control=(none) telemetry=(none) paused=0 runnerPid=78 runnerPipe=PIPE continueIfRunnerDies=0 "
         "launchedAsApplication=0",
         false},
        // Not a number: the pipe is 0, standard input.
        {{"--qel-runner-pipe", "not-a-number"},
         "control=(none) telemetry=(none) paused=0 runnerPid=0 runnerPipe=0 continueIfRunnerDies=0 "
         "launchedAsApplication=0",
         true},
        // Unknown options and a missing argument are reported by getopt and skipped.
        {{"--bogus", "--qel-runner-pipe", "PIPE", "--qel-loader"},
         "control=(none) telemetry=(none) paused=0 runnerPid=0 runnerPipe=PIPE continueIfRunnerDies=0 "
         "launchedAsApplication=0",
         false},
    };
    std::string folder = qeltest::makeTemporaryFolder();
    for (const Case &c : cases)
    {
        // Each case needs its own pipe, because ending the child uses it up.
        RunnerPipe runner;
        std::vector<std::string> argv = {testApp};
        std::string expected = c.settings;
        // Taken by value, so the placeholders can be filled in without changing the table.
        for (std::string argument : c.arguments)
        {
            if (argument == "PIPE")
                argument = std::to_string(runner.readEnd);
            for (const char *name : {"CONTROL1", "CONTROL2"})
                if (size_t at = argument.find(name); at != std::string::npos)
                    argument.replace(at, strlen(name), folder + "/" + name);
            argv.push_back(argument);
        }
        // The search is case-sensitive, so it passes over "runnerPipe" and finds the value: with
        // read end 5 the text becomes "runnerPipe=5". The standard input case has no placeholder
        // and keeps its 0.
        if (size_t at = expected.find("PIPE"); at != std::string::npos)
            expected.replace(at, 4, std::to_string(runner.readEnd));
        // Only the second address can appear in the expected text, since the last of repeated
        // options wins.
        if (size_t at = expected.find("CONTROL2"); at != std::string::npos)
            expected.replace(at, 8, folder + "/CONTROL2");

        qeltest::Subprocess process(testApp, argv, {"QEL_DEBUG=1"}, c.stdinIsThePipe ? runner.readEnd : -1);
        // Has to follow the spawn, which is when the child gets its own copy of the descriptor.
        runner.closeRead();
        ASSERT_TRUE(process.waitForError("Settings: ")) << argv[1];
        EXPECT_EQ(settingsOf(process.standardError()), expected);
        EXPECT_TRUE(process.isRunning()) << process.standardError();
        // Comes after the isRunning() check, so that check shows the child staying up for as long
        // as its runner lives.
        runner.die();
        EXPECT_EQ(process.wait(), 0) << process.standardError();
        // Status 0 alone wouldn't show why the child ended, so the logged reason is checked too.
        EXPECT_NE(process.standardError().find("The runner's pipe closed, so the composition stops."),
                  std::string::npos);
    }
    fs::remove_all(folder);
}

TEST(RuntimeEntryCommandLine, GetoptReportsWhatItDoesNotKnow)
{
    RunnerPipe runner;
    std::vector<std::string> argv = {testApp, "--bogus", "--qel-runner-pipe", std::to_string(runner.readEnd),
                                     "--qel-loader"};
    qeltest::Subprocess process(testApp, argv);
    runner.closeRead();
    // The pipe may close before the child has looked at it: end of file stays readable, and the
    // messages are read only after the exit.
    runner.die();
    EXPECT_EQ(process.wait(), 0);
    std::string log = process.standardError();
    EXPECT_NE(log.find("unrecognized option '--bogus'"), std::string::npos) << log;
    EXPECT_NE(log.find("option '--qel-loader' requires an argument"), std::string::npos) << log;
}

TEST(RuntimeEntryCommandLine, SignalsStopCleanlyAndContinueIfRunnerDiesKeepsRunning)
{
    for (int number : {SIGTERM, SIGINT})
    {
        RunnerPipe runner;
        std::vector<std::string> argv = {testApp, "--qel-continue-if-runner-dies", "--qel-runner-pipe",
                                         std::to_string(runner.readEnd)};
        qeltest::Subprocess process(testApp, argv, {"QEL_TEST_TICKER_MS=5"});
        runner.closeRead();
        runner.die();
        // Waiting for this message proves that the child has noticed the closed pipe before the
        // signal is sent.
        ASSERT_TRUE(process.waitForError("keeps running")) << process.standardError();
        // Leaves time for a delayed stop to show itself before the next check.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(process.isRunning());
        process.signal(number);
        // A child killed by the signal's default action would give -1 here, so 0 means that the
        // signal was handled and the program exited by itself.
        EXPECT_EQ(process.wait(), 0) << process.standardError();
        EXPECT_NE(process.standardError().find("Stopping the composition (signal)."), std::string::npos);
    }
}

// Starts the test executable as an orphan (its parent exits first, so init adopts it) and
// returns its settings line; "" when the orphan's parent is not process 1 here.
std::string settingsOfOrphan(const std::vector<std::string> &arguments, const std::string &folder)
{
    RunnerPipe runner;
    // Carries the process id of the orphan's new parent back to the test.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return "";
    // Gives each call its own log file, so a later call can't pick up the settings line of an
    // earlier orphan.
    static int orphans = 0;
    std::string errorPath = folder + "/orphan-stderr-" + std::to_string(++orphans);
    std::vector<std::string> argv = {testApp, "--qel-runner-pipe", std::to_string(runner.readEnd)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> pointers;
    for (std::string &argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // Prepared before forking: between fork and exec only async-signal-safe calls are made.
    std::vector<std::string> environment = {"QEL_DEBUG=1"};
    for (char **entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    std::vector<char *> environmentPointers;
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings and leave earlier pointers dangling.
    for (std::string &entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    pid_t child = fork();
    if (child == 0)
    {
        // Read before the second fork, so the grandchild has a value to compare its parent with
        // even if this process has already ended.
        pid_t parent = getpid();
        if (fork() == 0)
        {
            // Waits until adoption has happened. Without this the program could start while its
            // old parent still exists and see that process id instead of the adopter's.
            while (getppid() == parent)
                usleep(1000);
            pid_t adopter = getppid();
            ssize_t ignored = write(report[1], &adopter, sizeof adopter);
            (void)ignored;
            int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(error, STDERR_FILENO);
            execve(testApp.c_str(), pointers.data(), environmentPointers.data());
            // Reached only if exec fails; _exit ends the forked copy without running the test
            // program's exit handlers.
            _exit(127);
        }
        _exit(0);
    }
    // Reaps the middle process only. The orphan is no descendant that can be waited for, so its
    // progress is followed through its log file.
    waitpid(child, nullptr, 0);
    // With this copy closed, the read below returns 0 if the orphan dies before reporting, instead
    // of blocking forever.
    close(report[1]);
    pid_t adopter = 0;
    ssize_t got = read(report[0], &adopter, sizeof adopter);
    close(report[0]);
    runner.closeRead();
    std::string settings;
    // Another adopter is possible, for example a process acting as subreaper; the result then
    // stays empty and the caller skips its test.
    if (got == sizeof adopter && adopter == 1)
    {
        // 12000 rounds of 10 ms make about 120 seconds; the loop ends as soon as a settings line
        // appears.
        for (int i = 0; i < 12000 && settings.empty(); ++i)
        {  // a ceiling only a hung run reaches
            settings = settingsOf(qeltest::readFile(errorPath));
            std::this_thread::sleep_for(10ms);
        }
    }
    runner.die();  // the orphan stops and init reaps it
    return settings;
}

TEST(RuntimeEntryCommandLine, OrphanOfInitCountsAsLaunchedAsApplicationUnlessARunnerControlsIt)
{
    std::string folder = qeltest::makeTemporaryFolder();
    std::string alone = settingsOfOrphan({}, folder);
    if (alone.empty())
        GTEST_SKIP() << "orphans are not adopted by process 1 here";
    EXPECT_NE(alone.find("launchedAsApplication=1"), std::string::npos) << alone;
    // The same launch with a control address added, so that option alone accounts for the changed
    // value.
    std::string controlled = settingsOfOrphan({"--qel-control", "ipc://" + folder + "/control"}, folder);
    EXPECT_NE(controlled.find("launchedAsApplication=0"), std::string::npos) << controlled;
    // The orphans can't be waited for, so this gives them time to stop before their folder is
    // removed.
    std::this_thread::sleep_for(200ms);
    fs::remove_all(folder);
}

TEST(RuntimeEntryCommandLine, EmptyArgumentVectorStartsWithDefaultSettings)
{
    qeltest::Subprocess process(testApp, {}, {"QEL_DEBUG=1"});
    // Signal handlers are in place once the composition has started.
    ASSERT_TRUE(process.waitForError("The composition has started.")) << process.standardError();
    // Without the option the runner pipe is -1, unlike the 0 that an unparsable number gives.
    EXPECT_EQ(settingsOf(process.standardError()),
              "control=(none) telemetry=(none) paused=0 runnerPid=0 runnerPipe=-1 continueIfRunnerDies=0 "
              "launchedAsApplication=0");
    // There is no runner pipe to close here, so a signal is used to end the child.
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(), 0) << process.standardError();
}

TEST(RuntimeEntryCommandLine, StartUpFailureEndsWithAMessageAndNonZeroStatus)
{
    struct Case
    {
        std::vector<std::string> arguments;
        // The address is quoted in the message, so an empty one shows as "": an empty argument
        // counts as a given address, not as a missing option.
        std::string message;
    } cases[] = {
        {{"--qel-control", "nonsense://x"}, "The control address \"nonsense://x\" couldn't be opened"},
        {{"--qel-telemetry", ""}, "The telemetry address \"\" couldn't be opened"},
    };
    for (const Case &c : cases)
    {
        std::vector<std::string> argv = {testApp};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        qeltest::Subprocess process(testApp, argv);
        // These children end by themselves, with no pipe or signal. The exact status also rules
        // out a crash or a timeout, for which wait() returns -1.
        EXPECT_EQ(process.wait(), 1);
        std::string log = process.standardError();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("The composition couldn't be started; exiting."), std::string::npos) << log;
    }
}

}  // namespace
