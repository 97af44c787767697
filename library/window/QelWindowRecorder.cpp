// The movie recorder's frame path: a GPU copy (or fit into the movie size) of each shown surface
// on the draw queue, then download, row flip and encoding on the recorder's serial queue, with
// presentation times from the wall clock in sixtieths that always increase. The queue holds at
// most maximumQueuedFrames copies; later frames are dropped and counted while it is full.
// Locks: recorderLock (stopping) is held across the copy only, never across the encoder.
#define GL_GLEXT_PROTOTYPES 1
#include "library/window/QelWindowRecorder.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>

#include "library/imageresize/QelImageResize.h"
#include "platform/egl/QelSurface.h"
#include "support/heap/QelHeap.h"
#include "type/QelImageCopy.h"

namespace {

// The texture belongs to the surface pool; the wrapping image must not free it.
void QelWindowRecorder_doNothingCallback(QelImage) {}

}  // namespace

QelWindowRecorder *QelWindowRecorder::make(int width, int height, const std::string &path)
{
    const char *error = "";
    QelMovieWriter *writer = QelMovieWriter_open(path.c_str(), width, height, &error);
    if (!writer)
    {
        QEL_LOG("Error starting writing: %s (%dx%d, %s)", error, width, height, path.c_str());
        return nullptr;
    }
    auto *recorder = new QelWindowRecorder;
    recorder->queue = dispatch_queue_create("org.qel.QelWindowRecorder", DISPATCH_QUEUE_SERIAL);
    recorder->writer = writer;
    recorder->width = recorder->priorWidth = width;
    recorder->height = recorder->priorHeight = height;
    QelImageResize resizer = QelImageResize_make();
    QelRetain(resizer);
    recorder->resize = resizer;
    return recorder;
}

QelWindowRecorder *QelWindowRecorder::make(QelGraphicsWindow *window, const std::string &path)
{
    int w = 0, h = 0;
    if (window)
    {
        // The movie is as large as the content in backing pixels, fixed for the recording.
        QelWindowSize pixels = window->framePixels();
        w = int(QelWindowGeometry_truncatePixels(pixels.width));
        h = int(QelWindowGeometry_truncatePixels(pixels.height));
    }
    QelWindowRecorder *recorder = make(w, h, path);
    if (recorder && window && window->layer())
        window->layer()->saveCurrentFrame(recorder);
    return recorder;
}

QelWindowRecorder::~QelWindowRecorder()
{
    if (!finished)
        finish();
}

void QelWindowRecorder::setBeforeAppend(std::function<void()> hook)
{
    if (queue)
        dispatch_sync(queue, [&] { beforeAppend = std::move(hook); });
}

void QelWindowRecorder::saveImage(QelIoSurface surface)
{
    if (!surface)
    {
        QEL_LOG("Error: NULL IOSurface. Skipping frame.");
        return;
    }
    uint32_t surfaceWidth = QelIoSurfacePool_getWidth(surface), surfaceHeight = QelIoSurfacePool_getHeight(surface);
    if (surfaceWidth == 0 || surfaceHeight == 0)
    {
        QEL_LOG("Error: Invalid viewport size %dx%d. Skipping frame.", int(surfaceWidth), int(surfaceHeight));
        return;
    }
    double t0 = QelLogGetElapsedTime();
    std::lock_guard<std::mutex> lock(recorderLock);
    if (stopping)
        return;

    // Each waiting copy is a frame-sized texture: the queue stays bounded whatever the encoder does.
    if (framesQueued.load() >= maximumQueuedFrames)
    {
        int64_t dropped = ++framesDropped;
        if (!droppingRun)
            QEL_LOG("Warning: The video encoder isn't keeping up. Dropping frames (%lld so far).", (long long)dropped);
        droppingRun = true;
        return;
    }
    droppingRun = false;

    QelImage copy = nullptr;
    bool resized = false;
    QelGlContext_perform([&](CGLContextObj) {
        // The node drew the surface in another context; its commands must land before the copy.
        QelSurface_waitForWriter(QelIoSurfacePool_getIOSurfaceRef(surface));
        QelImage wrapper =
            QelImage_makeClientOwnedGlTextureRectangle(QelIoSurfacePool_getTexture(surface), GL_RGBA8, surfaceWidth,
                                                       surfaceHeight, QelWindowRecorder_doNothingCallback, nullptr);
        QelImage_retain(wrapper);
        if (int(surfaceWidth) == width && int(surfaceHeight) == height)
        {
            copy = QelImage_makeCopy(wrapper, false, 0, 0, false);
        }
        else
        {
            copy = QelImageResize_resize(wrapper, static_cast<QelImageResize>(resize), QelSizingMode_Fit,
                                         (unsigned long)width, (unsigned long)height);
            resized = true;
        }
        QelImage_retain(copy);
        QelImage_release(wrapper);
        if (copy)
            glFlush();  // the recorder queue's thread reads it next
    });
    if (!copy)
    {
        QEL_LOG(resized ? "Error: Failed to resize image." : "Error: Couldn't copy image.");
        return;
    }

    framesQueued++;
    dispatch_async(queue, [this, copy] {
        double t1 = QelLogGetElapsedTime();
        if (beforeAppend)
            beforeAppend();
        const unsigned char *bytes = QelImage_getBuffer(copy, GL_BGRA);
        if (!bytes)
            QEL_LOG("Error: Couldn't download image.");
        else
            appendBuffer(bytes, width, height);
        QelImage_release(copy);
        totalAsyncTime.store(totalAsyncTime.load() + QelLogGetElapsedTime() - t1);
        framesQueued--;
    });
    priorWidth = int(surfaceWidth);
    priorHeight = int(surfaceHeight);
    totalSyncTime += QelLogGetElapsedTime() - t0;
}

void QelWindowRecorder::appendBuffer(const unsigned char *bgra, int frameWidth, int frameHeight)
{
    double now = QelLogGetTime();
    int64_t time;
    if (first)
    {
        time = 0;
        first = false;
        startTime = QelLogGetTime();
    }
    else
    {
        time = int64_t(std::trunc((now - startTime) * 60));
    }
    // Two frames within one sixtieth still get distinct, increasing times.
    if (time <= priorFrameTime)
        time = priorFrameTime + 1;

    // GL rows come bottom first; the movie wants the top row first.
    size_t stride = size_t(frameWidth) * 4;
    rows.resize(stride * size_t(frameHeight));
    for (int y = 0; y < frameHeight; y++)
        memcpy(&rows[size_t(frameHeight - 1 - y) * stride], bgra + size_t(y) * stride, stride);
    const char *error = "";
    if (!QelMovieWriter_appendFrame(writer, rows.data(), stride, time, &error))
        QEL_LOG("Error appending buffer: %s", error);
    else
        framesAppended++;
    priorFrameTime = time;
}

bool QelWindowRecorder::finish()
{
    if (finished)
        return true;
    {
        std::lock_guard<std::mutex> lock(recorderLock);
        stopping = true;
    }
    bool complete = true;
    // The queue is serial: every frame queued before this is written first.
    dispatch_sync(queue, [&] {
        const char *error = "";
        complete = QelMovieWriter_finish(writer, &error);
        writer = nullptr;
        if (!complete)
            QEL_LOG("Error: %s", error);
    });
    finished = true;
    dispatch_release(queue);
    queue = nullptr;
    QelRelease(resize);
    resize = nullptr;
    if (framesDropped.load() > 0)
        QEL_LOG("The movie lacks %lld frames that came while the encoder was busy.", (long long)framesDropped.load());
    if (QelIsDebugEnabled() && framesAppended.load() > 0)
    {
        QEL_LOG("Average render-blocking record time per frame: %g", totalSyncTime / double(framesAppended.load()));
        QEL_LOG("Average background      record time per frame: %g",
                totalAsyncTime.load() / double(framesAppended.load()));
    }
    return complete;
}
