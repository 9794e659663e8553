#include "measure/series.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <system_error>

#include "bench/verify.h"
#include "measure/mode.h"
#include "sys/activity.h"
#include "sys/thread.h"

namespace measure {
namespace {

// Each thread writes only its own slot, and no two slots share a cache
// line, nor a pair of lines, which x86's adjacent-line prefetcher fetches
// together: the threads cannot slow one another down through them.
struct alignas(128) Slot {
    ConcurrentSeries result;
};

Series SeriesOf(const bench::SeriesResult& times, std::vector<int> wrongRuns) {
    return {.runsMs = {times.runTimes.begin(), times.runTimes.end()},
            .runsUs = {times.runTimesUs.begin(), times.runTimesUs.end()},
            .meanMs = times.mean,
            .meanUs = times.meanUs,
            .wrongRuns = std::move(wrongRuns)};
}

MeasuredSeries MeasureChecked(const bench::Machine& engine) {
    std::vector<int> wrongRuns;
    wrongRuns.reserve(bench::RunCount);
    const auto check = [&wrongRuns](int run, const bench::TBenchMatrix& matrix) {
        if (!bench::IsKnownGoodFinalState(matrix)) {
            wrongRuns.push_back(run);
        }
    };
    const std::int64_t cpuTimeBefore = sys::ThreadCpuTimeNs();
    const bench::SeriesResult times = bench::RunTimedSeries(engine, check);
    const std::int64_t cpuTime = sys::ThreadCpuTimeNs() - cpuTimeBefore;
    return {SeriesOf(times, std::move(wrongRuns)), cpuTime};
}

}  // namespace

CannotMeasure CannotPin(int cpu) {
    return CannotMeasure(fmt::format("cannot pin a thread to CPU {}: the system refused", cpu));
}

void PinOrThrow(const Machine& machine, int cpu) {
    if (!machine.pinCallingThread(cpu)) {
        throw CannotPin(cpu);
    }
}

std::optional<double> Series::RunSpread() const {
    if (runsUs.empty()) {
        return std::nullopt;
    }
    const auto [fastest, slowest] = std::ranges::minmax(runsUs);
    if (fastest <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(slowest - fastest) / static_cast<double>(fastest);
}

MeasuredSeries MeasureSeries(const Machine& machine, int cpu, const Events& events) {
    MeasuredSeries measured = MeasureChecked(machine.OnCpu(cpu));
    for (const int run : measured.series.wrongRuns) {
        events.wrongRun(
            {.cpu = cpu == UnpinnedCpu ? std::nullopt : std::optional<int>(cpu), .run = run});
    }
    return measured;
}

std::vector<ConcurrentSeries> MeasureSeriesOnEachAtOnce(const Machine& machine,
                                                        const std::vector<int>& cpus) {
    const auto slots = std::make_unique<Slot[]>(cpus.size());
    std::latch everyThreadInPlace(static_cast<std::ptrdiff_t>(cpus.size()));
    std::atomic<bool> abandoned{false};
    std::optional<std::string> whyAbandoned;
    {
        std::vector<sys::Thread> threads;
        threads.reserve(cpus.size());
        for (std::size_t i = 0; i < cpus.size() && !abandoned; ++i) {
            try {
                threads.emplace_back(SeriesStackBytes, [&, i] {
                    Slot& slot = slots[i];
                    slot.result.pinned = machine.pinCallingThread(cpus[i]);
                    const bench::Machine engine = machine.OnCpu(cpus[i]);
                    everyThreadInPlace.arrive_and_wait();
                    if (slot.result.pinned && !abandoned) {
                        slot.result.measured = MeasureChecked(engine);
                    }
                });
            } catch (const std::system_error& error) {
                // The threads already started wait for this one: let them go,
                // to end without measuring.
                abandoned = true;
                whyAbandoned = fmt::format("cannot start a thread for CPU {}: {}", cpus[i],
                                           error.code().message());
                everyThreadInPlace.count_down(static_cast<std::ptrdiff_t>(cpus.size() - i));
            }
        }
    }
    if (whyAbandoned) {
        throw CannotMeasure(*whyAbandoned);
    }
    std::vector<ConcurrentSeries> results;
    results.reserve(cpus.size());
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        results.push_back(std::move(slots[i].result));
    }
    return results;
}

}  // namespace measure
