// The composition headless through the real runtime with its real graphics node classes: its
// first three display-refresh frames at 320x240, the first against a committed golden image
// (at most 2/255 per channel on 99.5% of the pixels) and showing the wireframe in the
// published colour; then a published-input change of Lobes changes the picture.
// Set QEL_WRITE_GOLDEN=1 to write the golden image again (into the source tree).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "QelTestKit.h"
#include "QelWindowSideFakes.h"
#include "runtime/QelRuntimeEntry.h"
#include "support/heap/QelEventLoop.h"
#include "support/heap/QelHeap.h"

extern "C" {
void setPublishedInputPortValue(char *portName, const char *valueAsString);
void firePublishedInputPortEvent(const char *const *names, unsigned int count);
}

namespace {

using QelWindowSideFakes::Frame;

template <typename Condition> bool pumpUntil(Condition condition, double seconds = 30)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QelEventLoop_processEvent(0);
    }
    return true;
}

// Top row first, as the golden file holds it.
std::vector<unsigned char> topRowFirst(const Frame &frame)
{
    std::vector<unsigned char> out(frame.rgba.size());
    const size_t row = 4 * frame.width;
    for (uint64_t y = 0; y < frame.height; ++y)
        memcpy(&out[y * row], &frame.rgba[(frame.height - 1 - y) * row], row);
    return out;
}

double differingShare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int tolerance)
{
    size_t differing = 0, pixels = a.size() / 4;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(a[4 * i + c]) - int(b[4 * i + c])) > tolerance)
            {
                ++differing;
                break;
            }
    return double(differing) / double(pixels);
}

bool tickAndWait(double time, size_t frames)
{
    return QelWindowSideFakes::tick(time) && pumpUntil([&] { return QelWindowSideFakes::frameCount() >= frames; });
}

TEST(FirstFrames, RenderTheGoldenPictureAndFollowPublishedInputs)
{
    // The preference decides the engine, so the picture does not depend on a developer's settings.
    char folder[] = "/tmp/qel-first-framesXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("XDG_CONFIG_HOME", folder, 1);
    QelWindowSideFakes::setWindowSize(320, 240);
    void *context = zmq_ctx_new();
    void *executable = dlopen(nullptr, RTLD_NOW);
    qelInitInProcess(context, "inproc://first-frames-control", "inproc://first-frames-telemetry", false, getpid(), -1,
                     true, "", executable, nullptr, false);
    ASSERT_TRUE(qelIsCompositionStarted());
    ASSERT_TRUE(pumpUntil([] { return QelWindowSideFakes::tickerEnabled(); }));

    // Fixed time steps, not the wall clock. The first tick comes at once: the start events
    // (reload, start, the window's size) take the nodes before it whenever their workers run.
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(tickAndWait(n / 60.0, n + 1)) << "frame " << n;
    std::vector<Frame> frames = QelWindowSideFakes::frames();
    ASSERT_EQ(frames.size(), 3u);
    for (const Frame &f : frames)
    {
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        ASSERT_EQ(f.rgba.size(), 320u * 240u * 4u);
    }
    std::vector<unsigned char> first = topRowFirst(frames[0]);
    const std::string golden = std::string(GOLDEN_DIRECTORY) + "/firstFrame.png";
    if (getenv("QEL_WRITE_GOLDEN"))
        ASSERT_TRUE(qeltest::writePng(golden, first, 320, 240));
    std::vector<unsigned char> expected;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(qeltest::readPng(golden, expected, width, height)) << golden;
    ASSERT_EQ(width, 320u);
    ASSERT_EQ(height, 240u);
    EXPECT_LE(differingShare(first, expected, 2), 0.005);

    // The wireframe in the published colour (0.989, 0.436, 0.812), on a transparent background.
    size_t inColour = 0, opaque = 0;
    for (size_t i = 0; i < first.size() / 4; ++i)
    {
        const unsigned char *p = &first[4 * i];
        if (p[3] < 250)
            continue;
        ++opaque;
        if (std::abs(p[0] - 252) <= 3 && std::abs(p[1] - 111) <= 3 && std::abs(p[2] - 207) <= 3)
            ++inColour;
    }
    EXPECT_GT(inColour, 200u) << opaque << " opaque pixels";
    EXPECT_LT(opaque, first.size() / 4 / 2);
    // The noise moves the shape between frames.
    EXPECT_GT(differingShare(topRowFirst(frames[1]), topRowFirst(frames[2]), 2), 0.0);

    // A new Lobes value with its published-input event: the next frame shows another shape.
    char lobes[] = "Lobes";
    setPublishedInputPortValue(lobes, "5");
    const char *names[] = {"Lobes"};
    firePublishedInputPortEvent(names, 1);
    ASSERT_TRUE(pumpUntil([] { return QelWindowSideFakes::frameCount() >= 4; }, 10) || tickAndWait(3 / 60.0, 4));
    // Compare a frame at the same time as the first frame's neighbour with the old shape's.
    ASSERT_TRUE(tickAndWait(2 / 60.0, QelWindowSideFakes::frameCount() + 1));
    std::vector<Frame> after = QelWindowSideFakes::frames();
    EXPECT_GT(differingShare(topRowFirst(after.back()), topRowFirst(frames[2]), 2), 0.01);

    qelStopComposition(nullptr);
    ASSERT_TRUE(pumpUntil([] { return qelIsCurrentCompositionStopped(); }));
    qelFini();
    zmq_ctx_term(context);
    rmdir(folder);
}

}  // namespace
