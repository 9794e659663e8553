#include "measure/series_mode.h"

#include <fmt/format.h>

namespace measure {

Score SeriesResult::Headline() const {
    return {.us = static_cast<double>(series.meanUs),
            .ms = series.meanMs,
            .text = fmt::format("{} ms", series.meanMs)};
}

Measured<SeriesResult> SeriesMode::Measure(const Request& request, const Machine& machine,
                                           const Events& events) {
    const int cpu = request.cpu.value_or(UnpinnedCpu);
    if (request.cpu) {
        PinOrThrow(machine, cpu);
    }
    Measured<SeriesResult> measured;
    measured.usedCpus = request.cpu ? std::vector<int>{cpu} : machine.CpuNumbers();
    const ConditionsProbe probe(machine.root, measured.usedCpus);
    const MeasuredSeries series = MeasureSeries(machine, cpu, events);
    measured.conditions = request.cpu ? probe.AfterPinned({{cpu, series.cpuTimeNs}})
                                      : probe.AfterUnpinned(series.cpuTimeNs);
    measured.conditions.runSpread = ReportedFraction(series.series.RunSpread());
    measured.result = {.pinnedCpu = request.cpu, .series = series.series};
    return measured;
}

}  // namespace measure
