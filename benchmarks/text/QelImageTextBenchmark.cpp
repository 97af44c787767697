// Figures for text images on Mesa: a cached text (one map lookup) against a text laid out,
// rasterised and uploaded every time (a new rotation each iteration misses the cache), and the
// layout record alone. Fonts are whatever fontconfig gives on the machine.
// Run: build/benchmarks/text/bench_text_image
#include <benchmark/benchmark.h>

#include <cmath>

#include "library/text/QelImageText.h"
#include "library/text/QelImageTextCache.h"
#include "support/heap/QelHeap.h"

namespace {

QelFont font()
{
    QelFont f = QelFont_makeDefault();
    f.pointSize = 24;
    return f;
}

void CachedTextImage(benchmark::State &state)
{
    QelText text = QelText_make("A cached line of text");
    QelRetain(text);
    benchmark::DoNotOptimize(QelImage_makeText(text, font(), 1, 1, 0, INFINITY, nullptr));
    for (auto _ : state)
        benchmark::DoNotOptimize(QelImage_makeText(text, font(), 1, 1, 0, INFINITY, nullptr));
    QelRelease(text);
    QelImageTextCache_fini();
}
BENCHMARK(CachedTextImage);

void UncachedTextImage(benchmark::State &state)
{
    QelText text = QelText_make("A line of text laid out every time");
    QelRetain(text);
    float rotation = 0;
    for (auto _ : state)
    {
        rotation += 0.001f;
        benchmark::DoNotOptimize(QelImage_makeText(text, font(), 1, 1, rotation, INFINITY, nullptr));
        state.PauseTiming();
        QelImageTextCache_fini();  // keep the cache from growing across iterations
        state.ResumeTiming();
    }
    QelRelease(text);
}
BENCHMARK(UncachedTextImage)->Unit(benchmark::kMicrosecond);

void LayoutRecordOnly(benchmark::State &state)
{
    QelText text = QelText_make("A line of text measured every time");
    QelRetain(text);
    for (auto _ : state)
    {
        QelImageTextData data = QelImage_getTextImageData(text, false, font(), 1, 1, 0);
        QelRetain(data);
        QelRelease(data);
    }
    QelRelease(text);
}
BENCHMARK(LayoutRecordOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
