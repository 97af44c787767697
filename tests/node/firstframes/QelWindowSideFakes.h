// Fakes of the window side of the composition for the first-frames test: a display-refresh
// ticker fired by hand, a render-to-window node that keeps each image's pixels, a window of a
// fixed pixel size whose dimensions reach the render node. One mutex guards the record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace QelWindowSideFakes {

struct Frame
{
    uint64_t width = 0, height = 0;
    std::vector<unsigned char> rgba;  // bottom row first, as GL reads it
};

void setWindowSize(uint64_t pixelsWide, uint64_t pixelsHigh);
// Calls the requested-frame trigger the composition enabled; false when none is enabled.
bool tick(double frameTime);
bool tickerEnabled();
std::vector<Frame> frames();
size_t frameCount();

}  // namespace QelWindowSideFakes
