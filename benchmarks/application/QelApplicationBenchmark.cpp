// Runs the application with its defaults for a number of seconds (30 unless given) and prints
// the frames rendered and shown per second, the display refreshes dropped, and the process's
// CPU time per frame against the frame time. Needs a display: run it under tools/with-xvfb.sh.
// The engine's own share of a frame comes from qel_engine_benchmark (its cost per event).
#include "QelApplicationDriver.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 30;
    if (!(seconds > 0))
        seconds = 30;
    std::unique_ptr<qeltest::Application> application =
        qeltest::startUnderDisplay({.executable = QEL_APPLICATION_PATH,
                                    .name = "application-benchmark",
                                    .topics = {"nodeExecutionStarted", "eventDropped"},
                                    .telemetryCeiling = std::chrono::milliseconds(200)});
    if (!application)
        return 1;
    const pid_t pid = application->processId();

    // Let the window open and the first frames settle before measuring.
    auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < settle)
        application->receive();

    long rendered = 0, shown = 0, dropped = 0;
    double cpuStart = qeltest::processCpuSeconds(pid);
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        std::optional<qeltest::Telemetry> message = application->receive();
        if (!message || !message->whole)
            continue;
        if (message->topic == "eventDropped")
            ++dropped;
        else if (message->body.find("\"RenderSceneToImage2\"") != std::string::npos)
            ++rendered;
        else if (message->body.find("\"RenderImageToWindow_Driver\"") != std::string::npos)
            ++shown;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = qeltest::processCpuSeconds(pid) - cpuStart;

    application->process().signal(SIGTERM);
    if (!application->process().waitForExit())
        application->process().kill();

    double fps = rendered / elapsed;
    printf("seconds measured          %.1f\n", elapsed);
    printf("frames rendered per second %.1f\n", fps);
    printf("frames shown per second    %.1f\n", shown / elapsed);
    printf("display refreshes dropped  %ld\n", dropped);
    if (rendered > 0)
    {
        printf("process CPU per frame      %.2f ms (frame time %.2f ms)\n", 1000 * cpu / rendered, 1000 / fps);
    }
    printf("(the engine's own cost per event: build/benchmarks/engine/qel_engine_benchmark)\n");
    return 0;
}
