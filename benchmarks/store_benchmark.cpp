// What saving one result costs, through the store interface: a SQLite file
// in a temporary folder, or the database that $PELLUCOR_BENCH_DATABASE
// names (benchmarks/postgres_bench.py passes its own server's URI). The
// connection is opened once, as one run of pellucor-cli opens it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "measure/measurement.h"
#include "measure/per_core.h"
#include "store/result_store.h"
#include "sys/topology.h"

namespace {

// A real per-core measurement of this machine, with a workload that copies
// a correct final state so that it takes no time.
measure::Measurement PerCoreMeasurement() {
    const auto topology = sys::Topology::OfThisMachine();
    measure::Machine machine = measure::ThisMachine(topology);
    auto finalState = std::make_shared<bench::TBenchMatrix>();
    bench::RunWorkload(*finalState);
    machine.workload = [finalState](bench::TBenchMatrix& matrix, int) { matrix = *finalState; };
    machine.raisePriority = [] {};
    return measure::Measure(measure::PerCoreMode::Info, {}, machine);
}

void BM_SaveOneResult(benchmark::State& state) {
    const measure::Measurement measurement = PerCoreMeasurement();
    const char* named = std::getenv("PELLUCOR_BENCH_DATABASE");
    const auto folder = std::filesystem::temp_directory_path() / "pellucor-store-benchmark";
    std::filesystem::remove_all(folder);
    const std::string location = named != nullptr ? named : (folder / "results.db").string();
    const auto store = store::OpenStore(location, store::Access::Write);
    for (auto _ : state) {
        benchmark::DoNotOptimize(store->Save(measurement, std::nullopt));
    }
    state.SetLabel(named != nullptr ? "named database" : "SQLite file");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveOneResult)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
