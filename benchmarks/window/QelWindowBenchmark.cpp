// Speed figures of the render window: a 1024×768 window driven by its display refresh, each tick
// asking for a redraw whose draw callback renders plain GL into a pooled surface. Prints the
// frames shown per second against the ticks, the ticks that found a redraw still pending, the
// main thread's CPU time spent outside the draw callback (the window's own share) against the
// frame time, and the rate of the same GL work with no window, for comparison.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "library/window/QelWindowOpenGl.h"
#include "support/app/QelApp.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

namespace {

std::atomic<unsigned> frameWidth{1024}, frameHeight{768};
std::atomic<uint64_t> ticks{0};
std::atomic<QelWindowOpenGl> benchWindow{nullptr};
double callbackCpuSeconds = 0;  // main thread only (the draw queue runs there)

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

QelIoSurface renderFrame(unsigned w, unsigned h, uint64_t frame)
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
        glClearColor(phase, 0.2f, 1 - phase, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        QelSurface_markWritten(QelIoSurfacePool_getIOSurfaceRef(surface));
        glFinish();
    });
    return surface;
}

void init(void *, float) {}
void updateBacking(void *, float) {}
void resize(void *, unsigned w, unsigned h)
{
    frameWidth = w;
    frameHeight = h;
}
QelIoSurface draw(void *)
{
    static uint64_t frame = 0;
    double start = threadCpuSeconds();
    QelIoSurface surface = renderFrame(frameWidth, frameHeight, frame++);
    callbackCpuSeconds += threadCpuSeconds() - start;
    return surface;
}
void requestedFrame(double)
{
    ticks++;
    if (QelWindowOpenGl window = benchWindow.load())
        QelWindowOpenGl_redraw(window);
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 30;
    if (!(seconds > 0))
        seconds = 30;
    QelApp_windowFadeSeconds = 0;

    // The bare GL work first: the same frames into pooled surfaces, given straight back.
    auto bareStart = std::chrono::steady_clock::now();
    uint64_t bareFrames = 0;
    while (std::chrono::steady_clock::now() - bareStart < std::chrono::duration<double>(seconds / 3))
    {
        QelIoSurface s = renderFrame(1024, 768, bareFrames++);
        QelIoSurfacePool_disuse(s, false);
    }
    double bareRate = bareFrames / (seconds / 3);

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

    double cpuStart = threadCpuSeconds();
    callbackCpuSeconds = 0;
    uint64_t framesStart = w->layer()->framesDrawn();
    uint64_t ticksStart = ticks;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds))
        QelEventLoop_processEvent(0);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double mainCpu = threadCpuSeconds() - cpuStart;
    uint64_t frames = w->layer()->framesDrawn() - framesStart;
    uint64_t tickCount = ticks - ticksStart;

    QelWindowOpenGl_disableTriggers(window);
    benchWindow = nullptr;
    bool closed = false;
    QelWindowOpenGl_close(window, [&] { closed = true; });
    while (!closed)
        QelEventLoop_processEvent(0);
    QelRelease(window);

    double rate = frames / elapsed;
    double frameTime = frames ? elapsed / frames : 0;
    double windowCpuPerFrame = frames ? (mainCpu - callbackCpuSeconds) / frames : 0;
    printf("run                          %.1f s\n", elapsed);
    printf("display-refresh ticks        %llu (%.1f Hz)\n", (unsigned long long)tickCount, tickCount / elapsed);
    printf("frames shown                 %llu (%.1f per second)\n", (unsigned long long)frames, rate);
    printf("ticks without a new frame    %llu\n", (unsigned long long)(tickCount > frames ? tickCount - frames : 0));
    printf("window's own CPU per frame   %.3f ms of %.3f ms frame time (%.1f%%; goal under 5%%)\n",
           windowCpuPerFrame * 1e3, frameTime * 1e3, frameTime > 0 ? 100 * windowCpuPerFrame / frameTime : 0);
    printf("bare GL work                 %.1f frames per second\n", bareRate);
    printf("shown against refresh-bound  %.1f%% of min(bare GL, refresh)\n",
           100 * rate / std::min(bareRate, tickCount / elapsed));
    return 0;
}
