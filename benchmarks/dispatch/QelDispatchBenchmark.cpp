// Prints throughput figures of the dispatch layer: async and sync onto serial queues, async onto
// the global queue from one and from several threads, many serial queues at once, the main
// queue's post and drain, a semaphore ping-pong between two threads, and the hand-off latency
// from dispatch_async_f to the block starting on an idle worker (median, 99th percentile).
// Usage: qel_dispatch_benchmark [scale]; scale multiplies the block counts (default 1).
#include "platform/dispatch/QelDispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// measure zeroes this before each body. The main queue body also reads it to learn how many posted
// blocks have run, so a body must not leave blocks pending that would count into the next one.
std::atomic<long> counter{0};

void increment(void *)
{
    // Relaxed order is enough: no increment is lost when several workers run this at once, and the
    // count publishes no other data.
    counter.fetch_add(1, std::memory_order_relaxed);
}

// Times the whole body, so creating and releasing its queues and threads is included. The block
// count is the caller's figure, not a measured one, and must not be zero: 200000 blocks in 0.02 s
// print as 10000000 blocks/s and 100 ns/block.
template <typename Body> void measure(const char *name, long blocks, Body body)
{
    counter = 0;
    auto start = std::chrono::steady_clock::now();
    body();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%-44s %10ld blocks %9.3f s %12.0f blocks/s %8.0f ns/block\n", name, blocks, seconds, blocks / seconds,
           seconds * 1e9 / blocks);
}

// The time from dispatch_async_f to the block starting on a worker, with the pool idle between
// blocks (its workers parked, or about to park); median and 99th percentile.
struct HandOff
{
    // Zero means that the block has not started; noteStart replaces it with the worker's clock
    // reading.
    std::atomic<uint64_t> started{0};
};

uint64_t nowNs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The context points into the stack frame of handOffLatency, which may leave that round as soon as
// it sees the value, so the store has to stay the last access to it.
void noteStart(void *context)
{
    ((HandOff *)context)->started.store(nowNs(), std::memory_order_release);
}

// Sends one block at a time, so a block never queues behind another of this function. At least one
// sample is needed, because the percentiles index the sorted vector.
void handOffLatency(const char *name, dispatch_queue_t queue, int samples, std::chrono::microseconds idle)
{
    std::vector<double> latencies;
    latencies.reserve(samples);
    for (int i = 0; i < samples; ++i)
    {
        std::this_thread::sleep_for(idle);
        HandOff handOff;
        // Read before the call, so the latency includes the time spent inside dispatch_async_f.
        uint64_t sent = nowNs();
        dispatch_async_f(queue, &handOff, noteStart);
        uint64_t started;
        // Spinning here does not inflate the figure: the end time is the one the worker stamped,
        // not the moment this loop notices it.
        while ((started = handOff.started.load(std::memory_order_acquire)) == 0)
            std::this_thread::yield();
        latencies.push_back((started - sent) / 1000.0);
    }
    std::sort(latencies.begin(), latencies.end());
    // With 5000 samples the median is the element at index 2500 and the 99th percentile the one at
    // 4950.
    printf("%-44s %10d blocks  hand-off median %7.2f us  p99 %8.2f us\n", name, samples, latencies[samples / 2],
           latencies[samples * 99 / 100]);
}

}  // namespace

int main(int argc, char **argv)
{
    // atol gives 0 for text that is no number, which the maximum raises to 1.
    long scale = argc > 1 ? std::max(1L, atol(argv[1])) : 1;
    // A multiple of 4, 8 and 1000, so the bodies that split n between threads or queues post
    // exactly n blocks.
    const long n = 200000 * scale;
    dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);

    measure("serial queue: async, then one sync", n, [&] {
        dispatch_queue_t queue = dispatch_queue_create("org.qel.benchmark.serial", DISPATCH_QUEUE_SERIAL);
        for (long i = 0; i < n; ++i)
            dispatch_async_f(queue, nullptr, increment);
        // The queue runs its blocks in order, so when this returns all the asynchronous ones
        // before it have run.
        dispatch_sync_f(queue, nullptr, increment);
        dispatch_release(queue);
    });

    measure("serial queue: sync, uncontended", n, [&] {
        dispatch_queue_t queue = dispatch_queue_create("org.qel.benchmark.sync", DISPATCH_QUEUE_SERIAL);
        for (long i = 0; i < n; ++i)
            dispatch_sync_f(queue, nullptr, increment);
        dispatch_release(queue);
    });

    measure("serial queue: sync from 4 threads", n, [&] {
        dispatch_queue_t queue = dispatch_queue_create("org.qel.benchmark.contended", DISPATCH_QUEUE_SERIAL);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (long i = 0; i < n / 4; ++i)
                    dispatch_sync_f(queue, nullptr, increment);
            });
        for (auto &thread : threads)
            thread.join();
        dispatch_release(queue);
    });

    // The first measurement again with a callable in place of a function pointer; comparing the
    // two shows what the callable costs.
    measure("serial queue: async with lambdas", n, [&] {
        dispatch_queue_t queue = dispatch_queue_create("org.qel.benchmark.lambda", DISPATCH_QUEUE_SERIAL);
        for (long i = 0; i < n; ++i)
            dispatch_async(queue, [] { increment(nullptr); });
        dispatch_sync(queue, [] {});
        dispatch_release(queue);
    });

    measure("8 serial queues: async, in parallel", n, [&] {
        dispatch_group_t group = dispatch_group_create();
        std::vector<dispatch_queue_t> queues;
        for (int q = 0; q < 8; ++q)
            queues.push_back(dispatch_queue_create("org.qel.benchmark.many", DISPATCH_QUEUE_SERIAL));
        // Round robin: blocks 0, 8 and 16 go to the first queue, and each queue gets n / 8, which
        // is 25000 at scale 1.
        for (long i = 0; i < n; ++i)
            dispatch_group_async_f(group, queues[i % 8], nullptr, increment);
        dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
        for (dispatch_queue_t queue : queues)
            dispatch_release(queue);
        dispatch_release(group);
    });

    measure("global queue: async from 1 thread", n, [&] {
        dispatch_group_t group = dispatch_group_create();
        for (long i = 0; i < n; ++i)
            dispatch_group_async_f(group, global, nullptr, increment);
        dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
        dispatch_release(group);
    });

    measure("global queue: async from 4 threads", n, [&] {
        dispatch_group_t group = dispatch_group_create();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (long i = 0; i < n / 4; ++i)
                    dispatch_group_async_f(group, global, nullptr, increment);
            });
        // Joining comes before the group wait: the group can be empty for a moment while a thread
        // still has blocks to add, and the wait would then return early.
        for (auto &thread : threads)
            thread.join();
        dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
        dispatch_release(group);
    });

    measure("concurrent queue: async, barrier every 1000", n, [&] {
        dispatch_queue_t queue = dispatch_queue_create("org.qel.benchmark.concurrent", DISPATCH_QUEUE_CONCURRENT);
        // Blocks 999, 1999 and so on are barriers, each waiting for the blocks before it and
        // holding back those after it; at scale 1 there are 200.
        for (long i = 0; i < n; ++i)
            if (i % 1000 == 999)
                dispatch_barrier_async_f(queue, nullptr, increment);
            else
                dispatch_async_f(queue, nullptr, increment);
        dispatch_barrier_sync_f(queue, nullptr, increment);
        dispatch_release(queue);
    });

    measure("main queue: post from a thread, drain", n, [&] {
        std::thread poster([&] {
            for (long i = 0; i < n; ++i)
                dispatch_async_f(dispatch_get_main_queue(), nullptr, increment);
        });
        // The drain starts only once all n blocks are posted, so the figure is the sum of posting
        // and draining, not of the two overlapped.
        poster.join();
        while (counter.load() < n)
            QelDispatch_drainMainQueue();
    });

    measure("semaphore: ping-pong between two threads", n, [&] {
        // Both start at zero, so each thread blocks until the other signals and the two strictly
        // alternate. One counted block is a full round trip: two signals and two waits.
        dispatch_semaphore_t ping = dispatch_semaphore_create(0), pong = dispatch_semaphore_create(0);
        std::thread other([&] {
            for (long i = 0; i < n; ++i)
            {
                dispatch_semaphore_wait(ping, DISPATCH_TIME_FOREVER);
                dispatch_semaphore_signal(pong);
            }
        });
        for (long i = 0; i < n; ++i)
        {
            dispatch_semaphore_signal(ping);
            dispatch_semaphore_wait(pong, DISPATCH_TIME_FOREVER);
            increment(nullptr);
        }
        other.join();
        dispatch_release(ping);
        dispatch_release(pong);
    });
    dispatch_queue_t serial = dispatch_queue_create("org.qel.benchmark.handoff", DISPATCH_QUEUE_SERIAL);
    handOffLatency("global queue: hand-off, idle 20 us between", global, 5000 * (int)scale,
                   std::chrono::microseconds(20));
    // Fewer samples than for the short pause, since 1000 pauses of 2 ms already take 2 s.
    handOffLatency("global queue: hand-off, idle 2 ms between", global, 1000 * (int)scale,
                   std::chrono::milliseconds(2));
    handOffLatency("serial queue: hand-off, idle 20 us between", serial, 5000 * (int)scale,
                   std::chrono::microseconds(20));
    dispatch_release(serial);
    return 0;
}
