#include "measure/all_cores.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "measure/per_core.h"

namespace measure {
namespace {

std::optional<double> MultiCoreRatio(std::size_t cpus, std::int64_t singleMeanUs,
                                     std::int64_t allCoreMeanUs) {
    if (allCoreMeanUs <= 0) {
        return std::nullopt;
    }
    // N CPUs that scale perfectly do N single-core runs in one run's time.
    return std::round(100.0 * static_cast<double>(cpus) * static_cast<double>(singleMeanUs) /
                      static_cast<double>(allCoreMeanUs)) /
           100.0;
}

// Every CPU's series at once again, ConfirmingRounds times, each CPU keeping
// its rounds: what one round made look slow is judged on all of them.
void ConfirmTogether(const Machine& machine, const std::vector<int>& cpus, const Events& events,
                     Measured<AllCoresResult>& measured) {
    std::vector<CpuSeries>& timed = measured.result.cpus;
    for (CpuSeries& cpu : timed) {
        cpu.rounds.push_back(cpu.series);
    }
    for (int round = 0; round < ConfirmingRounds; ++round) {
        const ConditionsProbe probe(machine.root, cpus);
        const auto again = MeasureSeriesOnEachAtOnce(machine, cpus);
        std::map<int, std::int64_t> cpuTimes;
        for (std::size_t i = 0; i < again.size(); ++i) {
            if (!again[i].pinned) {
                throw CannotPin(cpus[i]);
            }
            for (const int run : again[i].measured.series.wrongRuns) {
                events.wrongRun({.cpu = cpus[i], .run = run});
            }
            cpuTimes[cpus[i]] = again[i].measured.cpuTimeNs;
            timed[i].rounds.push_back(again[i].measured.series);
        }
        measured.conditions.Include(probe.AfterPinned(cpuTimes));
    }
}

}  // namespace

void AllCoresResult::WorkOutFigures() {
    std::vector<std::int64_t> allRunsMs, allRunsUs;
    for (const CpuSeries& cpu : cpus) {
        allRunsMs.insert(allRunsMs.end(), cpu.series.runsMs.begin(), cpu.series.runsMs.end());
        allRunsUs.insert(allRunsUs.end(), cpu.series.runsUs.begin(), cpu.series.runsUs.end());
    }
    allCoreMeanMs =
        static_cast<std::int32_t>(bench::RoundedMean(std::span<const std::int64_t>(allRunsMs)));
    allCoreMeanUs = bench::RoundedMean(std::span<const std::int64_t>(allRunsUs));
    multiCoreRatio = MultiCoreRatio(cpus.size(), single.meanUs, allCoreMeanUs);
}

bool AllCoresResult::Verified() const {
    return single.Verified() && AllVerified(cpus);
}

Score AllCoresResult::Headline() const {
    return {.us = static_cast<double>(allCoreMeanUs),
            .ms = allCoreMeanMs,
            .text = fmt::format("{} ms all-core", allCoreMeanMs)};
}

std::vector<std::optional<int>> AllCoresResult::WrongRunCpus() const {
    std::vector<std::optional<int>> wrong;
    if (!single.Verified()) {
        wrong.emplace_back(singleCpu);
    }
    const auto others = WrongRunCpusOf(cpus);
    wrong.insert(wrong.end(), others.begin(), others.end());
    return wrong;
}

Measured<AllCoresResult> AllCoresMode::Measure(const Request& request, const Machine& machine,
                                               const Events& events) {
    const int first = machine.cpus.front().cpu;
    Measured<AllCoresResult> measured;
    measured.usedCpus = machine.CpuNumbers();
    measured.warmup = WarmUp(machine, measured.usedCpus, request.warmup);
    PinOrThrow(machine, first);
    AllCoresResult& result = measured.result;
    result.singleCpu = first;
    {
        const ConditionsProbe probe(machine.root, {first});
        const MeasuredSeries single = MeasureSeries(machine, first, events);
        measured.conditions = probe.AfterPinned({{first, single.cpuTimeNs}});
        measured.conditions.runSpread = ReportedFraction(single.series.RunSpread());
        result.single = single.series;
    }
    events.seriesProgress({.cpu = first, .done = 1, .total = 2});

    const ConditionsProbe probe(machine.root, measured.usedCpus);
    const auto concurrent = MeasureSeriesOnEachAtOnce(machine, measured.usedCpus);
    std::map<int, std::int64_t> cpuTimes;
    double widestSpread = 0.0;
    for (std::size_t i = 0; i < concurrent.size(); ++i) {
        const int cpu = measured.usedCpus[i];
        if (!concurrent[i].pinned) {
            throw CannotPin(cpu);
        }
        const Series& series = concurrent[i].measured.series;
        for (const int run : series.wrongRuns) {
            events.wrongRun({.cpu = cpu, .run = run});
        }
        cpuTimes[cpu] = concurrent[i].measured.cpuTimeNs;
        widestSpread = std::max(widestSpread, series.RunSpread().value_or(0.0));
        result.cpus.push_back({machine.cpus[i], series});
    }
    Conditions together = probe.AfterPinned(cpuTimes);
    together.runSpread = ReportedFraction(widestSpread);
    measured.conditions.Include(together);
    events.seriesProgress({.done = 2, .total = 2});
    if (AnyLooksSlow(result.cpus)) {
        ConfirmTogether(machine, measured.usedCpus, events, measured);
    }
    RetestWhereWrong(machine, request, events, result.cpus);
    events.measuringEnded();

    result.WorkOutFigures();
    return measured;
}

}  // namespace measure
