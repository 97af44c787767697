// Figures for parametric mesh generation with the supershape's expressions: at the composition's
// default grid (11 × 6) and at the largest grid its node allows (512 × 512), per vertex.
// Making a mesh uploads it, so this needs the GL context (Mesa is enough).
// Run: build/benchmarks/noise-expr/bench_mesh_parametric
#include "library/meshparametric/QelMeshParametric.h"

#include "support/heap/QelHeap.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void GenerateSupershape(benchmark::State &state)
{
    const std::string r = "((abs(cos(m*u/4)/a)^n2 + abs(sin(m*u/4)/b)^n3) ^ (-1/n1))";
    const std::string rv = "((abs(cos(m*v/4)/a)^n2 + abs(sin(m*v/4)/b)^n3) ^ (-1/n1))";
    const std::string k = " * mix(r0, r1, (u - uMin) / (uMax - uMin)) / 2.";
    QelText x = QelText_make((r + " * sin(u) * " + rv + " * cos(v)" + k).c_str());
    QelText y = QelText_make((rv + " * sin(v) / 2.").c_str());
    QelText z = QelText_make((r + " * cos(u) * " + rv + " * cos(v)" + k).c_str());
    QelRetain(x), QelRetain(y), QelRetain(z);
    QelDictionary_QelText_QelReal constants = QelDictionaryCreate_QelText_QelReal();
    QelDictionary_QelText_QelReal_retain(constants);
    const std::pair<const char *, double> values[] = {{"m", 16}, {"n1", 1},      {"n2", 1},     {"n3", 3.4}, {"a", 1},
                                                      {"b", 1},  {"uMin", -180}, {"uMax", 180}, {"r0", 1},   {"r1", 1}};
    for (const auto &value : values)
        QelDictionarySetKeyValue_QelText_QelReal(constants, QelText_make(value.first), value.second);
    const QelInteger columns = state.range(0), rows = state.range(1);
    for (auto _ : state)
    {
        QelMesh mesh =
            QelMeshParametric_generate(0, x, y, z, columns, rows, true, -180, 180, false, -90, 90, &constants);
        QelRetain(mesh);
        QelRelease(mesh);
    }
    state.SetItemsProcessed(state.iterations() * columns * rows);
    state.SetLabel("items = vertices");
    QelDictionary_QelText_QelReal_release(constants);
    QelRelease(x), QelRelease(y), QelRelease(z);
}
BENCHMARK(GenerateSupershape)->Args({11, 6})->Args({512, 512})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
