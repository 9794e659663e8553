#include "measure/per_core.h"

#include <fmt/format.h>

#include <algorithm>

#include "measure/statistics.h"

namespace measure {
namespace {

bool ByMean(const CpuSeries& a, const CpuSeries& b) {
    return a.series.meanUs < b.series.meanUs;
}

}  // namespace

std::optional<double> MeanOfCpuMeans(const std::vector<CpuSeries>& cpus) {
    if (cpus.empty()) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (const CpuSeries& cpu : cpus) {
        sum += static_cast<double>(cpu.series.meanUs);
    }
    return sum / static_cast<double>(cpus.size());
}

bool AllVerified(const std::vector<CpuSeries>& cpus) {
    return std::ranges::all_of(cpus, [](const CpuSeries& cpu) { return cpu.series.Verified(); });
}

bool PerCoreResult::Verified() const {
    return AllVerified(cpus);
}

std::optional<double> PerCoreResult::SpreadOfMeans() const {
    const auto fastest = Fastest().series.meanUs;
    if (fastest <= 0) {
        return std::nullopt;
    }
    return ReportedFraction(static_cast<double>(Slowest().series.meanUs - fastest) /
                            static_cast<double>(fastest));
}

const CpuSeries& PerCoreResult::Fastest() const {
    return *std::ranges::minmax_element(cpus, ByMean).min;
}

const CpuSeries& PerCoreResult::Slowest() const {
    // The last of equals.
    return *std::ranges::minmax_element(cpus, ByMean).max;
}

// Their means' 95 % intervals apart; a CPU of one run has no interval to
// tell it by.
bool PerCoreResult::FastestAndSlowestSeparated() const {
    const auto fastest = StatisticsOf(Fastest().series.runsUs).meanInterval95;
    const auto slowest = StatisticsOf(Slowest().series.runsUs).meanInterval95;
    return fastest && slowest && fastest->high < slowest->low;
}

// One figure where the fastest and slowest CPU round alike: "52-52 ms"
// would read as a range.
Score PerCoreResult::Headline() const {
    const auto fastest = Fastest().series.meanMs;
    const auto slowest = Slowest().series.meanMs;
    return {.us = MeanOfCpuMeans(cpus),
            .ms = std::nullopt,
            .text = fastest == slowest ? fmt::format("{} ms per CPU", fastest)
                                       : fmt::format("{}-{} ms per CPU", fastest, slowest)};
}

Measured<PerCoreResult> PerCoreMode::Measure(const Request& request, const Machine& machine,
                                             const Events& events) {
    Measured<PerCoreResult> measured;
    measured.usedCpus = machine.CpuNumbers();
    measured.warmup = WarmUp(machine, measured.usedCpus, request.warmup);
    // Round by round, every CPU once a round: a slow spell of the machine
    // then falls on all CPUs alike, not on one.
    const int roundCount = std::max(1, request.series);
    const int total = roundCount * static_cast<int>(machine.cpus.size());
    std::vector<std::vector<Series>> rounds(machine.cpus.size());
    for (int round = 0; round < roundCount; ++round) {
        for (std::size_t i = 0; i < machine.cpus.size(); ++i) {
            const int cpu = machine.cpus[i].cpu;
            PinOrThrow(machine, cpu);
            const ConditionsProbe probe(machine.root, {cpu});
            const MeasuredSeries series = MeasureSeries(machine, cpu, events);
            Conditions conditions = probe.AfterPinned({{cpu, series.cpuTimeNs}});
            conditions.runSpread = ReportedFraction(series.series.RunSpread());
            measured.conditions.Include(conditions);
            rounds[i].push_back(series.series);
            events.seriesProgress(
                {.cpu = cpu,
                 .done = round * static_cast<int>(rounds.size()) + static_cast<int>(i) + 1,
                 .total = total});
        }
    }
    PerCoreResult& result = measured.result;
    for (std::size_t i = 0; i < machine.cpus.size(); ++i) {
        NoteSlowerThanEarlier(rounds[i], machine.cpus[i].cpu, measured.conditions);
        result.cpus.push_back({machine.cpus[i], rounds[i].front()});
        if (roundCount > 1) {
            result.cpus.back().rounds = std::move(rounds[i]);
        }
    }
    RetestWhereWrong(machine, request, events, result.cpus);
    events.measuringEnded();
    result.meanSpread = result.SpreadOfMeans();
    return measured;
}

}  // namespace measure
