// Speed of the generic list where callers lean on it: appending (amortised constant time), the
// borrowed element array for reductions, element access, sorting, and text lists' reference counts.
#include <benchmark/benchmark.h>

#include "type/list/QelList_QelReal.h"
#include "type/list/QelList_QelText.h"

static void AppendReals(benchmark::State &state)
{
    for (auto _ : state)
    {
        // Each iteration starts from an empty list, so the figure includes growing the storage up
        // to the requested count as well as releasing it.
        QelList_QelReal l = QelListCreate_QelReal();
        QelList_QelReal_retain(l);
        for (int64_t i = 0; i < state.range(0); ++i)
            QelListAppendValue_QelReal(l, (double)i);
        QelList_QelReal_release(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AppendReals)->Range(1 << 8, 1 << 18);

static void SumThroughData(benchmark::State &state)
{
    QelList_QelReal l = QelListCreateWithCount_QelReal((uint64_t)state.range(0), 1.5);
    QelList_QelReal_retain(l);
    for (auto _ : state)
    {
        // The array is borrowed from the list, which must stay retained and unchanged while v is
        // read. Its indices run from 0 to n - 1. With 256 elements of 1.5 the sum is 384.
        const double *v = QelListGetData_QelReal(l);
        double sum = 0;
        for (uint64_t i = 0, n = QelListGetCount_QelReal(l); i < n; ++i)
            sum += v[i];
        benchmark::DoNotOptimize(sum);
    }
    QelList_QelReal_release(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SumThroughData)->Range(1 << 8, 1 << 18);

static void SumThroughGetValue(benchmark::State &state)
{
    QelList_QelReal l = QelListCreateWithCount_QelReal((uint64_t)state.range(0), 1.5);
    QelList_QelReal_retain(l);
    for (auto _ : state)
    {
        double sum = 0;
        // QelListGetValue counts positions from 1, so the loop runs from 1 to n inclusive, unlike
        // the zero-based array in SumThroughData.
        for (uint64_t i = 1, n = QelListGetCount_QelReal(l); i <= n; ++i)
            sum += QelListGetValue_QelReal(l, i);
        // Without a use of sum the optimiser could drop the additions and leave little to time.
        benchmark::DoNotOptimize(sum);
    }
    QelList_QelReal_release(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SumThroughGetValue)->Range(1 << 8, 1 << 18);

static void SortReals(benchmark::State &state)
{
    for (auto _ : state)
    {
        // Sorting works in place, so each iteration needs a fresh unsorted list. Building and
        // releasing it happen while the timer is paused, leaving only the sort in the figure.
        state.PauseTiming();
        QelList_QelReal l = QelListCreate_QelReal();
        QelList_QelReal_retain(l);
        // The values are scattered but repeatable. For 256 elements they begin 0, 239, 222, 205,
        // since 7919 % 256 = 239. The counts used here are powers of two and 7919 is odd, so each
        // value from 0 to count - 1 appears exactly once.
        for (int64_t i = 0; i < state.range(0); ++i)
            QelListAppendValue_QelReal(l, (double)((i * 7919) % state.range(0)));
        state.ResumeTiming();
        QelListSort_QelReal(l);
        state.PauseTiming();
        QelList_QelReal_release(l);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// With the library's default multiplier of 8 this runs 256, 512, 4096, 32768 and 65536 elements.
BENCHMARK(SortReals)->Range(1 << 8, 1 << 16);

static void CopyTextList(benchmark::State &state)
{
    QelText t = QelText_make("element");
    // All the elements are the same text t, so the text's length and variety play no part in the
    // figure.
    QelList_QelText l = QelListCreateWithCount_QelText((uint64_t)state.range(0), t);
    QelList_QelText_retain(l);
    for (auto _ : state)
    {
        // The copy is retained and released within the iteration, so the time covers both making
        // it and letting it go, while l stays as the unchanged source.
        QelList_QelText copy = QelListCopy_QelText(l);
        QelList_QelText_retain(copy);
        QelList_QelText_release(copy);
    }
    QelList_QelText_release(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CopyTextList)->Range(1 << 8, 1 << 14);
