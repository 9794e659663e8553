#include "cli/measure.h"

#include <latch>
#include <memory>
#include <thread>

#include "bench/verify.h"
#include "sys/activity.h"

namespace cli {
namespace {

// Each thread writes only its own slot, and no two slots share a cache
// line, nor a pair of lines, which x86's adjacent-line prefetcher fetches
// together: the threads cannot slow one another down through them.
struct alignas(128) Slot {
    ConcurrentSeries result;
};

}  // namespace

VerifiedSeries RunVerifiedSeries(bench::SeriesSetup setup) {
    VerifiedSeries verified;
    verified.wrongRuns.reserve(bench::RunCount);
    setup.afterRun = [&verified](int run, const bench::TBenchMatrix& matrix) {
        if (!bench::IsKnownGoodFinalState(matrix)) {
            verified.wrongRuns.push_back(run);
        }
    };
    const std::int64_t cpuTimeBefore = sys::ThreadCpuTimeNs();
    verified.times = bench::RunTimedSeries(setup);
    verified.cpuTimeNs = sys::ThreadCpuTimeNs() - cpuTimeBefore;
    return verified;
}

std::vector<ConcurrentSeries> RunSeriesOnEachAtOnce(
    const std::vector<int>& cpus, const std::function<bench::SeriesSetup(int cpu)>& setupFor,
    const std::function<bool(int cpu)>& pin) {
    const auto slots = std::make_unique<Slot[]>(cpus.size());
    std::latch everyThreadInPlace(static_cast<std::ptrdiff_t>(cpus.size()));
    {
        std::vector<std::jthread> threads;
        threads.reserve(cpus.size());
        for (std::size_t i = 0; i < cpus.size(); ++i) {
            threads.emplace_back([&, i] {
                Slot& slot = slots[i];
                slot.result.pinned = pin(cpus[i]);
                bench::SeriesSetup setup = setupFor(cpus[i]);
                everyThreadInPlace.arrive_and_wait();
                if (slot.result.pinned) {
                    slot.result.series = RunVerifiedSeries(std::move(setup));
                }
            });
        }
    }
    std::vector<ConcurrentSeries> results;
    results.reserve(cpus.size());
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        results.push_back(std::move(slots[i].result));
    }
    return results;
}

}  // namespace cli
