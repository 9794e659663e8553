// What a checked series costs around its ten timed runs: the system report,
// the conditions read before and after, and the check of every run. The
// workload copies a correct final state, so that only that cost is left.
#include <benchmark/benchmark.h>

#include <memory>

#include "measure/measurement.h"
#include "measure/observation.h"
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

namespace {

// What watching a series costs this machine: the clock read (or the chain
// of dependent adds run) at both ends, the sensors between its ten runs,
// the energy counters at both ends.
void BM_WatchOneSeries(benchmark::State& state) {
    const measure::WatchSeries watch =
        measure::WatchThisMachine(sys::SystemRoot(), bench::SteadyClockNs);
    for (auto _ : state) {
        const auto series = watch(0);
        for (int run = 0; run < 10; ++run) {
            series->BetweenRuns();
        }
        benchmark::DoNotOptimize(series->End(10));
    }
}
BENCHMARK(BM_WatchOneSeries)->Unit(benchmark::kMillisecond);

// What a stress test pays after each run: the sensors read once; here, or
// on a fixture tree of a hybrid Intel processor's coretemp files.
void BM_WatchBetweenRuns(benchmark::State& state) {
    const sys::Root root = state.range(0) == 0
                               ? sys::SystemRoot()
                               : sys::Root(PELLUCOR_FIXTURES "/temperature/intel-hybrid");
    state.SetLabel(state.range(0) == 0 ? "this machine" : "coretemp fixture");
    const measure::WatchSeries watch = measure::WatchThisMachine(root, bench::SteadyClockNs);
    const auto series = watch(0);
    for (auto _ : state) {
        series->BetweenRuns();
    }
}
BENCHMARK(BM_WatchBetweenRuns)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
