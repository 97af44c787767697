// Resident memory of a bare GL program drawing the application's picture: the supershape mesh
// made once, the deform pass by transform feedback into one buffer made once, the wireframe
// draw into a 4x multisampled colour and depth target with the depth test on, the resolve, and
// the picture presented in an X window at 60 Hz, for the given seconds. Prints its resident size
// before the first frame, the largest one sampled after each frame, and the kernel's high-water
// mark. The reference beside which bench_large_grid_memory sets the application; figures only.
// Run: tools/with-xvfb.sh build/benchmarks/graphicsnodes/bench_bare_large_grid_memory [seconds [rows columns]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "QelBareGraphics.h"
#include "QelGridRunArguments.h"

namespace {

// A kilobyte field of this process's status ("VmRSS", "VmHWM") in megabytes. (The application
// driver's statusMegabytes would link ZeroMQ and the rest of the driver into this program, and
// into its figure.)
double statusMegabytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return atof(line.c_str() + prefix.size()) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const QelGridRunArguments arguments = qelGridRunArguments(argc, argv, 300, 512);
    const double seconds = arguments.seconds;
    const long rows = arguments.rows, columns = arguments.columns;
    if (!getenv("DISPLAY"))
    {
        fprintf(stderr, "No display: run under tools/with-xvfb.sh.\n");
        return 1;
    }
    qelbare::BareWindow window;
    if (!window.open())
    {
        fprintf(stderr, "The window could not be opened.\n");
        return 1;
    }
    double peak = 0, atStart = 0;
    int frames = 0;
    {
        qelbare::Bare bare(rows, columns);
        atStart = statusMegabytes("VmRSS");
        const auto period =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 60));
        const auto start = std::chrono::steady_clock::now();
        auto tick = start;
        double time = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds))
        {
            std::this_thread::sleep_until(tick);
            window.frame(bare, time += 1.0 / 60);
            ++frames;
            peak = std::max(peak, statusMegabytes("VmRSS"));
            tick = std::max(tick + period, std::chrono::steady_clock::now());
        }
    }
    printf("bare resident MB before the first frame   %8.1f\n", atStart);
    printf("bare peak at Rows %ld, Columns %ld (%d frames) %8.1f\n", rows, columns, frames, peak);
    printf("bare high-water mark                       %8.1f\n", statusMegabytes("VmHWM"));
    return 0;
}
