// Runs the application with its defaults for a number of seconds (30 unless given) and prints
// the frames rendered and shown per second, the display refreshes dropped, and the process's
// CPU time per frame against the frame time. Needs a display: run it under tools/with-xvfb.sh.
// The engine's own share of a frame comes from qel_engine_benchmark (its cost per event).
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

extern char **environ;

namespace {

// User plus system CPU seconds of a process.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 30;
    if (!(seconds > 0)) seconds = 30;
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "No display: run it under tools/with-xvfb.sh.\n");
        return 1;
    }
    const std::string folder = "/tmp/qel-application-benchmark-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    const std::string control = "ipc://" + folder + "/control", telemetry = "ipc://" + folder + "/telemetry";
    char *args[] = {const_cast<char *>(QEL_APPLICATION_PATH), const_cast<char *>("--qel-control"),
                    const_cast<char *>(control.c_str()), const_cast<char *>("--qel-telemetry"),
                    const_cast<char *>(telemetry.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, QEL_APPLICATION_PATH, nullptr, nullptr, args, environ) != 0) {
        perror("posix_spawn");
        return 1;
    }
    void *context = zmq_ctx_new();
    void *messages = zmq_socket(context, ZMQ_SUB);
    int timeout = 200;
    zmq_setsockopt(messages, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "nodeExecutionStarted", 20);
    zmq_setsockopt(messages, ZMQ_SUBSCRIBE, "eventDropped", 12);
    zmq_connect(messages, telemetry.c_str());

    // Let the window open and the first frames settle before measuring.
    auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char topic[64], body[512];
    auto receive = [&]() -> int {
        int n = zmq_recv(messages, topic, sizeof topic - 1, 0);
        if (n < 0) return -1;
        topic[std::min<int>(n, sizeof topic - 1)] = 0;
        int m = zmq_recv(messages, body, sizeof body - 1, 0);
        if (m < 0) return -1;
        body[std::min<int>(m, sizeof body - 1)] = 0;
        return 0;
    };
    while (std::chrono::steady_clock::now() < settle) receive();

    long rendered = 0, shown = 0, dropped = 0;
    double cpuStart = cpuSeconds(pid);
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (receive() < 0) continue;
        if (strcmp(topic, "eventDropped") == 0) ++dropped;
        else if (strstr(body, "\"RenderSceneToImage2\"")) ++rendered;
        else if (strstr(body, "\"RenderImageToWindow_Driver\"")) ++shown;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = cpuSeconds(pid) - cpuStart;

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    zmq_close(messages);
    zmq_ctx_term(context);

    double fps = rendered / elapsed;
    printf("seconds measured          %.1f\n", elapsed);
    printf("frames rendered per second %.1f\n", fps);
    printf("frames shown per second    %.1f\n", shown / elapsed);
    printf("display refreshes dropped  %ld\n", dropped);
    if (rendered > 0) {
        printf("process CPU per frame      %.2f ms (frame time %.2f ms)\n", 1000 * cpu / rendered, 1000 / fps);
    }
    printf("(the engine's own cost per event: build/benchmarks/engine/qel_engine_benchmark)\n");
    return 0;
}
