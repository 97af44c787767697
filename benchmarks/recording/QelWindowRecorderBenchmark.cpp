// Speed figures of the movie recorder. Without arguments beyond a frame count, frames rendered into
// pooled surfaces are handed to saveImage at 60 Hz, as the layer would; it prints, per movie size,
// the draw-queue time per frame (the GPU copy the layer waits for), the frames encoded and dropped,
// and how long finishing took after the last frame (the encoder's backlog). With "window
// [seconds]" (under an X server) a 1024×768 render window driven by its display refresh records
// what it shows: it prints the frames the window showed while recording beside the frames the
// movie holds (read back with ffprobe) and the frames dropped.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <atomic>

#include "library/window/QelWindowOpenGl.h"
#include "library/window/QelWindowRecorder.h"
#include "platform/egl/QelSurface.h"
#include "support/app/QelApp.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

namespace {

QelIoSurface renderFrame(unsigned w, unsigned h, int frame)
{
    QelIoSurface surface = nullptr;
    QelGlContext_perform([&](CGLContextObj context) {
        GLuint texture = 0;
        surface = QelIoSurfacePool_use(context, w, h, &texture);
        if (!surface)
            return;
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
        glViewport(0, 0, GLsizei(w), GLsizei(h));
        float phase = float(frame % 60) / 60.f;
        glClearColor(phase, 0.3f, 1 - phase, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        QelSurface_markWritten(QelIoSurfacePool_getIOSurfaceRef(surface));
    });
    return surface;
}

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The window's side: its callbacks render a changing colour at the window's size.
std::atomic<unsigned> frameWidth{1024}, frameHeight{768};
std::atomic<QelWindowOpenGl> benchWindow{nullptr};
std::atomic<uint64_t> ticks{0};
void init(void *, float) {}
void updateBacking(void *, float) {}
void resize(void *, unsigned w, unsigned h)
{
    frameWidth = w;
    frameHeight = h;
}
QelIoSurface draw(void *)
{
    static int frame = 0;
    return renderFrame(frameWidth, frameHeight, frame++);
}
void requestedFrame(double)
{
    ticks++;
    if (QelWindowOpenGl window = benchWindow.load())
        QelWindowOpenGl_redraw(window);
}

int movieFrames(const std::string &path)
{
    std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                          "-of csv=p=0 '" +
                          path + "'";
    int count = -1;
    if (FILE *pipe = popen(command.c_str(), "r"))
    {
        if (fscanf(pipe, "%d", &count) != 1)
            count = -1;
        pclose(pipe);
    }
    return count;
}

int recordWindow(double duration)
{
    QelApp_windowFadeSeconds = 0;
    QelWindowOpenGl window = QelWindowOpenGl_make(init, updateBacking, resize, draw, nullptr);
    if (!window)
    {
        fprintf(stderr, "No window could be opened (is DISPLAY set?)\n");
        return 1;
    }
    QelRetain(window);
    QelGraphicsWindow *w = QelWindowOpenGl_getWindow(window);
    benchWindow = window;
    QelWindowOpenGl_enableTriggers_deprecated(window, nullptr, requestedFrame);
    auto pump = [](double span) {
        double end = seconds() + span;
        while (seconds() < end)
            QelEventLoop_processEvent(0);
    };
    pump(1);  // past the first frames and the redraw throttle's start
    // The window's own pace without a recording, for comparison.
    uint64_t plainBefore = w->layer()->framesDrawn();
    double plainStart = seconds();
    pump(duration / 2);
    double plainRate = (w->layer()->framesDrawn() - plainBefore) / (seconds() - plainStart);

    std::string path = "/tmp/qel-recorder-bench-" + std::to_string(getpid()) + ".mov";
    QelWindowRecorder *recorder = QelWindowRecorder::make(w, path);
    if (!recorder)
        return 1;
    // The first frame is the one on screen when recording starts, taken by make.
    uint64_t shownBefore = w->layer()->framesDrawn(), ticksBefore = ticks;
    double start = seconds();
    w->recorder.store(recorder);
    pump(duration);
    w->recorder.store(nullptr);
    w->layer()->waitForFrame();
    double elapsed = seconds() - start;
    uint64_t shown = w->layer()->framesDrawn() - shownBefore, tickCount = ticks - ticksBefore;
    double t = seconds();
    recorder->finish();
    double finishing = seconds() - t;
    int held = movieFrames(path);

    QelWindowOpenGl_disableTriggers(window);
    benchWindow = nullptr;
    bool closed = false;
    QelWindowOpenGl_close(window, [&] { closed = true; });
    while (!closed)
        QelEventLoop_processEvent(0);
    QelRelease(window);

    printf("window %ux%u, recording %.1f s\n", frameWidth.load(), frameHeight.load(), elapsed);
    printf("display-refresh ticks   %llu (%.1f Hz)\n", (unsigned long long)tickCount, tickCount / elapsed);
    printf("shown without recording %.1f per second\n", plainRate);
    printf("frames shown            %llu (%.1f per second), plus the one on screen at the start\n",
           (unsigned long long)shown, shown / elapsed);
    printf("frames encoded          %lld, dropped %lld\n", (long long)recorder->frameCount(),
           (long long)recorder->droppedFrameCount());
    printf("frames in the movie     %d (%.1f per second)\n", held, held / elapsed);
    printf("finishing               %.1f ms\n", 1000 * finishing);
    delete recorder;
    unlink(path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "window")
        return recordWindow(argc > 2 && atof(argv[2]) > 0 ? atof(argv[2]) : 10);
    int frames = argc > 1 ? atoi(argv[1]) : 180;
    struct Size
    {
        unsigned width, height;
    } sizes[] = {{320, 240}, {1024, 768}, {1920, 1080}};
    printf("%-10s %14s %9s %8s %12s\n", "size", "copy ms/frame", "encoded", "dropped", "finish ms");
    for (const Size &size : sizes)
    {
        std::string path = "/tmp/qel-recorder-bench-" + std::to_string(getpid()) + ".mov";
        QelWindowRecorder *recorder = QelWindowRecorder::make(int(size.width), int(size.height), path);
        if (!recorder)
            return 1;
        double copying = 0, start = seconds();
        for (int i = 0; i < frames; i++)
        {
            QelIoSurface surface = renderFrame(size.width, size.height, i);
            double t = seconds();
            recorder->saveImage(surface);
            copying += seconds() - t;
            QelIoSurfacePool_disuse(surface, false);
            double next = start + (i + 1) / 60.0;
            double wait = next - seconds();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        double t = seconds();
        recorder->finish();
        double finishing = seconds() - t;
        printf("%4ux%-5u %14.3f %9lld %8lld %12.1f\n", size.width, size.height, 1000 * copying / frames,
               (long long)recorder->frameCount(), (long long)recorder->droppedFrameCount(), 1000 * finishing);
        delete recorder;
        unlink(path.c_str());
    }
    return 0;
}
