// Times each stage of the workload and a whole run. Each stage is timed on
// the state that it meets inside a run, prepared outside the timed region.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/verify.h"
#include "bench/workload.h"

namespace {

using Stage = void (*)(bench::TBenchMatrix&);

// The state a stage meets in a run: the earlier stages applied to a fresh fill.
void PrepareInputOf(Stage stage, bench::TBenchMatrix& matrix) {
    constexpr Stage order[] = {bench::FillMatrix, bench::TransformMatrix, bench::SortRowsDescending,
                               bench::SortRowsAscending};
    for (const Stage earlier : order) {
        if (earlier == stage) {
            return;
        }
        earlier(matrix);
    }
}

void BM_Stage(benchmark::State& state, Stage stage) {
    const auto matrix = std::make_unique<bench::TBenchMatrix>();
    for (auto _ : state) {
        state.PauseTiming();
        PrepareInputOf(stage, *matrix);
        state.ResumeTiming();
        stage(*matrix);
        benchmark::DoNotOptimize(matrix->data());
        benchmark::ClobberMemory();
    }
}

void BM_RunWorkload(benchmark::State& state) {
    const auto matrix = std::make_unique<bench::TBenchMatrix>();
    for (auto _ : state) {
        bench::RunWorkload(*matrix);
        benchmark::DoNotOptimize(matrix->data());
        benchmark::ClobberMemory();
    }
}

// Every run of every mode is checked after its timed bracket; a stress test
// pays for it after each run, so it has to be small beside a run.
void BM_VerifyRun(benchmark::State& state) {
    const auto matrix = std::make_unique<bench::TBenchMatrix>();
    bench::RunWorkload(*matrix);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::IsKnownGoodFinalState(*matrix));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sizeof(bench::TBenchMatrix)));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Stage, FillMatrix, bench::FillMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stage, TransformMatrix, bench::TransformMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stage, SortRowsDescending, bench::SortRowsDescending)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stage, SortRowsAscending, bench::SortRowsAscending)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWorkload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyRun)->Unit(benchmark::kMicrosecond);
