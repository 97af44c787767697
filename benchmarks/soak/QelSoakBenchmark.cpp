// Drives the application as a runner would, with 100 published-input sets a second for a
// number of seconds (600 unless given), and prints the resident size after the first minute
// and at the end, the peak, the display refreshes dropped and the latency of the sets (median
// and 99th percentile, from sending a set to its reply). Needs a display: run it under
// tools/with-xvfb.sh, e.g. tools/with-xvfb.sh build/benchmarks/soak/qel_soak_benchmark 600
#include "QelApplicationDriver.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qeltest::statusMegabytes;

// The sets the runner cycles through: every published input the picture depends on, each
// within its range, so the composition keeps working the way a live runner makes it.
std::string setRequest(long i)
{
    static const char *const colors[] = {"{\"r\":1,\"g\":0.4,\"b\":0.1,\"a\":1}",
                                         "{\"r\":0.2,\"g\":0.8,\"b\":1,\"a\":1}",
                                         "{\"r\":0.9,\"g\":0.9,\"b\":0.9,\"a\":0.8}"};
    std::string set = "{\"type\":\"setPublishedInputValue\",\"name\":";
    switch (i % 6)
    {
    case 0: return set + "\"Lobes\",\"value\":" + std::to_string(3 + i % 7) + "}";
    case 1: return set + "\"Exponent\",\"value\":" + std::to_string(0.5 + (i % 10) * 0.2) + "}";
    case 2: return set + "\"Color\",\"value\":" + colors[i % 3] + "}";
    case 3: return set + "\"NoiseScale\",\"value\":" + std::to_string(0.1 + (i % 5) * 0.1) + "}";
    case 4: return set + "\"Rows\",\"value\":" + std::to_string(9 + i % 5) + "}";
    default: return set + "\"ShowThirdEdge\",\"value\":" + (i % 2 ? "true" : "false") + "}";
    }
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 600;
    if (!(seconds > 0))
        seconds = 600;
    // The application stops by itself if this program dies: it watches the runner pipe.
    std::unique_ptr<qeltest::Application> application =
        qeltest::startUnderDisplay({.executable = QEL_APPLICATION_PATH,
                                    .name = "soak",
                                    .runnerPipe = true,
                                    .topics = {"eventDropped", "eventFinished"},
                                    .replyCeiling = std::chrono::seconds(20),
                                    .telemetryCeiling = std::chrono::milliseconds(100)});
    if (!application)
        return 1;
    const pid_t pid = application->processId();

    // Dropped refreshes are counted on a thread of their own, so a slow reply cannot hide one.
    std::atomic<bool> measuring{false}, finished{false}, started{false};
    std::atomic<long> dropped{0};
    // The telemetry socket is the watcher's alone from here on.
    std::thread watcher([&] {
        while (!finished)
        {
            std::optional<qeltest::Telemetry> message = application->receive();
            if (!message)
                continue;
            started = true;
            if (measuring && message->topic == "eventDropped")
                ++dropped;
        }
    });

    // The composition takes requests once it runs: its first telemetry says so.
    if (!qeltest::waitUntil([&] { return started.load(); }, std::chrono::seconds(60)))
        fprintf(stderr, "No telemetry from the application within 60 s.\n");

    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(seconds * 100) + 16);
    long refused = 0, unanswered = 0;
    double residentAtMinute = -1;
    measuring = true;
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    for (long i = 0; started; ++i)
    {
        auto due = start + std::chrono::microseconds(i * 10000);
        if (due >= end)
            break;
        std::this_thread::sleep_until(due);
        if (residentAtMinute < 0 && Clock::now() - start >= std::chrono::seconds(60))
            residentAtMinute = statusMegabytes(pid, "VmRSS");
        std::string request = setRequest(i);
        auto sent = Clock::now();
        std::optional<std::string> reply = application->exchange(request);
        if (!reply)
        {
            ++unanswered;
            break;  // a REQ socket without its reply cannot go on
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (reply->find("\"ok\":true") == std::string::npos)
            ++refused;
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    measuring = false;
    double residentAtEnd = statusMegabytes(pid, "VmRSS"), peak = statusMegabytes(pid, "VmHWM");

    application->stop(std::chrono::seconds(10));
    const int status = application->process().waitStatus();
    finished = true;
    watcher.join();

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))];
    };
    printf("seconds driven               %.1f\n", elapsed);
    printf("sets answered                %zu (%.1f per second), refused %ld, unanswered %ld\n", latencies.size(),
           latencies.size() / elapsed, refused, unanswered);
    if (residentAtMinute >= 0)
        printf("resident size at minute 1    %.1f MB\n", residentAtMinute);
    else
        printf("resident size at minute 1    (not reached: run for more than 60 s)\n");
    printf("resident size at the end     %.1f MB", residentAtEnd);
    if (residentAtMinute >= 0)
        printf(" (%+.1f MB since minute 1)", residentAtEnd - residentAtMinute);
    printf("\npeak resident size           %.1f MB\n", peak);
    printf("display refreshes dropped    %ld\n", dropped.load());
    printf("set latency median           %.3f ms\n", percentile(0.5));
    printf("set latency p99              %.3f ms\n", percentile(0.99));
    printf("set latency max              %.3f ms\n", latencies.empty() ? 0.0 : latencies.back());
    printf("application exit status      %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
