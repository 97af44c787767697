// Figures for blurring and resizing a 256 × 256 image on the software rasterizer: the separable
// blurs by radius, the disc blur up to radii past its sampling cap (where the time stops growing),
// and one frame's resize as the recorder does it. Pixels are read back so the GL work is counted.
// Run: build/benchmarks/imageproc/bench_imageproc
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "library/imageblur/QelImageBlur.h"
#include "library/imageresize/QelImageResize.h"
#include "support/heap/QelHeap.h"

namespace {

QelImage makeNoiseImage(uint32_t w, uint32_t h)
{
    auto *bytes = static_cast<unsigned char *>(malloc(w * h * 4));
    for (uint32_t i = 0; i < w * h * 4; ++i)
        bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    QelImage image = QelImage_makeFromBuffer(bytes, GL_BGRA, w, h, QelImageColorDepth_8, [](void *b) { free(b); });
    QelImage_retain(image);
    return image;
}

void Blur(benchmark::State &state, QelImageBlur_Shape shape)
{
    QelImage image = makeNoiseImage(256, 256);
    QelImageBlur blur = QelImageBlur_make();
    QelRetain(blur);
    for (auto _ : state)
    {
        QelImage out = QelImageBlur_blur(blur, image, nullptr, shape, false, (double)state.range(0), 1);
        QelImage_retain(out);
        benchmark::DoNotOptimize(QelImage_getBuffer(out, GL_BGRA));
        QelImage_release(out);
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
    state.SetLabel("items = pixels");
    QelRelease(blur);
    QelImage_release(image);
}

void ResizeFrame(benchmark::State &state)
{
    QelImage image = makeNoiseImage(256, 256);
    QelImageResize resizer = QelImageResize_make();
    QelRetain(resizer);
    for (auto _ : state)
    {
        QelImage out = QelImageResize_resize(image, resizer, QelSizingMode_Fit, 320, 180);
        QelImage_retain(out);
        benchmark::DoNotOptimize(QelImage_getBuffer(out, GL_BGRA));
        QelImage_release(out);
    }
    QelRelease(resizer);
    QelImage_release(image);
}

}  // namespace

BENCHMARK_CAPTURE(Blur, Gaussian, QelImageBlur_Gaussian)
    ->Arg(2)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Blur, Box, QelImageBlur_Box)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Blur, Disc, QelImageBlur_Disc)
    ->Arg(2)
    ->Arg(10)
    ->Arg(48)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ResizeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
