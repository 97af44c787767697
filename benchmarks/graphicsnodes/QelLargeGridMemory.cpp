// Resident memory of the application at its largest grid: starts it (under the display it is
// given), lets the defaults settle, sets Rows = Columns = 1000 (clamped to the largest mesh) and
// fires them, waits until the noise node's input mesh has the new size, samples the resident size for a while, returns Rows and
// Columns to their defaults and samples again. Prints the resident size at the defaults, the
// peak at the large grid, and the size 10 s after the defaults came back; then runs the bare
// program of the same picture (bench_bare_large_grid_memory) at that grid for as long, and
// prints its peak beside the application's with the ratio. Figures, not a test.
// Run: tools/with-xvfb.sh build/benchmarks/graphicsnodes/bench_large_grid_memory [seconds at the large grid
//      [rows columns]]   (another grid than 1000 x 1000, e.g. 300 512)
#include "QelApplicationDriver.h"
#include "QelGridRunArguments.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

double residentMegabytes(pid_t pid)
{
    return double(qeltest::residentBytes(pid)) / 1048576.0;
}

// Waits (at most a minute) until the mesh the noise node receives has that many vertices; the
// largest resident size seen meanwhile goes into *peak.
bool waitForVertices(qeltest::Application &application, const char *count, pid_t pid, double *peak)
{
    const std::string wanted = std::string(count) + " vertices";
    for (int i = 0; i < 600; ++i)
    {
        *peak = std::max(*peak, residentMegabytes(pid));
        std::string reply = application.request("{\"type\":\"getPortValue\",\"port\":\"AddNoiseTo3DObject:object\","
                                                "\"form\":\"summary\"}");
        if (reply.find(wanted) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fprintf(stderr, "The mesh did not reach %s.\n", wanted.c_str());
    return false;
}

// The largest resident size seen over the seconds, sampled every 100 ms; the last one in *last.
// Every 5 s it prints the time and the resident size.
double sample(pid_t pid, double seconds, double *last, const char *phase)
{
    double peak = 0;
    auto start = std::chrono::steady_clock::now();
    auto end =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    int printed = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        *last = residentMegabytes(pid);
        peak = std::max(peak, *last);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= 5 * printed)
            fprintf(stderr, "%s %5.1f s: %7.1f MB\n", phase, elapsed, *last), ++printed;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return peak;
}

// Runs the bare program under this program's display and gives its peak resident size in MB
// (0 when it did not run), printing its own lines as they come.
double barePeak(double seconds, long rows, long columns)
{
    std::ostringstream command;
    command << "'" << QEL_BARE_PROGRAM_PATH << "' " << seconds << " " << rows << " " << columns;
    FILE *bare = popen(command.str().c_str(), "r");
    if (!bare)
        return 0;
    double peak = 0;
    char line[256];
    while (fgets(line, sizeof line, bare))
    {
        fputs(line, stdout);
        if (strncmp(line, "bare peak", 9) == 0)
            if (const char *figure = strrchr(line, ' '))
                peak = atof(figure);
    }
    return pclose(bare) == 0 ? peak : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const QelGridRunArguments arguments = qelGridRunArguments(argc, argv, 1000, 1000);
    const double largeSeconds = arguments.seconds;
    const long rows = arguments.rows, columns = arguments.columns;
    // The mesh has rows x columns vertices, at most 512 x 512.
    const std::string vertices = std::to_string(std::min(rows * columns, 262144l));
    std::unique_ptr<qeltest::Application> application = qeltest::startUnderDisplay(
        {.executable = QEL_APPLICATION_PATH, .name = "large-grid-memory", .replyCeiling = std::chrono::seconds(20)});
    if (!application)
        return 1;
    const pid_t pid = application->processId();

    const char *fire = "{\"type\":\"firePublishedInputEvent\",\"names\":[\"Rows\",\"Columns\"]}";
    double last = 0;
    sample(pid, 5, &last, "defaults");
    const double atDefaults = last;
    // One request after the other: the operands of + would be evaluated in no set order.
    std::string ok = application->request(
        "{\"type\":\"setPublishedInputValue\",\"name\":\"Rows\",\"value\":" + std::to_string(rows) + "}");
    ok += application->request(
        "{\"type\":\"setPublishedInputValue\",\"name\":\"Columns\",\"value\":" + std::to_string(columns) + "}");
    ok += application->request(fire);
    if (ok != "{\"ok\":true}{\"ok\":true}{\"ok\":true}")
        fprintf(stderr, "Setting the large grid was answered: %s\n", ok.c_str());
    double peak = 0;
    waitForVertices(*application, vertices.c_str(), pid, &peak);
    peak = std::max(peak, sample(pid, largeSeconds, &last, "large grid"));
    const double atLargeEnd = last;
    ok = application->request("{\"type\":\"setPublishedInputValue\",\"name\":\"Rows\",\"value\":6}");
    ok += application->request("{\"type\":\"setPublishedInputValue\",\"name\":\"Columns\",\"value\":11}");
    ok += application->request(fire);
    if (ok != "{\"ok\":true}{\"ok\":true}{\"ok\":true}")
        fprintf(stderr, "Restoring the defaults was answered: %s\n", ok.c_str());
    double peakAfter = 0;
    waitForVertices(*application, "66", pid, &peakAfter);
    peakAfter = std::max(peakAfter, sample(pid, 10, &last, "defaults again"));

    const double highWater = qeltest::statusMegabytes(pid, "VmHWM");
    // A process that is gone reads as 0 MB: its figures are no figures.
    if (qeltest::residentBytes(pid) == 0)
        printf("(the application stopped before the end; the figures below are not its own)\n");
    application->stop(std::chrono::seconds(10));
    printf("resident MB at the defaults             %8.1f\n", atDefaults);
    printf("peak at Rows %ld, Columns %ld (%4.0f s)   %8.1f (at the end %.1f)\n", rows, columns, largeSeconds, peak,
           atLargeEnd);
    printf("10 s after the defaults' mesh came back  %8.1f (peak meanwhile %.1f)\n", last, peakAfter);
    printf("difference to the start                 %+8.1f\n", last - atDefaults);
    printf("high-water mark                         %8.1f\n", highWater);
    fflush(stdout);
    // The application clamps each side to 512; the bare program is given the grid it drew.
    const double bare = barePeak(largeSeconds, std::min(rows, 512l), std::min(columns, 512l));
    if (bare > 0)
        printf("application peak / bare peak             %8.2f (goal: at most 1.5)\n", peak / bare);
    else
        printf("(the bare program did not run)\n");
    return 0;
}
