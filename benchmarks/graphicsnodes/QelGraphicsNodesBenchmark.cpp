// Figures for the graphics nodes. First a size sweep: the composition's frame (noise, the
// one-element list, the render at 1024x768 with 4x multisampling and a depth image) at grids of
// 6x11 (the defaults), 60x110, 150x275 and 300x512, beside the bare GL work of the same pipeline
// (transform feedback through the same deform program, the same wireframe program into a
// multisampled target, the colour and depth resolves), in interleaved rounds, with the ratio at
// each size; headless, and in a window when a display is there (the application against a bare
// window program, see below). Goal: at most 1.10 at every size, 1.05 at the defaults. Then the
// noise deformation per vertex on the CPU engine and on the GPU engine.
// Run: build/benchmarks/graphicsnodes/bench_graphics_nodes [--rounds=N] [--sweep-only]
//      [--grid=300x512 [--composition-only]]   (one size, e.g. under perf record -g)
//      [--headless-only]
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QelApplicationDriver.h"
#include "QelBareGraphics.h"
#include "library/scenerenderer/QelSceneRenderer.h"
#include "node/qel.image/QelRenderSceneToImageNode.h"
#include "node/qel.scene/QelBackNode.h"
#include "node/qel.shader/QelWireframeShaderNode.h"
#include "node/qel.scene/QelNoiseNode.h"
#include "node/qel.scene/QelSupershapeNode.h"
#include "support/heap/QelHeap.h"
#include "type/QelSceneObject.h"
#include "type/QelTransform.h"
#include "type/list/QelList_QelSceneObject.h"

#ifndef QEL_APPLICATION_PATH
#define QEL_APPLICATION_PATH ""  // built without the application: no figures in a window
#endif

namespace {

using namespace qelbare;

void finish()
{
    QelGlContext_perform([](CGLContextObj) { glFinish(); });
}

void CpuDeformPerVertex(benchmark::State &state)
{
    QelMesh mesh = supershapeMesh(state.range(0), state.range(1));
    QelSceneObjectRenderer_CpuGeometryOperator deformer =
        QelSceneObjectRenderer_makeDeformer(QelSceneNoise_makeDeformFunction(QelPoint3d{0.5f, 0.5f, 0.5f}, 10, 0.5));
    QelRetain(deformer);
    unsigned int vertices = QelMesh_getSplitVertexCount(mesh);
    for (auto _ : state)
    {
        QelMesh deformed = QelSceneObjectRenderer_deformMeshOnCpu(mesh, identity, deformer);
        QelRetain(deformed);
        QelRelease(deformed);
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetLabel("items = output vertices (includes the mesh upload)");
    QelRelease(deformer);
    QelRelease(mesh);
}

void GpuDeformPerVertex(benchmark::State &state)
{
    QelSceneObjectRenderer_overrideEngineForTesting(true);
    QelMesh mesh = supershapeMesh(state.range(0), state.range(1));
    QelShader shader = QelSceneNoise_makeShader();
    QelRetain(shader);
    QelSceneNoise_setUniforms(shader, 0.5, QelPoint3d{0.5f, 0.5f, 0.5f}, 10);
    QelSceneObjectRenderer renderer = QelSceneObjectRenderer_make(shader);
    QelRetain(renderer);
    unsigned int vertices = QelMesh_getSplitVertexCount(mesh);
    // The first draw compiles and links the deform program: not part of the per-vertex cost.
    QelMesh warm = QelSceneObjectRenderer_deformMeshOnGpu(renderer, mesh, identity);
    QelRetain(warm);
    finish();
    QelRelease(warm);
    for (auto _ : state)
    {
        QelMesh deformed = QelSceneObjectRenderer_deformMeshOnGpu(renderer, mesh, identity);
        QelRetain(deformed);
        finish();
        QelRelease(deformed);
    }
    state.SetItemsProcessed(state.iterations() * vertices);
    state.SetLabel("items = output vertices");
    QelRelease(renderer);
    QelRelease(shader);
    QelRelease(mesh);
}

// The scene the composition holds after its first frame: the two-sided wireframe supershape.
struct Composed
{
    QelShader wireframe = nullptr;
    QelSceneObject back = nullptr;
    void *noise = nullptr, *render = nullptr;
    Composed(int64_t rows = 6, int64_t columns = 11)
    {
        qel_shader_make_wireframe__nodeEvent(published, published, 0.25, 0, true, true, &wireframe);
        QelRetain(wireframe);
        void *supershape = qel_scene_make_supershape_QelShader__nodeInstanceInit();
        QelRetain(supershape);
        QelSceneObject shape = nullptr;
        qel_scene_make_supershape_QelShader__nodeInstanceEvent(&supershape, QelTransform_makeIdentity(), wireframe, 16,
                                                               1, 1, 3.4000000000000004, 1, 1, range(-180, 180),
                                                               range(1, 1), rows, columns, &shape);
        QelRetain(shape);
        qel_scene_back__nodeEvent(shape, true, &back);
        QelRetain(back);
        QelRelease(shape);
        QelRelease(supershape);
        noise = qel_scene_noise__nodeInstanceInit();
        QelRetain(noise);
        render = qel_scene_render_image2__nodeInstanceInit();
        QelRetain(render);
    }
    ~Composed()
    {
        qel_scene_noise__nodeInstanceFini(&noise);
        qel_scene_render_image2__nodeInstanceFini(&render);
        QelRelease(noise);
        QelRelease(render);
        QelRelease(back);
        QelRelease(wireframe);
    }
    // One display-refresh frame: noise, the one-element list, the render.
    void frame(double time, int64_t width, int64_t height)
    {
        QelSceneObject noised = nullptr;
        qel_scene_noise__nodeInstanceEvent(&noise, back, time, QelPoint3d{0.5f, 0.5f, 0.5f}, 0.1, &noised);
        QelRetain(noised);
        QelList_QelSceneObject list = QelListCreate_QelSceneObject();
        QelRetain(list);
        QelListAppendValue_QelSceneObject(list, noised);
        QelImage image = nullptr, depth = nullptr;
        qel_scene_render_image2__nodeInstanceEvent(&render, list, width, height, QelImageColorDepth_8, QelMultisample_4,
                                                   nullptr, &image, &depth);
        QelRetain(image);
        QelRetain(depth);
        finish();
        QelRelease(image);
        QelRelease(depth);
        QelRelease(list);
        QelRelease(noised);
    }
};

struct Size
{
    int64_t rows, columns;
};
constexpr Size sweepSizes[] = {{6, 11}, {60, 110}, {150, 275}, {300, 512}};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Resident set size of this process in MB.
double residentMegabytes()
{
    return double(qeltest::residentBytes(getpid())) / 1048576.0;
}

double threadCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// Rounds of both alternate so the machine's load falls on both alike; each round's figure is its
// mean frame, and the median round is printed. Beside the wall time, the CPU time of the calling
// thread: the single-threaded part of the frame (the GL calls, Mesa's vertex stages, our code),
// which the machine's other load disturbs far less than the wall time.
// A grid of rows x columns restricts the sweep to that size; compositionOnly leaves the bare work
// out (for a profiler).
void headlessSweep(int rounds, const char *grid, bool compositionOnly)
{
    printf("Headless frame at 1024x768, 4x multisampled with depth (median of %d interleaved rounds)\n", rounds);
    printf("%-10s %10s %10s %7s %12s %12s %7s %9s\n", "grid", "wall ms", "bare wall", "ratio", "thread CPU",
           "bare thread", "ratio", "RSS MB");
    for (const Size &size : sweepSizes)
    {
        char name[32];
        snprintf(name, sizeof name, "%lldx%lld", static_cast<long long>(size.rows),
                 static_cast<long long>(size.columns));
        if (grid && strcmp(grid, name) != 0)
            continue;
        const int frames = size.rows * size.columns > 20000 ? 3 : 20;
        Composed composed(size.rows, size.columns);
        Bare bare(size.rows, size.columns);
        composed.frame(0, 1024, 768);
        bare.frame(0);
        std::vector<double> ours, theirs, ourCpu, theirCpu;
        double time = 0;
        for (int round = 0; round < rounds; ++round)
        {
            auto start = std::chrono::steady_clock::now();
            double cpuStart = threadCpuMilliseconds();
            for (int f = 0; f < frames; ++f)
                composed.frame(time += 1.0 / 60, 1024, 768);
            auto middle = std::chrono::steady_clock::now();
            double cpuMiddle = threadCpuMilliseconds();
            for (int f = 0; f < frames && !compositionOnly; ++f)
                bare.frame(time += 1.0 / 60);
            auto end = std::chrono::steady_clock::now();
            double cpuEnd = threadCpuMilliseconds();
            ours.push_back(std::chrono::duration<double, std::milli>(middle - start).count() / frames);
            theirs.push_back(std::chrono::duration<double, std::milli>(end - middle).count() / frames);
            ourCpu.push_back((cpuMiddle - cpuStart) / frames);
            theirCpu.push_back((cpuEnd - cpuMiddle) / frames);
        }
        double a = median(ours), b = median(theirs), c = median(ourCpu), d = median(theirCpu);
        printf("%-10s %10.2f %10.2f %7.2f %12.2f %12.2f %7.2f %9.0f\n", name, a, b, compositionOnly ? 0 : a / b, c, d,
               compositionOnly ? 0 : c / d, residentMegabytes());
        fflush(stdout);
    }
}

// In a window: the application itself against a bare window program.
//
// The application runs under the display with each grid set through its control endpoint; its
// frame is the time between renders, counted from its telemetry, with its CPU time per frame.
// The bare program draws the same pipeline into an X window at the display-refresh rate the
// application uses (60 Hz): the bare frame above, then the window path's two textured passes
// (the image into the window's surface, the surface into the window) and the swap.

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
}

struct FrameFigures
{
    double wallMs = 0, cpuMs = 0;
};

struct Application
{
    std::unique_ptr<qeltest::Application> link;
    bool start()
    {
        link = qeltest::startUnderDisplay({.executable = QEL_APPLICATION_PATH,
                                           .name = "graphics-nodes-benchmark",
                                           .topics = {"nodeExecutionStarted"},
                                           .replyCeiling = std::chrono::seconds(20),
                                           .telemetryCeiling = std::chrono::milliseconds(200)});
        return link != nullptr;
    }
    std::string request(const std::string &text) { return link->request(text); }
    // Sets the grid and waits until the noise node is given a mesh of that size.
    bool setGrid(const Size &size)
    {
        for (auto [name, value] : {std::pair{"Rows", size.rows}, std::pair{"Columns", size.columns}})
            request("{\"type\":\"setPublishedInputValue\",\"name\":\"" + std::string(name) +
                    "\",\"value\":" + std::to_string(value) + "}");
        request("{\"type\":\"firePublishedInputEvent\",\"names\":[\"Rows\",\"Columns\"]}");
        const std::string wanted = std::to_string(size.rows * size.columns) + " vertices";
        return link->awaitReply(
            "{\"type\":\"getPortValue\",\"port\":\"AddNoiseTo3DObject:object\",\"form\":\"summary\"}", wanted,
            std::chrono::seconds(120), std::chrono::milliseconds(100));
    }
    // Renders counted over about the given time (and at least a few frames).
    FrameFigures measure(double seconds)
    {
        auto renders = [&](std::chrono::steady_clock::time_point until, int atLeast) {
            int count = 0;
            while (std::chrono::steady_clock::now() < until || count < atLeast)
            {
                std::optional<qeltest::Telemetry> message = link->receive();
                if (message && message->body.find("\"RenderSceneToImage2\"") != std::string::npos)
                    ++count;
            }
            return count;
        };
        const pid_t pid = link->processId();
        renders(std::chrono::steady_clock::now(), 2);  // a frame begun before the grid was there
        auto start = std::chrono::steady_clock::now();
        double cpu = qeltest::processCpuSeconds(pid);
        int count = renders(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(seconds)),
                            4);
        double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return FrameFigures{elapsed / count, 1000 * (qeltest::processCpuSeconds(pid) - cpu) / count};
    }
    ~Application()
    {
        if (link)
            link->stop(std::chrono::seconds(10));
    }
};

// Frames at the refresh rate: each starts at the next 60 Hz tick or, when late, at once.
FrameFigures bareWindowFrames(BareWindow &window, Bare &bare, double seconds, double &time)
{
    const auto period =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 60));
    auto start = std::chrono::steady_clock::now(), tick = start;
    double cpu = ownCpuSeconds();
    int count = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds) || count < 4)
    {
        std::this_thread::sleep_until(tick);
        window.frame(bare, time += 1.0 / 60);
        ++count;
        tick = std::max(tick + period, std::chrono::steady_clock::now());
    }
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return FrameFigures{elapsed / count, 1000 * (ownCpuSeconds() - cpu) / count};
}

void windowSweep(int rounds, const char *grid)
{
    printf("\nIn a window at 1024x768, 60 Hz display refresh (median of %d interleaved rounds)\n", rounds);
    printf("%-10s %12s %12s %12s %12s %7s\n", "grid", "app wall ms", "app CPU ms", "bare wall ms", "bare CPU ms",
           "ratio");
    Application application;
    BareWindow window;
    if (!application.start() || !window.open())
    {
        printf("(no application or no window)\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double time = 0;
    for (const Size &size : sweepSizes)
    {
        char name[32];
        snprintf(name, sizeof name, "%lldx%lld", static_cast<long long>(size.rows),
                 static_cast<long long>(size.columns));
        if (grid && strcmp(grid, name) != 0)
            continue;
        if (!application.setGrid(size))
        {
            printf("%-10s (the application did not take the grid)\n", name);
            continue;
        }
        Bare bare(size.rows, size.columns);
        bare.frame(0);
        const double seconds = size.rows * size.columns > 20000 ? 6 : 3;
        std::vector<double> appWall, appCpu, bareWall, bareCpu;
        for (int round = 0; round < rounds; ++round)
        {
            // The application is paused while the bare program runs, so neither loads the other.
            application.request("{\"type\":\"unpause\"}");
            FrameFigures a = application.measure(seconds);
            application.request("{\"type\":\"pause\"}");
            FrameFigures b = bareWindowFrames(window, bare, seconds, time);
            appWall.push_back(a.wallMs), appCpu.push_back(a.cpuMs), bareWall.push_back(b.wallMs),
                bareCpu.push_back(b.cpuMs);
        }
        application.request("{\"type\":\"unpause\"}");
        double a = median(appWall), b = median(bareWall);
        printf("%-10s %12.2f %12.2f %12.2f %12.2f %7.2f\n", name, a, median(appCpu), b, median(bareCpu),
               b > 0 ? a / b : 0);
        fflush(stdout);
    }
}

}  // namespace

BENCHMARK(CpuDeformPerVertex)->Args({11, 6})->Args({128, 128})->Unit(benchmark::kMicrosecond);
BENCHMARK(GpuDeformPerVertex)->Args({11, 6})->Args({128, 128})->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    int rounds = 5;
    bool perVertex = true, compositionOnly = false, headlessOnly = false;
    const char *grid = nullptr;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i)
    {
        if (i > 0 && strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, atoi(argv[i] + 9));
        else if (i > 0 && strcmp(argv[i], "--sweep-only") == 0)
            perVertex = false;
        else if (i > 0 && strncmp(argv[i], "--grid=", 7) == 0)
            grid = argv[i] + 7, perVertex = false;
        else if (i > 0 && strcmp(argv[i], "--composition-only") == 0)
            compositionOnly = true;
        else if (i > 0 && strcmp(argv[i], "--headless-only") == 0)
            headlessOnly = true, perVertex = false;
        else
            rest.push_back(argv[i]);
    }
    QelSceneObjectRenderer_overrideEngineForTesting(true);
    headlessSweep(rounds, grid, compositionOnly);
    if (getenv("DISPLAY") && !compositionOnly && !headlessOnly)
        windowSweep(rounds, grid);
    else if (!compositionOnly)
        printf("\n(no display: run under tools/with-xvfb.sh for the figures in a window)\n");
    if (!perVertex)
        return 0;
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
