// Helpers of the image-processing pixel tests: BGRA images made from a function of (x, y) and
// read back a pixel at a time. They also keep Mesa's rasteriser on the calling thread, because
// its worker threads synchronise inside uninstrumented driver code, which the thread sanitizer
// would report as races of ours.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstdlib>
#include <functional>

#include "type/QelImage.h"

namespace QelImageTestPixels {

inline const bool rasterizeOnCallingThread = [] { return setenv("LP_NUM_THREADS", "0", 0) == 0; }();

using Bgra = std::array<int, 4>;

// A retained w × h image whose BGRA pixel at (x, y) (bottom row first) the function gives.
inline QelImage makeImage(uint32_t w, uint32_t h, const std::function<Bgra(uint32_t, uint32_t)> &at)
{
    auto *bytes = static_cast<unsigned char *>(malloc(w * h * 4));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            Bgra p = at(x, y);
            for (int c = 0; c < 4; ++c)
                bytes[(y * w + x) * 4 + c] = static_cast<unsigned char>(p[c]);
        }
    QelImage image = QelImage_makeFromBuffer(bytes, GL_BGRA, w, h, QelImageColorDepth_8, [](void *b) { free(b); });
    QelImage_retain(image);
    return image;
}

// The BGRA pixel at (x, y), or all -1 when the image cannot be read back.
inline Bgra pixel(QelImage image, uint64_t x, uint64_t y)
{
    const unsigned char *bytes = QelImage_getBuffer(image, GL_BGRA);
    if (!bytes)
        return {-1, -1, -1, -1};
    const unsigned char *p = bytes + (y * image->pixelsWide + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace QelImageTestPixels
