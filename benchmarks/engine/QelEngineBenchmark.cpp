// Engine overhead per display-refresh event and per executed node, telemetry off and on, with
// the graphics classes as no-ops; then 60 Hz frames for a few seconds, counting dropped ones.
// Runs against the recording runtime fake, so the figures include its locks and queues.
#include <stdio.h>

#include <chrono>
#include <thread>

#include "QelFakeGraphics.h"
#include "QelFakeRuntime.h"

namespace {

using Clock = std::chrono::steady_clock;

void measure(const char *label, bool telemetry, bool inlineWorkers, int frames) {
    QelFakeRuntime::reset();
    QelFakeGraphics::reset();
    QelFakeGraphics::setNoOps(true);
    QelFakeRuntime::keepTelemetry(telemetry);
    if (telemetry) QelFakeRuntime::setPortDataWanted({"*"});
    QelFakeRuntime::startComposition();
    unsigned long finished = 3;
    QelFakeRuntime::waitForEvents(finished);
    QelFakeGraphics::tick(0);  // the first frame runs the supershape path; measure the steady state
    QelFakeRuntime::waitForEvents(++finished);
    // Start's own events fire while trigger start holds every node, so they need the queues.
    QelFakeRuntime::setInlineScheduling(inlineWorkers);
    unsigned long nodesBefore = QelFakeRuntime::nodesStartedCount();
    auto start = Clock::now();
    for (int i = 1; i <= frames; ++i) {
        QelFakeGraphics::tick(i / 60.0);
        QelFakeRuntime::waitForEvents(++finished);
        if (telemetry && i % 256 == 0) QelFakeRuntime::clearTelemetry();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    unsigned long nodes = QelFakeRuntime::nodesStartedCount() - nodesBefore;
    QelFakeRuntime::setInlineScheduling(false);
    printf("  %-14s %8d events  %8.2f us/event  %6.1f nodes/event  %6.3f us/executed node\n", label, frames,
           1e6 * seconds / frames, double(nodes) / frames, 1e6 * seconds / double(nodes));
    QelFakeRuntime::stopComposition();
}

void sixtyHertz(double seconds) {
    QelFakeRuntime::reset();
    QelFakeGraphics::reset();
    QelFakeGraphics::setNoOps(true);
    QelFakeRuntime::keepTelemetry(false);
    QelFakeRuntime::startComposition();
    QelFakeRuntime::waitForEvents(3);
    const int frames = static_cast<int>(seconds * 60);
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        QelFakeGraphics::tick(i / 60.0);
    }
    QelFakeRuntime::waitForEvents(3 + frames, 5);
    unsigned long accepted = QelFakeRuntime::finishedEventCount() - 3;
    printf("60 Hz          %8d frames  %8lu dropped\n", frames, frames - accepted);
    QelFakeRuntime::stopComposition();
}

}  // namespace

int main() {
    printf("engine alone (workers run inline on the firing thread):\n");
    measure("telemetry off", false, true, 50000);
    measure("telemetry on", true, true, 10000);
    printf("with the queues (trigger queue, global queue, chain hand-offs):\n");
    measure("telemetry off", false, false, 20000);
    measure("telemetry on", true, false, 5000);
    sixtyHertz(3);
    return 0;
}
