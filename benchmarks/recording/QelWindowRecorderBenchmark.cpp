// Speed figures of the movie recorder without a window: frames rendered into pooled surfaces are
// handed to saveImage at 60 Hz, as the layer would. Prints, per movie size, the draw-queue time
// per frame (the GPU copy the layer waits for), the frames encoded and dropped, and how long
// finishing took after the last frame (the encoder's backlog).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "library/window/QelWindowRecorder.h"
#include "platform/egl/QelSurface.h"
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

}  // namespace

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 180;
    struct Size {
        unsigned width, height;
    } sizes[] = {{320, 240}, {1024, 768}, {1920, 1080}};
    printf("%-10s %14s %9s %8s %12s\n", "size", "copy ms/frame", "encoded", "dropped", "finish ms");
    for (const Size &size : sizes) {
        std::string path = "/tmp/qel-recorder-bench-" + std::to_string(getpid()) + ".mov";
        QelWindowRecorder *recorder = QelWindowRecorder::make(int(size.width), int(size.height), path);
        if (!recorder)
            return 1;
        double copying = 0, start = seconds();
        for (int i = 0; i < frames; i++) {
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
