// Figures for the CPU noise (the per-vertex deformer calls the 4-D simplex noise with a 3-D
// result once per vertex every frame) and for evaluating math expressions.
// Run: build/benchmarks/noise-expr/bench_noise_expr
#include "library/expression/QelMathExpressionParser.h"
#include "library/expression/QelMathExpressionStandardLibrary.h"
#include "library/noise/QelGradientNoiseCommon.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

namespace {

void SimplexNoise4dToPoint3dPerVertex(benchmark::State &state)
{
    // t moves on by 0.001 each iteration, so successive calls sample different points instead of
    // repeating one input. The fourth coordinate stays at 0.25.
    float t = 0;
    for (auto _ : state)
    {
        QelPoint3d n = QelGradientNoise_simplex_QelPoint4d_QelPoint3d(QelPoint4d{t, t * 0.5f, -t, 0.25f});
        benchmark::DoNotOptimize(n);
        t += 0.001f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SimplexNoise4dToPoint3dPerVertex);

void PerlinNoise3d(benchmark::State &state)
{
    float t = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{t, t * 0.5f, -t}));
        t += 0.001f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PerlinNoise3d);

// The supershape's kind of expression: degree-based trigonometry, abs and powers.
void EvaluateSupershapeStyleExpression(benchmark::State &state)
{
    // DefineVar binds u and v by address, so the additions in the loop reach the next Eval without
    // setting the expression again; both variables must outlive the last Eval. muParser parses the
    // string on the first Eval and reuses the result, so the figure is mostly evaluation. At u = v
    // = 0 the bracket is 1^5 + 0^5 = 1, its power is 1 and both cosines are 1, giving 1.
    mu::Parser parser;
    QelMathExpressionParser_defineStandardLibrary(parser);
    double u = 0, v = 0;
    parser.DefineVar("u", &u);
    parser.DefineVar("v", &v);
    parser.SetExpr("(abs(cos(3*u/4))^5 + abs(sin(3*u/4))^5)^(-1/2) * cos(u) * cos(v)");
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(parser.Eval());
        u += 0.5;
        v += 0.25;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EvaluateSupershapeStyleExpression);

void MakeEvaluatorFromThreeExpressions(benchmark::State &state)
{
    // One retained list serves all iterations and is released only after the loop. Each iteration
    // makes a parser from it and releases that parser, so the time covers construction and release
    // but no evaluation.
    QelList_QelText expressions = QelListCreate_QelText();
    QelRetain(expressions);
    for (const char *text : {"x1 = a * 2 + b", "y1 = sin(a) * c", "z1 = mix(a, b, 0.5)"})
        QelListAppendValue_QelText(expressions, QelText_make(text));
    for (auto _ : state)
    {
        QelMathExpressionError error = nullptr;
        QelMathExpressionParser parser = QelMathExpressionParser_makeFromMultipleExpressions(expressions, &error);
        QelRetain(parser);
        QelRelease(parser);
    }
    QelRelease(expressions);
}
BENCHMARK(MakeEvaluatorFromThreeExpressions);

}  // namespace

BENCHMARK_MAIN();
