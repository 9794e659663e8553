// A series on each CPU in turn: every CPU a row, and which is fastest.
#include <fmt/format.h>

#include "report/figures/cells.h"

namespace report {

ModeFigures DescribeMode(const measure::PerCoreResult& result) {
    ModeFigures figures{.heading = "Per CPU", .blocks = CpuSeriesBlocks(result.cpus)};
    const measure::CpuSeries& fastest = result.Fastest();
    const measure::CpuSeries& slowest = result.Slowest();
    figures.blocks.emplace_back(
        Line{fmt::format("Fastest: CPU {} ({} ms); slowest: CPU {} ({} ms); spread {:.1f} %",
                         fastest.place.cpu, fastest.series.meanMs, slowest.place.cpu,
                         slowest.series.meanMs, 100.0 * result.meanSpread.value_or(0.0))});
    for (const measure::CpuSeries& cpu : result.cpus) {
        AddSeriesMetrics(figures.metrics, cpu.series,
                         {{"cpu", std::to_string(cpu.place.cpu)}, {"kind", cpu.place.kind}});
        figures.charts.cpuSeries.push_back(&cpu);
    }
    figures.charts.ranksCpus = true;
    if (result.FastestAndSlowestSeparated()) {
        figures.charts.fastest = &fastest;
        figures.charts.slowest = &slowest;
    }
    return figures;
}

}  // namespace report
