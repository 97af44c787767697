// Figures for one render of the golden lit scene (a cube, a sphere, one light, a camera) at
// 1024 × 768 with 4× multisampling and a depth image, in milliseconds per frame, on Mesa.
// The scene is uploaded by the first render; the timed renders draw the uploaded lists.
// Run: build/benchmarks/scenerenderer/bench_scene_renderer
#include <benchmark/benchmark.h>

#include "QelGoldenScene.h"
#include "library/scenerenderer/QelSceneRenderer.h"
#include "support/heap/QelHeap.h"

namespace {

void RenderGoldenScene(benchmark::State &state)
{
    const bool withDepth = state.range(0) != 0;
    QelSceneRenderer renderer = QelSceneRenderer_make(1);
    QelRetain(renderer);
    QelSceneRenderer_setRootSceneObject(renderer, QelGoldenScene::make());
    QelSceneRenderer_regenerateProjectionMatrix(renderer, 1024, 768);
    auto renderOnce = [&] {
        QelImage image = nullptr, depth = nullptr;
        QelSceneRenderer_renderToImage(renderer, &image, QelImageColorDepth_8, QelMultisample_4,
                                       withDepth ? &depth : nullptr, false);
        QelRetain(image);
        QelRetain(depth);
        // Wait for the GPU so the figure is the frame's and not only its submission.
        QelGlContext_perform([](CGLContextObj) { glFinish(); });
        QelRelease(depth);
        QelRelease(image);
    };
    renderOnce();
    for (auto _ : state)
        renderOnce();
    QelRelease(renderer);
}

BENCHMARK(RenderGoldenScene)->Arg(0)->Arg(1)->ArgNames({"depth"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
