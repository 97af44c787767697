// What an event pays the runtime support library on its hot paths: telemetry calls when no
// runner listens (they should cost next to nothing), node claims, composition-state pushes.

#include "support/heap/QelRuntime.h"
#include "support/heap/QelRuntimeState.hh"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace {

// Passed as the callback for all the nodes, so the argument goes unused and each call creates a
// new context.
QelNodeContext *emptyNode(unsigned long)
{
    return qelCreateNodeContext(false, false, 0);
}

// The constructor passes the address of runtime to the state it creates, so runtime must be
// declared first. The destructor body finishes and frees the state before the members are
// destroyed, so runtime outlives it.
struct Composition
{
    QelRuntimeState runtime;
    QelCompositionState *state;
    Composition()
    {
        // The order matters: the state exists first, then its 41 nodes (Node0 to Node40) are
        // added, and only then is the context initialised.
        state = qelCreateCompositionState(&runtime, "Top");
        for (int n = 0; n < 41; ++n)
            qelAddNodeMetadata(state, ("Node" + std::to_string(n)).c_str(), emptyNode, nullptr, nullptr, nullptr,
                               nullptr);
        qelInitContextForTopLevelComposition(state, true, 0);
    }
    ~Composition()
    {
        qelFiniContextForTopLevelComposition(state);
        qelFreeCompositionState(state);
    }
};

void TelemetryWithoutARunner(benchmark::State &benchmarkState)
{
    Composition composition;
    for (auto _ : benchmarkState)
    {
        qelSendNodeExecutionStarted(composition.state, "MakeSupershape5");
        benchmark::DoNotOptimize(qelShouldSendPortDataTelemetry(composition.state, "MakeSupershape5:m"));
        qelSendInputPortsUpdated(composition.state, "MakeSupershape5:m", true, false, nullptr);
        qelSendNodeExecutionFinished(composition.state, "MakeSupershape5");
    }
}
BENCHMARK(TelemetryWithoutARunner);

void ClaimAndFreeTheDisplayRefreshSet(benchmark::State &benchmarkState)
{
    Composition composition;
    // The set is 0, then 3 to 28, then 40: nodes[1] = 1 + 2 = 3 and nodes[26] = 26 + 2 = 28. That
    // makes 28 distinct indices in ascending order, all within the 41 nodes that Composition
    // registers.
    unsigned long nodes[28] = {0};
    for (unsigned long i = 1; i < 27; ++i)
        nodes[i] = i + 2;
    nodes[27] = 40;
    for (auto _ : benchmarkState)
    {
        // Each round claims the set under a new event id in one call, then frees the nodes one at
        // a time. Freeing all 28 leaves the whole set available to the next round.
        unsigned long event = qelGetNextEventId(composition.state);
        qelLockNodes(composition.state, nodes, 28, event);
        for (unsigned long node : nodes)
            qelUnlockNode(composition.state, node);
    }
}
BENCHMARK(ClaimAndFreeTheDisplayRefreshSet);

void PushAndPopCompositionState(benchmark::State &benchmarkState)
{
    Composition composition;
    for (auto _ : benchmarkState)
    {
        // The push and the pop must stay paired within one iteration; otherwise states would pile
        // up in the thread's storage as the loop runs.
        qelAddCompositionStateToThreadLocalStorage(composition.state);
        qelRemoveCompositionStateFromThreadLocalStorage();
    }
}
BENCHMARK(PushAndPopCompositionState);

}  // namespace
