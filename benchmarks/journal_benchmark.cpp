// What one sync of a stress test's journal costs the thread that watches
// the test (it runs no workload): the record made, appended and synced to
// disk, and now and then the journal started afresh, for as many CPUs as
// a machine has. $PELLUCOR_BENCH_STATE_DIR names the folder, so that the
// disk the journal will be on can be measured; else a temporary one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "measure/kernels/registry.h"
#include "record/stress_journal.h"

namespace {

void BM_JournalSync(benchmark::State& state) {
    const char* named = std::getenv("PELLUCOR_BENCH_STATE_DIR");
    const auto folder = named != nullptr
                            ? std::filesystem::path(named)
                            : std::filesystem::temp_directory_path() / "pellucor-journal-benchmark";
    std::filesystem::create_directories(folder);
    const auto cpus = static_cast<int>(state.range(0));
    record::JournalPlan plan{.planned = std::chrono::hours(1)};
    // Every kernel's counts, each with a part, as an hour of every kernel has them.
    measure::StressCpuCounts counts{.runsVerified = 123456,
                                    .workloadRunsVerified = 20576,
                                    .verifiedUs = 1'234'567'890,
                                    .workNs = 3'599'123'456'789};
    for (const measure::kernels::KernelEntry& entry : measure::kernels::Kernels()) {
        plan.kernels.emplace_back(entry.name);
        counts.kernels.push_back(
            {.name = std::string(entry.name),
             .unitsVerified = 20576,
             .operations = 987'654'321'987'654,
             .workNs = 599'123'456'789,
             .parts = {{.name = "L2", .operations = 123'456'789'123, .workNs = 99'123'456'789}}});
    }
    measure::StressProgress progress;
    for (int cpu = 0; cpu < cpus; ++cpu) {
        plan.cpus.push_back(cpu);
        progress.cpus.push_back({.cpu = cpu, .kernel = "x87", .runsVerified = 123456});
        progress.counts.push_back(counts);
    }
    record::JournalWriter writer(folder / "stress-journal", plan);
    if (writer.Start(record::JournalSync::Before(plan)) != 0) {
        state.SkipWithError("cannot start the journal");
        return;
    }
    for (auto _ : state) {
        progress.elapsed += std::chrono::seconds(1);
        benchmark::DoNotOptimize(writer.Sync(progress));
    }
    writer.Finish();
    if (named == nullptr) {
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(BM_JournalSync)->Arg(2)->Arg(16)->Arg(192)->Unit(benchmark::kMicrosecond);

}  // namespace
