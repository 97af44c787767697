// Recording under Xvfb: the "File" menu's key equivalent starts and stops a recording, the save
// panel (a script standing in for it) picks the place, and ffprobe reads the movie back; odd
// window sizes, a slow encoder (frames dropped and counted, memory bounded), a cancelled save,
// and moving movies onto existing files and across file systems.
#include "QelWindowTestSupport.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/window/QelWindowRecorder.h"
#include "support/app/QelAppMenu.h"

namespace {

// A file that cannot be opened reads as an empty string, which lets the tests poll for a log
// before anything has written it.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of its statement, so the content is on file before the
// mode changes and a script can be run at once. Because chmod ignores the umask, the file gets
// exactly the mode asked for.
void writeFile(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

bool exists(const std::string &path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// The mask drops the file type and keeps the permission bits. A failed stat gives a value that
// equals no real mode, so a comparison with an expected mode fails.
mode_t modeOf(const std::string &path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : mode_t(-1);
}

// Sets the process's umask for the scope of a test.
struct Umask
{
    mode_t before;
    explicit Umask(mode_t mask) : before(umask(mask)) {}
    ~Umask() { umask(before); }
};

// Returns what the command prints on standard output and ignores its exit status; a command that
// cannot start gives an empty string. The text goes through the shell, which is why callers put
// paths in single quotes.
std::string run(const std::string &command)
{
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// The defaults remain when ffprobe finds nothing. That leaves increasing true for a movie without
// frames, so it means something only together with a check of the frame count.
struct Probe
{
    std::string codec, format, brand;
    int width = 0, height = 0, frames = 0;
    bool increasing = true;
};

// What ffprobe finds in the movie: codec, size, container and brand, and the frames' times.
Probe probe(const std::string &path)
{
    Probe p;
    std::string info = run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                           "-show_entries format=format_name:format_tags=major_brand -of default=nw=1 '" +
                           path + "'");
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);)
    {
        // Gives the text after "key=" if the line starts with it, otherwise an empty string. With
        // the "=" in the prefix, a key cannot match a longer one that begins alike.
        auto value = [&](const char *key) {
            std::string prefix = std::string(key) + "=";
            return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
        };
        if (!value("codec_name").empty())
            p.codec = value("codec_name");
        if (!value("width").empty())
            p.width = atoi(value("width").c_str());
        if (!value("height").empty())
            p.height = atoi(value("height").c_str());
        if (!value("format_name").empty())
            p.format = value("format_name");
        if (!value("TAG:major_brand").empty())
            p.brand = value("TAG:major_brand");
    }
    std::string times =
        run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" + path + "'");
    std::istringstream timeLines(times);
    // Below zero, so that a first frame at time 0 counts as an increase.
    double prior = -1;
    for (std::string line; std::getline(timeLines, line);)
    {
        if (line.empty())
            continue;
        double t = atof(line.c_str());
        // Written as a negation so that equal times and NaN both count as a break in the order.
        if (!(t > prior))
            p.increasing = false;
        prior = t;
        p.frames++;
    }
    return p;
}

struct Recording : WindowFixture
{
    TestNode node;
    QelWindowOpenGl window = nullptr;
    QelGraphicsWindow *w = nullptr;
    OtherClient other;
    std::string folder;

    void SetUp() override
    {
        WindowFixture::SetUp();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/qel-recording-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        window = open(node);
        ASSERT_NE(window, nullptr);
        w = QelWindowOpenGl_getWindow(window);
        ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > 0; }));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when an assertion in SetUp failed, so the window may not
        // have been opened.
        if (window)
            closeWindow(window);
        // The environment belongs to the process and would carry this test's script into the next
        // one.
        unsetenv("QEL_DIALOG_COMMAND");
        run("rm -rf '" + folder + "'");
        WindowFixture::TearDown();
    }
    void resizeTo(int width, int height)
    {
        // The predicate asks for a redraw on every poll, so the wait does not hang on a single
        // frame having been drawn at the new size. A failed ASSERT here leaves only this helper,
        // not the test that called it.
        w->setContentSize({double(width), double(height)});
        ASSERT_TRUE(pumpUntil([&] {
            w->layer()->setNeedsDisplay();
            return node.width == unsigned(width) && node.height == unsigned(height);
        }));
    }
    // Draws frames one at a time, each after the previous reached the screen.
    void showFrames(int count)
    {
        for (int i = 0; i < count; i++)
        {
            // Read before the redraw is requested; read afterwards, it could already include the
            // new frame, and the wait would then need yet another one.
            uint64_t before = w->layer()->framesDrawn();
            w->layer()->setNeedsDisplay();
            ASSERT_TRUE(pumpUntil([&] { return w->layer()->framesDrawn() > before; }));
        }
    }
    // The encoder drops the frames that come while it is busy: shows frames until it has taken
    // the given number (a busy machine needs more of them, not more luck).
    void showFramesUntilRecorded(QelWindowRecorder *recorder, int64_t frames)
    {
        while (recorder->frameCount() < frames)
            showFrames(1);
    }
    // A stand-in for the save panel answering with the path (or cancelling with exit status 1).
    void answerPanelWith(const std::string &path)
    {
        std::string script = folder + "/panel.sh";
        writeFile(script, path.empty() ? "#!/bin/sh\nexit 1\n" : "#!/bin/sh\necho '" + path + "'\n", 0755);
        setenv("QEL_DIALOG_COMMAND", script.c_str(), 1);
    }
    void pressKey(KeySym key, std::vector<KeySym> modifiers)
    {
        OtherClient::syncMain();
        // XTest keys go to the window with the input focus, as real ones do, so the focus is set
        // before the first key.
        XSetInputFocus(other.display, w->xid(), RevertToParent, CurrentTime);
        XSync(other.display, False);
        for (KeySym m : modifiers)
            XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, m), True, 0);
        XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, key), True, 0);
        XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, key), False, 0);
        // Modifiers go up in the reverse of the order they went down, after the key itself, so
        // that they are held for the whole stroke. The window handles the events later, in its own
        // loop, so callers must pump afterwards.
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            XTestFakeKeyEvent(other.display, XKeysymToKeycode(other.display, *m), False, 0);
        XSync(other.display, False);
    }
    std::string recordItemTitle()
    {
        QelMenuRef menu = QelApp_getMenu();
        // Every step down to the first item of the first submenu is checked, so a test can poll
        // the title before the menu has been built.
        if (!menu || menu->items.empty() || !menu->items[0]->submenu || menu->items[0]->submenu->items.empty())
            return "";
        return menu->items[0]->submenu->items[0]->title;
    }
};

TEST_F(Recording, TheMenuKeyRecordsAnH264QuickTimeMovieThatReplacesTheFileThePanelNames)
{
    resizeTo(320, 240);
    ASSERT_TRUE(pumpUntil([&] { return recordItemTitle() == "Start Recording"; }));
    std::string destination = folder + "/movie.mov";
    writeFile(destination, "an older file");
    answerPanelWith(destination);

    pressKey(XK_e, {XK_Control_L, XK_Alt_L});
    ASSERT_TRUE(pumpUntil([&] { return w->isRecording(); }));
    EXPECT_EQ(recordItemTitle(), "Stop Recording…");
    // Copied while the recording runs, because the member is cleared once the movie has been
    // handed over, and the path is needed to see the file disappear.
    std::string temporary = w->temporaryMovieURL;
    EXPECT_TRUE(exists(temporary));
    showFrames(60);
    showFramesUntilRecorded(static_cast<QelWindowRecorder *>(w->recorder.load()), 30);
    // Nobody else reads a recording while it is written.
    EXPECT_EQ(modeOf(temporary), mode_t(0600));

    pressKey(XK_e, {XK_Control_L, XK_Alt_L});
    ASSERT_TRUE(pumpUntil([&] { return !w->isRecording(); }));
    EXPECT_EQ(recordItemTitle(), "Start Recording");
    // Saving goes on after isRecording() has turned false, so the test waits for both effects: the
    // temporary file gone and the destination's content changed.
    ASSERT_TRUE(pumpUntil([&] { return !exists(temporary) && readFile(destination) != "an older file"; }));
    // umask can only be read by setting it, hence the exchange with 0 and back. A mask of 022
    // makes the expected mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(modeOf(destination), mode_t(0666 & ~mask));

    Probe p = probe(destination);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_NE(p.format.find("mov"), std::string::npos);
    // A major brand has four characters; this one is padded with two spaces.
    EXPECT_EQ(p.brand, "qt  ");
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_GE(p.frames, 30);
    EXPECT_TRUE(p.increasing);
}

TEST_F(Recording, OddWindowSizesRecordPaddedToEvenOnes)
{
    resizeTo(101, 75);
    std::string path = folder + "/odd.mov";
    QelWindowRecorder *recorder = QelWindowRecorder::make(w, path);
    ASSERT_NE(recorder, nullptr);
    // The recorder reports the window's own size, while the movie's sides are each rounded up to
    // even: 101x75 becomes 102x76.
    EXPECT_EQ(recorder->originalWidth(), 101);
    EXPECT_EQ(recorder->originalHeight(), 75);
    w->recorder.store(recorder);
    showFramesUntilRecorded(recorder, 10);
    // Detached before finish() and delete, so that frames drawn from here on find no recorder in
    // the window. Made directly instead of through toggleRecording(), the recorder belongs to the
    // test, which deletes it.
    w->recorder.store(nullptr);
    EXPECT_TRUE(recorder->finish());
    EXPECT_GE(recorder->frameCount(), 10);
    delete recorder;

    Probe p = probe(path);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.width, 102);
    EXPECT_EQ(p.height, 76);
    EXPECT_GE(p.frames, 10);
}

TEST_F(Recording, AWindowResizedWhileRecordingKeepsTheMovieSize)
{
    resizeTo(96, 64);
    std::string path = folder + "/resized.mov";
    QelWindowRecorder *recorder = QelWindowRecorder::make(w, path);
    ASSERT_NE(recorder, nullptr);
    w->recorder.store(recorder);
    showFramesUntilRecorded(recorder, 5);
    // The movie's size is fixed when the recorder is made. Frames of twice the width must still be
    // accepted, so the count goes on to 10 while the movie stays 96x64.
    resizeTo(192, 64);
    showFramesUntilRecorded(recorder, 10);
    w->recorder.store(nullptr);
    EXPECT_TRUE(recorder->finish());
    EXPECT_GE(recorder->frameCount(), 10);
    delete recorder;
    Probe p = probe(path);
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.height, 64);
    EXPECT_GE(p.frames, 10);
    EXPECT_TRUE(p.increasing);
}

TEST_F(Recording, ASlowEncoderDropsAndCountsFramesInsteadOfQueueingThem)
{
    resizeTo(64, 48);
    std::string path = folder + "/slow.mov";
    QelWindowRecorder *recorder = QelWindowRecorder::make(w, path);
    ASSERT_NE(recorder, nullptr);
    // Set before the window gets the recorder, so the frames shown below meet an encoder that
    // needs at least 50 ms for each.
    recorder->setBeforeAppend([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    w->recorder.store(recorder);
    const int shown = 40;
    showFrames(shown);
    w->recorder.store(nullptr);
    // Read once the recorder is detached, when no new frame can arrive to be dropped.
    int64_t dropped = recorder->droppedFrameCount();
    EXPECT_TRUE(recorder->finish());
    // The first frame came with the recorder; every shown one was either encoded or dropped.
    EXPECT_GT(dropped, 0);
    // 40 shown frames and the one from make() are 41 in all; if 12 were encoded, 29 must have been
    // dropped.
    EXPECT_EQ(recorder->frameCount() + dropped, shown + 1);
    EXPECT_GE(recorder->frameCount(), QelWindowRecorder::maximumQueuedFrames);
    delete recorder;
    EXPECT_GE(probe(path).frames, QelWindowRecorder::maximumQueuedFrames);
}

TEST_F(Recording, ACancelledSaveKeepsTheMovieAndSaysWhereItIs)
{
    resizeTo(64, 48);
    answerPanelWith("");
    std::string logPath = folder + "/log.txt";
    // Empties the buffer while it still leads to the real stderr, so that earlier output does not
    // land in the log.
    fflush(stderr);
    int savedStderr = dup(STDERR_FILENO);
    FILE *log = fopen(logPath.c_str(), "w");
    dup2(fileno(log), STDERR_FILENO);

    w->toggleRecording();
    std::string temporary = w->temporaryMovieURL;
    bool started = w->isRecording();
    showFrames(5);
    w->toggleRecording();
    // The results are kept in variables and checked only after stderr is restored: an ASSERT that
    // returned before that would leave later output going to the log file.
    bool logged = pumpUntil([&] { return readFile(logPath).find(temporary) != std::string::npos; });

    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    fclose(log);
    ASSERT_TRUE(started);
    EXPECT_FALSE(w->isRecording());
    EXPECT_TRUE(logged) << readFile(logPath);
    EXPECT_TRUE(w->temporaryMovieURL.empty());
    ASSERT_TRUE(exists(temporary));
    EXPECT_EQ(probe(temporary).codec, "h264");
    // TearDown removes only the test's folder, so the movie that the cancelled save kept is
    // deleted here.
    unlink(temporary.c_str());
}

TEST_F(Recording, AFileThatCannotBeReplacedAlertsAndAsksAgain)
{
    resizeTo(64, 48);
    // A folder with something in it cannot be replaced by a movie.
    std::string destination = folder + "/taken.mov";
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    writeFile(destination + "/inside", "x");
    std::string calls = folder + "/calls";
    std::string script = folder + "/panel.sh";
    // The script notes its first argument, one per line, before it answers, so the calls file
    // tells file selections from error alerts.
    writeFile(script, "#!/bin/sh\necho \"$1\" >> '" + calls + "'\necho '" + destination + "'\n", 0755);
    setenv("QEL_DIALOG_COMMAND", script.c_str(), 1);

    w->toggleRecording();
    std::string temporary = w->temporaryMovieURL;
    showFrames(3);
    w->toggleRecording();
    auto count = [&](const std::string &argument) {
        std::istringstream lines(readFile(calls));
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line == argument;
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] { return count("--error") == QelGraphicsWindow_maximumSaveAttempts; }));
    // Leaves time for a further panel to appear, so that the equality below also shows that the
    // asking has stopped.
    pumpFor(0.3);
    EXPECT_EQ(count("--file-selection"), QelGraphicsWindow_maximumSaveAttempts);
    EXPECT_TRUE(exists(temporary));
    EXPECT_EQ(readFile(destination + "/inside"), "x");
    unlink(temporary.c_str());
}

TEST(MovingMovies, RenameOrCopyReplacesTheDestinationAndRemovesTheSource)
{
    char name[] = "/tmp/qel-move-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string folder = name;
    // The recording is private (as mkstemp makes it); the saved movie gets the umask's mode,
    // whatever the file it replaces had.
    struct Case
    {
        // Within one file system a rename succeeds, so the copying path, needed across file
        // systems, has to be forced.
        bool forceCopy;
        bool destinationExists;
        mode_t mask;
    } cases[] = {{false, false, 022}, {false, true, 022},  {true, false, 022},
                 {true, true, 022},   {false, false, 027}, {true, true, 077}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.forceCopy ? "copy" : "rename") + (c.destinationExists ? ", replacing" : ""));
        Umask scoped(c.mask);
        std::string from = folder + "/from", to = folder + "/to.mov";
        // Removes the previous case's result; otherwise the cases without a destination would
        // replace one too.
        unlink(to.c_str());
        writeFile(from, "the movie", 0600);
        // Longer than the movie, so a copy that failed to truncate would leave a tail behind. Its
        // mode of 0600 differs from the 0644 expected under mask 022, which shows that the old
        // mode is not inherited.
        if (c.destinationExists)
            writeFile(to, "an older file that is longer than the movie", 0600);
        std::string error;
        EXPECT_TRUE(QelWindowRecorder_moveMovie(from, to, &error, c.forceCopy)) << error;
        EXPECT_EQ(readFile(to), "the movie");
        EXPECT_EQ(modeOf(to), mode_t(0666 & ~c.mask));
        EXPECT_FALSE(exists(from));
    }
    // A failed move keeps the source, private, and says why.
    std::string from = folder + "/kept";
    writeFile(from, "the movie", 0600);
    std::string error;
    // The destination's folder does not exist, so both the rename and, further down, the forced
    // copy must fail without touching the source or its mode.
    EXPECT_FALSE(QelWindowRecorder_moveMovie(from, folder + "/no/such/folder/x.mov", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(exists(from));
    EXPECT_EQ(modeOf(from), mode_t(0600));
    EXPECT_FALSE(QelWindowRecorder_moveMovie(from, folder + "/no/such/folder/x.mov", &error, true));
    EXPECT_TRUE(exists(from));
    EXPECT_EQ(modeOf(from), mode_t(0600));
    run("rm -rf '" + folder + "'");
}

}  // namespace
