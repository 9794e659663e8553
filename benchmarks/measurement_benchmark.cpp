// What a checked series costs around its ten timed runs: the system report,
// the conditions read before and after, and the check of every run. The
// workload copies a correct final state, so that only that cost is left.
#include <benchmark/benchmark.h>

#include <memory>

#include "measure/measurement.h"
#include "measure/series_mode.h"
#include "sys/topology.h"

namespace {

void BM_WorkAroundTheRunsOfASeries(benchmark::State& state) {
    const auto topology = sys::Topology::OfThisMachine();
    measure::Machine machine = measure::ThisMachine(topology);
    auto finalState = std::make_unique<bench::TBenchMatrix>();
    bench::RunWorkload(*finalState);
    machine.workload = [&finalState](bench::TBenchMatrix& matrix, int) { matrix = *finalState; };
    machine.raisePriority = [] {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(measure::Measure(measure::SeriesMode::Info, {}, machine));
    }
}
BENCHMARK(BM_WorkAroundTheRunsOfASeries)->Unit(benchmark::kMillisecond);

}  // namespace
