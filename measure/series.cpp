/*
 * Times series of runs on one CPU or on several at once, checks the matrix after each run, and
 * turns what was measured into figures and verdicts. MeasureChecked lies under every way of
 * measuring here; the functions around it differ in how they pin, warm and release the threads.
 * Their results are gathered in CpuSeries, which the later steps read and fill in. The order
 * matters: RetestWhereWrong needs the wrong runs already recorded, JudgeCpus reads rounds and
 * retests and writes the verdicts, and TimedCpusOf passes on whatever verdict is there by then.
 */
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
#include "measure/statistics.h"
#include "sys/activity.h"
#include "sys/thread.h"
#include "sys/translation.h"

namespace measure {
namespace {

// Each thread writes only its own slot, and no two slots share a cache
// line, nor a pair of lines, which x86's adjacent-line prefetcher fetches
// together: the threads cannot slow one another down through them.
struct alignas(128) Slot {
    // Starts with pinned false, so a slot whose thread never started reads as one that ran
    // nothing.
    ConcurrentSeries result;
};

// Leaves `observed` at its default; MeasureChecked fills it once the watch has ended.
Series SeriesOf(const bench::TimedSeries& times, std::vector<int> wrongRuns) {
    return {.runsMs = {times.runTimes.begin(), times.runTimes.end()},
            .runsUs = {times.runTimesUs.begin(), times.runTimesUs.end()},
            .meanMs = times.mean,
            .meanUs = times.meanUs,
            .wrongRuns = std::move(wrongRuns)};
}

// The watch is made and ended on the thread of the series, and looks
// between runs, after each run's check: never inside a timed run. Its
// probes are this program's time on the CPU, not others'.
MeasuredSeries MeasureChecked(const bench::ClockAndWorkload& engine, const Machine& machine,
                              int cpu) {
    std::vector<int> wrongRuns;
    // Room for the worst case, every run wrong, so that noting a wrong run does not allocate
    // memory between timed runs.
    wrongRuns.reserve(bench::RunCount);
    // Read before the watch is made and again after it has ended, so cpuTimeNs also holds what the
    // watch's own probes and the checks cost this thread.
    const std::int64_t cpuTimeBefore = sys::ThreadCpuTimeNs();
    const std::unique_ptr<SeriesWatch> watch = machine.watchSeries(cpu);
    const auto check = [&](int run, const bench::TBenchMatrix& matrix) {
        if (!bench::IsKnownGoodFinalState(matrix)) {
            wrongRuns.push_back(run);
        }
        watch->BetweenRuns();
    };
    const bench::TimedSeries times = bench::RunTimedSeries(engine, check);
    MeasuredSeries measured{.series = SeriesOf(times, std::move(wrongRuns))};
    measured.series.observed = watch->End(bench::RunCount);
    measured.cpuTimeNs = sys::ThreadCpuTimeNs() - cpuTimeBefore;
    return measured;
}

}  // namespace

CannotMeasure CannotPin(int cpu) {
    return CannotMeasure(
        fmt::format(fmt::runtime(_("cannot pin a thread to CPU {}: the system refused")), cpu));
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
    std::vector<std::int64_t> runs = runsUs;
    std::ranges::sort(runs);
    // Runs of 100, 102 and 130 µs lose the 130 and spread by (102 - 100) / 100 = 0.02. With only
    // 100 and 130 both stay, giving 0.3: dropping one would leave a single run, which has no
    // spread.
    if (runs.size() >= 3) {
        runs.pop_back();
    }
    if (runs.front() <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(runs.back() - runs.front()) / static_cast<double>(runs.front());
}

MeasuredSeries MeasureSeries(const Machine& machine, int cpu, const Events& events) {
    MeasuredSeries measured = MeasureChecked(machine.OnCpu(cpu), machine, cpu);
    // Told only now, from the finished record, so that a listener's work cannot fall between two
    // timed runs.
    for (const int run : measured.series.wrongRuns) {
        events.wrongRun(
            {.cpu = cpu == UnpinnedCpu ? std::nullopt : std::optional<int>(cpu), .run = run});
    }
    return measured;
}

WarmedSeries MeasureWarmedSeries(const Machine& machine, int cpu, const Events& events) {
    PinOrThrow(machine, cpu);
    machine.WarmUpOn(cpu);
    // Made after the warm-up and before the series: what it compares starts here. Moved up, it
    // would count the warming run as part of the series.
    const ConditionsProbe probe(machine.root, {cpu});
    WarmedSeries warmed{.measured = MeasureSeries(machine, cpu, events)};
    warmed.conditions = probe.AfterPinned({{cpu, warmed.measured.cpuTimeNs}});
    // Set after AfterPinned, whose result replaces the whole of `conditions` and would wipe out a
    // spread noted earlier.
    warmed.conditions.runSpread = ReportedFraction(warmed.measured.series.RunSpread());
    return warmed;
}

std::optional<std::chrono::seconds> WarmUp(const Machine& machine, const std::vector<int>& cpus,
                                           std::chrono::seconds duration) {
    if (duration.count() <= 0) {
        return std::nullopt;
    }
    // One deadline for all threads, taken before the first starts, so a thread that starts late
    // warms for a shorter time instead of running on after the others.
    const std::int64_t until = machine.readClockNs() + duration.count() * 1'000'000'000;
    std::vector<sys::Thread> threads;
    threads.reserve(cpus.size());
    for (const int cpu : cpus) {
        threads.emplace_back(SeriesStackBytes, [&machine, cpu, until] {
            if (!machine.pinCallingThread(cpu)) {
                return;
            }
            const auto matrix = std::make_unique<bench::TBenchMatrix>();
            // Looked at between workloads only: a thread finishes the one it has begun, and so may
            // pass the deadline or an interrupt by up to one workload.
            while (machine.readClockNs() < until && machine.pendingInterrupt() == 0) {
                machine.workload(*matrix, cpu);
            }
        });
    }
    return duration;
}

void NoteSlowerThanEarlier(const std::vector<Series>& rounds, int cpu, Conditions& conditions) {
    // Starts at the second round, as the first has no earlier one to be held against; with one
    // round or none, nothing is noted.
    for (std::size_t round = 1; round < rounds.size(); ++round) {
        const auto fastestEarlier = std::ranges::min_element(
            rounds.begin(), rounds.begin() + static_cast<std::ptrdiff_t>(round), {},
            &Series::meanUs);
        // With means of 100,000, 98,000 and 112,000 µs, the third round is held against 98,000 and
        // comes out 0.143 slower, above the limit of 0.10. The floor of 1 keeps a mean of zero
        // from being divided by.
        const double slower =
            static_cast<double>(rounds[round].meanUs) /
                static_cast<double>(std::max<std::int64_t>(1, fastestEarlier->meanUs)) -
            1.0;
        // A spread that cannot be told counts as 1.0, thus as runs that disagree, and the round is
        // not noted.
        const bool runsAgree = rounds[round].RunSpread().value_or(1.0) <= SlowerThanEarlierLimit;
        if (slower > SlowerThanEarlierLimit && runsAgree) {
            // A CPU slow in several rounds keeps its largest figure.
            conditions.slowerThanEarlier[cpu] =
                std::max(conditions.slowerThanEarlier[cpu], ReportedFraction(slower));
        }
    }
}

void RetestWhereWrong(const Machine& machine, const Request& request, const Events& events,
                      std::vector<CpuSeries>& cpus) {
    if (request.stopOnError) {
        return;
    }
    for (CpuSeries& cpu : cpus) {
        if (cpu.Verified()) {
            continue;
        }
        PinOrThrow(machine, cpu.place.cpu);
        Retest retest{.series = RetestSeries};
        for (int again = 0; again < RetestSeries; ++again) {
            // Counts series, not runs: a series with four wrong runs adds one. The runs themselves
            // reach `events` through MeasureSeries.
            if (!MeasureSeries(machine, cpu.place.cpu, events).series.Verified()) {
                ++retest.wrongSeries;
            }
        }
        cpu.retest = retest;
    }
}

std::vector<ConcurrentSeries> MeasureSeriesOnEachAtOnce(const Machine& machine,
                                                        const std::vector<int>& cpus,
                                                        const std::function<void()>& whenInPlace) {
    const auto slots = std::make_unique<Slot[]>(cpus.size());
    // The latches, the flag and the slots are declared before the threads that hold references to
    // them, and so outlive them.
    std::latch everyThreadInPlace(static_cast<std::ptrdiff_t>(cpus.size()));
    std::latch released(1);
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
                    if (slot.result.pinned) {
                        machine.WarmUpOn(cpus[i]);
                    }
                    // Fetched before the thread reports itself in place, so that this work is over
                    // before any series starts. A thread that could not be pinned reports too, or
                    // the wait below would never end.
                    const bench::ClockAndWorkload engine = machine.OnCpu(cpus[i]);
                    everyThreadInPlace.count_down();
                    released.wait();
                    // The flag is set before the release, so a thread let go after a failed start
                    // sees it and times nothing.
                    if (slot.result.pinned && !abandoned) {
                        slot.result.measured = MeasureChecked(engine, machine, cpus[i]);
                    }
                });
            } catch (const std::system_error& error) {
                // The threads already started wait for this one: let them go,
                // to end without measuring.
                abandoned = true;
                // Kept and thrown after the block: thrown from here, it would leave while the
                // started threads still wait on `released`.
                whyAbandoned = fmt::format(fmt::runtime(_("cannot start a thread for CPU {}: {}")),
                                           cpus[i], error.code().message());
                // Counts for the threads that will never come. With 8 CPUs and a failure at i = 3,
                // three threads count themselves and this adds the other five.
                everyThreadInPlace.count_down(static_cast<std::ptrdiff_t>(cpus.size() - i));
            }
        }
        everyThreadInPlace.wait();
        if (!abandoned) {
            whenInPlace();
        }
        // Needed after a failure too, since the started threads wait for it either way. The block
        // then ends and destroys the threads, and only after that are the slots read.
        released.count_down();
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

bool EveryRoundVerified(const Series& first, const std::vector<Series>& rounds) {
    return first.Verified() && std::ranges::all_of(rounds, &Series::Verified);
}

bool CpuSeries::Verified() const {
    return EveryRoundVerified(series, rounds);
}

std::vector<std::int64_t> CpuSeries::WrongRunsAcrossRounds() const {
    if (rounds.empty()) {
        return {series.wrongRuns.begin(), series.wrongRuns.end()};
    }
    std::vector<std::int64_t> wrong;
    // How many runs the earlier rounds held, taken from their real lengths: after two rounds of
    // ten, run 1 of the third becomes 21.
    std::int64_t before = 0;
    for (const Series& round : rounds) {
        for (const int run : round.wrongRuns) {
            wrong.push_back(before + run);
        }
        before += static_cast<std::int64_t>(round.runsUs.size());
    }
    return wrong;
}

std::vector<double> RoundMeansUs(const CpuSeries& cpu) {
    if (cpu.rounds.empty()) {
        return {static_cast<double>(cpu.series.meanUs)};
    }
    std::vector<double> means;
    for (const Series& round : cpu.rounds) {
        means.push_back(static_cast<double>(round.meanUs));
    }
    return means;
}

CpuMean CpuMeanOf(const CpuSeries& cpu) {
    // A single round's mean has nothing to vary against, so the interval must come from the runs
    // within it.
    if (cpu.rounds.size() < 2) {
        const RunStatistics runs = StatisticsOf(cpu.series.runsUs);
        return {.meanUs = runs.meanUs, .interval95 = runs.meanInterval95};
    }
    const RunStatistics ofMeans = StatisticsOf(RoundMeansUs(cpu));
    return {.meanUs = ofMeans.meanUs, .interval95 = ofMeans.meanInterval95, .overRounds = true};
}

std::vector<double> RunsUs(const Series& series) {
    return {series.runsUs.begin(), series.runsUs.end()};
}

// The mean and runs are those of `series`, the first round, even where more were measured. The
// verdict stays empty unless JudgeCpus ran before.
std::vector<TimedCpu> TimedCpusOf(const std::vector<CpuSeries>& cpus, bool alone) {
    std::vector<TimedCpu> timed;
    for (const CpuSeries& cpu : cpus) {
        timed.push_back(
            {.cpu = cpu.place.cpu,
             .kind = cpu.place.kind,
             .meanUs = static_cast<double>(cpu.series.meanUs),
             .runsUs = RunsUs(cpu.series),
             .timedAlone = alone,
             .verdict = cpu.verdict ? std::optional(cpu.verdict->verdict) : std::nullopt});
    }
    return timed;
}

std::vector<double> RunsUsOf(const std::vector<CpuSeries>& cpus) {
    std::vector<double> runs;
    for (const CpuSeries& cpu : cpus) {
        runs.insert(runs.end(), cpu.series.runsUs.begin(), cpu.series.runsUs.end());
    }
    return runs;
}

std::vector<std::optional<int>> WrongRunCpusOf(const std::vector<CpuSeries>& cpus) {
    std::vector<std::optional<int>> wrong;
    for (const CpuSeries& cpu : cpus) {
        // Looks at every round, unlike RunsUsOf, and lists a CPU once however many of its runs
        // were wrong.
        if (!cpu.Verified()) {
            wrong.emplace_back(cpu.place.cpu);
        }
    }
    return wrong;
}

HostVariation RequestedVariation(const Request& request) {
    return request.variation.value_or(DefaultVariation(true));
}

bool AnyLooksSlow(const std::vector<CpuSeries>& firstRound, const HostVariation& variation) {
    std::vector<CpuFacts> facts;
    for (const CpuSeries& cpu : firstRound) {
        facts.push_back({.cpu = cpu.place.cpu,
                         .kind = cpu.place.kind,
                         .meanUs = static_cast<double>(cpu.series.meanUs),
                         .meanInterval95 = StatisticsOf(cpu.series.runsUs).meanInterval95});
    }
    // Calls the overload that takes CpuFacts, not this function again. The facts hold only kind,
    // mean and interval: what was observed during the series plays no part in the suspicion.
    return AnyLooksSlow(facts, variation);
}

void JudgeCpus(std::vector<CpuSeries>& cpus, const Judging& judging) {
    std::vector<CpuFacts> facts;
    for (const CpuSeries& cpu : cpus) {
        CpuFacts cpuFacts = ObservedFacts(cpu.place.cpu, cpu.series.observed, judging.conditions,
                                          judging.machineChecks);
        cpuFacts.kind = cpu.place.kind;
        cpuFacts.meanUs = static_cast<double>(cpu.series.meanUs);
        cpuFacts.meanInterval95 = StatisticsOf(cpu.series.runsUs).meanInterval95;
        // Left empty for a single round, whose mean and interval are already given above.
        if (cpu.rounds.size() > 1) {
            cpuFacts.roundMeansUs = RoundMeansUs(cpu);
        }
        cpuFacts.wrongRuns = cpu.WrongRunsAcrossRounds();
        cpuFacts.retest = cpu.retest;
        facts.push_back(std::move(cpuFacts));
    }
    const std::vector<CpuVerdict> verdicts = Judge(facts, judging.variation);
    // Matches by position: the facts were built in the order of `cpus`, and each verdict is taken
    // to stand at the place of its fact.
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        cpus[i].verdict = verdicts[i];
    }
}

}  // namespace measure
