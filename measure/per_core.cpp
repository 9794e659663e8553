#include "measure/per_core.h"

#include <fmt/format.h>

#include <algorithm>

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

const CpuSeries& PerCoreResult::Fastest() const {
    return *std::ranges::minmax_element(cpus, ByMean).min;
}

const CpuSeries& PerCoreResult::Slowest() const {
    // The last of equals.
    return *std::ranges::minmax_element(cpus, ByMean).max;
}

Score PerCoreResult::Headline() const {
    return {
        .us = MeanOfCpuMeans(cpus),
        .ms = std::nullopt,
        .text = fmt::format("{}-{} ms per CPU", Fastest().series.meanMs, Slowest().series.meanMs)};
}

Measured<PerCoreResult> PerCoreMode::Measure(const Request&, const Machine& machine,
                                             const Events& events) {
    Measured<PerCoreResult> measured;
    measured.usedCpus = machine.CpuNumbers();
    for (const sys::LogicalCpu& cpu : machine.cpus) {
        PinOrThrow(machine, cpu.cpu);
        const ConditionsProbe probe(machine.root, {cpu.cpu});
        const MeasuredSeries series = MeasureSeries(machine, cpu.cpu, events);
        Conditions conditions = probe.AfterPinned({{cpu.cpu, series.cpuTimeNs}});
        conditions.runSpread = ReportedFraction(series.series.RunSpread());
        measured.conditions.Include(conditions);
        measured.result.cpus.push_back({cpu, series.series});
    }
    PerCoreResult& result = measured.result;
    const auto fastest = result.Fastest().series.meanUs;
    if (fastest > 0) {
        result.meanSpread =
            ReportedFraction(static_cast<double>(result.Slowest().series.meanUs - fastest) /
                             static_cast<double>(fastest));
    }
    return measured;
}

}  // namespace measure
