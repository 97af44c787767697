// Fakes of the graphics and window types and node classes the composition calls, for tests
// that run without a GL context or a window: images, scene objects and shaders are small
// registered records; the display-refresh ticker is driven by hand; the window fires its
// updated-window trigger with a size and scale the test sets; the renderer records the size it
// was asked for and returns an image of it. Thread-safe: one mutex guards the records.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "node/qel.data/QelNodeValueTypes.h"

struct QelImage_struct
{
    uint64_t pixelsWide;
    uint64_t pixelsHigh;
    float scaleFactor;
};

namespace QelFakeGraphics {

void reset();

// Display refresh: calls the requested-frame trigger the node class enabled, on this thread.
// False when no trigger is enabled.
bool tick(double frameTime);
bool tickerEnabled();

// The window: its content size in pixels and backing scale. resizeWindow also fires the
// updated-window trigger when it is enabled.
void setWindowSize(uint64_t pixelsWide, uint64_t pixelsHigh, float scale);
void resizeWindow(uint64_t pixelsWide, uint64_t pixelsHigh, float scale);
// Fires the enabled updated-window trigger with the current size.
bool fireUpdatedWindow();

// New registered values (not retained), for tests that hand addresses to the composition.
QelImage makeImage(uint64_t pixelsWide, uint64_t pixelsHigh);
QelSceneObject makeSceneObject();
QelShader makeShader();

// While set, the render-window class waits synchronously on the main thread in its event, as
// the real one does when it applies window properties. waitingOnMainThread tells when it is.
void setRenderWindowWaitsOnMainThread(bool on);
bool renderWindowIsWaitingOnMainThread();
int mainThreadBlocksRun();

// Makes every fake class a no-op that touches no heap (for the overhead benchmark).
void setNoOps(bool on);

struct Record
{
    int supershapeRuns = 0;
    double lastM = 0;
    int64_t lastRows = 0, lastColumns = 0;
    int wireframeRuns = 0;
    int backRuns = 0;
    int noiseRuns = 0;
    double lastNoiseTime = 0;
    std::vector<std::pair<int64_t, int64_t>> renderSizes;
    int renderWindowRuns = 0;
    int windowDescriptionsApplied = 0;
    int lastDescriptionSizeCount = 0;
    int64_t lastDescriptionWidth = 0, lastDescriptionHeight = 0;
    int32_t lastDescriptionUnit = -1;
    int windowSizeRuns = 0;
    int dimensionsRuns = 0;
    int triggerStarts = 0;
    int triggerStops = 0;
};
Record record();

}  // namespace QelFakeGraphics
