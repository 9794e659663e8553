// A series on each CPU in turn: every CPU a row, and which is fastest.
#include <fmt/format.h>

#include "report/figures/cells.h"

namespace report {
namespace {

std::string LongRunMs(const measure::CpuSeries& cpu) {
    return fmt::format("{:.1f} ms", measure::LongRunOf(cpu).meanUs / 1000.0);
}

// Which CPU is fastest only where the noise leaves no doubt of it.
Line ExtremesLine(const measure::PerCoreResult& result) {
    const std::string spread = Fixed(100.0 * result.meanSpread.value_or(0.0), 1);
    if (const auto extremes = result.DistinctExtremes()) {
        return {fmt::format("Fastest: CPU {} ({}); slowest: CPU {} ({}); spread {} %",
                            extremes->fastest->place.cpu, LongRunMs(*extremes->fastest),
                            extremes->slowest->place.cpu, LongRunMs(*extremes->slowest), spread)};
    }
    return {
        fmt::format("The CPUs are indistinguishable within the noise: their 95 % intervals "
                    "overlap; spread {} %",
                    spread)};
}

}  // namespace

ModeFigures DescribeMode(const measure::PerCoreResult& result) {
    ModeFigures figures{.heading = "Per CPU", .blocks = CpuSeriesBlocks(result.cpus)};
    if (result.cpus.size() > 1) {
        figures.blocks.emplace_back(ExtremesLine(result));
    }
    for (const measure::CpuSeries& cpu : result.cpus) {
        AddSeriesMetrics(figures.metrics, cpu.series,
                         {{"cpu", std::to_string(cpu.place.cpu)}, {"kind", cpu.place.kind}});
        figures.charts.cpuSeries.push_back(&cpu);
    }
    return figures;
}

}  // namespace report
