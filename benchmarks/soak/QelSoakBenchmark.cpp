// Drives the application as a runner would, with 100 published-input sets a second for a
// number of seconds (600 unless given), and prints the resident size after the first minute
// and at the end, the peak, the display refreshes dropped and the latency of the sets (median
// and 99th percentile, from sending a set to its reply). Needs a display: run it under
// tools/with-xvfb.sh, e.g. tools/with-xvfb.sh build/benchmarks/soak/qel_soak_benchmark 600
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/<pid>/status in kilobytes ("VmRSS", "VmHWM"), 0 when it cannot be read.
double statusMegabytes(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t length = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return atof(line.c_str() + length + 1) / 1024.0;
    return 0;
}

// The sets the runner cycles through: every published input the picture depends on, each
// within its range, so the composition keeps working the way a live runner makes it.
std::string setRequest(long i) {
    static const char *const colors[] = {"{\"r\":1,\"g\":0.4,\"b\":0.1,\"a\":1}", "{\"r\":0.2,\"g\":0.8,\"b\":1,\"a\":1}",
                                         "{\"r\":0.9,\"g\":0.9,\"b\":0.9,\"a\":0.8}"};
    std::string set = "{\"type\":\"setPublishedInputValue\",\"name\":";
    switch (i % 6) {
    case 0: return set + "\"Lobes\",\"value\":" + std::to_string(3 + i % 7) + "}";
    case 1: return set + "\"Exponent\",\"value\":" + std::to_string(0.5 + (i % 10) * 0.2) + "}";
    case 2: return set + "\"Color\",\"value\":" + colors[i % 3] + "}";
    case 3: return set + "\"NoiseScale\",\"value\":" + std::to_string(0.1 + (i % 5) * 0.1) + "}";
    case 4: return set + "\"Rows\",\"value\":" + std::to_string(9 + i % 5) + "}";
    default: return set + "\"ShowThirdEdge\",\"value\":" + (i % 2 ? "true" : "false") + "}";
    }
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 600;
    if (!(seconds > 0)) seconds = 600;
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "No display: run it under tools/with-xvfb.sh.\n");
        return 1;
    }
    char pattern[] = "/tmp/qel-soak-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    const std::string control = "ipc://" + folder + "/control", telemetry = "ipc://" + folder + "/telemetry";
    // The application stops by itself if this program dies: it watches the pipe's read end.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        perror("pipe2");
        return 1;
    }
    fcntl(ends[0], F_SETFD, 0);
    const std::string pipeText = std::to_string(ends[0]), pidText = std::to_string(getpid());
    const char *args[] = {QEL_APPLICATION_PATH, "--qel-control", control.c_str(), "--qel-telemetry", telemetry.c_str(),
                          "--qel-runner-pid", pidText.c_str(), "--qel-runner-pipe", pipeText.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, QEL_APPLICATION_PATH, nullptr, nullptr, const_cast<char **>(args), environ) != 0) {
        perror("posix_spawn");
        return 1;
    }
    close(ends[0]);

    void *context = zmq_ctx_new();
    void *requests = zmq_socket(context, ZMQ_REQ);
    int timeout = 20000, linger = 0;
    zmq_setsockopt(requests, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(requests, ZMQ_LINGER, &linger, sizeof linger);
    zmq_connect(requests, control.c_str());

    // Dropped refreshes are counted on a thread of their own, so a slow reply cannot hide one.
    std::atomic<bool> measuring{false}, finished{false}, started{false};
    std::atomic<long> dropped{0};
    std::thread watcher([&] {
        void *messages = zmq_socket(context, ZMQ_SUB);
        int pollTimeout = 100;
        zmq_setsockopt(messages, ZMQ_RCVTIMEO, &pollTimeout, sizeof pollTimeout);
        zmq_setsockopt(messages, ZMQ_LINGER, &linger, sizeof linger);
        zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "eventDropped", 12);
        zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "eventFinished", 13);
        zmq_connect(messages, telemetry.c_str());
        char topic[64], body[512];
        while (!finished) {
            int n = zmq_recv(messages, topic, sizeof topic - 1, 0);
            if (n < 0) continue;
            topic[std::min<int>(n, sizeof topic - 1)] = 0;
            zmq_recv(messages, body, sizeof body, 0);
            started = true;
            if (measuring && strcmp(topic, "eventDropped") == 0) ++dropped;
        }
        zmq_close(messages);
    });

    // The composition takes requests once it runs: its first telemetry says so.
    auto ceiling = Clock::now() + std::chrono::seconds(60);
    while (!started && Clock::now() < ceiling) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!started) fprintf(stderr, "No telemetry from the application within 60 s.\n");

    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(seconds * 100) + 16);
    long refused = 0, unanswered = 0;
    double residentAtMinute = -1;
    measuring = true;
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    char reply[4096];
    for (long i = 0; started; ++i) {
        auto due = start + std::chrono::microseconds(i * 10000);
        if (due >= end) break;
        std::this_thread::sleep_until(due);
        if (residentAtMinute < 0 && Clock::now() - start >= std::chrono::seconds(60))
            residentAtMinute = statusMegabytes(pid, "VmRSS");
        std::string request = setRequest(i);
        auto sent = Clock::now();
        zmq_send(requests, request.data(), request.size(), 0);
        int n = zmq_recv(requests, reply, sizeof reply - 1, 0);
        if (n < 0) {
            ++unanswered;
            break;  // a REQ socket without its reply cannot go on
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        reply[std::min<int>(n, sizeof reply - 1)] = 0;
        if (!strstr(reply, "\"ok\":true")) ++refused;
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    measuring = false;
    double residentAtEnd = statusMegabytes(pid, "VmRSS"), peak = statusMegabytes(pid, "VmHWM");

    const char stop[] = "{\"type\":\"stop\"}";
    zmq_send(requests, stop, sizeof stop - 1, 0);
    zmq_recv(requests, reply, sizeof reply, 0);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    finished = true;
    watcher.join();
    zmq_close(requests);
    zmq_ctx_term(context);
    close(ends[1]);
    rmdir(folder.c_str());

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
    if (residentAtMinute >= 0) printf(" (%+.1f MB since minute 1)", residentAtEnd - residentAtMinute);
    printf("\npeak resident size           %.1f MB\n", peak);
    printf("display refreshes dropped    %ld\n", dropped.load());
    printf("set latency median           %.3f ms\n", percentile(0.5));
    printf("set latency p99              %.3f ms\n", percentile(0.99));
    printf("set latency max              %.3f ms\n", latencies.empty() ? 0.0 : latencies.back());
    printf("application exit status      %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
