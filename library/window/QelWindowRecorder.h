// The movie recorder: the frames a render window shows, written as H.264 in a QuickTime movie at
// the window's content size in pixels. saveImage copies the frame on the GPU on the caller's
// thread (the layer's draw queue); download, flip and encoding run on the recorder's serial queue.
// At most maximumQueuedFrames copies wait there: when encoding falls behind, frames are dropped,
// counted and logged. recorderLock guards the stopping flag against the copy. Depends on the
// movie writer (FFmpeg), the image resizer and copies, the surface pool and the dispatch layer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "library/window/QelGraphicsWindow.h"
#include "platform/movie/QelMovieWriter.h"
#include "type/QelImage.h"

class QelWindowRecorder : public QelGraphicsWindowFrameConsumer
{
public:
    static constexpr int maximumQueuedFrames = 8;

    // A recorder writing a movie of the window's content size to path, with the window's current
    // frame already taken; NULL (logged) when the movie cannot be started.
    static QelWindowRecorder *make(QelGraphicsWindow *window, const std::string &path);
    // The same for a movie of a given size, for callers without a window.
    static QelWindowRecorder *make(int width, int height, const std::string &path);
    ~QelWindowRecorder() override;

    // A drawn frame: copied at once, encoded later. Frames after finish began are ignored.
    void saveImage(QelIoSurface surface) override;
    // Waits for the queued frames and completes the file. Returns true when it is complete.
    bool finish();

    int originalWidth() const { return width; }
    int originalHeight() const { return height; }
    int64_t frameCount() const { return framesAppended.load(); }
    int64_t droppedFrameCount() const { return framesDropped.load(); }
    // Runs on the recorder queue before each frame is encoded (tests slow the encoder down).
    void setBeforeAppend(std::function<void()> hook);

private:
    QelWindowRecorder() = default;
    // Recorder queue: bytes bottom row first, as GL gives them.
    void appendBuffer(const unsigned char *bgra, int width, int height);

    dispatch_queue_t queue = nullptr;
    QelMovieWriter *writer = nullptr;
    void *resize = nullptr;  // QelImageResize, retained
    int width = 0, height = 0;
    int priorWidth = 0, priorHeight = 0;
    bool first = true;  // recorder queue
    double startTime = 0;  // recorder queue
    int64_t priorFrameTime = -1;  // sixtieths; recorder queue
    std::vector<unsigned char> rows;  // flipped frame; recorder queue
    std::mutex recorderLock;  // guards stopping against a copy under way
    bool stopping = false;
    bool finished = false;
    std::atomic<int> framesQueued{0};
    std::atomic<int64_t> framesAppended{0};
    std::atomic<int64_t> framesDropped{0};
    bool droppingRun = false;  // draw queue: inside a run of dropped frames
    double totalSyncTime = 0;  // draw queue
    std::atomic<double> totalAsyncTime{0};
    std::function<void()> beforeAppend;  // recorder queue
};

// Moves a finished movie to where the person chose, replacing a file there: a rename, or, across
// file systems (or when forceCopy), a synced copy renamed into place and then the source unlinked.
// False with *error set (strerror text) when the movie could not be moved; the source then stays.
bool QelWindowRecorder_moveMovie(const std::string &from, const std::string &to, std::string *error,
                                 bool forceCopy = false);
